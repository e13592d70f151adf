// Session patch names: both forms, every id text form, and the names that look close but are not.
#include "server/session_files/diff_root_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn {
namespace {

// The same UUID in its text forms: hyphenated lowercase, hyphenated uppercase, simple (32 hex
// digits, no hyphens), braced and URN. The tests below use them as ids and as names.
constexpr const char* kLower = "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kUpper = "0F8E2A4C-5B6D-4E7F-8A9B-0C1D2E3F4A5B";
constexpr const char* kSimple = "0f8e2a4c5b6d4e7f8a9b0c1d2e3f4a5b";
constexpr const char* kBraced = "{0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b}";
constexpr const char* kUrn = "urn:uuid:0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

// Joins up to three pieces; the empty defaults allow one- or two-piece calls. For example,
// s("diff-session-", kLower, ".patch") builds a final patch name.
std::string s(const char* a, const char* b = "", const char* c = "") {
  return std::string(a) + b + c;
}

struct NameCase {
  std::string name;
  std::optional<std::string> id;
};

// Both parsers must agree: each name yields exactly the text between prefix and suffix, and
// is_session_patch_name accepts it. Only the two pairings are valid: "diff-session-" with
// ".patch", and ".diff-session-" with ".patch.tmp".
TEST(SessionPatchName, IdIsTheTextBetweenPrefixAndSuffix) {
  const NameCase kCases[] = {
      {s("diff-session-", kLower, ".patch"), kLower},
      {s(".diff-session-", kLower, ".patch.tmp"), kLower},
      {s("diff-session-", kUpper, ".patch"), kUpper},  // kept as written, not lower-cased
      {s(".diff-session-", kUpper, ".patch.tmp"), kUpper},
      {s("diff-session-", kSimple, ".patch"), kSimple},
      {s("diff-session-", kBraced, ".patch"), kBraced},
      {s(".diff-session-", kUrn, ".patch.tmp"), kUrn},
      {s("diff-session-", "0f8e2a4c-5B6D-4e7f-8a9b-0c1d2e3f4a5b", ".patch"),  // mixed case
       "0f8e2a4c-5B6D-4e7f-8a9b-0c1d2e3f4a5b"},
  };
  for (const NameCase& c : kCases) {
    auto id = session_id_from_patch_name(c.name);
    ASSERT_TRUE(id.has_value()) << c.name;
    EXPECT_EQ(*id, *c.id) << c.name;
    EXPECT_TRUE(is_session_patch_name(c.name)) << c.name;
  }
}

// Each name must be rejected by both functions. The prefix, suffix and id are matched exactly,
// with no trimming, case folding or path stripping.
TEST(SessionPatchName, OtherNamesHaveNoId) {
  const std::string kNames[] = {
      "",
      s(".diff-session-", kLower, ".patch"),     // leading dot with the final suffix
      s("diff-session-", kLower, ".patch.tmp"),  // no leading dot with the temporary suffix
      s("diff-session-", kLower, ".PATCH"),      // suffixes are case-sensitive
      s("Diff-session-", kLower, ".patch"),      // prefixes too
      s("..diff-session-", kLower, ".patch.tmp"),
      s(".diff-session-", kLower, ".patch.tmp.tmp"),
      s(" diff-session-", kLower, ".patch"),  // blanks around the name
      s("diff-session-", kLower, ".patch "),
      s("diff-session- ", kLower, ".patch"),
      s("diff-session-", kLower, ".patch\r"),    // a carriage return is part of the name
      s("dir/diff-session-", kLower, ".patch"),  // a path, not a name
      s("diff-session-", kLower, "x.patch"),     // 37 characters in the middle
      s("diff-session-", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5g", ".patch"),   // not hexadecimal
      s("diff-session-", "0f8e2a4c5b6d-4e7f-8a9b-0c1d2e3f4a5b-", ".patch"),   // hyphens misplaced
      s("diff-session-", "{0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b", ".patch"),  // unbalanced brace
      "diff-session-not-a-uuid.patch",
      "diff-session-.patch",
      ".diff-session-.patch.tmp",
      "diff-session.patch",
      ".diff-session-temp-index",
      ".diff-session-temp-index.lock",
      s("diff-session-", kLower, ".owner.json"),
  };
  for (const std::string& name : kNames) {
    EXPECT_FALSE(session_id_from_patch_name(name).has_value()) << '"' << name << '"';
    EXPECT_FALSE(is_session_patch_name(name)) << '"' << name << '"';
  }
}

// This is a round trip for all five forms. A built name parses back to the very id text given,
// including braces and the "urn:uuid:" part.
TEST(SessionPatchName, FormsBuildTheNamesThatAreReadBack) {
  for (const char* id : {kLower, kUpper, kSimple, kBraced, kUrn}) {
    EXPECT_EQ(final_patch_name(id), s("diff-session-", id, ".patch"));
    EXPECT_EQ(temp_patch_name(id), s(".diff-session-", id, ".patch.tmp"));
    EXPECT_EQ(session_id_from_patch_name(final_patch_name(id)), id);
    EXPECT_EQ(session_id_from_patch_name(temp_patch_name(id)), id);
  }
}

// kLower and kUpper are the same hyphenated form in two cases, which makes four forms. The last
// rejected text is a hyphenated UUID with one extra digit.
TEST(SessionIdText, AcceptsTheFourUuidFormsOnly) {
  for (const char* id : {kLower, kUpper, kSimple, kBraced, kUrn}) {
    EXPECT_TRUE(is_session_id_text(id)) << id;
  }
  for (const char* text : {"", "0f8e2a4c", "not-a-uuid", "0f8e2a4c-5b6d-4e7f-8a9b-0c1d2e3f4a5b0"}) {
    EXPECT_FALSE(is_session_id_text(text)) << text;
  }
}

// The manifest token contains dashes yet comes back whole, so the parser does not cut the token at
// its first hyphen. Index temporaries need a hyphen and then a hyphenated UUID between the fixed
// start and ".tmp".
TEST(RewriteTemporaryName, ReadsBackWhatARewriteNamesAndNothingElse) {
  EXPECT_TRUE(is_temp_index_temporary_name(temp_index_temporary_name(kLower)));
  const std::string token = "token-with-dashes-0123";
  EXPECT_EQ(token_from_manifest_temporary_name(manifest_temporary_name(token, kLower)), token);
  for (const std::string& name : {
           s(".diff-session-temp-index-", kSimple, ".tmp"),  // the UUID is not hyphenated
           s(".diff-session-temp-index-", kLower, ".tmp.x"),
           s(".diff-session-temp-index", kLower, ".tmp"),  // no hyphen before the UUID
           std::string(".diff-session-temp-index-.tmp"),
       }) {
    EXPECT_FALSE(is_temp_index_temporary_name(name)) << name;
  }
  for (const std::string& name : {
           s(".manifest-", kLower, ".tmp"),                        // no token
           s(".manifest-short-", kLower, ".tmp"),                  // the token is too short
           s(".manifest-token-with-dashes-0123", kLower, ".tmp"),  // no hyphen before the UUID
           s(".manifest-token-with-dashes-0123-", kSimple, ".tmp"),
           s(".manifest-token-with-dashes-0123-", kLower, ".json"),
       }) {
    EXPECT_FALSE(token_from_manifest_temporary_name(name).has_value()) << name;
  }
}

// Only the prefix ".branch-session-" and the suffix ".json" are compared, case-sensitively; the
// middle may be empty. The last name lacks the dot of ".json".
TEST(IsBranchSessionEntryName, PrefixAndSuffix) {
  EXPECT_TRUE(is_branch_session_entry_name(".branch-session-g.json"));
  EXPECT_TRUE(is_branch_session_entry_name(".branch-session-.json"));
  EXPECT_FALSE(is_branch_session_entry_name(".branch-session-g.JSON"));
  EXPECT_FALSE(is_branch_session_entry_name(".Branch-session-g.json"));
  EXPECT_FALSE(is_branch_session_entry_name(".branch-session-json"));
}

}  // namespace
}  // namespace vorn
