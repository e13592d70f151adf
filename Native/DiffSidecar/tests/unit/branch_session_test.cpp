// Branch-session files and the checks built on them: the record, the 1 MiB loader, the
// repository-root check and the scan of the diff root.
#include "server/session_files/branch_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "request_context_fixture.h"
#include "run_awaitable.h"

namespace vorn {
namespace {

using test::RequestContextTest;
using test::run_awaitable;

// Twenty characters of lowercase letters, digits and a hyphen, which authorize accepts. The tests
// below refuse the same token in upper case, the first 15 characters alone, and a variant with an
// underscore.
const std::string kToken = "tok-0123456789abcdef";

// Builds a session record in the object form with group "g1". For roots {"/a", "/b"} the list
// reads ["/a", "/b"], because the separator ", \"" is used from the second root on. Roots are
// pasted in without escaping, so they must not contain quotes or backslashes.
std::string record_json(const std::string& token, const std::vector<std::string>& roots) {
  std::string json = R"({"token": ")" + token + R"(", "groupID": "g1", "allowedRepoRoots": [)";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    json += (i ? ", \"" : "\"") + roots[i] + "\"";
  }
  return json + "]}";
}

// Keys may come in any order and unknown keys, even nested ones, are ignored. The array form is
// positional: token, group, roots.
TEST(ParseBranchSessionAuthorization, ObjectAndArrayForms) {
  const char* kAccepted[] = {
      R"({"token": "t", "groupID": "g", "allowedRepoRoots": ["/a", "/b"]})",
      R"({"allowedRepoRoots": ["/a", "/b"], "extra": {"x": [null]}, "groupID": "g", "token": "t"})",
      R"(["t", "g", ["/a", "/b"]])",
  };
  // Every form must give the same three fields.
  for (const char* bytes : kAccepted) {
    auto record = parse_branch_session_authorization(bytes);
    ASSERT_TRUE(record) << bytes << ": " << record.error();
    EXPECT_EQ(record->token, "t");
    EXPECT_EQ(record->group_id, "g");
    EXPECT_EQ(record->allowed_repo_roots, (std::vector<std::string>{"/a", "/b"}));
  }
}

// Messages carry a line and a column into the input. In the first case, the 54-character object
// lacks groupID, and the missing field is reported at column 54, its closing brace.
TEST(ParseBranchSessionAuthorization, Failures) {
  struct Case {
    const char* bytes;
    const char* message;
  } const kCases[] = {
      {R"({"token": "t", "groupId": "g", "allowedRepoRoots": []})",
       "missing field `groupID` at line 1 column 54"},
      {R"({"token": "t", "groupID": null, "allowedRepoRoots": []})",
       "invalid type: null, expected a string at line 1 column 55"},
      {R"({"token": "t", "groupID": "g", "allowedRepoRoots": null})",
       "invalid type: null, expected a sequence at line 1 column 56"},
      {R"({"token": "t", "token": "t", "groupID": "g", "allowedRepoRoots": []})",
       "duplicate field `token` at line 1 column 68"},
      {R"(["t", "g"])",
       "invalid length 2, expected struct BranchSessionAuthorization with 3 elements at line 1 "
       "column 10"},
      {R"(["t", "g", [], 1])", "trailing characters at line 1 column 17"},
      {R"({"token": "t", "groupID": "g", "allowedRepoRoots": []}{})",
       "trailing characters at line 1 column 55"},
  };
  // ASSERT_FALSE stops the test before error() is read from a value that succeeded.
  for (const Case& c : kCases) {
    auto record = parse_branch_session_authorization(c.bytes);
    ASSERT_FALSE(record) << c.bytes;
    EXPECT_EQ(record.error(), c.message) << c.bytes;
  }
}

// Two sibling repositories under the fixture's directory, kept in their canonical form so that
// every comparison starts from a resolved path.
class BranchSessionTest : public RequestContextTest {
 protected:
  void SetUp() override {
    RequestContextTest::SetUp();
    std::filesystem::create_directories(path("repos/one"));
    std::filesystem::create_directories(path("repos/two"));
    // Dereferenced without a check: both directories were just created, so resolving them is
    // expected to succeed.
    repo_one_ = *canonical_path(path("repos/one"));
    repo_two_ = *canonical_path(path("repos/two"));
  }
  // Each helper drives one coroutine to completion on the spot, so the tests read as plain calls.
  std::optional<BranchSessionAuthorization> load(const std::string& name) {
    return run_awaitable(load_branch_session(context_.diff_root, name));
  }
  // The token and group are fixed; only the allowed roots vary, checked against an already
  // canonical root.
  bool allowed(std::vector<std::string> roots, const std::string& canonical_root) {
    BranchSessionAuthorization record{kToken, "g", std::move(roots)};
    return run_awaitable(repo_root_allowed(record, canonical_root));
  }
  // Goes through the session files in the diff root, matching both the token and the requested
  // root.
  bool authorize(const std::string& token, const std::string& repo_root) {
    return run_awaitable(authorize_branch_request(context_.diff_root, token, repo_root));
  }

