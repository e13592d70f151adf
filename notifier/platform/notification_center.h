// The desktop's notification centre, as the notifier sees it.
//
// Posting: ask for authorization once, then add one notification request; both answers come
// back through completion handlers on the main thread. Showing and clicking: the centre calls its
// delegate when a notification arrives while the process runs (to ask how to present it) and
// when the user has clicked one (the response). The centre does not own its delegate.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace notifier {

// What the notifier asks permission for, as a bit set.
enum AuthorizationOptions : unsigned {
  kAuthorizationSound = 2,
  kAuthorizationAlert = 4,
};

// How a notification that arrives while the process runs is shown, as a bit set.
enum PresentationOptions : unsigned {
  kPresentationSound = 2,
  kPresentationList = 8,
  kPresentationBanner = 16,
};

// A value of a notification's user information: its text when it is a string, nothing when the
// desktop handed back a value of another type.
using UserInfoValue = std::optional<std::string>;
using UserInfo = std::map<std::string, UserInfoValue>;

enum class NotificationSound {
  none,
  defaultSound,
};

struct NotificationContent {
  std::string title;
  std::string body;
  // Notifications with the same thread identifier belong together.
  std::string threadIdentifier;
  // Carried with the notification and handed back on a click.
  UserInfo userInfo;
  NotificationSound sound = NotificationSound::none;
};

// A notification to deliver at once (there are no triggers).
struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
};

struct Notification {
  NotificationRequest request;
};

// What the user did with a notification: every response is handled as a click.
struct NotificationResponse {
  Notification notification;
};

class NotificationCenterDelegate {
 public:
  // A notification arrives while the process runs; `completionHandler` takes how to present it.
  virtual void userNotificationCenterWillPresentNotification(
      const Notification& notification,
      std::function<void(unsigned presentationOptions)> completionHandler) = 0;

  // The user clicked a notification; `completionHandler` is called once the click is handled.
  virtual void userNotificationCenterDidReceiveNotificationResponse(
      const NotificationResponse& response, std::function<void()> completionHandler) = 0;

 protected:
  ~NotificationCenterDelegate() = default;
};

class NotificationCenter {
 public:
  using AuthorizationCompletion =
      std::function<void(bool granted, std::optional<std::string> errorDescription)>;
  using AddCompletion = std::function<void(std::optional<std::string> errorDescription)>;

  virtual void setDelegate(NotificationCenterDelegate* delegate) = 0;

  // Asks for permission to post with `options`; the completion gets whether it was granted and
  // the description of an error, if one happened.
  virtual void requestAuthorizationWithOptions(unsigned options,
                                               AuthorizationCompletion completionHandler) = 0;

  // Hands `request` to the desktop; the completion gets the description of an error, or nothing
  // once the desktop has it.
  virtual void addNotificationRequest(const NotificationRequest& request,
                                      AddCompletion completionHandler) = 0;

 protected:
  ~NotificationCenter() = default;
};

// The notification centre of this process's application.
NotificationCenter& currentNotificationCenter();

}  // namespace notifier
