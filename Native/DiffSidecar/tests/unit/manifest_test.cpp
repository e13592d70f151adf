// Manifest files as records: reading the object and array forms with their failure texts, and
// the two-space written form byte for byte.
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// The object form ignores unknown keys at both levels and takes keys in any order; remote_url may
// be left out, be null or hold a string, and leaving it out reads the same as null.
TEST(ParseManifest, ObjectFormWithRemoteUrlMissingNullOrSet) {
  auto manifest = parse_manifest(R"({
    "extra": {"ignored": [1, 2]},
    "token": "tok",
    "files": [
      {"request_path": "/a.patch", "file_path": "/r/a.patch", "mime_type": "text/x-diff"},
      {"request_path": "/b.patch", "file_path": "", "mime_type": "text/x-diff",
       "remote_url": null, "other": true},
      {"mime_type": "text/x-diff", "remote_url": "https://h/c", "file_path": "",
       "request_path": "/c.patch"}
    ]
  })");
  // On failure the reader's message is streamed, so a broken case shows why.
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->token, "tok");
  ASSERT_EQ(manifest->files.size(), 3u);
  // The first entry has no remote_url key, yet it compares equal to an entry with an empty
  // optional.
  EXPECT_EQ(manifest->files[0], (AllowedFile{"/a.patch", "/r/a.patch", "text/x-diff", {}}));
  EXPECT_EQ(manifest->files[1].remote_url, std::nullopt);
  EXPECT_EQ(manifest->files[2], (AllowedFile{"/c.patch", "", "text/x-diff", "https://h/c"}));
}

// The manifest may also be a two-element array of token and file list, and each file may
// independently be a four-element positional array (null for no remote URL) or an object.
TEST(ParseManifest, ArrayForms) {
  auto manifest = parse_manifest(R"(["tok", [["/a.html", "/r/a", "text/html", null],
                                 {"request_path": "/b.js", "file_path": "/r/b",
                                  "mime_type": "text/javascript"}]])");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->files[0], (AllowedFile{"/a.html", "/r/a", "text/html", {}}));
  EXPECT_EQ(manifest->files[1].request_path, "/b.js");
}

// Record failures are located where the reader stopped: after the whole value.
TEST(ParseManifest, FailureMessages) {
  // Each case pairs input bytes with the whole expected text, position included, compared exactly.
  struct Case {
    const char* bytes;
    const char* message;
  } const kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
      {R"({"files": []})", "missing field `token` at line 1 column 13"},
      {R"({"token": "t"})", "missing field `files` at line 1 column 14"},
      {R"({"token": "t", "token": "u", "files": []})",
       "duplicate field `token` at line 1 column 41"},
      {R"({"token": null, "files": []})",
       "invalid type: null, expected a string at line 1 column 28"},
      {R"(["t"])", "invalid length 1, expected struct Manifest with 2 elements at line 1 column 5"},
      {R"(["t", [], 1])", "trailing characters at line 1 column 12"},
      {R"({"token": "t", "files": [["/a.patch", "", "text/x-diff"]]})",
       "invalid length 3, expected struct AllowedFile with 4 elements at line 1 column 58"},
      {R"({"token": "t", "files": [{"request_path": "/a.patch", "file_path": ""}]})",
       "missing field `mime_type` at line 1 column 72"},
      {R"({"token": "t", "files": [7]})",
       "invalid type: integer `7`, expected struct AllowedFile at line 1 column 28"},
      {R"({"token": "t", "files": []} x)", "trailing characters at line 1 column 29"},
      {R"({"token": "t", "files": [{"request_path": null, "file_path": 5}]})",
       "invalid type: null, expected a string at line 1 column 65"},
      {R"(["t", [["/a.patch", "", "text/x-diff", 5]]])",
       "invalid type: integer `5`, expected a string at line 1 column 43"},
      // The whole document is read for its syntax before a record failure is reported.
      {R"({"token": 5, "files": [1,]})", "trailing comma at line 1 column 26"},
      {R"({"token": "t", "files": [], "token": "u", "x": [)",
       "EOF while parsing a list at line 1 column 48"},
  };
  // Columns count the characters read so far: {"files": []} is 13 characters, so its missing token
  // is reported at column 13, and empty input stops at column 0.
  for (const auto& c : kCases) {
    auto manifest = parse_manifest(c.bytes);
    ASSERT_FALSE(manifest) << c.bytes;
    EXPECT_EQ(manifest.error(), c.message) << c.bytes;
  }
}

TEST(SerializeManifestPretty, WrittenFormByteForByte) {
  Manifest manifest{"tok-0123456789abcd",
                    {{"/diff-session-1.patch", "/root/diff-session-1.patch", "text/x-diff", {}},
                     {"/r.patch", "", "text/x-diff", "https://h/p?q=\"1\"&\x01/\xC3\xA9"}}};
  auto text = serialize_manifest_pretty(manifest);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "{\n"
            "  \"token\": \"tok-0123456789abcd\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"request_path\": \"/diff-session-1.patch\",\n"
            "      \"file_path\": \"/root/diff-session-1.patch\",\n"
            "      \"mime_type\": \"text/x-diff\",\n"
            "      \"remote_url\": null\n"
            "    },\n"
            "    {\n"
            "      \"request_path\": \"/r.patch\",\n"
            "      \"file_path\": \"\",\n"
            "      \"mime_type\": \"text/x-diff\",\n"
            "      \"remote_url\": \"https://h/p?q=\\\"1\\\"&\\u0001/\xC3\xA9\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the text back must give an equal manifest, so the written form loses nothing.
  auto back = parse_manifest(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, manifest);
}

// An empty list is written as [] on the files line instead of being opened over several lines.
TEST(SerializeManifestPretty, EmptyFileListOnTheMemberLine) {
  auto text = serialize_manifest_pretty(Manifest{"t", {}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"token\": \"t\",\n  \"files\": []\n}");
}

TEST(SerializeManifestPretty, RefusesTextsThatCouldNotBeReadBack) {
  // A diff root given with bytes that are not UTF-8 would make an unreadable manifest.
  auto text = serialize_manifest_pretty(
      Manifest{"t", {{"/a.patch", "/root\xFF/a.patch", "text/x-diff", {}}}});
  // Only file_path holds the bad byte, so a single field is enough to refuse the whole manifest.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "manifest text is not valid UTF-8");
}

}  // namespace
}  // namespace vorn
