// Owner files: `.diff-session-owners/diff-session-<id>.owner.json` in the diff root records which
// capability token a session belongs to, so that the startup janitor can take a stale session out
// of the right manifest.
//
// Every operation works inside the owner directory as opened by the diff-root object: through no
// link, and on regular files only.
//
// Session open calls `ensure_owners_dir` and then `write_owner_file`; the create-new of the owner
// file is the first claim of a session id, so an existing file makes the write fail and is left
// alone. The file is flushed to stable storage before the session goes on. The janitor reads it
// back with `read_owner_file`, which accepts it only when it names the expected id and a
// well-formed token. Nothing here takes a lock.
//
// Written form: {"sessionId":"<id>","capabilityToken":"<token>"}, compact, no final line feed.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "server/session_files/diff_root.h"

namespace vorn {

// The largest owner file that is read. The written form of the longest id and token is 162 bytes;
// the rest leaves room for the record's other readable forms (white space, the positional form).
// A larger file is an owner file that cannot be read.
inline constexpr std::size_t kOwnerFileLimit = 1024;

struct SessionOwner {
  std::string session_id;  // the id text exactly as used in the file names
  std::string capability_token;

  bool operator==(const SessionOwner&) const = default;
};

// Creates the owner directory when missing (mode 0777 before the umask), then sets its mode to
// exactly 0700. Anything else at its name (a link included) is a directory that cannot be made.
Status ensure_owners_dir(const DiffRoot& root);

// Creates the owner file of `owner.session_id` (create-new), writes it and flushes it to stable
// storage. A file that cannot be written or flushed whole is removed again.
Status write_owner_file(const DiffRoot& root, const SessionOwner& owner);

enum class OwnerFileFailure {
  kNotFound,      // there is no owner file
  kReadError,     // the file exists but cannot be read
  kParseError,    // not a SessionOwner record
  kInvalidOwner,  // "invalid session owner": another session id, or a malformed token
};

struct OwnerFileError {
  OwnerFileFailure kind;
  std::string message;  // the system's text, the reader's text, or "invalid session owner"
};

// Reads and checks the owner file of session `id`. An owner file (or owner directory) that is
// no regular file (or no directory) is one that cannot be read; only a missing one is not found.
tl::expected<SessionOwner, OwnerFileError> read_owner_file(const DiffRoot& root,
                                                           std::string_view id);

// Removes the owner file of session `id`. Errors ignored.
void remove_owner_file(const DiffRoot& root, std::string_view id);

// The written form of `owner`, and the check `read_owner_file` applies to a file's bytes
// (failing with kParseError or kInvalidOwner).
std::string serialize_owner_file(const SessionOwner& owner);
tl::expected<SessionOwner, OwnerFileError> parse_owner_file(std::string_view bytes,
                                                            std::string_view id);

// Removes the owner file of the session named by the session patch name `name`; does nothing
// for other names. Errors ignored.
void remove_owner_file_for_patch(const DiffRoot& root, std::string_view name);

}  // namespace vorn
