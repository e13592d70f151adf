// Ends the test's process with a failure line when the test that made the guard is still running
// after a bound, so that a test of code that must never wait fails within seconds when that code
// waits after all: a read or write blocked on the test's own thread cannot be interrupted any
// other way. ctest runs each test in a process of its own, so only the test that hung fails.
//
//   test::HangGuard guard(std::chrono::seconds(30));   // disarmed when it goes away
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace vorn::test {

class HangGuard {
 public:
  explicit HangGuard(std::chrono::seconds bound) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("a test");
    watchdog_ = std::thread([this, bound, name = std::move(name)] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (changed_.wait_for(lock, bound, [this] { return disarmed_; })) return;
      std::fprintf(stderr, "%s is still running after %lld s: something it calls waits\n",
                   name.c_str(), static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::_Exit(1);
    });
  }
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::thread watchdog_;
};

}  // namespace vorn::test
