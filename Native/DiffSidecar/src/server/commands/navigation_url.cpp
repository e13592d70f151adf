// Trimming and checking the viewer URL of a branch change. Character properties come from ICU.
#include "server/commands/navigation_url.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "manifest/request_path.h"
#include "manifest/viewer_url.h"

namespace vorn {
namespace {

// The character at `position` (advanced past it), U+FFFD for an ill-formed sequence. ICU's
// macros index with int32_t; no character is longer than four bytes, so only the next four
// bytes are handed over, whatever the length of the text.
UChar32 next_character(std::string_view text, std::size_t& position) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + position);
  const auto available =
      static_cast<std::int32_t>(std::min<std::size_t>(text.size() - position, 4));
  std::int32_t length = 0;
  UChar32 c;
  U8_NEXT(bytes, length, available, c);
  position += static_cast<std::size_t>(length);
  return c;
}

}  // namespace

std::string navigation_url_from_output(std::string_view output) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string url;
  std::size_t kept = 0;  // the length of `url` up to its last character that is not white space
  for (std::size_t position = 0; position < output.size();) {
    std::size_t begin = position;
    UChar32 c = next_character(output, position);
    bool white = c >= 0 && u_isUWhiteSpace(c);
    if (white && url.empty()) continue;
    if (c < 0) {
      url.append(kReplacement);
    } else {
      url.append(output.substr(begin, position - begin));
    }
    if (!white) kept = url.size();
  }
  url.resize(kept);
  return url;
}

std::optional<std::string_view> navigation_path(std::string_view url, std::string_view token) {
  if (!url.starts_with(kViewerUrlPrefix)) return std::nullopt;
  url.remove_prefix(kViewerUrlPrefix.size());
  if (!url.starts_with(token)) return std::nullopt;
  std::string_view path = url.substr(token.size());
  if (path.find_first_of("?#%") != std::string_view::npos) return std::nullopt;
  // The path begins with "/", so the URL's token is exactly `token`, not a longer one.
  if (!is_safe_request_path(path)) return std::nullopt;
  return path;
}

}  // namespace vorn
