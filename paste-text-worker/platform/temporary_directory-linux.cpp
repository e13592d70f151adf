// On Linux the user's temporary directory is the one TMPDIR names, as for every other program.
#include <cstdlib>

#include "temporary_directory.h"

namespace paste::platform {

std::string userTemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  return "/tmp";
}

}  // namespace paste::platform
