// The application life cycle on GLib: a GApplication whose startup and activation are the two
// launch callbacks, and the loop of the default main context as the main thread.
//
// The desktop starts the program for a click through D-Bus activation, with the word
// "--gapplication-service" of our D-Bus service file. That process runs as the service that owns
// the application id, so that the click (an ActivateAction call on that id) reaches it. Every
// other process runs as a non-unique application, so that any number of them can post at once.
#include <algorithm>
#include <string_view>

#include "platform/application.h"
#include "platform/glib_application.h"

namespace notifier {
namespace {

constexpr std::string_view kServiceWord = "--gapplication-service";

GLogWriterOutput discardLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

void discardPrint(const gchar*) {}

// Standard output is never ours to write, and standard error carries only the one failure line,
// so GLib's own messages (such as the criticals of an application registered without a bus) go
// nowhere.
void silenceGlib() {
  g_log_set_writer_func(discardLog, nullptr, nullptr);
  g_set_print_handler(discardPrint);
  g_set_printerr_handler(discardPrint);
}

bool registerApplication(GApplication* application, bool asService) {
  if (asService) {
    g_application_set_flags(application, G_APPLICATION_IS_SERVICE);
    if (g_application_register(application, nullptr, nullptr)) return true;
    // Another process already serves the id, or there is no bus: no click can reach this process,
    // which lives on as a plain one until its watchdog ends it.
    g_application_set_flags(application, G_APPLICATION_NON_UNIQUE);
  }
  return g_application_register(application, nullptr, nullptr);
}

void onStartup(GApplication*, gpointer delegate) {
  static_cast<ApplicationDelegate*>(delegate)->applicationWillFinishLaunching();
}

void onActivate(GApplication*, gpointer delegate) {
  static_cast<ApplicationDelegate*>(delegate)->applicationDidFinishLaunching();
}

}  // namespace

namespace glib {

GApplication* application() {
  // Never released: the process ends by exit() with the application still in use.
  static GApplication* const instance = [] {
    GApplication* created = g_application_new(NOTIFIER_APPLICATION_ID, G_APPLICATION_NON_UNIQUE);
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

void Application::setActivationPolicy(ActivationPolicy /*policy*/) {
  // Nothing to do at run time: the program opens no window, and its desktop entry keeps it out
  // of menus and docks (NoDisplay).
}

void Application::run() {
  GApplication* application = glib::application();
  if (delegate_ != nullptr) {
    g_signal_connect(application, "startup", G_CALLBACK(onStartup), delegate_);
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), delegate_);
  }
  if (registerApplication(application, startedAsService_)) {
    // Registering emitted "startup"; activating emits "activate" in this process.
    g_application_activate(application);
  } else if (delegate_ != nullptr) {
    // Without registration there are no signals; launching still has to finish, and posting then
    // reports why it cannot reach the desktop.
    delegate_->applicationWillFinishLaunching();
    delegate_->applicationDidFinishLaunching();
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

}  // namespace notifier
