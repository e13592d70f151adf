// A private desktop session for black-box tests of the notifier.
//
// SessionBus makes a temporary home with its own XDG folders, starts a dbus-daemon whose only
// service directory holds the notifier's D-Bus service, and stands in for the desktop: it owns
// "org.gtk.Notifications" and records each notification added there, it clicks notifications by
// activating their default action on the application id (which makes the bus start the
// notifier), and it registers a URL handler for "tolvar" and "https" links that records every
// link it is asked to open. Nothing outside the temporary folder is used or changed.
//
// The test's thread runs the session's main context while it waits, and only then: every wait
// ends on an event (a process exit, a D-Bus call, a file appearing) or fails after a generous
// guard time.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace notifier::testing {

// What a program left behind.
struct ProgramResult {
  bool exited = false;  // false when a signal ended it
  int status = -1;
  std::string standardOutput;
  std::string standardError;
};

// One AddNotification call that the notifier made on the desktop.
struct PostedNotification {
  std::string applicationId;
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> defaultAction;
  GVariant* defaultActionTarget = nullptr;  // owned by the session
};

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Runs the notifier with `arguments` as the host does (standard input on the null device) and
  // waits for it to end. Without `withBus` the process finds no session bus at all.
  ProgramResult runNotifier(const std::vector<std::string>& arguments, bool withBus = true);

  // Waits until the desktop has received `count` notifications, and returns them.
  const std::vector<PostedNotification>& waitForNotifications(std::size_t count);
  const std::vector<PostedNotification>& notifications() const { return notifications_; }

  // Clicks: activates the application action `action` (without its "app." prefix) with `target`
  // on the application id, as the desktop does, and waits until the process that the bus started
  // for it, and everything that process started, has ended. Returns what that process left.
  ProgramResult click(const std::string& action, GVariant* target);

  // The links that the URL handler was asked to open, in order.
  std::vector<std::string> openedLinks() const;

 private:
  void cleanup();
  void writeFiles();
  void startBus();
  void serveNotifications();
  std::vector<std::string> environment(bool withBus) const;
  template <typename Done>
  void iterateUntil(Done done, const char* what);

  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);

  std::string root_;
  std::string busAddress_;
  GMainContext* context_ = nullptr;
  GSubprocess* busDaemon_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::vector<PostedNotification> notifications_;
};

}  // namespace notifier::testing
