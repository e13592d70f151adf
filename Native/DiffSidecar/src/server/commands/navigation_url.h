// The viewer URL that the host tool prints for a branch change, and the checks it must pass
// before the sidecar hands it to the host.
//
//   std::string url = navigation_url_from_output(tool_stdout);
//   std::optional<std::string_view> path = navigation_path(url, token);
//   if (!path) ...;                        // not a URL of this token's viewer
//   resolve_manifest(context, token + path) must then find it in the token's manifest.
//
// The URL is handed back exactly as trimmed; nothing is decoded or normalized, which is why
// `?`, `#` and `%` are refused rather than interpreted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// The tool's output read as UTF-8 (each ill-formed sequence replaced by U+FFFD) with Unicode
// white space (the White_Space property) trimmed at both ends.
std::string navigation_url_from_output(std::string_view output);

// The path of `url` when it is "vorn-diff-viewer://" followed at once by `token` (bytes,
// case-sensitive) and then a path that holds none of `?`, `#`, `%` and passes the request-path
// rule; nothing otherwise. The view points into `url`.
std::optional<std::string_view> navigation_path(std::string_view url, std::string_view token);

}  // namespace vorn
