// The syntax rules shared by the commands: request paths, capability tokens, and the media types
// with the extensions they demand.
#include "manifest/request_path.h"

#include <gtest/gtest.h>

#include <string>

#include "manifest/capability_token.h"
#include "manifest/viewer_url.h"

namespace vorn {
namespace {

// One input text and whether the rule under test should accept it; the path and token tables below
// share it.
struct RuleCase {
  std::string text;
  bool passes;
};

// The cases pin the path rule: a leading "/", no empty segment (so no trailing or doubled "/"), no
// segment that is exactly "." or "..", and no backslash anywhere. Percent escapes are not decoded,
// so "%2e%2e" is plain text and passes.
TEST(IsSafeRequestPath, Table) {
  const RuleCase kCases[] = {
      {"/a/b.html", true},
      {"/diff-session-1.patch", true},
      {"/\xC3\xA9.html", true},  // non-ASCII letters are fine
      {"/a b/%2e%2e", true},     // no other character restriction
      {"/...", true},            // only "." and ".." are special
      {"", false},
      {"a.html", false},  // no leading "/"
      {"/", false},
      {"/a/", false},  // trailing "/"
      {"//a", false},
      {"/a//b", false},
      {"/./a", false},
      {"/a/.", false},
      {"/a/..", false},
      {"/../a", false},
      {"/a\\b", false},
      {"\\a", false},
  };
  for (const RuleCase& c : kCases) {
    // The input is printed in quotes so that a failing empty or space-bearing case is still
    // visible in the message.
    EXPECT_EQ(is_safe_request_path(c.text), c.passes) << '"' << c.text << '"';
  }
}

// The cases fix the length bounds at 16 and 80 inclusive (15 and 81 fail) and accept only ASCII
// letters, digits and "-". Underscore, dot, slash and a multi-byte UTF-8 letter each fail at the
// 16th position.
TEST(IsValidToken, Table) {
  const RuleCase kCases[] = {
      {std::string(16, 'a'), true},      {std::string(80, 'Z'), true},  {"abcDEF-0123456789", true},
      {std::string(15, 'a'), false},     {std::string(81, 'a'), false}, {"", false},
      {"abcdefghijklmno_", false},       {"abcdefghijklmno.", false},   {"abcdefghijklmno/", false},
      {"abcdefghijklmn\xC3\xA9", false},  // a non-ASCII letter
  };
  for (const RuleCase& c : kCases) {
    EXPECT_EQ(is_valid_token(c.text), c.passes) << '"' << c.text << '"';
  }
}

// The extension is the text after the last dot of the final segment only. "/x." yields a present
// but empty extension, which differs from none; a dot in a directory ("/a.d/x") or a leading dot
// ("/.patch") yields none.
TEST(RequestPathExtension, LastPieceAfterItsLastDot) {
  struct Case {
    const char* path;
    const char* extension;  // nullptr: none
  } const kCases[] = {
      {"/x.patch", "patch"}, {"/a.b/x.tar.js", "js"}, {"/x.", ""},
      {"/.patch", nullptr},  // a leading dot starts a hidden name, not an extension
      {"/x", nullptr},       {"/a.d/x", nullptr},
  };
  for (const Case& c : kCases) {
    auto extension = request_path_extension(c.path);
    // A null expectation means no value at all, while "" expects a value that is empty.
    if (c.extension) {
      ASSERT_TRUE(extension.has_value()) << c.path;
      EXPECT_EQ(*extension, c.extension) << c.path;
    } else {
      EXPECT_FALSE(extension.has_value()) << c.path;
    }
  }
}

// Matching ignores letter case in the extension but not in the media type. Each allowed type has
// its own extensions: html only "html", javascript "js" and "mjs", x-diff only "patch".
// "text/plain" matches nothing.
TEST(MediaTypes, AllowedTypesAndTheirExtensions) {
  struct Case {
    const char* mime_type;
    const char* extension;
    bool matches;
  } const kCases[] = {
      {"text/html", "html", true},        {"text/html", "HTML", true},
      {"text/html", "htm", false},        {"text/javascript", "js", true},
      {"text/javascript", "mjs", true},   {"text/javascript", "Mjs", true},
      {"text/javascript", "html", false}, {"text/x-diff", "patch", true},
      {"text/x-diff", "PATCH", true},     {"text/x-diff", "diff", false},
      {"text/x-diff", "", false},         {"TEXT/HTML", "html", false},
      {"text/plain", "txt", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(extension_matches_mime_type(c.mime_type, c.extension), c.matches)
        << c.mime_type << " " << c.extension;
  }
  EXPECT_TRUE(is_allowed_mime_type("text/x-diff"));
  EXPECT_FALSE(is_allowed_mime_type("Text/x-diff"));  // compared byte for byte
  EXPECT_FALSE(is_allowed_mime_type(""));
}

// The token becomes the URL host and the path is appended byte for byte, with spaces and non-ASCII
// left unescaped.
TEST(ViewerUrl, TokenThenPathUnescaped) {
  EXPECT_EQ(viewer_url("tok-0123456789abcd", "/a b/\xC3\xA9.patch"),
            "vorn-diff-viewer://tok-0123456789abcd/a b/\xC3\xA9.patch");
}

}  // namespace
}  // namespace vorn
