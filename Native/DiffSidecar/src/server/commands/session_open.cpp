// `open_session`: a session on a patch the token's manifest lists, or a new Git diff session.
//
// A Git session is built up in the diff root in this order: owner file, reservation (empty
// temporary patch listed in the temp index), Git's patch streamed into the temporary patch,
// promotion to the final name, size check, manifest entry. From the owner file on, a
// `SessionGuard` removes everything again on any way out but success, including the open being
// dropped at one of its waits, and nothing else removes a file of the session; the permit, taken
// first, is given back last. The patch is written, checked after its rename and measured through
// the descriptor that created it, which the guard holds.
#include "server/commands/session_open.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/blocking_pool.h"
#include "common/file_io.h"
#include "common/time_limits.h"
#include "common/utf8_text.h"
#include "common/uuid.h"
#include "manifest/capability_token.h"
#include "manifest/manifest_store.h"
#include "manifest/resolve_manifest.h"
#include "manifest/viewer_url.h"
#include "server/commands/session_guard.h"
#include "server/commands/suggested_base.h"
#include "server/git/generated_paths.h"
#include "server/git/git_diff.h"
#include "server/git/git_patch.h"
#include "server/git/git_run.h"
#include "server/git/patch_file.h"
#include "server/session_files/branch_session.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/owner_file.h"
#include "server/session_files/temp_patch.h"

namespace vorn {
namespace {

using boost::asio::awaitable;

constexpr auto kNotAllowed = OpenFailureKind::kNotAllowed;
constexpr auto kEmptyDiff = OpenFailureKind::kEmptyDiff;
constexpr auto kFailed = OpenFailureKind::kFailed;

OpenSessionOutcome fail(OpenFailureKind kind) { return tl::unexpected(kind); }

// The size of the file a manifest entry names (following symbolic links: the host chose it), read
// on the blocking pool. A path holding U+0000 names no file.
awaitable<std::optional<std::uint64_t>> file_size(std::string path) {
  auto read_size = [path = std::move(path)]() -> std::optional<std::uint64_t> {
    struct stat status {};
    if (holds_nul(path) || ::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
  };
  co_return co_await on_blocking_pool(std::move(read_size));
}

const std::string& repo_root_of(const DiffSource& source) {
  if (const auto* s = std::get_if<UnstagedSource>(&source)) return s->repo_root;
  if (const auto* s = std::get_if<StagedSource>(&source)) return s->repo_root;
  return std::get<BranchSource>(source).repo_root;
}

awaitable<OpenSessionOutcome> open_patch_session(OpenSessionRequest request,
                                                 RequestContext& context) {
  const std::string& path = std::get<PatchSource>(request.source).path;
  std::string prefixed = path.starts_with("/") ? path : "/" + path;
  auto entry =
      co_await resolve_manifest(*context.manifest_memo, context.diff_root->manifest_locator(),
                                request.capability_token + prefixed);
  if (!entry) co_return fail(kNotAllowed);
  std::optional<std::uint64_t> byte_length;
  if (!entry->file.remote_url) byte_length = co_await file_size(entry->file.file_path);
  Result<std::string> session_id = new_uuid_v4();
  if (!session_id) co_return fail(kFailed);
  co_return SessionOpenedResult{
      .session_id = std::move(*session_id),
      .patch = {.id = viewer_url(request.capability_token, prefixed), .byte_length = byte_length},
      .source = std::move(request.source),
      .generated_paths = {},
  };
}

awaitable<OpenSessionOutcome> open_git_session(OpenSessionRequest request,
                                               RequestContext& context) {
  auto permit = context.permits->try_acquire();
  if (!permit) co_return fail(kFailed);

  const std::shared_ptr<const DiffRoot>& root = context.diff_root;
  const std::string& repo_root = repo_root_of(request.source);
  bool authorized =
      co_await authorize_branch_request(context.diff_root, request.capability_token, repo_root);
  if (!authorized) co_return fail(kNotAllowed);
  auto canonicalize = [repo_root] { return canonical_path(repo_root); };
  auto canonical_root = co_await on_blocking_pool(std::move(canonicalize));
  if (!canonical_root) co_return fail(kNotAllowed);

  Result<std::string> id_or_failure =
      request.session_id ? Result<std::string>(*request.session_id) : new_uuid_v4();
  if (!id_or_failure) co_return fail(kFailed);
  std::string id = std::move(*id_or_failure);
  if (!is_session_id_text(id)) co_return fail(kNotAllowed);
  const std::string patch_name = final_patch_name(id);
  const std::string request_path = "/" + patch_name;
  const std::string temp_name = temp_patch_name(id);

  if (!ensure_owners_dir(*root)) co_return fail(kFailed);
  if (!write_owner_file(*root, {id, request.capability_token})) co_return fail(kFailed);
  SessionGuard guard(root, id);
  auto reserved = reserve_temp_patch(*root, temp_name);
  if (!reserved) co_return fail(kFailed);
  guard.patch_reserved(temp_name, std::move(*reserved));

  if (auto* branch = std::get_if<BranchSource>(&request.source); branch && !branch->base_ref) {
    branch->base_ref =
        co_await suggested_base(context.config->vorn, *canonical_root, kSuggestedBaseLimit);
    if (!branch->base_ref) co_return fail(kFailed);
  }
  auto file = PatchFile::duplicate(guard.patch_fd());
  if (!file) co_return fail(kFailed);
  Status written =
      co_await write_git_patch(request.source, *canonical_root, std::move(*file), kPatchLimit);
  if (!written) co_return fail(kFailed);
  std::vector<std::string> generated_paths =
      co_await find_generated_paths(request.source, *canonical_root);

  if (!promote_temp_patch(*root, temp_name, patch_name, guard.patch_fd())) {
    if (!root->status(temp_name)) guard.patch_stranded_at(patch_name);
    co_return fail(kFailed);
  }
  guard.patch_promoted(patch_name);

  // The final name is the file written, so its size is that of the descriptor.
  struct stat status {};
  if (::fstat(guard.patch_fd(), &status) != 0) co_return fail(kFailed);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size == 0) co_return fail(kEmptyDiff);
  if (size > kPatchLimit) co_return fail(kFailed);

  // The manifest names the patch by the diff root as given, joined with its name.
  AllowedFile entry{.request_path = request_path,
                    .file_path = utf8_lossy(root->path_of(patch_name)),
                    .mime_type = "text/x-diff",
                    .remote_url = std::nullopt};
  auto updated =
      update_manifest(root->manifest_files(request.capability_token), request.capability_token,
                      [&](auto& files) { replace_request_path(files, std::move(entry)); });
  if (!updated) co_return fail(kFailed);

  guard.disarm();
  co_return SessionOpenedResult{
      .session_id = id,
      .patch = {.id = viewer_url(request.capability_token, request_path), .byte_length = size},
      .source = std::move(request.source),
      .generated_paths = std::move(generated_paths),
  };
}

}  // namespace

awaitable<OpenSessionOutcome> open_session(OpenSessionRequest request, RequestContext& context) {
  if (!is_valid_token(request.capability_token)) co_return fail(kNotAllowed);
  if (std::holds_alternative<PatchSource>(request.source)) {
    co_return co_await open_patch_session(std::move(request), context);
  }
  co_return co_await open_git_session(std::move(request), context);
}

}  // namespace vorn
