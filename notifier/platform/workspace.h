// Opening links with the desktop's handler for them.
#pragma once

#include <functional>
#include <string>

namespace notifier {

class Workspace {
 public:
  // Hands `url` to the desktop's default handler for its scheme, and calls `completion` on the
  // main thread once the handler has it, or once opening has failed. Whether it worked is not
  // reported: a link that cannot be opened is simply not opened.
  virtual void openUrl(const std::string& url, std::function<void()> completion) = 0;

 protected:
  ~Workspace() = default;
};

// The desktop of this session.
Workspace& sharedWorkspace();

}  // namespace notifier
