// The notifier's own rules: the option scan, the launch callbacks, the watchdog, posting the
// notification, and what a click does. Everything the desktop provides is reached through the
// platform interfaces, so these rules run the same against the real desktop and in tests.
#include "notifier.h"

#include <array>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include "platform/url.h"

namespace notifier {
namespace {

constexpr std::array<std::string_view, 4> kOptions = {"--title", "--body", "--url", "--group"};

constexpr std::string_view kFailurePrefix = "Tolvar Notifier: ";
constexpr std::string_view kPermissionTimeoutMessage =
    "timed out waiting for notification permission";
constexpr std::string_view kPermissionDeniedMessage =
    "notifications are turned off for Tolvar Notifier in System Settings";

constexpr std::string_view kUrlKey = "url";
constexpr std::string_view kOpenedScheme = "tolvar";

bool isOption(std::string_view word) {
  for (std::string_view option : kOptions) {
    if (word == option) return true;
  }
  return false;
}

}  // namespace

std::optional<NotifierRequest> NotifierRequest::fromArguments(
    std::span<const std::string> arguments) {
  std::map<std::string_view, std::string> values;
  for (std::size_t i = 0; i < arguments.size();) {
    if (!isOption(arguments[i])) {
      ++i;
      continue;
    }
    // An option as the last word has no value and is dropped.
    if (i + 1 == arguments.size()) break;
    // The next word is the value even when it looks like an option itself.
    values[arguments[i]] = arguments[i + 1];
    i += 2;
  }

  auto title = values.find("--title");
  if (title == values.end()) return std::nullopt;
  return NotifierRequest{
      .title = title->second,
      .body = values["--body"],
      .url = values["--url"],
      .group = values["--group"],
  };
}

std::optional<std::string> linkToOpen(const UserInfo& userInfo) {
  auto entry = userInfo.find(std::string(kUrlKey));
  if (entry == userInfo.end() || !entry->second) return std::nullopt;
  const std::string& link = *entry->second;
  // The scheme is compared as written: "Tolvar:" and "TOLVAR:" are other schemes.
  std::optional<std::string> scheme = urlScheme(link);
  if (!scheme || *scheme != kOpenedScheme) return std::nullopt;
  return link;
}

NotifierDelegate::NotifierDelegate(std::optional<NotifierRequest> request,
                                   NotifierPlatform platform, WatchdogDurations watchdog)
    : request(std::move(request)), platform_(std::move(platform)), watchdog_(watchdog) {}

void NotifierDelegate::applicationWillFinishLaunching() {
  // A click can be delivered as soon as launching finishes, so the delegate must be in place now.
  platform_.notificationCenter.setDelegate(this);
}

void NotifierDelegate::applicationDidFinishLaunching() {
  if (!request) {
    startWatchdog(watchdog_.withoutRequest, std::nullopt);
    return;
  }
  startWatchdog(watchdog_.withRequest, std::string(kPermissionTimeoutMessage));
  platform_.mainThread.startTask([this] { post(platform_, *request); });
}

void NotifierDelegate::startWatchdog(std::chrono::nanoseconds duration,
                                     std::optional<std::string> message) {
  // The watchdog fires whatever is still pending, on its own thread; it is never cancelled.
  platform_.alarm.fireAfter(duration, [&process = platform_.process, message] {
    if (message) fail(process, *message);
    process.exit(0);
  });
}

void NotifierDelegate::fail(Process& process, std::string_view message) {
  std::string line;
  line.reserve(kFailurePrefix.size() + message.size() + 1);
  line.append(kFailurePrefix).append(message).push_back('\n');
  process.writeStandardError(line);
  process.exit(1);
  // Not reached: the compiler cannot see through the virtual call that exit() never returns.
  std::abort();
}

void NotifierDelegate::post(const NotifierPlatform& platform, const NotifierRequest& request) {
  NotificationCenter& center = platform.notificationCenter;
  center.requestAuthorizationWithOptions(
      kAuthorizationAlert | kAuthorizationSound,
      [&platform, &center, request](bool granted, std::optional<std::string> error) {
        // An error wins over whatever the granted flag says.
        if (error) fail(platform.process, *error);
        if (!granted) fail(platform.process, kPermissionDeniedMessage);

        NotificationRequest notification{
            .identifier = request.group + "-" + platform.newUuidString(),
            .content =
                {
                    .title = request.title,
                    .body = request.body,
                    .threadIdentifier = request.group,
                    .userInfo = {{std::string(kUrlKey), request.url}},
                    .sound = NotificationSound::defaultSound,
                },
        };
        center.addNotificationRequest(notification, [&platform](std::optional<std::string> error) {
          if (error) fail(platform.process, *error);
          // Done once the desktop has the notification.
          platform.process.exit(0);
        });
      });
}

void NotifierDelegate::userNotificationCenterWillPresentNotification(
    const Notification& /*notification*/,
    std::function<void(unsigned presentationOptions)> completionHandler) {
  completionHandler(kPresentationBanner | kPresentationList | kPresentationSound);
}

void NotifierDelegate::userNotificationCenterDidReceiveNotificationResponse(
    const NotificationResponse& response, std::function<void()> completionHandler) {
  // Counted from the moment the click is taken, so that no other click's end can end the process
  // while this one still waits for the main thread.
  ++clicksInProgress_;
  std::optional<std::string> link = linkToOpen(response.notification.request.content.userInfo);
  platform_.mainThread.startTask(
      [this, link = std::move(link), completionHandler = std::move(completionHandler)] {
        if (!link) {
          finishClick(completionHandler);
          return;
        }
        // The handler may be started on demand and get the link only later: ending the process
        // before the opening has completed would lose it.
        platform_.workspace.openUrl(*link,
                                    [this, completionHandler] { finishClick(completionHandler); });
      });
}

void NotifierDelegate::finishClick(const std::function<void()>& completionHandler) {
  // The desktop learns that the click has been handled before the process may end.
  completionHandler();
  // The process that the desktop started for clicks ends once it has handed over every click it
  // took; one with a request goes on until its posting or watchdog ends it.
  if (--clicksInProgress_ == 0 && !request) platform_.process.exit(0);
}

}  // namespace notifier
