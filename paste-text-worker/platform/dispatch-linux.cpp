// The dispatch sources on Linux: a pidfd for the parent's exit, the descriptor itself for input, a
// timerfd for the deadline, all polled by one background thread that the first source starts.
//
// poll() and not epoll serves the read source because standard input may be a regular file or the
// null device, which epoll refuses and poll reports as always readable.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch.h"

namespace paste::platform {
namespace {

enum class SourceKind { kProcessExit, kRead, kTimer };

struct SourceState {
  SourceKind kind;
  int fd = -1;
  bool ownsFd = false;
  // A process-exit source whose process was gone before it could be watched.
  bool pendingAtStart = false;
  // Set by the background thread once a one-shot source has fired or its descriptor went bad.
  bool retired = false;
  std::function<void()> handler;

  ~SourceState() {
    if (ownsFd && fd >= 0) close(fd);
  }
};

// The background thread and the sources it polls. Created once and never destroyed, so that a
// handler can still run while the main thread is already inside exit().
class DispatchQueue {
 public:
  static DispatchQueue* shared() {
    static DispatchQueue* queue = create();
    return queue;
  }

  // Adds a source and waits until one poll pass has covered it.
  void add(std::shared_ptr<SourceState> source) {
    std::unique_lock lock(mutex_);
    sources_.push_back(std::move(source));
    waitForPass(lock);
  }

  // Removes a source and waits until the background thread no longer uses it.
  void remove(const SourceState* source) {
    std::unique_lock lock(mutex_);
    std::erase_if(sources_, [&](const auto& entry) { return entry.get() == source; });
    waitForPass(lock);
  }

 private:
  static DispatchQueue* create() {
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return nullptr;
    auto* queue = new DispatchQueue(wakeFd);
    try {
      std::thread([queue] { queue->loop(); }).detach();
    } catch (...) {
      close(wakeFd);
      delete queue;
      return nullptr;
    }
    return queue;
  }

  explicit DispatchQueue(int wakeFd) : wakeFd_(wakeFd) {}

  void waitForPass(std::unique_lock<std::mutex>& lock) {
    if (std::this_thread::get_id() == loopThread_) return;
    std::uint64_t wanted = ++requested_;
    std::uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    passDone_.wait(lock, [&] { return completed_ >= wanted; });
  }

  void loop() {
    {
      std::lock_guard lock(mutex_);
      loopThread_ = std::this_thread::get_id();
    }
    std::vector<std::shared_ptr<SourceState>> snapshot;
    std::vector<pollfd> fds;
    for (;;) {
      std::uint64_t generation;
      {
        std::lock_guard lock(mutex_);
        snapshot = sources_;
        generation = requested_;
      }
      bool catchingUp = generation != completedUnlocked_;
      fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
      std::vector<SourceState*> polled;
      std::vector<SourceState*> immediate;
      for (const auto& source : snapshot) {
        if (source->retired) continue;
        if (source->pendingAtStart) {
          immediate.push_back(source.get());
        } else {
          fds.push_back(pollfd{source->fd, POLLIN, 0});
          polled.push_back(source.get());
        }
      }
      int timeout = catchingUp || !immediate.empty() ? 0 : -1;
      int ready = poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) ready = 0;
      for (SourceState* source : immediate) {
        source->retired = true;
        deliver(*source);
      }
      for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i) {
        short events = fds[i + 1].revents;
        if (events == 0) continue;
        SourceState& source = *polled[i];
        if (source.kind == SourceKind::kTimer) {
          std::uint64_t expirations = 0;
          if (read(source.fd, &expirations, sizeof expirations) <= 0 || expirations == 0) continue;
        } else if (source.kind == SourceKind::kProcessExit) {
          source.retired = true;
        }
        deliver(source);
        // A descriptor that is not open would be reported on every pass.
        if (events & POLLNVAL) source.retired = true;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t drained;
        while (read(wakeFd_, &drained, sizeof drained) < 0 && errno == EINTR) {
        }
      }
      // Handlers have run and no source is in use until the next snapshot.
      snapshot.clear();
      if (catchingUp) {
        std::lock_guard lock(mutex_);
        completed_ = completedUnlocked_ = generation;
        passDone_.notify_all();
      }
    }
  }

  static void deliver(SourceState& source) {
    if (source.handler) source.handler();
  }

  const int wakeFd_;
  std::mutex mutex_;
  std::condition_variable passDone_;
  std::vector<std::shared_ptr<SourceState>> sources_;
  std::uint64_t requested_ = 0;
  std::uint64_t completed_ = 0;
  // completed_ as the background thread last set it, read there without the lock.
  std::uint64_t completedUnlocked_ = 0;
  std::thread::id loopThread_;
};

class LinuxSource : public TimerSource {
 public:
  LinuxSource(DispatchQueue* queue, std::shared_ptr<SourceState> state)
      : queue_(queue), state_(std::move(state)) {}

  ~LinuxSource() override {
    if (resumed_) queue_->remove(state_.get());
  }

  void setEventHandler(std::function<void()> handler) override {
    state_->handler = std::move(handler);
  }

  void resume() override {
    if (resumed_) return;
    resumed_ = true;
    queue_->add(state_);
  }

  void arm(std::chrono::nanoseconds delay) override {
    if (delay <= std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds(1);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(delay.count() / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(delay.count() % 1'000'000'000);
    timerfd_settime(state_->fd, 0, &spec, nullptr);
  }

  void disarm() override {
    itimerspec spec{};
    timerfd_settime(state_->fd, 0, &spec, nullptr);
  }

 private:
  DispatchQueue* queue_;
  std::shared_ptr<SourceState> state_;
  bool resumed_ = false;
};

std::unique_ptr<LinuxSource> makeSource(SourceKind kind, int fd, bool ownsFd,
                                        bool pendingAtStart = false) {
  DispatchQueue* queue = DispatchQueue::shared();
  auto state = std::make_shared<SourceState>();
  state->kind = kind;
  state->fd = fd;
  state->ownsFd = ownsFd;
  state->pendingAtStart = pendingAtStart;
  if (queue == nullptr) return nullptr;  // The state closes an owned descriptor.
  return std::make_unique<LinuxSource>(queue, std::move(state));
}

}  // namespace

std::unique_ptr<DispatchSource> createProcessExitSource(pid_t pid) {
  // A pidfd is close-on-exec from the start.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno != ESRCH) return nullptr;
  return makeSource(SourceKind::kProcessExit, fd, true, fd < 0);
}

std::unique_ptr<DispatchSource> createReadSource(int fd) {
  return makeSource(SourceKind::kRead, fd, false);
}

std::unique_ptr<TimerSource> createTimerSource() {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return makeSource(SourceKind::kTimer, fd, true);
}

}  // namespace paste::platform
