// Atomic file replacement on Linux. The new content is written into an unnamed file (O_TMPFILE) in
// the target's directory, which gets a name only once it is complete: a writer killed while it
// writes leaves nothing behind, where a named temporary file would stay forever. The complete file
// is linked under a temporary name and renamed over the target, then the target is checked to be
// the file written (a neighbour may have put another at the temporary name). File systems without
// unnamed files get a named temporary file instead, removed again when anything fails.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "file_io.h"
#include "standardize_path.h"

namespace paste::platform {
namespace {

// Closes the descriptor and removes the named temporary file unless released.
class Temporary {
 public:
  ~Temporary() {
    int saved = errno;
    if (fd >= 0) close(fd);
    if (!name.empty()) unlink(name.c_str());
    errno = saved;
  }
  int fd = -1;
  std::string name;  // Empty while the file has no name.
};

// A name ".<target>.XXXXXX" beside the target, with six random letters or digits.
std::string temporaryName(const std::string& directory, const std::string& target) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  (void)!getrandom(random, sizeof random, 0);
  std::string name = directory + "/." + target + ".";
  for (unsigned char byte : random) name.push_back(kAlphabet[byte % (sizeof kAlphabet - 1)]);
  return name;
}

// Gives the unnamed file open as `fd` a temporary name in `directory`.
bool linkUnnamed(int fd, const std::string& directory, const std::string& target,
                 std::string* name) {
  std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temporaryName(directory, target);
    if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  name->clear();
  return false;
}

bool isTemporaryLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether `path`, not followed if it is a link, is the regular file open as `fd` and has no other
// name.
bool isFileWritten(const std::string& path, int fd) {
  struct stat published {};
  struct stat written {};
  return lstat(path.c_str(), &published) == 0 && fstat(fd, &written) == 0 &&
         S_ISREG(published.st_mode) && published.st_dev == written.st_dev &&
         published.st_ino == written.st_ino && published.st_nlink == 1;
}

bool writeAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

std::optional<std::string> temporaryFileTarget(std::string_view name) {
  constexpr std::size_t kRandomLength = kTemporaryNameExtra - 2;
  if (name.size() <= kTemporaryNameExtra || name[0] != '.') return std::nullopt;
  std::string_view random = name.substr(name.size() - kRandomLength);
  if (name[name.size() - kRandomLength - 1] != '.' ||
      !std::all_of(random.begin(), random.end(), isTemporaryLetter)) {
    return std::nullopt;
  }
  return std::string(name.substr(1, name.size() - kTemporaryNameExtra));
}

bool writeFileAtomically(const std::string& path, std::string_view data, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = osError(what);
    return false;
  };
  std::string directory = deletingLastPathComponent(path);
  if (directory.empty()) directory = ".";
  std::string target = lastPathComponent(path);
  Temporary temporary;
  temporary.fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (temporary.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = directory + "/." + target + ".XXXXXX";
    temporary.fd = mkostemp(name.data(), O_CLOEXEC);
    if (temporary.fd >= 0) temporary.name = name;
  }
  if (temporary.fd < 0) return fail("cannot create a temporary file for " + path);
  if (!writeAllTo(temporary.fd, data)) return fail("cannot write a temporary file for " + path);
  if (temporary.name.empty() && !linkUnnamed(temporary.fd, directory, target, &temporary.name)) {
    return fail("cannot name the temporary file for " + path);
  }
  // A second descriptor stays open for the check after the rename; closing the first reports what
  // the file system could only tell at a close.
  int held = fcntl(temporary.fd, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return fail("cannot keep " + temporary.name + " open");
  Temporary heldFile;
  heldFile.fd = held;
  int closed = close(temporary.fd);
  temporary.fd = -1;
  if (closed != 0) return fail("cannot close " + temporary.name);
  if (rename(temporary.name.c_str(), path.c_str()) != 0) return fail("cannot rename onto " + path);
  temporary.name.clear();
  // The rename moves whatever is at the temporary name by then; only the file written is ours.
  if (!isFileWritten(path, held)) {
    unlink(path.c_str());
    errno = EEXIST;
    return fail(path + " is not the file written");
  }
  return true;
}

}  // namespace paste::platform
