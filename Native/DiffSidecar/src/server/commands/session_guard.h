// The clean-up duty of one Git session being opened.
//
// Armed from the moment the session is reserved (owner file written, temporary patch listed)
// until the open succeeds. Destroyed while armed (a failure, or the open's work dropped by its
// time limit or a cancellation), it removes the session's patch file and index line, then its
// owner file, ignoring every error. The destructor is a plain blocking call: it may wait for the
// temp-index lock.
//
//   SessionGuard guard(root, temp_patch_path, owner_path);
//   ... promote ...   guard.patch_promoted(final_patch_path);
//   ... success ...   guard.disarm();
#pragma once

#include <optional>
#include <string>

namespace vorn {

class SessionGuard {
 public:
  SessionGuard(std::string root, std::string patch_path, std::string owner_path)
      : root_(std::move(root)),
        patch_path_(std::move(patch_path)),
        owner_path_(std::move(owner_path)) {}
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  ~SessionGuard();

  // The patch now lives under its final name, listed under that name.
  void patch_promoted(std::string final_patch_path) { patch_path_ = std::move(final_patch_path); }

  // A promotion renamed the patch but could not rewrite the index: the index still lists the
  // temporary name, and the file lives under `final_patch_path`, where nothing else would ever
  // find it. The clean-up removes that file as well.
  void patch_stranded_at(std::string final_patch_path) {
    stranded_patch_path_ = std::move(final_patch_path);
  }

  void disarm() { armed_ = false; }

 private:
  std::string root_;
  std::string patch_path_;
  std::string owner_path_;
  std::optional<std::string> stranded_patch_path_;
  bool armed_ = true;
};

}  // namespace vorn
