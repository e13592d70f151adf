// The notification centre on GLib: notifications posted with D-Bus calls whose answers are awaited.
//
// Authorization is the connection to the session bus: without it no notification reaches the
// desktop, and the connection's error is the one reported. The desktop has no notion of refusing
// an application, so once connected, permission counts as granted.
//
// Adding waits for the notification service's answer, so success means the desktop took the
// notification, and an error answer is reported. Where "org.gtk.Notifications" has an owner or
// the bus can start it (GNOME), the notification goes there with AddNotification under the
// application id; its default action is the application action "app.click" with the user
// information as its a{sv} target. On a click that desktop activates the action on the
// application id, which starts the program through D-Bus activation; the action hands the user
// information to the delegate as the response. Where no such service is there or it cannot
// start (KDE, XFCE, dunst, mako), the notification goes to "org.freedesktop.Notifications" with
// Notify, the "default" action and the desktop entry as a hint, its body escaped when the service
// reads markup; such a service sends its click only to the process that posted, which has ended
// by then, so there a click opens nothing. With neither service the error answer of the bus is
// reported.
//
// No call has a time limit of its own: the watchdog bounds every wait. The group reaches the
// desktop only as the start of the notification's id, and the desktop decides on its own how to
// present a notification, so the delegate is never asked about that here.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/glib_application.h"
#include "platform/notification_center.h"

namespace notifier {
namespace {

constexpr char kGtkNotifications[] = "org.gtk.Notifications";
constexpr char kGtkNotificationsPath[] = "/org/gtk/Notifications";
constexpr char kFreedesktopNotifications[] = "org.freedesktop.Notifications";
constexpr char kFreedesktopNotificationsPath[] = "/org/freedesktop/Notifications";
constexpr char kApplicationName[] = "Tolvar Notifier";
constexpr char kFreedesktopDefaultAction[] = "default";
constexpr char kFreedesktopDefaultActionLabel[] = "Open";
constexpr gint kWithoutTimeLimit = G_MAXINT;

// GVariant strings must be UTF-8; the command line need not be. Invalid bytes become U+FFFD.
std::string validUtf8(const std::string& text) {
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

GVariant* userInfoVariant(const UserInfo& userInfo) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, value] : userInfo) {
    if (!value) continue;
    g_variant_builder_add(&builder, "{sv}", validUtf8(key).c_str(),
                          g_variant_new_string(validUtf8(*value).c_str()));
  }
  return g_variant_builder_end(&builder);
}

UserInfo userInfoFrom(GVariant* vardict) {
  UserInfo userInfo;
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, vardict);
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    userInfo[key] = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                        ? UserInfoValue(g_variant_get_string(value, nullptr))
                        : std::nullopt;
  }
  return userInfo;
}

// The text of a failed call, without the D-Bus error name that GDBus puts in front of it.
std::string descriptionOf(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// AddNotification(application id, notification id, fields). The desktop plays its own sound for
// every notification of normal priority, which is the default sound.
GVariant* gtkNotification(const NotificationRequest& request) {
  const NotificationContent& content = request.content;
  GVariantBuilder fields;
  g_variant_builder_init(&fields, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&fields, "{sv}", "title",
                        g_variant_new_string(validUtf8(content.title).c_str()));
  g_variant_builder_add(&fields, "{sv}", "body",
                        g_variant_new_string(validUtf8(content.body).c_str()));
  g_variant_builder_add(&fields, "{sv}", "default-action",
                        g_variant_new_string(glib::kClickDetailedActionName));
  g_variant_builder_add(&fields, "{sv}", "default-action-target",
                        userInfoVariant(content.userInfo));
  return g_variant_new("(ssa{sv})", NOTIFIER_APPLICATION_ID, validUtf8(request.identifier).c_str(),
                       &fields);
}

// The body as a freedesktop service shows it as plain text: escaped where the service reads markup
// in it ("body-markup" among its capabilities), as it is elsewhere.
std::string plainBody(const std::string& body, bool serviceReadsMarkup) {
  std::string valid = validUtf8(body);
  if (!serviceReadsMarkup) return valid;
  g_autofree gchar* escaped = g_markup_escape_text(valid.data(), static_cast<gssize>(valid.size()));
  return escaped;
}

// Notify(application name, replaces id, icon, summary, body, actions, hints, expiry). The hint
// names the desktop entry, so that the desktop shows the notification as ours; the expiry -1
// leaves to the desktop how long it is shown.
GVariant* freedesktopNotification(const NotificationRequest& request, bool serviceReadsMarkup) {
  const NotificationContent& content = request.content;
  const gchar* actions[] = {kFreedesktopDefaultAction, kFreedesktopDefaultActionLabel};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(NOTIFIER_APPLICATION_ID));
  return g_variant_new(
      "(susss@as@a{sv}i)", kApplicationName, 0u, "", validUtf8(content.title).c_str(),
      plainBody(content.body, serviceReadsMarkup).c_str(),
      g_variant_new_strv(actions, G_N_ELEMENTS(actions)), g_variant_builder_end(&hints), -1);
}

