// Branch-session files: the record, the loader of one file and the two authorization checks.
//
// The diff root is listed in small batches on the blocking pool so that a large directory is
// never held in memory whole and the scan can stop at the first file that grants.
#include "server/session_files/branch_session.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "common/blocking_pool.h"
#include "common/file_io.h"
#include "manifest/capability_token.h"
#include "protocol/record_reader.h"
#include "server/session_files/branch_session_listing.h"

namespace vorn {
namespace {

constexpr FieldSpec<BranchSessionAuthorization> kAuthorizationFields[] = {
    field<&BranchSessionAuthorization::token>("token"),
    field<&BranchSessionAuthorization::group_id>("groupID"),
    field<&BranchSessionAuthorization::allowed_repo_roots>("allowedRepoRoots"),
};
constexpr RecordSpec<BranchSessionAuthorization> kAuthorizationRecord{
    "struct BranchSessionAuthorization", kAuthorizationFields};

}  // namespace

Result<BranchSessionAuthorization> parse_branch_session_authorization(std::string_view bytes) {
  return read_record_document(bytes, kAuthorizationRecord);
}

std::optional<std::string> canonical_path(const std::string& path) {
  if (holds_nul(path)) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

boost::asio::awaitable<std::optional<BranchSessionAuthorization>> load_branch_session(
    std::shared_ptr<const DiffRoot> root, std::string name) {
  // The limit holds for the bytes actually read, whatever size the file claimed beforehand.
  auto read = [root, name] { return root->read_file(name, kBranchSessionFileLimit); };
  Result<std::string> bytes = co_await on_blocking_pool(std::move(read));
  if (!bytes) co_return std::nullopt;
  auto record = parse_branch_session_authorization(*bytes);
  if (!record) co_return std::nullopt;
  co_return std::move(*record);
}

boost::asio::awaitable<bool> repo_root_allowed(const BranchSessionAuthorization& record,
                                               std::string canonical_repo_root) {
  for (const std::string& allowed : record.allowed_repo_roots) {
    auto canonicalize = [allowed] { return canonical_path(allowed); };
    std::optional<std::string> canonical = co_await on_blocking_pool(std::move(canonicalize));
    // A root that no longer exists does not spoil the ones after it.
    if (canonical && *canonical == canonical_repo_root) co_return true;
  }
  co_return false;
}

boost::asio::awaitable<bool> authorize_branch_request(std::shared_ptr<const DiffRoot> root,
                                                      std::string token, std::string repo_root) {
  if (!is_valid_token(token)) co_return false;
  auto canonicalize = [repo_root] { return canonical_path(repo_root); };
  std::optional<std::string> canonical_root = co_await on_blocking_pool(std::move(canonicalize));
  if (!canonical_root) co_return false;

  std::function<boost::asio::awaitable<bool>(std::string)> grants =
      [&](std::string name) -> boost::asio::awaitable<bool> {
    std::optional<BranchSessionAuthorization> record =
        co_await load_branch_session(root, std::move(name));
    if (!record || record->token != token) co_return false;
    // A file whose token matches but whose roots do not is passed over.
    std::string wanted = *canonical_root;
    co_return co_await repo_root_allowed(*record, std::move(wanted));
  };
  co_return co_await find_branch_session_file(root, std::move(grants));
}

}  // namespace vorn
