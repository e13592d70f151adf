// Fakes of the platform interfaces: they record what the notifier asks of the desktop and let a
// test decide when and how each answer comes.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notifier.h"

namespace notifier::testing {

// Thrown by FakeProcess::exit() so that a test can see the status the process would end with.
struct ProcessExited {
  int status;
};

class FakeProcess final : public Process {
 public:
  void writeStandardError(std::string_view bytes) override {
    standardError.append(bytes);
    ++standardErrorWrites;
  }
  [[noreturn]] void exit(int status) override { throw ProcessExited{status}; }

  std::string standardError;
  int standardErrorWrites = 0;
};

// Runs `step` and returns the status it ended the process with, or nothing if it returned.
inline std::optional<int> exitStatusOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const ProcessExited& exited) {
    return exited.status;
  }
  return std::nullopt;
}

// "task" for each task and "alarm" for each alarm, in the order they were started.
using StartLog = std::vector<std::string>;

class FakeMainThread final : public MainThread {
 public:
  explicit FakeMainThread(StartLog& started) : started_(started) {}

  void startTask(std::function<void()> task) override {
    tasks.push_back(std::move(task));
    started_.push_back("task");
  }

  // Runs the started tasks in order, including those they start.
  void runTasks() {
    while (!tasks.empty()) {
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }

  std::deque<std::function<void()>> tasks;

 private:
  StartLog& started_;
};

class FakeAlarm final : public Alarm {
 public:
  struct Firing {
    std::chrono::nanoseconds duration;
    std::function<void()> then;
  };

  explicit FakeAlarm(StartLog& started) : started_(started) {}

  void fireAfter(std::chrono::nanoseconds duration, std::function<void()> then) override {
    firings.push_back({duration, std::move(then)});
    started_.push_back("alarm");
  }

  std::vector<Firing> firings;

 private:
  StartLog& started_;
};

class FakeNotificationCenter final : public NotificationCenter {
 public:
  void setDelegate(NotificationCenterDelegate* newDelegate) override { delegate = newDelegate; }

  void requestAuthorizationWithOptions(unsigned options,
                                       AuthorizationCompletion completionHandler) override {
    authorizationOptions.push_back(options);
    authorizationCompletion = std::move(completionHandler);
  }

  void addNotificationRequest(const NotificationRequest& request,
                              AddCompletion completionHandler) override {
    added.push_back(request);
    addCompletion = std::move(completionHandler);
  }

  NotificationCenterDelegate* delegate = nullptr;
  std::vector<unsigned> authorizationOptions;
  AuthorizationCompletion authorizationCompletion;
  std::vector<NotificationRequest> added;
  AddCompletion addCompletion;
};

class FakeWorkspace final : public Workspace {
 public:
  void openUrl(const std::string& url, std::function<void()> completion) override {
    opened.push_back(url);
    if (onOpen) onOpen(completion);
    openCompletion = std::move(completion);
  }

  std::vector<std::string> opened;
  // Sees the completion of every opening, for tests that keep several links open at once.
  std::function<void(std::function<void()>)> onOpen;
  // The completion of the last opening, which the test calls when the handler has the link.
  std::function<void()> openCompletion;
};

}  // namespace notifier::testing
