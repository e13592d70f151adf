// A monitor on the black-box tests' private bus that follows one well-known name.
//
// The processes that own a name, and what they do with it, are seen only on the bus: whether a
// process gives the name up while it still runs, or keeps it until it is gone, looks the same to
// a caller until a call is lost. BusMonitor connects to the bus as a monitor (BecomeMonitor),
// sees every message in the order the bus passes them on, and keeps the story of its name:
//
//   "owner 1 takes the name"      the name gets an owner (owners are numbered as they come)
//   "owner 1 answers a click"     an owner answers an ActivateAction call
//   "owner 1 fails a click"       an owner answers one with an error
//   "owner 1 releases the name"   an owner calls ReleaseName for it
//   "the name has no owner"       the bus says that the name has lost its owner
//   "owner 1 leaves the bus"      an owner's connection is gone
//
// The messages arrive on GDBus's own thread; each one wakes the context given at construction,
// so that a test waiting on that context sees the story grow.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace notifier::testing {

class BusMonitor {
 public:
  // Makes `connection`, a new connection to the bus that it then owns, a monitor that follows
  // `name`; throws when the bus refuses.
  BusMonitor(GDBusConnection* connection, std::string name, GMainContext* context);
  ~BusMonitor();
  BusMonitor(const BusMonitor&) = delete;
  BusMonitor& operator=(const BusMonitor&) = delete;

  // The story so far.
  std::vector<std::string> history() const;
  // Whether every owner the name has had has left the bus.
  bool ownersGone() const;

  struct Story;

 private:
  void close();

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::shared_ptr<Story> story_;
};

}  // namespace notifier::testing