  std::string repo_one_;
  std::string repo_two_;
};

// The record is padded with spaces, so the file's length is all that separates exact.json, at the
// limit, from over.json, one byte past it.
TEST_F(BranchSessionTest, LoadReadsAtMostOneMebibyte) {
  std::string record = record_json(kToken, {"/a"});
  // White space after the value pads the file to the exact size.
  write("exact.json", record + std::string(kBranchSessionFileLimit - record.size(), ' '));
  write("over.json", record + std::string(kBranchSessionFileLimit + 1 - record.size(), ' '));
  // A trailing comma makes the content invalid; the record itself still fits well inside the
  // limit.
  write("broken.json", record + ",");
  std::filesystem::create_directory(path("dir.json"));

  auto exact = load("exact.json");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->token, kToken);
  // Over the limit, unparsable, a directory and an absent file all give an empty optional, not an
  // error.
  EXPECT_FALSE(load("over.json"));
  EXPECT_FALSE(load("broken.json"));
  EXPECT_FALSE(load("dir.json"));
  EXPECT_FALSE(load("missing.json"));
}

// A root matches when it resolves to the same directory, whatever its spelling. A missing root and
// an empty string earlier in the list do not stop the search, and a parent directory does not
// cover the repository inside it.
TEST_F(BranchSessionTest, RepoRootAllowed) {
  // The link points at repo_one_, so listing the link must count as listing the repository.
  std::filesystem::create_directory_symlink(repo_one_, path("link-to-one"));
  struct Case {
    const char* what;
    std::vector<std::string> roots;
    bool allowed;
  } const kCases[] = {
      {"no roots", {}, false},
      {"equal", {repo_one_}, true},
      {"trailing slash", {repo_one_ + "/"}, true},
      {"dot components", {repo_one_ + "/../one/."}, true},
      {"through a symbolic link", {path("link-to-one")}, true},
      {"missing root first", {path("repos/gone"), "", repo_one_}, true},
      {"another repository", {repo_two_}, false},
      {"a parent", {path("repos")}, false},
  };
  for (const Case& c : kCases) EXPECT_EQ(allowed(c.roots, repo_one_), c.allowed) << c.what;
}

// A file named in the .branch-session-<group>.json pattern grants the exact token for its listed
// root, reached directly, with a trailing slash or through a link.
TEST_F(BranchSessionTest, AuthorizeGrantsOnlyWhatAFileAllows) {
  write(".branch-session-g1.json", record_json(kToken, {repo_one_}));
  std::filesystem::create_directory_symlink(repo_one_, path("link-to-one"));
  struct Case {
    const char* what;
    std::string token;
    std::string repo_root;
    bool granted;
  } const kCases[] = {
      {"allowed root", kToken, repo_one_, true},
      {"trailing slash", kToken, repo_one_ + "/", true},
      {"through a symbolic link", kToken, path("link-to-one"), true},
      {"root not allowed", kToken, repo_two_, false},
      {"root missing", kToken, path("repos/gone"), false},
      {"token in another case", "TOK-0123456789ABCDEF", repo_one_, false},
      {"token of 15 characters", "tok-0123456789a", repo_one_, false},
  };
  for (const Case& c : kCases) EXPECT_EQ(authorize(c.token, c.repo_root), c.granted) << c.what;
}

