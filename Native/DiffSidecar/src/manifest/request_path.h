// The syntax rules of request paths (the path part of a viewer URL) and the media types a
// manifest entry may carry.
//
// A request path begins with "/", holds no backslash and no "//", and every piece after the
// leading "/" is non-empty and neither "." nor "..": it can never climb out of the viewer's
// origin. Each allowed media type demands an extension of the request path's last piece:
//
//   "text/html"        html
//   "text/javascript"  js, mjs
//   "text/x-diff"      patch
//
// Media types are compared byte for byte, extensions ASCII case-insensitively.
#pragma once

#include <optional>
#include <string_view>

namespace vorn {

bool is_safe_request_path(std::string_view path);

// Whether `mime_type` is one of the three allowed media types.
bool is_allowed_mime_type(std::string_view mime_type);

// The extension of the path's last piece: the text after its last ".", when that "." is not the
// piece's first character. Nothing when the piece has no such ".".
std::optional<std::string_view> request_path_extension(std::string_view path);

// Whether `extension` is one that the allowed media type `mime_type` demands.
bool extension_matches_mime_type(std::string_view mime_type, std::string_view extension);

}  // namespace vorn
