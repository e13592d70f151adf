// A stand-in notification service for the black-box tests, run on their private session bus.
//
//   notifier_fake_notification_service KIND answer|refuse|silent RECORD
//
// KIND is "gtk" (owns "org.gtk.Notifications", GNOME's interface), "gtk-without-object" (owns
// that name but serves nothing at its path), "freedesktop" (owns "org.freedesktop.Notifications",
// the interface of KDE, XFCE, dunst and mako) or "freedesktop-markup" (the same, and it lists
// "body-markup" among its capabilities). Appends each call it gets to RECORD as one line, the
// method name, a tab and the parameters in GVariant text form, and then answers it: as the
// desktop does, with an error as a desktop that refuses the notification, or never. Prints
// "ready" once it owns the name. It ends when the bus goes away.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kGtkXml[] = R"(
<node>
  <interface name='org.gtk.Notifications'>
    <method name='AddNotification'>
      <arg type='s' direction='in'/>
      <arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/>
    </method>
    <method name='RemoveNotification'>
      <arg type='s' direction='in'/>
      <arg type='s' direction='in'/>
    </method>
  </interface>
</node>)";

constexpr char kFreedesktopXml[] = R"(
<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='GetCapabilities'>
      <arg type='as' direction='out'/>
    </method>
    <method name='Notify'>
      <arg type='s' direction='in'/>
      <arg type='u' direction='in'/>
      <arg type='s' direction='in'/>
      <arg type='s' direction='in'/>
      <arg type='s' direction='in'/>
      <arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/>
      <arg type='i' direction='in'/>
      <arg type='u' direction='out'/>
    </method>
  </interface>
</node>)";

enum class Answer { answer, refuse, silent };

struct Service {
  Answer answer = Answer::answer;
  bool markup = false;
  std::string record;
};

GVariant* capabilities(bool markup) {
  static const gchar* const kPlain[] = {"actions", "body", nullptr};
  static const gchar* const kMarkup[] = {"actions", "body", "body-markup", nullptr};
  return g_variant_new("(^as)", markup ? kMarkup : kPlain);
}

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto* service = static_cast<const Service*>(data);
  g_autofree gchar* printed = g_variant_print(parameters, TRUE);
  const std::string line = std::string(method) + "\t" + printed + "\n";
  if (FILE* record = std::fopen(service->record.c_str(), "a")) {
    std::fputs(line.c_str(), record);
    std::fclose(record);
  }
  if (std::strcmp(method, "GetCapabilities") == 0) {
    g_dbus_method_invocation_return_value(invocation, capabilities(service->markup));
  } else if (service->answer == Answer::silent) {
    // Kept unanswered for as long as the service runs.
    g_object_ref(invocation);
  } else if (service->answer == Answer::refuse) {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.AccessDenied",
                                               "Notifications are turned off for this application");
  } else if (std::strcmp(method, "Notify") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s KIND answer|refuse|silent RECORD\n", argv[0]);
    return 64;
  }
  const std::string kind = argv[1];
  const std::string mode = argv[2];
  const bool gtk = kind.rfind("gtk", 0) == 0;
  static Service service{
      .answer = mode == "refuse"   ? Answer::refuse
                : mode == "silent" ? Answer::silent
                                   : Answer::answer,
      .markup = kind == "freedesktop-markup",
      .record = argv[3],
  };
  const char* name = gtk ? "org.gtk.Notifications" : "org.freedesktop.Notifications";
  const char* path = gtk ? "/org/gtk/Notifications" : "/org/freedesktop/Notifications";

  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_autoptr(GDBusNodeInfo) node =
      g_dbus_node_info_new_for_xml(gtk ? kGtkXml : kFreedesktopXml, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  if (kind != "gtk-without-object" &&
      g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, &service, nullptr,
                                        &error) == 0) {
    std::fprintf(stderr, "cannot serve: %s\n", error->message);
    return 1;
  }
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  guint32 answer = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &answer);
  if (answer != kPrimaryOwner) {
    std::fprintf(stderr, "cannot own %s\n", name);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
