// Tasks on the loop of GLib's default main context.
#include <glib.h>

#include <utility>

#include "platform/main_thread.h"

namespace notifier {
namespace {

using Task = std::function<void()>;

gboolean runTask(gpointer data) {
  (*static_cast<Task*>(data))();
  // Removing the source after one run makes GLib call deleteTask, which frees the Task that
  // startTask allocated.
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

class GlibMainThread final : public MainThread {
 public:
  void startTask(Task task) override {
    // The task is moved to the heap because it must outlive this call, and it stays there until
    // its idle source is removed.
    g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task(std::move(task)), deleteTask);
  }
};

}  // namespace

MainThread& mainThread() {
  static GlibMainThread* const instance = new GlibMainThread;
  return *instance;
}

}  // namespace notifier
