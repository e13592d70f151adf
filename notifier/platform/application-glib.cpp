// The application life cycle on GLib: the two launch callbacks, then the loop of the default main
// context as the main thread.
//
// The launch callbacks run before anything touches the session bus, so the watchdog is running
// before the first bus call. The desktop starts the program for a click through D-Bus activation,
// with the word "--gapplication-service" of our D-Bus service file. Only that process registers a
// GApplication, as the service that owns the application id, so that the click (an
// ActivateAction call on that id) reaches it. Registering waits for the bus on the main thread;
// the watchdog's timer runs on a thread of its own and ends the process if the bus never answers.
// Every other process posts with calls of its own and needs no registration, so any number of
// them can post at once.
#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/application.h"
#include "platform/glib_application.h"

namespace notifier {
namespace {

constexpr std::string_view kServiceWord = "--gapplication-service";

FatalErrorHandler& fatalErrorHandler() {
  static FatalErrorHandler* const handler = new FatalErrorHandler;
  return *handler;
}

// GLib gives up after a fatal message (g_error(), such as when it cannot make the descriptors of
// its main loop): the process then ends as after any other failure, with the message as its one
// line, rather than by GLib's breakpoint trap. Every other message goes nowhere.
GLogWriterOutput writeLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) == 0 || !fatalErrorHandler()) {
    return G_LOG_WRITER_HANDLED;
  }
  std::string_view message = "GLib stopped the process";
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].value != nullptr) {
      message = fields[i].length < 0 ? std::string_view(static_cast<const char*>(fields[i].value))
                                     : std::string_view(static_cast<const char*>(fields[i].value),
                                                        static_cast<std::size_t>(fields[i].length));
    }
  }
  fatalErrorHandler()(message);
  return G_LOG_WRITER_HANDLED;
}

void discardPrint(const gchar*) {}

// Standard output is never ours to write, and standard error carries only the one failure line,
// so GLib's own messages (such as the criticals of an application registered without a bus) go
// nowhere.
void silenceGlib() {
  g_log_set_writer_func(writeLog, nullptr, nullptr);
  g_set_print_handler(discardPrint);
  g_set_printerr_handler(discardPrint);
}

void registerAsService(GApplication* application) {
  // Without the bus, or with another process serving the id, no click can reach this process,
  // which lives on until its watchdog ends it.
  if (!g_application_register(application, nullptr, nullptr)) return;
  // A bus that goes away must not end the process by a signal.
  g_dbus_connection_set_exit_on_close(g_application_get_dbus_connection(application), FALSE);
}

}  // namespace

namespace glib {

GApplication* application() {
  // Never released: the process ends by exit() with the application still in use.
  static GApplication* const instance = [] {
    GApplication* created = g_application_new(NOTIFIER_APPLICATION_ID, G_APPLICATION_IS_SERVICE);
    installClickAction(created);
    return created;
  }();
  return instance;
}

}  // namespace glib

Application& sharedApplication(std::span<const std::string> arguments) {
  static Application* const instance = [arguments] {
    silenceGlib();
    bool startedAsService = std::ranges::find(arguments, kServiceWord) != arguments.end();
    return new Application(startedAsService);
  }();
  return *instance;
}

void Application::setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }

void Application::setFatalErrorHandler(FatalErrorHandler handler) {
  fatalErrorHandler() = std::move(handler);
}

void Application::setActivationPolicy(ActivationPolicy /*policy*/) {
  // Nothing to do at run time: the program opens no window, and its desktop entry keeps it out
  // of menus and docks (NoDisplay).
}

void Application::run() {
  if (delegate_ != nullptr) {
    delegate_->applicationWillFinishLaunching();
    delegate_->applicationDidFinishLaunching();
  }
  if (startedAsService_) registerAsService(glib::application());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace notifier
