// The worker refuses a working directory unless its standardized path sits directly in the
// standardized temporary directory, so both sides must be standardized by the same rules.
#include "standardize_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace paste::platform {
namespace {

// Resolves the home directory for a tilde prefix. An empty `user` means the current user: HOME
// wins when it is set and not empty, otherwise the password entry of the real user id is used. A
// named user is looked up by name. The result is an empty string when the lookup reports an error,
// finds no entry, or the entry has no directory; the caller then leaves the tilde as written.
std::string homeDirectory(std::string_view user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  int rc;
  if (user.empty()) {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  } else {
    std::string name(user);
    rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

// Only a leading tilde is expanded. With HOME=/home/u, "~/notes" gives slash=1 and an empty user,
// so the result is "/home/u" + "/notes". "~name" with no slash takes the whole rest as the user.
// When no home is found, the path comes back unchanged and stays relative.
std::string expandTilde(std::string_view path) {
  if (!path.starts_with('~')) return std::string(path);
  std::size_t slash = path.find('/');
  std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string home = homeDirectory(user);
  if (home.empty()) return std::string(path);
  return home + std::string(slash == std::string_view::npos ? "" : path.substr(slash));
}

// Empty and "." components are dropped. The loop runs while start <= size so that the text after
// the last slash is also taken. For example, "/a//./b/" yields ["a", "b"].
std::vector<std::string> splitComponents(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

// An empty component list is the root "/".
std::string joinAbsolute(const std::vector<std::string>& components) {
  if (components.empty()) return "/";
  std::string joined;
  for (const std::string& component : components) joined += "/" + component;
  return joined;
}

// lstat does not follow the last link, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

}  // namespace

std::string standardizePath(std::string_view input) {
  if (input.empty()) return {};
  std::string path = expandTilde(input);
  // This is decided after tilde expansion, so "~/x" is treated as absolute.
  bool absolute = path.starts_with('/');
  std::vector<std::string> components;
  for (std::string& component : splitComponents(path)) {
    if (component != ".." || !absolute) {
      components.push_back(std::move(component));
      continue;
    }
    // ".." in an absolute path names the real parent of what comes before it.
    std::string prefix = joinAbsolute(components);
    // When realpath fails, for example because the prefix does not exist, the components stay as
    // they are and ".." just drops the last one. If /a/b links to /x/y, "/a/b/../c" becomes [x,
    // y], then [x], then "/x/c". A ".." at the root resolves "/" to nothing and pops nothing.
    char resolved[PATH_MAX];
    if (realpath(prefix.c_str(), resolved) != nullptr) components = splitComponents(resolved);
    if (!components.empty()) components.pop_back();
  }
  if (!absolute) {
    std::string joined;
    for (const std::string& component : components) {
      if (!joined.empty()) joined += "/";
      joined += component;
    }
    // Nothing left, as for "./", gives ".".
    return joined.empty() ? std::string(".") : joined;
  }
  std::string joined = joinAbsolute(components);
  // The size check keeps "/private" alone unchanged. "/private/tmp/x" becomes "/tmp/x" only when
  // "/tmp/x" exists.
  if (components.size() > 1 && components.front() == "private") {
    std::string shortened = joined.substr(std::string_view("/private").size());
    if (exists(shortened)) return shortened;
  }
  return joined;
}

std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace paste::platform
