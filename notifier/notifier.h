// Tolvar Notifier: posts one desktop notification described by its command line, and opens the
// notification's link when the user clicks it.
//
// The host starts the program with --title, --body, --url and --group. main() builds a
// NotifierRequest from those words and hands it to the NotifierDelegate, which the application
// calls when it has launched. With a request the delegate asks for permission, posts the
// notification and ends the process with status 0, or with status 1 after the one line
// "Tolvar Notifier: <message>" on standard error; a 120-second watchdog bounds the wait. A click
// makes the desktop start the program again without a request: that process opens the link when
// its scheme is "tolvar" and exits 0, or exits 0 after 15 seconds when no click arrives.
//
// Standard output is never written; every path ends with an explicit exit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/alarm.h"
#include "platform/application.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/process.h"
#include "platform/workspace.h"

namespace notifier {

// What the host asked to post. Built once from the command line and never changed.
struct NotifierRequest {
  std::string title{};
  std::string body{};
  std::string url{};
  std::string group{};

  // Scans the words after the program path for "--title", "--body", "--url" and "--group", each
  // taking the next word as its value whatever it is; a repeated option keeps its last value and
  // every other word is skipped. Without a value for "--title" there is no request.
  static std::optional<NotifierRequest> fromArguments(std::span<const std::string> arguments);

  bool operator==(const NotifierRequest&) const = default;
};

// The link that a click on a notification with `userInfo` opens: the string under "url" when it
// parses as a URL whose scheme, as written, is "tolvar". Nothing otherwise.
std::optional<std::string> linkToOpen(const UserInfo& userInfo);

// Everything of the outside world that the delegate uses. Nothing here is owned.
struct NotifierPlatform {
  MainThread& mainThread;
  Alarm& alarm;
  NotificationCenter& notificationCenter;
  Workspace& workspace;
  Process& process;
  std::function<std::string()> newUuidString;
};

// How long a process may live before the watchdog ends it.
struct WatchdogDurations {
  std::chrono::nanoseconds withRequest = std::chrono::seconds(120);
  std::chrono::nanoseconds withoutRequest = std::chrono::seconds(15);
};

class NotifierDelegate final : public ApplicationDelegate, public NotificationCenterDelegate {
 public:
  NotifierDelegate(std::optional<NotifierRequest> request, NotifierPlatform platform,
                   WatchdogDurations watchdog = {});
  NotifierDelegate() = delete;

  // Installs this delegate at the notification centre, in every launch.
  void applicationWillFinishLaunching() override;
  // Starts the watchdog and, with a request, the task that posts the notification.
  void applicationDidFinishLaunching() override;

  // Shows a notification that arrives while the process runs as banner, in the list and with
  // sound.
  void userNotificationCenterWillPresentNotification(
      const Notification& notification,
      std::function<void(unsigned presentationOptions)> completionHandler) override;
  // Opens the clicked notification's link when it is a "tolvar" link and waits until the link's
  // handler has it, then calls `completionHandler`. A process without a request then exits 0
  // unless another click it took is still being handled; one with a request goes on.
  void userNotificationCenterDidReceiveNotificationResponse(
      const NotificationResponse& response, std::function<void()> completionHandler) override;

  // Present when the command line held "--title".
  const std::optional<NotifierRequest> request;

  // Writes "Tolvar Notifier: <message>" and a line feed to standard error in one write, then
  // exits 1. Every failure of the process, the platform's fatal errors included, ends here.
  [[noreturn]] static void fail(Process& process, std::string_view message);

 private:
  // Ends the process after `duration` whatever the main thread is doing: with `message` through
  // fail(), without it with status 0.
  void startWatchdog(std::chrono::nanoseconds duration, std::optional<std::string> message);
  // Calls `completionHandler`, then exits 0 in a process without a request once no other click
  // is being handled.
  void finishClick(const std::function<void()>& completionHandler);
  static void post(const NotifierPlatform& platform, const NotifierRequest& request);

  NotifierPlatform platform_;
  WatchdogDurations watchdog_;
  // Clicks taken and not yet handed over. The desktop may deliver a click on any thread.
  std::atomic<int> clicksInProgress_ = 0;
};

}  // namespace notifier
