// The clean-up duty of one Git session being opened.
//
// Armed from the moment the session is reserved (owner file written, temporary patch listed)
// until the open succeeds. Destroyed while armed (a failure, or the open's work dropped by its
// time limit or a cancellation), it removes the session's patch file and index line, then its
// owner file, ignoring every error. The destructor is a plain blocking call: it may wait for the
// temp-index lock.
//
//   SessionGuard guard(diff_root, temp_patch_name, id);
//   ... promote ...   guard.patch_promoted(final_patch_path);
//   ... success ...   guard.disarm();
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/session_files/diff_root.h"

namespace vorn {

class SessionGuard {
 public:
  // `patch_name` is the session's patch file in the diff root, `id` names its owner file.
  SessionGuard(std::shared_ptr<const DiffRoot> root, std::string patch_name, std::string id)
      : root_(std::move(root)), patch_name_(std::move(patch_name)), id_(std::move(id)) {}
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  ~SessionGuard();

  // The patch now lives under its final name, listed under that name.
  void patch_promoted(std::string final_patch_name) { patch_name_ = std::move(final_patch_name); }

  // A promotion renamed the patch but could not rewrite the index: the index still lists the
  // temporary name, and the file lives under `final_patch_name`, where nothing else would ever
  // find it. The clean-up removes that file as well.
  void patch_stranded_at(std::string final_patch_name) {
    stranded_patch_name_ = std::move(final_patch_name);
  }

  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<const DiffRoot> root_;
  std::string patch_name_;
  std::string id_;
  std::optional<std::string> stranded_patch_name_;
  bool armed_ = true;
};

}  // namespace vorn
