// Branch-session files: the host's grants of a capability token on repository roots.
//
// The host writes ".branch-session-<groupId>.json" into the diff root holding a
// `BranchSessionAuthorization`; the sidecar only ever reads these files, without a lock, and
// afresh for every check (nothing is cached). The checks answer plain yes or no:
//
//   co_await authorize_branch_request(root, token, repo_root)  // scan of the whole diff root
//   co_await load_branch_session(root, name)                  // one file, at most 1 MiB
//   co_await repo_root_allowed(record, canonical_repo_root)
//
// Each file-system step runs on the blocking pool and is awaited before the next begins; a check
// holds nothing that needs releasing when it is abandoned at a wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "server/session_files/diff_root.h"

namespace vorn {

struct BranchSessionAuthorization {
  std::string token;
  std::string group_id;  // the key is spelled "groupID"
  std::vector<std::string> allowed_repo_roots;
};

inline constexpr std::size_t kBranchSessionFileLimit = 1'048'576;

// Reads a file's content as the record; failures carry the JSON reader's message.
Result<BranchSessionAuthorization> parse_branch_session_authorization(std::string_view bytes);

// The record in the file `name` of the diff root, or nothing when it cannot be read (no regular
// file included), holds more than 1 MiB or does not parse.
boost::asio::awaitable<std::optional<BranchSessionAuthorization>> load_branch_session(
    std::shared_ptr<const DiffRoot> root, std::string name);

// Whether one of the record's allowed roots, canonicalized in list order until the first match,
// equals `canonical_repo_root`. Roots that cannot be canonicalized are passed over.
boost::asio::awaitable<bool> repo_root_allowed(const BranchSessionAuthorization& record,
                                               std::string canonical_repo_root);

// Whether some branch-session file in the diff root grants `token` on `repo_root` (as the request
// writes it). Files are tried in listing order; the first that grants answers yes.
boost::asio::awaitable<bool> authorize_branch_request(std::shared_ptr<const DiffRoot> root,
                                                      std::string token, std::string repo_root);

// The canonical absolute path of an existing file (`realpath`), or nothing; a path holding U+0000
// names no file. A blocking call.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace vorn
