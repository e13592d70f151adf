// The GApplication behind the notifier's application, shared by the GLib implementations of the
// platform interfaces.
//
// Its id, NOTIFIER_APPLICATION_ID, is also the name of the desktop entry and of the D-Bus service
// that the build installs: the desktop finds the program's notifications, and starts the program
// for a click, by that id.
#pragma once

#include <gio/gio.h>

namespace notifier::glib {

// Name of the application action that a click on one of our notifications activates; its
// parameter (a{sv}) is the notification's user information.
inline constexpr char kClickActionName[] = "click";
inline constexpr char kClickDetailedActionName[] = "app.click";

// The application, created on the first call with the click action installed.
GApplication* application();

// Adds the click action to `application`; defined with the notification centre.
void installClickAction(GApplication* application);

}  // namespace notifier::glib
