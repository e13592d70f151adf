// The monitor of the black-box tests' private bus: what it asks the bus to show it, and how it
// turns those messages into the story of one name.
#include "bus_monitor.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace notifier::testing {

constexpr char kBus[] = "org.freedesktop.DBus";

struct BusMonitor::Story {
  Story(std::string followed, GMainContext* waiting, std::string own)
      : name(std::move(followed)), context(g_main_context_ref(waiting)), self(std::move(own)) {}
  ~Story() { g_main_context_unref(context); }

  // Runs on GDBus's thread for each message the bus shows the monitor.
  void see(GDBusMessage* message);

  const std::string name;
  GMainContext* const context;
  // The monitor's own connection, whose messages are not part of the story.
  const std::string self;

  mutable std::mutex mutex;
  std::vector<std::string> events;
  // Each owner's unique name with its number, and those that have left the bus.
  std::map<std::string, int> owners;
  std::set<std::string> gone;
  // The ActivateAction calls on the name not answered yet, by caller and serial.
  std::set<std::pair<std::string, guint32>> clicks;

 private:
  void add(const std::string& unique, const std::string& what) {
    events.push_back("owner " + std::to_string(owners.at(unique)) + " " + what);
  }
  void ownerChanged(GVariant* body);
};

namespace {

std::string text(const gchar* value) { return value != nullptr ? value : ""; }

bool is(const gchar* value, const char* expected) { return g_strcmp0(value, expected) == 0; }

}  // namespace

void BusMonitor::Story::ownerChanged(GVariant* body) {
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* changed = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(body, "(&s&s&s)", &changed, &oldOwner, &newOwner);
  if (changed == name) {
    if (*newOwner == '\0') {
      events.push_back("the name has no owner");
      return;
    }
    owners.try_emplace(newOwner, static_cast<int>(owners.size()) + 1);
    add(newOwner, "takes the name");
  } else if (*newOwner == '\0' && owners.contains(changed) && !gone.contains(changed)) {
    gone.insert(changed);
    add(changed, "leaves the bus");
  }
}

void BusMonitor::Story::see(GDBusMessage* message) {
  const std::string sender = text(g_dbus_message_get_sender(message));
  const std::string destination = text(g_dbus_message_get_destination(message));
  const gchar* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  std::lock_guard lock(mutex);
  switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_SIGNAL:
      if (sender == kBus && is(member, "NameOwnerChanged")) ownerChanged(body);
      break;
    case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
      if (destination == kBus && is(member, "ReleaseName") && body != nullptr &&
          g_variant_is_of_type(body, G_VARIANT_TYPE("(s)")) && owners.contains(sender)) {
        const gchar* released = nullptr;
        g_variant_get(body, "(&s)", &released);
        if (released == name) add(sender, "releases the name");
      } else if (is(member, "ActivateAction") &&
                 (destination == name || owners.contains(destination))) {
        clicks.emplace(sender, g_dbus_message_get_serial(message));
      }
      break;
    case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case G_DBUS_MESSAGE_TYPE_ERROR:
      if (clicks.erase({destination, g_dbus_message_get_reply_serial(message)}) > 0 &&
          owners.contains(sender)) {
        const bool failed = g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_ERROR;
        add(sender, failed ? "fails a click" : "answers a click");
      }
      break;
    default:
      break;
  }
}

namespace {

// Hands every message the bus shows the monitor to the story and drops it, so that GDBus never
// answers a call meant for another connection (a monitor that sends is cut off). Only messages
// addressed to the monitor itself, the answer to BecomeMonitor among them, go on to GDBus.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* story = static_cast<std::shared_ptr<BusMonitor::Story>*>(data)->get();
  if (!incoming || text(g_dbus_message_get_destination(message)) == story->self) return message;
  story->see(message);
  g_object_unref(message);
  g_main_context_wakeup(story->context);
  return nullptr;
}

void releaseStory(gpointer data) { delete static_cast<std::shared_ptr<BusMonitor::Story>*>(data); }

}  // namespace

BusMonitor::BusMonitor(GDBusConnection* connection, std::string name, GMainContext* context)
    : connection_(connection),
      story_(std::make_shared<Story>(std::move(name), context,
                                     g_dbus_connection_get_unique_name(connection))) {
  filter_ = g_dbus_connection_add_filter(connection_, filter, new std::shared_ptr<Story>(story_),
                                         releaseStory);
  const gchar* rules[] = {
      "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'",
      "type='method_call',destination='org.freedesktop.DBus',member='ReleaseName'",
      "type='method_call',interface='org.freedesktop.Application',member='ActivateAction'",
      "type='method_return'",
      "type='error'",
      nullptr,
  };
  // Bounded by GDBus's default time limit for a call.
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer = g_dbus_connection_call_sync(
      connection_, kBus, "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
      "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (answer == nullptr) {
    const std::string message = std::string("cannot monitor the bus: ") + error->message;
    close();
    throw std::runtime_error(message);
  }
}

BusMonitor::~BusMonitor() { close(); }

void BusMonitor::close() {
  g_dbus_connection_remove_filter(connection_, filter_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_clear_object(&connection_);
}

std::vector<std::string> BusMonitor::history() const {
  std::lock_guard lock(story_->mutex);
  return story_->events;
}

bool BusMonitor::ownersGone() const {
  std::lock_guard lock(story_->mutex);
  return story_->gone.size() == story_->owners.size();
}

}  // namespace notifier::testing
