// The application object of the process: its life cycle and its main loop.
//
// main() gets the one Application with sharedApplication(), gives it the delegate, sets the
// activation policy and calls run(). run() launches the application, which calls the delegate's
// two launch callbacks on the main thread, first applicationWillFinishLaunching() and then
// applicationDidFinishLaunching(), and then serves the main loop until the process exits.
// The application does not own its delegate.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace notifier {

class ApplicationDelegate {
 public:
  virtual void applicationWillFinishLaunching() = 0;
  virtual void applicationDidFinishLaunching() = 0;

 protected:
  ~ApplicationDelegate() = default;
};

enum class ActivationPolicy {
  // No Dock icon and no menu bar, no window.
  accessory,
};

// Ends the process after an error of the platform that it cannot go on from; never returns.
using FatalErrorHandler = std::function<void(std::string_view message)>;

class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void setDelegate(ApplicationDelegate* delegate);
  // Installs what ends the process when the platform meets a fatal error, from any thread.
  void setFatalErrorHandler(FatalErrorHandler handler);
  void setActivationPolicy(ActivationPolicy policy);

  // Launches the application and serves its main loop. Returns only if the loop ever ends,
  // which does not happen: the process ends by exit().
  void run();

 private:
  friend Application& sharedApplication(std::span<const std::string> arguments);
  explicit Application(bool startedAsService) : startedAsService_(startedAsService) {}

  ApplicationDelegate* delegate_ = nullptr;
  // True when the desktop started the process to deliver a click on a notification.
  bool startedAsService_;
};

// The application of this process, created on the first call from the words of the command line
// after the program path; later calls return the same object and ignore their argument.
Application& sharedApplication(std::span<const std::string> arguments);

}  // namespace notifier
