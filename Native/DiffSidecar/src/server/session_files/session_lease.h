// Session leases: the host keeps `.session-lease-<token>.lock` in the diff root locked while a
// viewer of the token is alive, and the startup janitor keeps every old patch such a token's
// manifest lists.
//
// The sidecar only test-locks a lease file: it never creates, writes, reads or removes one.
#pragma once

#include <string>
#include <string_view>

#include "server/session_files/diff_root.h"

namespace vorn {

// Whether another open file of the token's lease file holds a lock on it. Opens the file for
// reading and writing without creating it and tries a non-blocking exclusive `flock`: a lock that
// would block means held; a lock taken is released at once and means not held, and so do a
// missing file, a file that cannot be opened or is no regular file (a link is not followed), and
// any other failure.
bool is_lease_held(const DiffRoot& root, std::string_view token);

}  // namespace vorn
