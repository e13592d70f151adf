// The notification centre on GLib: GNotification sent through the application.
//
// Authorization is the connection to the session bus: without it no notification reaches the
// desktop, and the connection's error is the one reported. The desktop has no notion of refusing
// an application, so once connected, permission counts as granted. Adding is sending the
// notification and flushing the connection, so that the desktop has it before the process exits.
//
// GNotification has no thread of its own: the thread identifier reaches the desktop only as the
// start of the notification's id, which the caller builds from it.
//
// A notification's default action is the application action "app.click", with the user
// information as its a{sv} target. On a click the desktop activates that action on the
// application id, which starts the program through D-Bus activation; the action hands the user
// information to the delegate as the response. The desktop decides on its own how to present a
// notification, so the delegate is never asked about that here.
#include <memory>
#include <utility>

#include "platform/glib_application.h"
#include "platform/notification_center.h"

namespace notifier {
namespace {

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

GNotification* newNotification(const NotificationContent& content) {
  GNotification* notification = g_notification_new(validUtf8(content.title).c_str());
  g_notification_set_body(notification, validUtf8(content.body).c_str());
  // The desktop plays its own sound for every notification of normal priority, which is the
  // default sound; GNotification has no sound of its own to set.
  g_notification_set_default_action_and_target_value(notification, glib::kClickDetailedActionName,
                                                     userInfoVariant(content.userInfo));
  return notification;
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
    GApplication* application = glib::application();
    GDBusConnection* connection = g_application_get_is_registered(application)
                                      ? g_application_get_dbus_connection(application)
                                      : nullptr;
    if (connection == nullptr) {
      completionHandler("the application is not registered on the session bus");
      return;
    }
    g_autoptr(GNotification) notification = newNotification(request.content);
    g_application_send_notification(application, validUtf8(request.identifier).c_str(),
                                    notification);
    g_autoptr(GError) error = nullptr;
    if (!g_dbus_connection_flush_sync(connection, nullptr, &error)) {
      completionHandler(std::string(error->message));
      return;
    }
    completionHandler(std::nullopt);
  }

 private:
  static void busReady(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AuthorizationCompletion> completionHandler(
        static_cast<AuthorizationCompletion*>(data));
    g_autoptr(GError) error = nullptr;
    // Kept: the connection is the same one the application uses, for the whole process.
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
      (*completionHandler)(false, std::string(error->message));
      return;
    }
    (*completionHandler)(true, std::nullopt);
  }

  NotificationCenterDelegate* delegate_ = nullptr;
};

GlibNotificationCenter& center() {
  static GlibNotificationCenter* const instance = new GlibNotificationCenter;
  return *instance;
}

void onClick(GSimpleAction* /*action*/, GVariant* parameter, gpointer /*data*/) {
  NotificationCenterDelegate* delegate = center().delegate();
  if (delegate == nullptr || parameter == nullptr) return;
  NotificationResponse response;
  response.notification.request.content.userInfo = userInfoFrom(parameter);
  // Nobody waits for the end of the click: the desktop has handed it over already.
  delegate->userNotificationCenterDidReceiveNotificationResponse(response, [] {});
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
