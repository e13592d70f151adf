// Tasks on the loop of GLib's default main context, and a sleep on CLOCK_BOOTTIME.
//
// GLib's own timeouts count on the monotonic clock, which stops while the computer is suspended.
// The watchdog has to count suspended time too, so its sleep is a timerfd on CLOCK_BOOTTIME that
// the main loop watches.
#include <glib-unix.h>
#include <glib.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/main_thread.h"

namespace notifier {
namespace {

using Task = std::function<void()>;

gboolean runTask(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

// One armed timer and what runs when it expires; the descriptor closes with it.
struct Sleep {
  Sleep(int timer, Task then) : timer(timer), then(std::move(then)) {}
  Sleep(const Sleep&) = delete;
  Sleep& operator=(const Sleep&) = delete;
  ~Sleep() { close(timer); }

  int timer;
  Task then;
};

gboolean wake(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  auto* sleep = static_cast<Sleep*>(data);
  std::uint64_t expirations = 0;
  // Only drains the counter; the timer fires once.
  (void)!read(sleep->timer, &expirations, sizeof expirations);
  sleep->then();
  return G_SOURCE_REMOVE;
}

void deleteSleep(gpointer data) { delete static_cast<Sleep*>(data); }

class GlibMainThread final : public MainThread {
 public:
  void startTask(Task task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task(std::move(task)), deleteTask);
  }

  void sleepThen(std::chrono::nanoseconds duration, Task then) override {
    // A zero interval would disarm the timer rather than fire it.
    if (duration <= std::chrono::nanoseconds::zero()) {
      startTask(std::move(then));
      return;
    }
    int timer = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) {
      startTask(std::move(then));
      return;
    }
    auto* sleep = new Sleep(timer, std::move(then));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(seconds.count());
    expiry.it_value.tv_nsec = static_cast<long>((duration - seconds).count());
    if (timerfd_settime(timer, 0, &expiry, nullptr) != 0) {
      startTask(std::move(sleep->then));
      delete sleep;
      return;
    }
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, timer, G_IO_IN, wake, sleep, deleteSleep);
  }
};

}  // namespace

MainThread& mainThread() {
  static GlibMainThread* const instance = new GlibMainThread;
  return *instance;
}

}  // namespace notifier
