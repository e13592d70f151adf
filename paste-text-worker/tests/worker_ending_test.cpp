// The worker's ending between its main thread and its handlers, with actions that record what
// they would do instead of removing a directory and ending the process.
#include "worker_ending.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace paste {
namespace {

using namespace std::chrono_literals;

// Records the actions of the endings it makes.
class Recorder {
 public:
  WorkerEnding make(std::chrono::milliseconds writeGrace = 10s) {
    return WorkerEnding({[this](const std::string& directory) { record("remove " + directory); },
                         [this](int status) { record("end " + std::to_string(status)); }},
                        writeGrace);
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits (at most 10 s) until `count` events have been recorded.
  bool waitForEvents(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
  }

  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The host left before the main thread was done: the handler's ending stands, and the main thread
// neither writes into the directory nor reports its status, whatever that would have been (a
// request that vanished with the directory included).
TEST(WorkerEnding, HandlerFirstKeepsTheMainThreadFromWritingAndReporting) {
  Recorder recorder;
  WorkerEnding ending = recorder.make();
  ending.removeDirectoryAndEnd("/work", 125);
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"remove /work", "end 125"}));
  bool written = false;
  EXPECT_FALSE(ending.write([&] { return written = true; }));
  EXPECT_FALSE(written);
  EXPECT_FALSE(ending.claim());
}

// The main thread has claimed its status (0 after the response was written): a handler that fires
// afterwards, for the host leaving or the deadline, leaves the directory alone.
TEST(WorkerEnding, MainThreadFirstKeepsHandlersFromTheDirectory) {
  Recorder recorder;
  WorkerEnding ending = recorder.make();
  EXPECT_TRUE(ending.write([] { return true; }));
  EXPECT_TRUE(ending.claim());
  ending.removeDirectoryAndEnd("/work", 125);
  ending.removeDirectoryAndEnd("/work", 124);
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_FALSE(ending.claim());
}

// Of several endings that race (the main thread's own removal with 74, standard input, the
// deadline), the first is the only one.
TEST(WorkerEnding, FirstRemovalIsTheOnlyOne) {
  for (int first : {74, 124, 125}) {
    SCOPED_TRACE(first);
    Recorder recorder;
    WorkerEnding ending = recorder.make();
    ending.removeDirectoryAndEnd("/work", first);
    for (int later : {74, 124, 125}) ending.removeDirectoryAndEnd("/work", later);
    EXPECT_FALSE(ending.claim());
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"remove /work", "end " + std::to_string(first)}));
  }
}

// A write that does not end holds the deadline up only for the grace: the directory is removed and
// the process ended while the write still runs, and the write's own result is then not reported.
TEST(WorkerEnding, WriteThatDoesNotEndHoldsAHandlerOnlyForTheGrace) {
  Recorder recorder;
  WorkerEnding ending = recorder.make(50ms);
  std::thread handler;
  bool endedDuringTheWrite = false;
  EXPECT_TRUE(ending.write([&] {
    handler = std::thread([&] { ending.removeDirectoryAndEnd("/work", 124); });
    endedDuringTheWrite = recorder.waitForEvents(2);
    return true;
  }));
  handler.join();
  EXPECT_TRUE(endedDuringTheWrite);
  EXPECT_EQ(recorder.events(), (std::vector<std::string>{"remove /work", "end 124"}));
  EXPECT_FALSE(ending.claim());
}

}  // namespace
}  // namespace paste
