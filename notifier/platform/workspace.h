// Opening links with the desktop's handler for them.
#pragma once

#include <string>

namespace notifier {

class Workspace {
 public:
  // Hands `url` to the desktop's default handler for its scheme. Whether that works is not
  // reported: a link that cannot be opened is simply not opened.
  virtual void openUrl(const std::string& url) = 0;

 protected:
  ~Workspace() = default;
};

// The desktop of this session.
Workspace& sharedWorkspace();

}  // namespace notifier
