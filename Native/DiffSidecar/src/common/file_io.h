// Whole-file reads and atomic whole-file replacement.
//
// `replace_file` writes the new contents under a temporary name in the same directory and renames
// it over the target, so a reader (or a process killed half-way) sees either the old file or the
// new one, never a mix. The target is never removed first. On failure the temporary file is
// removed and the target is left as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vorn {

// Reads all bytes of `path`; failures carry the operating-system text.
Result<std::string> read_whole_file(const std::string& path);

// As `read_whole_file`, but fails with "file too large" once more than `limit` bytes were read.
Result<std::string> read_whole_file_limited(const std::string& path, std::size_t limit);

// Writes `contents` to `temporary` (created or truncated, mode 0666 before the umask), sets its
// mode to `mode` when given, and renames it over `target`.
Status replace_file(const std::string& target, const std::string& temporary,
                    std::string_view contents, std::optional<mode_t> mode = std::nullopt);

// The descriptor-level loops, the only read and write loops of the sidecar. Both retry after
// EINTR and, after EAGAIN, wait with poll() until the descriptor is ready: a standard stream's
// flags belong to an open file description that other processes share and may have made
// non-blocking. Failures carry the operating-system text.

// Appends what `fd` gives to `bytes` until its end of input or until `bytes` holds `limit` bytes,
// whichever comes first; never asks for more bytes than are still missing to `limit`, so a
// reader of `limit` + 1 bytes learns of an oversized input without waiting for its end.
Status read_all(int fd, std::string& bytes, std::size_t limit = SIZE_MAX);

// `read_all` to the end of input, failing with "file too large" once `bytes` would hold more
// than `limit` bytes.
Status read_to_end(int fd, std::string& bytes, std::optional<std::size_t> limit = std::nullopt);

// Writes all of `bytes` to `fd`, retrying partial writes.
Status write_all(int fd, std::string_view bytes);

// `directory` joined with `name` by one "/".
std::string join_path(std::string_view directory, std::string_view name);

// The last component of `path` (the text after its last "/").
std::string_view file_name_of(std::string_view path);

}  // namespace vorn