using AuthorizationCompletion = NotificationCenter::AuthorizationCompletion;
using AddCompletion = NotificationCenter::AddCompletion;

struct Posting;

// What a posting does with the answer of its call: `answer` is null and `error` set when the call
// failed.
using Step = void (*)(std::unique_ptr<Posting> posting, GVariant* answer, GError* error);

// One notification on its way: which service takes it, then its answer.
struct Posting {
  GDBusConnection* bus;
  NotificationRequest request;
  AddCompletion completionHandler;
  Step next = nullptr;
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Posting> posting(static_cast<Posting*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  Step next = posting->next;
  next(std::move(posting), answer, error);
}

void call(const char* name, const char* path, const char* method, GVariant* parameters,
          const GVariantType* answerType, Step next, std::unique_ptr<Posting> posting) {
  posting->next = next;
  GDBusConnection* bus = posting->bus;
  g_dbus_connection_call(bus, name, path, name, method, parameters, answerType,
                         G_DBUS_CALL_FLAGS_NONE, kWithoutTimeLimit, nullptr, answered,
                         posting.release());
}

void notificationAnswered(std::unique_ptr<Posting> posting, GVariant* answer, GError* error) {
  if (answer == nullptr) return posting->completionHandler(descriptionOf(error));
  posting->completionHandler(std::nullopt);
}

// Whether the capabilities that GetCapabilities answered hold "body-markup".
bool readsMarkup(GVariant* capabilities) {
  g_autofree const gchar** names = nullptr;
  g_variant_get(capabilities, "(^a&s)", &names);
  for (const gchar** name = names; name != nullptr && *name != nullptr; ++name) {
    if (g_strcmp0(*name, "body-markup") == 0) return true;
  }
  return false;
}

void capabilitiesAnswered(std::unique_ptr<Posting> posting, GVariant* answer, GError* error) {
  if (answer == nullptr) return posting->completionHandler(descriptionOf(error));
  GVariant* notification = freedesktopNotification(posting->request, readsMarkup(answer));
  call(kFreedesktopNotifications, kFreedesktopNotificationsPath, "Notify", notification,
       G_VARIANT_TYPE("(u)"), notificationAnswered, std::move(posting));
}

// Whether an error answer to AddNotification says that no GNOME-style service is there to take
// it: nobody owns the name and the bus cannot start one (ServiceUnknown, NameHasNoOwner), the bus
// could not start it (Spawn.*), or the name's owner serves nothing there (UnknownObject,
// UnknownMethod). An answer of the service itself is its refusal and is not one of these.
bool gtkServiceIsAbsent(const GError* error) {
  g_autofree gchar* name = g_dbus_error_get_remote_error(error);
  if (name == nullptr) return false;
  static constexpr std::string_view kAbsent[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown",
      "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.UnknownObject",
      "org.freedesktop.DBus.Error.UnknownMethod",
  };
  const std::string_view errorName(name);
  return std::ranges::find(kAbsent, errorName) != std::end(kAbsent) ||
         errorName.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

// Without a GNOME-style service the notification goes to the freedesktop service, which is first
// asked whether it reads markup in the body.
void gtkNotificationAnswered(std::unique_ptr<Posting> posting, GVariant* answer, GError* error) {
  if (answer != nullptr) return posting->completionHandler(std::nullopt);
  if (!gtkServiceIsAbsent(error)) return posting->completionHandler(descriptionOf(error));
  call(kFreedesktopNotifications, kFreedesktopNotificationsPath, "GetCapabilities", nullptr,
       G_VARIANT_TYPE("(as)"), capabilitiesAnswered, std::move(posting));
}

class GlibNotificationCenter final : public NotificationCenter {
 public:
  NotificationCenterDelegate* delegate() const { return delegate_; }

  void setDelegate(NotificationCenterDelegate* delegate) override { delegate_ = delegate; }

  void requestAuthorizationWithOptions(unsigned /*options*/,
                                       AuthorizationCompletion completionHandler) override {
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, busReady,
              new AuthorizationCompletion(std::move(completionHandler)));
  }

  void addNotificationRequest(const NotificationRequest& request,
                              AddCompletion completionHandler) override {
    if (bus_ == nullptr) {
      completionHandler("not connected to the session bus");
      return;
    }
    auto posting =
        std::unique_ptr<Posting>(new Posting{bus_, request, std::move(completionHandler)});
    call(kGtkNotifications, kGtkNotificationsPath, "AddNotification", gtkNotification(request),
         nullptr, gtkNotificationAnswered, std::move(posting));
  }

 private:
  static void busReady(GObject* source, GAsyncResult* result, gpointer data);

  NotificationCenterDelegate* delegate_ = nullptr;
  // Kept for the whole process once connected.
  GDBusConnection* bus_ = nullptr;
};

GlibNotificationCenter& center() {
  static GlibNotificationCenter* const instance = new GlibNotificationCenter;
  return *instance;
}

void GlibNotificationCenter::busReady(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AuthorizationCompletion> completionHandler(
      static_cast<AuthorizationCompletion*>(data));
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    (*completionHandler)(false, std::string(error->message));
    return;
  }
  // A bus that goes away must not end the process by a signal; the pending call fails instead.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  center().bus_ = bus;
  (*completionHandler)(true, std::nullopt);
}

