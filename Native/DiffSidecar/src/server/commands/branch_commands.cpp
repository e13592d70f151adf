// Branch commands: the branch picker's list of bases, and the move of a branch group to a new
// base. Both are answered by the host's own tool; the sidecar authorizes the request before the
// tool runs and checks what the tool printed before it reaches the host.
#include "server/commands/branch_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/blocking_pool.h"
#include "common/time_limits.h"
#include "manifest/capability_token.h"
#include "manifest/resolve_manifest.h"
#include "server/commands/group_id.h"
#include "server/commands/navigation_url.h"
#include "server/git/host_tool_run.h"
#include "server/session_files/branch_session.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {

namespace asio = boost::asio;
namespace {

std::vector<std::string> branch_list_arguments(const BranchListRequest& request) {
  std::vector<std::string> args = {"__diff-viewer-refs", "--repo", request.repo_root, "--token",
                                   request.capability_token};
  // An empty base is still a base: it is passed as an empty argument.
  if (request.selected_base) {
    args.emplace_back("--base");
    args.push_back(*request.selected_base);
  }
  return args;
}

std::vector<std::string> branch_change_arguments(const BranchChangeRequest& request) {
  return {"__diff-viewer-branch",  "--group", request.group_id, "--repo",
          request.repo_root,       "--base",  request.base_ref, "--token",
          request.capability_token};
}

// Whether the group's own branch-session file grants the request: it must name the request's
// token and group id (byte for byte) and allow the canonical repository root.
asio::awaitable<bool> group_grants_change(const BranchChangeRequest& request,
                                          std::shared_ptr<const DiffRoot> root) {
  auto canonicalize = [repo_root = request.repo_root] { return canonical_path(repo_root); };
  std::optional<std::string> canonical_root = co_await on_blocking_pool(std::move(canonicalize));
  if (!canonical_root) co_return false;

  std::optional<BranchSessionAuthorization> record =
      co_await load_branch_session(std::move(root), branch_session_file_name(request.group_id));
  if (!record) co_return false;
  if (record->token != request.capability_token || record->group_id != request.group_id) {
    co_return false;
  }
  bool allowed = co_await repo_root_allowed(*record, std::move(*canonical_root));
  co_return allowed;
}

}  // namespace

boost::asio::awaitable<Result<BranchListResult>> list_branches(
    BranchListRequest request, RequestContext& context,
    std::chrono::steady_clock::duration tool_limit) {
  bool authorized = co_await authorize_branch_request(context.diff_root, request.capability_token,
                                                      request.repo_root);
  if (!authorized) co_return failure("not authorized");
  auto permit = context.permits->try_acquire();
  if (!permit) co_return failure("no permit left");

  std::vector<std::string> args = branch_list_arguments(request);
  Result<std::string> output =
      co_await run_host_tool(context.config->vorn, std::move(args), tool_limit);
  if (!output) co_return tl::unexpected(output.error());
  co_return parse_branch_list_result(*output);
}

boost::asio::awaitable<Result<NavigationResult>> change_diff_base(
    BranchChangeRequest request, RequestContext& context,
    std::chrono::steady_clock::duration tool_limit) {
  const std::string& token = request.capability_token;
  if (!is_valid_token(token)) co_return failure("invalid token");
  // The group id names a file in the diff root; it is checked before it is used in a path.
  if (!is_valid_group_id(request.group_id)) co_return failure("invalid group id");
  bool granted = co_await group_grants_change(request, context.diff_root);
  if (!granted) co_return failure("not authorized");
  auto permit = context.permits->try_acquire();
  if (!permit) co_return failure("no permit left");

  std::vector<std::string> args = branch_change_arguments(request);
  Result<std::string> output =
      co_await run_host_tool(context.config->vorn, std::move(args), tool_limit);
  if (!output) co_return tl::unexpected(output.error());

  std::string url = navigation_url_from_output(*output);
  std::optional<std::string_view> path = navigation_path(url, token);
  if (!path) co_return failure("not a viewer URL of the token");
  std::string viewer_path = token + std::string(*path);
  std::optional<ResolvedManifestEntry> listed = co_await resolve_manifest(
      *context.manifest_memo, context.diff_root->manifest_locator(), std::move(viewer_path));
  if (!listed) co_return failure("URL not listed in the manifest");
  co_return NavigationResult{std::move(url)};
}

boost::asio::awaitable<Result<BranchListResult>> list_branches(BranchListRequest request,
                                                               RequestContext& context) {
  return list_branches(std::move(request), context, kBranchListLimit);
}

boost::asio::awaitable<Result<NavigationResult>> change_diff_base(BranchChangeRequest request,
                                                                  RequestContext& context) {
  return change_diff_base(std::move(request), context, kBranchChangeLimit);
}

}  // namespace vorn
