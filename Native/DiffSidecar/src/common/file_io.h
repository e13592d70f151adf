// Whole-file reads and atomic whole-file replacement, inside one directory.
//
// Every file is named relative to an open directory (`dir_fd`; AT_FDCWD takes a path as it is)
// and no call follows a symbolic link at that name: a link, like a FIFO, a socket, a device or a
// directory, is not a regular file and counts as one that cannot be read or written. A file that
// is read is opened without waiting (a FIFO without a writer, a device) and checked to be a regular
// file before a byte is read, so no read here can block on what a neighbour planted.
//
// `replace_file` writes the new contents under a temporary name in the same directory and renames
// it over the target, so a reader (or a process killed half-way) sees either the old file or the
// new one, never a mix. The target is never removed first. On failure the temporary file is
// removed and the target is left as it was.
//
// A file created here is held by its descriptor until it is published and never opened again by
// its name: a neighbour who swaps another entry in at that name (a hard link to a file elsewhere,
// a symbolic link) gets neither our bytes written into that file nor the entry published as ours.
// `check_published` is the test after the rename.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "platform/result.h"

namespace vorn {

// The flags of every open of a name inside a directory: a symbolic link at the name is not
// followed, and the descriptor is not inherited by child processes.
inline constexpr int kNoFollowCloseOnExec = O_NOFOLLOW | O_CLOEXEC;

struct OpenedFile {
  UniqueFd fd;
  struct stat status;  // of the open file
};

// The status of the open file `fd` when it is a regular file. Every other kind fails: a directory
// with the system's text for reading one, anything else with "not a regular file".
Status check_regular_file(int fd, struct stat& status);

// Opens the regular file `name` of `dir_fd` for reading. Fails with the operating-system text,
// or with "not a regular file".
Result<OpenedFile> open_regular_file(int dir_fd, const std::string& name);

// Reads all bytes of the regular file `name`, at most `limit` of them: a longer file fails with
// "file too large" once its (`limit` + 1)th byte was read. Every whole-file read has a limit that
// fits the file's format, so a huge (or sparse) file costs no more memory or time than the
// largest valid one. Room is reserved for what the file's status claims, up to the limit.
Result<std::string> read_whole_file(int dir_fd, const std::string& name, std::size_t limit);

// The same read of a file opened with `open_regular_file`.
Result<std::string> read_opened_file(const OpenedFile& file, std::size_t limit);

// Creates `name` for writing with create-new semantics (mode 0666 before the umask).
Result<UniqueFd> create_new_file(int dir_fd, const std::string& name);

// Whether the entry `name` of `dir_fd` is, without following a link, the file open as `held`: a
// regular file of the same device and inode with exactly one link. Fails with "not the file
// written" (or the system's text when the entry cannot be looked at).
Status check_published(int dir_fd, const std::string& name, int held);

// Writes `contents` to `temporary` (created new, mode 0666 before the umask), sets its mode to
// `mode` when given, renames it over `target` and checks the target with `check_published`; both
// names are in `dir_fd`. An existing `temporary` fails and is left alone. When the check fails,
// the entry at `target` (whatever it is) is removed, never followed.
Status replace_file(int dir_fd, const std::string& target, const std::string& temporary,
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

// The same loops for as long as `fd` moves bytes without waiting (nowait_io.h); neither ever
// blocks, and neither fails: what they could not do is left to `read_all` or `write_all`.
// `read_ready` appends to `bytes` and tells whether the read is complete (end of input, or
// `limit` bytes held); `write_ready` drops from the front of `bytes` what was written and tells
// whether nothing is left.
bool read_ready(int fd, std::string& bytes, std::size_t limit);
bool write_ready(int fd, std::string_view& bytes);

// Whether `text` holds U+0000. Such a text names no file and is no argument of a child: the
// system would see only the part before the NUL.
bool holds_nul(std::string_view text);

// `directory` joined with `name` by one "/".
std::string join_path(std::string_view directory, std::string_view name);

// The last component of `path` (the text after its last "/").
std::string_view file_name_of(std::string_view path);

}  // namespace vorn
