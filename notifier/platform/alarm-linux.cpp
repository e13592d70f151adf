// The alarm on Linux: a thread that blocks reading a timerfd on CLOCK_BOOTTIME, which keeps
// counting while the computer is suspended.
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/alarm.h"

namespace notifier {
namespace {

void waitForExpiry(int timer) {
  std::uint64_t expirations = 0;
  while (::read(timer, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
  ::close(timer);
}

class LinuxAlarm final : public Alarm {
 public:
  void fireAfter(std::chrono::nanoseconds duration, std::function<void()> then) override {
    int timer = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    if (timer < 0) {
      then();
      return;
    }
    // A zero expiry would disarm the timer rather than fire it.
    duration = std::max(duration, std::chrono::nanoseconds(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(seconds.count());
    expiry.it_value.tv_nsec = static_cast<long>((duration - seconds).count());
    if (timerfd_settime(timer, 0, &expiry, nullptr) != 0) {
      ::close(timer);
      then();
      return;
    }
    try {
      std::thread([timer, then] {
        waitForExpiry(timer);
        then();
      }).detach();
    } catch (const std::system_error&) {
      ::close(timer);
      then();
    }
  }
};

}  // namespace

Alarm& systemAlarm() {
  static LinuxAlarm* const instance = new LinuxAlarm;
  return *instance;
}

}  // namespace notifier
