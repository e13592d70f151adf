// Request-path syntax and the media-type table of manifest entries.
#include "manifest/request_path.h"

#include <array>

namespace vorn {
namespace {

struct MediaType {
  std::string_view mime_type;
  std::array<std::string_view, 2> extensions;  // unused slots are empty
};

constexpr MediaType kMediaTypes[] = {
    {"text/html", {"html", ""}},
    {"text/javascript", {"js", "mjs"}},
    {"text/x-diff", {"patch", ""}},
};

const MediaType* find_media_type(std::string_view mime_type) {
  for (const MediaType& type : kMediaTypes) {
    if (type.mime_type == mime_type) return &type;
  }
  return nullptr;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_safe_request_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  // Every piece after the leading "/" must be a real name; an empty piece covers "//", "/" alone
  // and a trailing "/".
  std::string_view rest = path.substr(1);
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool is_allowed_mime_type(std::string_view mime_type) {
  return find_media_type(mime_type) != nullptr;
}

std::optional<std::string_view> request_path_extension(std::string_view path) {
  // Searched from the end, so that only the extension is scanned and not the whole long path:
  // the last "." belongs to the last piece when no "/" follows it.
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || path[dot - 1] == '/') return std::nullopt;
  std::string_view extension = path.substr(dot + 1);
  if (extension.find('/') != std::string_view::npos) return std::nullopt;
  return extension;
}

bool extension_matches_mime_type(std::string_view mime_type, std::string_view extension) {
  const MediaType* type = find_media_type(mime_type);
  if (!type) return false;
  for (std::string_view allowed : type->extensions) {
    if (!allowed.empty() && equals_ascii_case_insensitive(allowed, extension)) return true;
  }
  return false;
}

}  // namespace vorn
