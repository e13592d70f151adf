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

DirectoryHandle open_directory(const std::string& path);

// The text between `prefix` and `suffix` of a name that begins with the one and ends with the
// other (both compared byte for byte), or nothing.
std::optional<std::string_view> text_between(std::string_view name, std::string_view prefix,
                                             std::string_view suffix);

}  // namespace vorn
