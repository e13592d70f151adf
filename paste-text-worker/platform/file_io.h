// The file work of the platform layer: whole-file reads, atomic writes, recursive removal.
//
// writeFileAtomically writes the new content into a temporary file in the target's directory and
// renames it over the target, so a reader sees the old file or the new one and never a part; the
// temporary file is created with mode 0600 and removed again when anything fails. Where the
// platform allows, the temporary file has no name until it is complete, so that a writer killed
// while it writes leaves nothing behind. Errors come back
// as false with "<what>: <strerror> (os error N)" in *error when error is not null.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace paste::platform {

// The whole content of the file at `path` (following symbolic links; a FIFO is read until its
// writers close it). Nothing when it cannot be opened or read, or holds more than `maximumSize`
// bytes; a regular file that large is refused without being read.
std::optional<std::string> readFile(const std::string& path, std::size_t maximumSize);

// Replaces the file at `path` with `data` through a temporary file and a rename.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string* error);

// A temporary file that has a name is called ".<target>.XXXXXX" (six letters or digits) beside
// its target: kTemporaryNameExtra bytes longer than the target's name.
inline constexpr std::size_t kTemporaryNameExtra = 8;
// The target's name when `name` is such a temporary's name.
std::optional<std::string> temporaryFileTarget(std::string_view name);

// Removes `path` and, when it is a directory, everything in it; symbolic links are removed, not
// followed. Failures are ignored, as the callers do.
void removeItem(const std::string& path);

// Opens the directory at `path` (not through a symbolic link) for a later removeOpenedDirectory,
// which then needs no descriptor of its own; -1 when it cannot be opened.
int openDirectory(const std::string& path);

// Removes the directory at `path` and everything in it, listing it through `directoryFd`, an open
// descriptor of it that this call takes over. Failures are ignored.
void removeOpenedDirectory(int directoryFd, const std::string& path);

// "<what>: <strerror> (os error N)" for the current errno.
std::string osError(std::string_view what);

}  // namespace paste::platform
