// Whether a link is a URL, decided by GLib's RFC 3986 parser; its scheme read from the text.
//
// GLib's scheme helpers fold the scheme to lower case, which must not decide a comparison that is
// case-sensitive, so the scheme is taken from the text as written once GLib has accepted it as an
// absolute URL.
#include <glib.h>

#include "platform/url.h"

namespace notifier {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  for (char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> urlScheme(std::string_view text) {
  // GLib reads up to the first NUL, and no URL contains one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  if (!g_uri_is_valid(copy.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  std::string_view scheme = text.substr(0, text.find(':'));
  if (scheme.size() == text.size() || !isScheme(scheme)) return std::nullopt;
  return std::string(scheme);
}

}  // namespace notifier