TEST_F(BranchSessionTest, AuthorizeChecksTheTokenBeforeTouchingFiles) {
  // A token that breaks the rule is refused even when a file names it.
  const std::string bad = "tok_0123456789abcdef";
  write(".branch-session-bad.json", record_json(bad, {repo_one_}));
  // The record would match if it were read, so refusing here shows the token was rejected before
  // any file was opened.
  EXPECT_FALSE(authorize(bad, repo_one_));
}

// The listed root and the requested root are the same missing path, and the request is still
// refused.
TEST_F(BranchSessionTest, AuthorizeRootListedButMissing) {
  write(".branch-session-g1.json", record_json(kToken, {path("repos/gone")}));
  EXPECT_FALSE(authorize(kToken, path("repos/gone")));
}

// In turn the files have an upper-case extension, no leading dot, the misspelled key groupId, one
// byte past the limit, a directory in place of a file, no roots, and only the other repository.
TEST_F(BranchSessionTest, AuthorizePassesOverUnusableFiles) {
  // Every one of these names the token and the repository, and none may grant.
  write(".branch-session-a.JSON", record_json(kToken, {repo_one_}));
  write("branch-session-b.json", record_json(kToken, {repo_one_}));
  write(".branch-session-c.json", R"({"token": ")" + kToken +
                                      R"(", "groupId": "c", "allowedRepoRoots": [")" + repo_one_ +
                                      R"("]})");
  std::string big = record_json(kToken, {repo_one_});
  write(".branch-session-d.json", big + std::string(kBranchSessionFileLimit + 1 - big.size(), ' '));
  std::filesystem::create_directory(path(".branch-session-e.json"));
  write(".branch-session-f.json", record_json(kToken, {}));
  write(".branch-session-g.json", record_json(kToken, {repo_two_}));
  EXPECT_FALSE(authorize(kToken, repo_one_));

  // One usable file among them grants, wherever the listing puts it.
  write(".branch-session-.json", R"(["t", "g", []])");
  EXPECT_FALSE(authorize(kToken, repo_one_));
  // The same name rewritten in the array form with the real token and root is enough to grant.
  write(".branch-session-.json", R"([")" + kToken + R"(", "g", [")" + repo_one_ + R"("]])");
  EXPECT_TRUE(authorize(kToken, repo_one_));
}

// With no session files at all the request is refused.
TEST_F(BranchSessionTest, AuthorizeWithoutFilesOrListing) {
  EXPECT_FALSE(authorize(kToken, repo_one_));
  // The second call runs after the configuration is replaced with one whose root path does not
  // exist, and the answer stays false.
  context_.config = std::make_shared<const SidecarConfig>(SidecarConfig{path("no-such-root"), ""});
  EXPECT_FALSE(authorize(kToken, repo_one_));
}

// Three hundred files name the token but only repo_two_. The one granting file is only found if
// the scan goes on through every entry.
TEST_F(BranchSessionTest, AuthorizeScansBeyondTheFirstListingBatch) {
  for (int i = 0; i < 300; ++i) {
    write(".branch-session-" + std::to_string(i) + ".json", record_json(kToken, {repo_two_}));
  }
  write(".branch-session-granting.json", record_json(kToken, {repo_one_}));
  EXPECT_TRUE(authorize(kToken, repo_one_));
  // A parent of the granted repository is still refused, even with 301 matching tokens.
  EXPECT_FALSE(authorize(kToken, path("repos")));
}

}  // namespace
}  // namespace vorn
