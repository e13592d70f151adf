// Resolving a viewer path (a viewer URL without "vorn-diff-viewer://", i.e. the token followed by
// the request path) to the manifest entry it names.
//
//   std::optional<ResolvedManifestEntry> found =
//       co_await resolve_manifest(context, token + request_path);
//
// Leading "/" of the viewer path are ignored. The answer is nothing whenever the token or the
// request path breaks its rule, the manifest is missing or invalid, or it does not list the path;
// no failure text is kept. Each call takes one status of the manifest; the manifest is read and
// validated again only when the context's memo holds no table with the same size and
// modification time. No file lock is taken: manifests are replaced by atomic renames.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "server/commands/request_context.h"

namespace vorn {

struct ResolvedManifestEntry {
  std::string token;
  AllowedFile file;  // a copy of the entry
};

boost::asio::awaitable<std::optional<ResolvedManifestEntry>> resolve_manifest(
    RequestContext& context, std::string viewer_path);

}  // namespace vorn