// Called as each click has been handled. The answer to the click's ActivateAction call is written
// out first, so the desktop learns that the click arrived even when the process ends right after.
// Then the process stops serving clicks: it gives up the application id on the bus, so that a
// later click starts a new process, and takes at once every click that the bus sent it before,
// so that the delegate counts those before it decides to end. Should the bus hang, the watchdog
// still ends the process.
void finishServingClicks(GDBusConnection* bus) {
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  static bool released = false;
  if (!released) {
    released = true;
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", NOTIFIER_APPLICATION_ID), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kWithoutTimeLimit, nullptr, nullptr);
    // Whether the name was ours to release does not matter: no later click comes here.
    if (answer != nullptr) g_variant_unref(answer);
  }
  // GDBus queues each call that arrived before the release's answer on the main context.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The click is handed to the delegate while the action runs, so that the delegate counts it
// before anything else can end the process. GApplication answers the desktop's ActivateAction
// call once the action has run.
void onClick(GSimpleAction* /*action*/, GVariant* parameter, gpointer /*data*/) {
  NotificationCenterDelegate* delegate = center().delegate();
  if (parameter == nullptr || delegate == nullptr) return;
  NotificationResponse response;
  response.notification.request.content.userInfo = userInfoFrom(parameter);
  GDBusConnection* bus = g_application_get_dbus_connection(glib::application());
  delegate->userNotificationCenterDidReceiveNotificationResponse(response, [bus] {
    if (bus != nullptr) finishServingClicks(bus);
  });
}

}  // namespace

namespace glib {

void installClickAction(GApplication* application) {
  g_autoptr(GSimpleAction) action = g_simple_action_new(kClickActionName, G_VARIANT_TYPE_VARDICT);
  g_signal_connect(action, "activate", G_CALLBACK(onClick), nullptr);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
}

}  // namespace glib

NotificationCenter& currentNotificationCenter() { return center(); }

}  // namespace notifier
