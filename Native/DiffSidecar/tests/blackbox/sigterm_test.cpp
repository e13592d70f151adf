// SIGTERM against the built program at the two ends of the exchange: while the flow waits for a
// file read that does not return, and at any moment after the response line has been written.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sidecar_process.h"

namespace vorn::blackbox {
namespace {

constexpr const char* kToken = "blackbox-token-0123456789";

// Makes the opens of one file name block until released, through the preloaded library. A
// watchdog releases the stall after `patience`, so that a process that wrongly waits for it makes
// the test fail instead of hanging.
class OpenStall {
 public:
  OpenStall(const test::TempDirectory& work, std::string name,
            std::chrono::seconds patience = std::chrono::seconds(20))
      : fifo_(work.path("stall.fifo")), name_(std::move(name)) {
    if (mkfifo(fifo_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed";
    watchdog_ = std::thread([this, patience] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_changed_.wait_for(lock, patience, [this] { return done_; })) {
        released_by_watchdog_ = true;
        release_locked();
      }
    });
  }
  ~OpenStall() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      release_locked();
    }
    done_changed_.notify_all();
    watchdog_.join();
    if (writer_ >= 0) close(writer_);
  }

  std::vector<std::string> environment() const {
    return {std::string("LD_PRELOAD=") + VORN_OPEN_STALL_PRELOAD_PATH,
            "VORN_TEST_STALL_NAME=" + name_, "VORN_TEST_STALL_FIFO=" + fifo_};
  }

  // Waits until an open of the name has begun to stall (the process holds the FIFO open); false
  // when that has not happened within `patience`.
  bool wait_until_stalled(std::chrono::seconds patience = std::chrono::seconds(20)) {
    auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
      int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_ = fd;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  bool released_by_watchdog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_by_watchdog_;
  }

 private:
  void release_locked() {
    if (writer_ >= 0) (void)write(writer_, "x", 1);
  }

  std::string fifo_;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool released_by_watchdog_ = false;
  int writer_ = -1;
  std::thread watchdog_;
};

TEST(Sigterm, WhileABranchSessionFileReadHangsCancelsAtOnce) {
  test::TempDirectory root;
  test::TempDirectory work;
  const std::string stalled_name = ".branch-session-stalled.json";
  {
    std::ofstream file(root.path(stalled_name));
    file << R"({"token":")" << kToken << R"(","groupID":"g","allowedRepoRoots":[]})";
  }
  OpenStall stall(work, stalled_name);
  SidecarProcess sidecar({"rpc", "--root", root.path(), "--vorn", "/bin/false"},
                         SpawnOptions{.environment = stall.environment()});
  sidecar.write_stdin(R"({"id":"b","version":1,"method":"branchList","params":{"repoRoot":")" +
                      work.path() + R"(","capabilityToken":")" + kToken + R"("}})");
  sidecar.close_stdin();
  ASSERT_TRUE(stall.wait_until_stalled()) << "the read of " << stalled_name << " never began";
  sidecar.send_signal(SIGTERM);
  ProcessOutcome outcome = sidecar.wait();
  EXPECT_FALSE(stall.released_by_watchdog()) << "the process waited for the stalled read";
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "vorn-diff-sidecar: RPC request was cancelled\n");
  EXPECT_EQ(outcome.exit_status, 1);
}

// One run: the whole response line has been read when SIGTERM is sent, at whatever moment of the
// process's shutdown that falls.
ProcessOutcome handshake_then_sigterm(const test::TempDirectory& root) {
  SidecarProcess sidecar({"rpc", "--root", root.path(), "--vorn", "/bin/false"});
  sidecar.write_stdin(R"({"id":"h","version":1,"method":"protocolHandshake"})");
  sidecar.close_stdin();
  sidecar.read_stdout_until("\n");
  sidecar.send_signal(SIGTERM);
  return sidecar.wait();
}

TEST(Sigterm, AfterTheExchangeChangesNothing) {
  // The moment of the signal within the shutdown varies from run to run; enough runs, a few at a
  // time, land in every part of it.
  constexpr int kBatches = 8;
  constexpr int kRunsPerBatch = 25;
  test::TempDirectory root;
  std::atomic<int> killed{0};
  std::atomic<int> not_clean{0};
  std::vector<std::thread> batches;
  for (int batch = 0; batch < kBatches; ++batch) {
    batches.emplace_back([&] {
      for (int run = 0; run < kRunsPerBatch; ++run) {
        ProcessOutcome outcome = handshake_then_sigterm(root);
        if (outcome.term_signal != 0) ++killed;
        if (outcome.exit_status != 0 || !outcome.err.empty() || outcome.out.empty()) ++not_clean;
      }
    });
  }
  for (std::thread& batch : batches) batch.join();
  EXPECT_EQ(killed.load(), 0) << "runs ended by a signal, of " << kBatches * kRunsPerBatch;
  EXPECT_EQ(not_clean.load(), 0) << "runs without exit 0, a response and a silent error stream";
}

}  // namespace
}  // namespace vorn::blackbox
