// The dispatch sources with handlers that record instead of ending the process. Waits are for
// events, with generous limits that only a broken source reaches.
#include "platform/dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace paste::platform {
namespace {

using namespace std::chrono_literals;

// Counts handler calls and lets a test wait for them.
class Recorder {
 public:
  // The closure holds `this`, so each Recorder must outlive the source calling it; every test
  // declares its Recorder before the source, so the source is destroyed first.
  std::function<void()> handler() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++calls_;
      // Overwritten on every call, so thread() reports only the latest call's thread.
      thread_ = std::this_thread::get_id();
      changed_.notify_all();
    };
  }
  // The predicate form also counts calls made before the wait began and ignores spurious wakeups;
  // it returns false only when `limit` passes with fewer than `calls` calls.
  bool waitFor(int calls, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_ >= calls; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::thread::id thread_;
};

TEST(TimerSource, FiresOnceAfterArming) {
  Recorder recorder;
  auto timer = createTimerSource();
  ASSERT_TRUE(timer);
  timer->setEventHandler(recorder.handler());
  timer->resume();
  auto start = std::chrono::steady_clock::now();
  timer->arm(50ms);
  ASSERT_TRUE(recorder.waitFor(1));
  // The clock is read before arming, so a timer that honours its delay cannot show less than 50ms
  // here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_NE(recorder.thread(), std::this_thread::get_id());
  // If another call arrived within 100ms, the count below would be 2, so a one-shot timer must
  // stay at 1.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.calls(), 1);
}

TEST(TimerSource, DisarmedTimerDoesNotFire) {
  Recorder recorder;
  auto timer = createTimerSource();
  ASSERT_TRUE(timer);
  timer->setEventHandler(recorder.handler());
  timer->resume();
  // Long enough that the disarming call comes first however busy the machine is.
  timer->arm(300ms);
  timer->disarm();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder.calls(), 0);
  // Armed again, it fires again.
  timer->arm(10ms);
  EXPECT_TRUE(recorder.waitFor(1));
}

TEST(TimerSource, ArmingAgainReplacesTheStart) {
  Recorder recorder;
  auto timer = createTimerSource();
  ASSERT_TRUE(timer);
  timer->setEventHandler(recorder.handler());
  timer->resume();
  timer->arm(300ms);
  // Had the 300ms start survived, it would fire within the 500ms sleep; the 10s start is far
  // beyond it.
  timer->arm(10s);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder.calls(), 0);
}

TEST(ReadSource, FiresWhileInputIsReadableAndAtItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::atomic<int> bytes{0};
  std::atomic<bool> ended{false};
  Recorder end;
  auto recordEnd = end.handler();
  auto source = createReadSource(fds[0]);
  ASSERT_TRUE(source);
  // Each call reads one byte, so three bytes take at least three calls. At end of input `read`
  // returns 0 on every later call, and the exchange passes only the first to recordEnd.
  source->setEventHandler([&] {
    char byte;
    ssize_t got = read(fds[0], &byte, 1);
    if (got > 0) {
      ++bytes;
    } else if (!ended.exchange(true)) {
      recordEnd();
    }
  });
  source->resume();
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  EXPECT_TRUE(end.waitFor(1));
  EXPECT_EQ(bytes, 3);
  source.reset();  // Stops the deliveries before the descriptor goes.
  close(fds[0]);
}

TEST(ReadSource, InputAlreadyAtItsEndFiresBeforeResumeReturns) {
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  Recorder recorder;
  auto source = createReadSource(devNull);
  ASSERT_TRUE(source);
  std::atomic<bool> once{false};
  auto record = recorder.handler();
  source->setEventHandler([&] {
    // Fires on every pass while at the end; count the first only.
    if (!once.exchange(true)) record();
  });
  source->resume();
  // There is no wait here: the count must already be 1 when resume returns.
  EXPECT_EQ(recorder.calls(), 1);
  source.reset();
  close(devNull);
}

TEST(ProcessExitSource, FiresWhenTheProcessExits) {
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's copy of the write end must be closed, or its own read would never reach end of
    // input once the parent closes its copy.
    close(gate[1]);
    char byte;
    (void)!read(gate[0], &byte, 1);
    _exit(0);
  }
  close(gate[0]);
  Recorder recorder;
  auto source = createProcessExitSource(child);
  ASSERT_TRUE(source);
  source->setEventHandler(recorder.handler());
  source->resume();
  // While the child is still blocked on the gate, the source must not have fired.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(), 0);
  close(gate[1]);  // The child reads end of input and exits.
  EXPECT_TRUE(recorder.waitFor(1));
  int status;
  // The exit fired the source before this reap; reaping must not deliver a second call, which the
  // check after the pause confirms.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.calls(), 1);
}

TEST(ProcessExitSource, ProcessAlreadyGoneFiresBeforeResumeReturns) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status;
  // The child is reaped before the source exists, so its process ID no longer names a live
  // process.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  Recorder recorder;
  auto source = createProcessExitSource(child);
  ASSERT_TRUE(source);
  source->setEventHandler(recorder.handler());
  source->resume();
  EXPECT_EQ(recorder.calls(), 1);
}

TEST(DispatchSources, HandlersShareOneBackgroundThread) {
  Recorder first, second;
  auto a = createTimerSource();
  auto b = createTimerSource();
  ASSERT_TRUE(a && b);
  a->setEventHandler(first.handler());
  b->setEventHandler(second.handler());
  a->resume();
  b->resume();
  a->arm(1ms);
  b->arm(1ms);
  ASSERT_TRUE(first.waitFor(1));
  ASSERT_TRUE(second.waitFor(1));
  // Both timers run out together, and their handlers still report the same thread, which is not
  // the test's thread.
  EXPECT_EQ(first.thread(), second.thread());
  EXPECT_NE(first.thread(), std::this_thread::get_id());
}

TEST(DispatchSources, DestroyedSourceNoLongerFires) {
  Recorder recorder;
  auto timer = createTimerSource();
  ASSERT_TRUE(timer);
  timer->setEventHandler(recorder.handler());
  timer->resume();
  timer->arm(300ms);
  // This happens well before the 300ms start, so the sleep below covers the time the timer would
  // have fired.
  timer.reset();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder.calls(), 0);
}

}  // namespace
}  // namespace paste::platform
