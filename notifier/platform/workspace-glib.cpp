// Opening a link with the desktop's default handler for its scheme, through GIO.
#include <gio/gio.h>

#include "platform/workspace.h"

namespace notifier {
namespace {

class GlibWorkspace final : public Workspace {
 public:
  void openUrl(const std::string& url) override {
    // A link that no handler takes stays unopened; nobody is waiting to hear about it.
    g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
  }
};

}  // namespace

Workspace& sharedWorkspace() {
  static GlibWorkspace* const instance = new GlibWorkspace;
  return *instance;
}

}  // namespace notifier
