// The user's temporary directory, where the host creates the worker's working directories and
// where the Linux pasteboard store lives when the user has no runtime directory.
#pragma once

#include <string>

namespace paste::platform {

// The user's temporary directory as the platform names it, not standardized. On Linux: TMPDIR
// when it is set and not empty, else "/tmp".
std::string userTemporaryDirectory();

}  // namespace paste::platform
