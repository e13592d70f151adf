// Viewer-path resolution through the per-request manifest memo. The status read and the load run
// on the blocking pool; the memo's lock is taken only around its own lookup and insertion.
#include "manifest/resolve_manifest.h"

#include <algorithm>

#include "common/blocking_pool.h"
#include "manifest/capability_token.h"
#include "manifest/request_path.h"

namespace vorn {

boost::asio::awaitable<std::optional<ResolvedManifestEntry>> resolve_manifest(
    ManifestMemo& memo, ManifestLocator locate, std::string viewer_path) {
  std::string_view rest = viewer_path;
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) co_return std::nullopt;
  std::string token(rest.substr(0, slash));
  if (!is_valid_token(token)) co_return std::nullopt;
  std::string request_path(rest.substr(slash));  // "/" followed by the remainder
  if (!is_safe_request_path(request_path)) co_return std::nullopt;

  const ManifestFiles files = locate(token);
  auto take_stamp = [files] { return manifest_stamp(files); };
  std::optional<ManifestStamp> stamp = co_await on_blocking_pool(std::move(take_stamp));
  if (!stamp) co_return std::nullopt;

  ManifestMemo::Lookup memoized = memo.lookup(token, *stamp, request_path);
  if (memoized.current) {
    if (!memoized.entry) co_return std::nullopt;
    co_return ResolvedManifestEntry{std::move(token), std::move(*memoized.entry)};
  }

  auto load = [files, token] { return load_manifest(files, token); };
  Result<LoadedManifest> loaded = co_await on_blocking_pool(std::move(load));
  if (!loaded) co_return std::nullopt;
  auto file = loaded->table->find(request_path);
  // A table that does not list the path stays out of the memo.
  if (file == loaded->table->end()) co_return std::nullopt;
  AllowedFile copy = file->second;
  // The stamp taken before the read: if the file changed in between, the next lookup sees a
  // different stamp and loads again.
  memo.insert(token, *stamp, std::move(loaded->table));
  co_return ResolvedManifestEntry{std::move(token), std::move(copy)};
}

}  // namespace vorn
