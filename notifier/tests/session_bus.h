// A private desktop session for black-box tests of the notifier.
//
// SessionBus makes a temporary home with its own XDG folders, starts a dbus-daemon whose service
// directory holds the notifier's installed D-Bus service, and stands in for the desktop:
// - a notification service of the kind SessionOptions names, which records every call it gets;
// - clicks, which activate a notification's default action on the application id, as GNOME does
//   (this makes the bus start the notifier);
// - a handler for "tolvar" and "https" links that records every link it is asked to open: a
//   program started with the link, or an application that the bus starts on demand and that gets
//   the link through D-Bus;
// - a monitor of the bus that follows the application id: which processes own it, answer clicks
//   and give it up (BusMonitor).
// Nothing outside the temporary folder is used or changed. The notifier under test is the one
// that `cmake --install` put under the build's test-install/ (ctest installs it first).
//
// The test's thread runs the session's main context while it waits, and only then: every wait
// ends on an event (a process exit, a D-Bus answer, a file appearing) or fails after a generous
// guard time.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus_monitor.h"

namespace notifier::testing {

enum class NotificationService {
  gtk,          // a resident service that owns org.gtk.Notifications, as on GNOME
  gtkRefusing,  // the same, answering every notification with an error
  gtkSilent,    // the same, taking every call and never answering it
  gtkOnDemand,  // org.gtk.Notifications, started by the bus from its service file when called
  // org.gtk.Notifications cannot be reached, and a freedesktop service (below) runs beside:
  gtkFailingToStart,  // its service file names a program that exits 1
  gtkNotStartable,    // its service file names a program that does not exist
  gtkWithoutObject,   // its owner serves nothing at /org/gtk/Notifications
  freedesktop,        // owns only org.freedesktop.Notifications, as KDE, XFCE, dunst and mako do
  freedesktopWithMarkup,  // the same, reading markup in the body
  none,                   // no notification service at all
};

enum class LinkHandler {
  program,          // a program started with the link as its argument
  dbusActivatable,  // an application that the bus starts, and that gets the link through Open
};

// Test names and test output show the handler by its name.
const char* nameOf(LinkHandler handler);
void PrintTo(LinkHandler handler, std::ostream* out);

struct SessionOptions {
  NotificationService notifications = NotificationService::gtk;
  LinkHandler links = LinkHandler::program;
};

// How runNotifier() runs the notifier.
struct RunOptions {
  // The program: the installed notifier unless a test names a build of its own.
  std::string program = NOTIFIER_PATH;
  // Without it the process finds no session bus at all.
  bool withBus = true;
  // Run once the notifier waits on the bus: the notification service has recorded its call, or
  // the application id has its owner.
  std::function<void()> onceWaiting{};
  // The highest number of descriptors the process may open, when limited.
  std::optional<unsigned> openFileLimit{};
  // When set, standard error goes to a regular file and the process may make no file larger than
  // this many bytes; the result's standard error is what the file holds.
  std::optional<unsigned> standardErrorFileLimit{};
};

// What a program left behind.
struct ProgramResult {
  bool exited = false;  // false when a signal ended it
  int status = -1;
  std::string standardOutput;
  std::string standardError;
};

using VariantPtr = std::shared_ptr<GVariant>;

// The entries of an a{sv} dictionary by key, each value in GVariant text form ("'T'" for the
// string T, "uint32 7" for a number), so that a test can compare every entry exactly.
using PrintedDictionary = std::map<std::string, std::string>;

// One AddNotification call on org.gtk.Notifications, every argument as the service got it.
struct PostedNotification {
  std::string applicationId;
  std::string id;
  // Every field of the notification.
  PrintedDictionary fields;
  // The fields that tests read on their own: the title, and what a click activates.
  std::optional<std::string> title;
  std::optional<std::string> defaultAction;
  VariantPtr defaultActionTarget;
};

// One Notify call on org.freedesktop.Notifications, every argument as the service got it.
struct FreedesktopNotification {
  std::string applicationName;
  std::uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  PrintedDictionary hints;
  int expireTimeout = 0;
};

// What came of one or more clicks.
struct ClickResult {
  // For each click, the error that answered the desktop's ActivateAction call; empty when the
  // notifier took the click.
  std::vector<std::string> deliveryErrors;
  // What the last of them left.
  ProgramResult program;
};

struct Delivery;

class SessionBus {
 public:
  explicit SessionBus(SessionOptions options = {});
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Runs the notifier with `arguments` as the host does (standard input on the null device) and
  // waits for it to end.
  ProgramResult runNotifier(const std::vector<std::string>& arguments, RunOptions options = {});

  // Kills the bus daemon, as a session that ends.
  void killBus();

  // What the notification service has been sent so far.
  std::vector<PostedNotification> notifications() const;
  std::vector<FreedesktopNotification> freedesktopNotifications() const;
  // How often the freedesktop service was asked for its capabilities.
  std::size_t capabilityQueries() const;

  // Clicks: activates the application action `action` (without its "app." prefix) with `target`
  // on the application id, as the desktop does, and waits for the answer and until the process
  // that the bus started for it, and every program that process started, has ended.
  ClickResult click(const std::string& action, GVariant* target);
  // The same for several clicks, each sent `apart` after the one before without waiting for its
  // answer, as a user who clicks again; waits until every process started for them has ended.
  ClickResult clicks(const std::string& action, const std::vector<GVariant*>& targets,
                     std::chrono::milliseconds apart);

  // The links that the link handler was asked to open, in order.
  std::vector<std::string> openedLinks() const;

  // What became of the application id on the bus, in the bus's order (see BusMonitor), once
  // every process that owned it has left the bus.
  std::vector<std::string> applicationIdHistory();

  // Stops the bus daemon, as a stalled bus; it is woken again when the session ends.
  void stopBus();

 private:
  void cleanup();
  void writeFiles();
  void startBus();
  void connect();
  GDBusConnection* newConnection();
  // The first line that `process` writes to its standard output pipe; empty if it writes none.
  std::string firstLine(GSubprocess* process, const char* what);
  void startNotificationServices();
  void startNotificationService(const std::string& kind, const std::string& answer);
  std::vector<std::string> environment(bool withBus) const;
  std::vector<std::string> recordedCalls(const std::string& method) const;
  void activateAction(const std::string& action, GVariant* target,
                      std::shared_ptr<Delivery> delivery);
  template <typename Done>
  void iterateUntil(Done done, const char* what);

  SessionOptions options_;
  std::string root_;
  std::string busAddress_;
  GMainContext* context_ = nullptr;
  GSubprocess* busDaemon_ = nullptr;
  bool busStopped_ = false;
  std::vector<GSubprocess*> notificationServices_;
  GDBusConnection* connection_ = nullptr;
  std::unique_ptr<BusMonitor> monitor_;
};

}  // namespace notifier::testing
