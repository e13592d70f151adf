// The clean-up duty of one Git session being opened, and the only place that removes the files of
// a session in the making.
//
// Armed from the moment the session's owner file exists until the open succeeds. The reservation
// hands it the temporary patch together with the descriptor that created it, which the guard holds
// from then on: the patch is written and checked through that descriptor, never reopened by name.
// Destroyed while armed (a failure, or the open's work dropped by its time limit or a
// cancellation), it removes the session's patch file and index line, then its owner file,
// ignoring every error. Nothing of the open creates a session file by name after the
// reservation, so nothing can bring one back once the guard has run. The destructor is a plain
// blocking call: it may wait for the temp-index lock.
//
//   SessionGuard guard(diff_root, id);                      // the owner file is written
//   guard.patch_reserved(temp_patch_name, std::move(fd));   // reserve_temp_patch succeeded
//   ... write through guard.patch_fd(), promote ...   guard.patch_promoted(final_patch_name);
//   ... success ...   guard.disarm();
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "server/session_files/diff_root.h"

namespace vorn {

class SessionGuard {
 public:
  // `id` names the session's owner file in the diff root.
  SessionGuard(std::shared_ptr<const DiffRoot> root, std::string id)
      : root_(std::move(root)), id_(std::move(id)) {}
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  ~SessionGuard();

  // The session's temporary patch is listed and exists, created as `created`.
  void patch_reserved(std::string temp_patch_name, UniqueFd created) {
    patch_name_ = std::move(temp_patch_name);
    patch_fd_ = std::move(created);
  }
  // The descriptor that created the patch file, open for writing.
  int patch_fd() const { return patch_fd_.get(); }

  // The patch now lives under its final name, listed under that name.
  void patch_promoted(std::string final_patch_name) { patch_name_ = std::move(final_patch_name); }

  // A promotion renamed the temporary patch but then failed (the final name was not the file
  // written, or the index could not be rewritten): the index still lists the temporary name, and
  // what was renamed lives under `final_patch_name`, where nothing else would ever find it. The
  // clean-up removes that entry as well.
  void patch_stranded_at(std::string final_patch_name) {
    stranded_patch_name_ = std::move(final_patch_name);
  }

  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<const DiffRoot> root_;
  std::string id_;
  std::optional<std::string> patch_name_;
  UniqueFd patch_fd_;
  std::optional<std::string> stranded_patch_name_;
  bool armed_ = true;
};

}  // namespace vorn
