// Session close: ends a diff session that an earlier sidecar process opened.
//
// The close is authorized by the token alone: some branch-session file of the host must hold it.
// The session's entry then leaves the token's manifest under the manifest lock, and only after
// that lock is released are the patch, its temp-index line and its owner file removed. Everything
// from the manifest lock on is one run of direct blocking calls, so a request dropped by SIGTERM
// never leaves a close half-way. A patch that cannot be removed is aged to the epoch so that the
// startup janitor of a later process takes it away.
#include "server/commands/session_close.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/blocking_pool.h"
#include "common/path_equal.h"
#include "manifest/capability_token.h"
#include "manifest/manifest_store.h"
#include "platform/file_times.h"
#include "server/session_files/branch_session.h"
#include "server/session_files/branch_session_listing.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/owner_file.h"
#include "server/session_files/temp_patch.h"

namespace vorn {

namespace asio = boost::asio;
namespace {

// Whether the branch-session file `name` can be read whole and parsed, and holds `token`.
asio::awaitable<bool> file_holds_token(std::shared_ptr<const DiffRoot> root, std::string name,
                                       const std::string& token) {
  auto read = [root = std::move(root), name = std::move(name)] {
    return root->read_file(name, kBranchSessionFileLimit);
  };
  Result<std::string> bytes = co_await on_blocking_pool(std::move(read));
  if (!bytes) co_return false;
  auto record = parse_branch_session_authorization(*bytes);
  co_return record && record->token == token;
}

// Whether some branch-session file in `root` holds `token`. Unlike the authorization of the
// other commands, neither the group id nor the allowed roots are looked at. Files are read with
// the same 1 MiB limit as there; unreadable, larger and unparsable files are passed over; a
// listing that cannot be opened or breaks off before a match answers no.
asio::awaitable<bool> branch_session_holds_token(std::shared_ptr<const DiffRoot> root,
                                                 const std::string& token) {
  std::function<asio::awaitable<bool>(std::string)> holds_token = [&](std::string name) {
    return file_holds_token(root, std::move(name), token);
  };
  co_return co_await find_branch_session_file(root, std::move(holds_token));
}

// The manifest entry of the session: the request path byte for byte, a local file, and the
// patch path as a path (repeated "/", inner "." and a trailing "/" make no difference).
bool is_session_entry(const AllowedFile& file, std::string_view request_path,
                      std::string_view patch_path) {
  return file.request_path == request_path && !file.remote_url &&
         paths_equal(file.file_path, patch_path);
}

// Drops every entry with the session's request path from the token's manifest, whatever its
// file, and tells whether the manifest held the session's own entry. The manifest lock is
// released when this returns.
Result<bool> drop_session_entry(const DiffRoot& root, std::string_view token,
                                std::string_view request_path, std::string_view patch_path) {
  bool found = false;
  Status updated =
      update_manifest(root.manifest_files(token), token, [&](std::vector<AllowedFile>& files) {
        found = std::ranges::any_of(files, [&](const AllowedFile& file) {
          return is_session_entry(file, request_path, patch_path);
        });
        drop_request_path(files, request_path);
      });
  if (!updated) return tl::unexpected(updated.error());
  return found;
}

// Removes the session's patch with its index line and owner file. A patch that cannot be
// removed keeps its line and owner file; its modification time goes back to the epoch so that a
// later janitor finds it stale, and one more removal is tried. Every outcome is accepted.
void remove_session_patch(const DiffRoot& root, const std::string& patch_name) {
  if (root.remove(patch_name)) {
    (void)unregister_temp_patch(root, patch_name);
    remove_owner_file_for_patch(root, patch_name);
    return;
  }
  {
    auto patch = root.open_existing_for_writing(patch_name);
    if (patch) (void)set_modification_time_to_epoch(patch->get());
  }
  remove_temp_patch(root, patch_name);
}

}  // namespace

boost::asio::awaitable<Status> close_session(SessionRequest request, RequestContext& context) {
  const std::string& token = request.capability_token;
  if (!is_valid_token(token)) co_return failure("invalid token");
  // The id only has to be a UUID; every name below uses its text exactly as written.
  if (!is_session_id_text(request.session_id)) co_return failure("invalid session id");

  const std::shared_ptr<const DiffRoot> root = context.diff_root;
  bool authorized = co_await branch_session_holds_token(root, token);
  if (!authorized) co_return failure("not authorized");

  const std::string patch_name = final_patch_name(request.session_id);
  const std::string request_path = "/" + patch_name;
  // As the manifest names it: the diff root as given, joined with the patch name.
  const std::string patch_path = root->path_of(patch_name);

  Result<bool> found = drop_session_entry(*root, token, request_path, patch_path);
  if (!found) co_return failure(found.error());
  if (*found) remove_session_patch(*root, patch_name);
  co_return Status{};
}

}  // namespace vorn
