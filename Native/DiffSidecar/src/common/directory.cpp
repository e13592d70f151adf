// Opening listings, and taking names apart.
#include "common/directory.h"

#include <fcntl.h>
#include <unistd.h>

namespace vorn {

DirectoryHandle open_directory(int dir_fd, const char* name) {
  // A descriptor of its own, so that each listing has its own position.
  int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return nullptr;
  }
  return DirectoryHandle(dir, [](DIR* d) { ::closedir(d); });
}

std::optional<std::string_view> text_between(std::string_view name, std::string_view prefix,
                                             std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

}  // namespace vorn
