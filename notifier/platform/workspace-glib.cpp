// Opening a link with the desktop's default handler for its scheme, through GIO.
//
// The launch is asynchronous and completes only once the handler has the link: for a handler
// that the bus starts on demand (DBusActivatable), that is when its Open call has been answered.
// A process that exits before then loses the link.
#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/workspace.h"

namespace notifier {
namespace {

using Completion = std::function<void()>;

void launched(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Completion> completion(static_cast<Completion*>(data));
  // A link that no handler takes stays unopened; nobody is waiting to hear about it.
  g_app_info_launch_default_for_uri_finish(result, nullptr);
  (*completion)();
}

class GlibWorkspace final : public Workspace {
 public:
  void openUrl(const std::string& url, Completion completion) override {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched,
                                            new Completion(std::move(completion)));
  }
};

}  // namespace

Workspace& sharedWorkspace() {
  static GlibWorkspace* const instance = new GlibWorkspace;
  return *instance;
}

}  // namespace notifier
