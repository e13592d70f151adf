// Directory listings and the names found in them.
#pragma once

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// An open listing, closed when the last holder lets go; null when it could not be opened.
using DirectoryHandle = std::shared_ptr<DIR>;

// The listing of the directory `name` in `dir_fd` ("." for `dir_fd` itself), never through a
// symbolic link at `name`.
DirectoryHandle open_directory(int dir_fd, const char* name);

// The text between `prefix` and `suffix` of a name that begins with the one and ends with the
// other (both compared byte for byte), or nothing.
std::optional<std::string_view> text_between(std::string_view name, std::string_view prefix,
                                             std::string_view suffix);

}  // namespace vorn
