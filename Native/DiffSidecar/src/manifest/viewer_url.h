// Viewer URLs: "vorn-diff-viewer://" followed by the capability token and then the request path,
// nothing escaped. Both parts have passed their syntax rules before they get here.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

inline constexpr std::string_view kViewerUrlPrefix = "vorn-diff-viewer://";

inline std::string viewer_url(std::string_view token, std::string_view request_path) {
  std::string url;
  url.reserve(kViewerUrlPrefix.size() + token.size() + request_path.size());
  url.append(kViewerUrlPrefix).append(token).append(request_path);
  return url;
}

}  // namespace vorn
