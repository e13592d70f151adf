// Opening listings, and taking names apart.
#include "common/directory.h"

namespace vorn {

DirectoryHandle open_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());  // opened close-on-exec
  if (!dir) return nullptr;
  return DirectoryHandle(dir, [](DIR* d) { ::closedir(d); });
}

std::optional<std::string_view> text_between(std::string_view name, std::string_view prefix,
                                             std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace vorn
