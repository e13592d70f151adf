// Entry point of Tolvar Notifier: builds the application, the request and the delegate, and runs
// the application until one of the delegate's paths ends the process.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "notifier.h"
#include "platform/uuid.h"

namespace {

#ifdef NOTIFIER_POSTING_WATCHDOG_SECONDS
// A build for black-box tests that see the posting watchdog end a wait sooner.
constexpr notifier::WatchdogDurations kWatchdog{
    .withRequest = std::chrono::seconds(NOTIFIER_POSTING_WATCHDOG_SECONDS)};
#else
constexpr notifier::WatchdogDurations kWatchdog{};
#endif

// Set once before the application runs and never changed. The application does not own its
// delegate, so this variable keeps it alive until the process ends.
notifier::Application* app = nullptr;
notifier::NotifierDelegate* delegate = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  app = &notifier::sharedApplication(arguments);
  std::optional<notifier::NotifierRequest> request =
      notifier::NotifierRequest::fromArguments(arguments);
  delegate = new notifier::NotifierDelegate(
      std::move(request),
      {
          .mainThread = notifier::mainThread(),
          .alarm = notifier::systemAlarm(),
          .notificationCenter = notifier::currentNotificationCenter(),
          .workspace = notifier::sharedWorkspace(),
          .process = notifier::currentProcess(),
          .newUuidString = notifier::newUuidString,
      },
      kWatchdog);
  app->setFatalErrorHandler([](std::string_view message) {
    notifier::NotifierDelegate::fail(notifier::currentProcess(), message);
  });
  app->setDelegate(delegate);
  app->setActivationPolicy(notifier::ActivationPolicy::accessory);
  app->run();
  return 0;
}
