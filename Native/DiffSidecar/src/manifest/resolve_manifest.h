// Resolving a viewer path (a viewer URL without "vorn-diff-viewer://", i.e. the token followed by
// the request path) to the manifest entry it names.
//
//   std::optional<ResolvedManifestEntry> found =
//       co_await resolve_manifest(memo, locate, token + request_path);
//
// `locate` tells where a token's manifest files are; the files it gives keep their directory
// open, so the reads on the blocking pool own everything they touch.
//
// Leading "/" of the viewer path are ignored. The answer is nothing whenever the token or the
// request path breaks its rule, the manifest is missing or invalid, or it does not list the path;
// no failure text is kept. Each call takes one status of the manifest; the manifest is read and
// validated again only when the context's memo holds no table with the same size and
// modification time. No file lock is taken: manifests are replaced by atomic renames.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "manifest/manifest_memo.h"
#include "manifest/manifest_store.h"

namespace vorn {

struct ResolvedManifestEntry {
  std::string token;
  AllowedFile file;  // a copy of the entry
};

using ManifestLocator = std::function<ManifestFiles(std::string_view token)>;

boost::asio::awaitable<std::optional<ResolvedManifestEntry>> resolve_manifest(
    ManifestMemo& memo, ManifestLocator locate, std::string viewer_path);

}  // namespace vorn
