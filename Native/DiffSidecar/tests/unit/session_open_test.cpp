// Opening sessions against real Git repositories: the response, the patch bytes against Git's own
// output, and every file of the session in the diff root, on success and on each failure.
#include "server/commands/session_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "manifest/manifest.h"
#include "request_context_fixture.h"
#include "run_awaitable.h"
#include "server/commands/command_executor.h"
#include "server/commands/suggested_base.h"
#include "server/session_files/temp_index.h"
#include "support/git_repository.h"

namespace vorn {
namespace {

using test::GitRepository;
using test::run_awaitable;

// The capability token the fixture grants. The branch-session file and the manifest's file name
// both carry it, and open() sends it unless a test passes another token.
constexpr const char* kToken = "token-0123456789abcdef";

// Every test starts from a Git repository with one commit holding a.txt and gen/b.js, a
// branch-session file that allows kToken on that repository, and an empty manifest for kToken, all
// written in the diff root through the base fixture's helpers.
class SessionOpenTest : public test::RequestContextTest {
 protected:
  void SetUp() override {
    // The base set-up runs first because the writes below go through its diff-root helpers.
    RequestContextTest::SetUp();
    repo_.write("a.txt", "one\ntwo\n");
    repo_.write("gen/b.js", "var b = 1;\n");
    // With everything committed, the staged and unstaged diffs stay empty until a test changes a
    // file; the kEmptyDiff case in FailuresAfterTheReservationLeaveNothingBehind relies on this.
    repo_.commit_all("first");
    // The branch-session file for group1 pairs kToken with the repository path as its one allowed
    // repository root. The path is spliced into the JSON text as written.
    write(".branch-session-group1.json", std::string(R"({"token":")") + kToken +
                                             R"(","groupID":"group1","allowedRepoRoots":[")" +
                                             repo_.path() + R"("]})");
    // An empty manifest exists from the start, so a test can compare manifest_text() before and
    // after an open.
    write_manifest({});
  }

  // Replaces the token's manifest with exactly `files`. The serialized text is dereferenced
  // without a check.
  void write_manifest(const std::vector<AllowedFile>& files) {
    auto text = serialize_manifest_pretty(Manifest{kToken, files});
    write(std::string(".manifest-") + kToken + ".json", *text);
  }
  // The manifest's raw bytes, so a failed open can be required to leave it unchanged byte for
  // byte.
  std::string manifest_text() const { return read(std::string(".manifest-") + kToken + ".json"); }

  // Runs open_session to completion on the fixture's context. With no id the server picks one, and
  // StagedSessionMatchesGitAndIsRecordedEverywhere checks its form.
  OpenSessionOutcome open(DiffSource source, std::optional<std::string> id = std::nullopt,
                          std::string token = kToken) {
    return run_awaitable(open_session(
        OpenSessionRequest{std::move(source), std::move(token), std::move(id)}, context_));
  }

  // What the session left behind: files of the root besides the fixture's own.
  std::set<std::string> session_files() const {
    std::set<std::string> found;
    for (const std::string& name : names()) {
      // Skipped: manifests, branch-session files, every lock file and the temp index itself. What
      // remains are patches, temporaries and the owners directory, which stays in the set under
      // its own name.
      if (name.starts_with(".manifest-") || name.starts_with(".branch-session-") ||
          name.ends_with(".lock") || name == ".diff-session-temp-index") {
        continue;
      }
      found.insert(name);
    }
    // Each file inside the owners directory is added as "owners/<name>", so a leftover owner file
    // makes the set larger than {".diff-session-owners"}.
    if (exists(".diff-session-owners")) {
      for (const auto& entry : std::filesystem::directory_iterator(path(".diff-session-owners"))) {
        found.insert("owners/" + entry.path().filename().string());
      }
    }
    return found;
  }

  // This is the state after a failure that came once the session was reserved: an owners directory
  // with no files, an empty temp index and an unchanged manifest. Refusals that come before the
  // reservation leave no owners directory at all.
  void expect_nothing_left(const std::string& manifest_before) {
    EXPECT_EQ(session_files(), std::set<std::string>{".diff-session-owners"});
    EXPECT_TRUE(read_temp_index(*context_.diff_root).empty());
    EXPECT_EQ(manifest_text(), manifest_before);
  }

  // The repository under test. The output of its git() calls serves as the expected patch bytes.
  GitRepository repo_;
};

TEST_F(SessionOpenTest, StagedSessionMatchesGitAndIsRecordedEverywhere) {
  repo_.write("a.txt", "one\n2\n");
  repo_.write("c.bin", std::string("\0\1\2binary", 9));
  repo_.git("add a.txt c.bin");
  repo_.write("a.txt", "unstaged change\n");  // not part of a staged session

  auto opened = open(StagedSource{repo_.path()});
  ASSERT_TRUE(opened);
  const std::string& id = opened->session_id;
  // The id must be lower-case version-4 UUID text: version digit 4, and a variant digit of 8, 9, a
  // or b.
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                      "[0-9a-f]{12}")));
  const std::string patch_name = "diff-session-" + id + ".patch";
  // The patch is addressed by the viewer scheme, then the token, then the patch's file name in the
  // diff root.
  EXPECT_EQ(opened->patch.id, std::string("vorn-diff-viewer://") + kToken + "/" + patch_name);
  // The expected bytes are Git's own output with external drivers and colour off and binary hunks
  // on. The binary file c.bin is what makes --binary matter.
  std::string expected = repo_.git("diff --no-ext-diff --no-color --binary --cached --");
  EXPECT_EQ(read(patch_name), expected);
  EXPECT_EQ(opened->patch.byte_length, expected.size());
  EXPECT_EQ(std::get<StagedSource>(opened->source).repo_root, repo_.path());
  EXPECT_TRUE(opened->generated_paths.empty());

  // The owner file binds the session id to the token in compact JSON, with sessionId first.
  EXPECT_EQ(read(".diff-session-owners/diff-session-" + id + ".owner.json"),
            R"({"sessionId":")" + id + R"(","capabilityToken":")" + kToken + R"("})");
  // After success the index lists only the final patch name; the temporary name it held during the
  // open has been replaced.
  EXPECT_EQ(read_temp_index(*context_.diff_root), std::vector<std::string>{patch_name});
  auto manifest = parse_manifest(manifest_text());
  ASSERT_TRUE(manifest);
  // The manifest gains a single entry: the request path "/" plus the patch name, the patch's path
  // in the diff root, text/x-diff, and an empty last field.
  EXPECT_EQ(manifest->files,
            (std::vector<AllowedFile>{{"/" + patch_name, path(patch_name), "text/x-diff", {}}}));
}

// The tracked changes from git diff come first. Each untracked file's diff is then appended in the
// order of the loop below, binary z.bin included.
TEST_F(SessionOpenTest, UnstagedSessionAppendsUntrackedFilesInGitOrder) {
  repo_.write("a.txt", "one\nchanged\n");
  repo_.write("new.txt", "new file\n");
  repo_.write("z.bin", std::string("\0\xff\x01", 3));

  auto opened = open(UnstagedSource{repo_.path()});
  ASSERT_TRUE(opened);
  std::string expected = repo_.git("diff --no-ext-diff --no-color --binary --");
  for (const char* name : {"new.txt", "z.bin"}) {
    expected += repo_.untracked_diff(name);
  }
  EXPECT_EQ(read("diff-session-" + opened->session_id + ".patch"), expected);
}

TEST_F(SessionOpenTest, BranchSessionWithBaseRefAndSuggestedBase) {
  repo_.git("checkout -q -b feature");
  repo_.write("a.txt", "feature\n");
  repo_.commit_all("feature");
  // substr(0, 40) keeps the 40-digit commit id and drops the line feed that ends Git's output.
  std::string expected = repo_.git("diff --no-ext-diff --no-color --binary " +
                                   repo_.git("merge-base HEAD main").substr(0, 40) + " --");

  auto named = open(BranchSource{repo_.path(), "main"});
  ASSERT_TRUE(named);
  EXPECT_EQ(read("diff-session-" + named->session_id + ".patch"), expected);
  EXPECT_EQ(std::get<BranchSource>(named->source).base_ref, "main");

  // Without a base ref the host tool suggests one.
  std::string tool = path("host-tool.sh");
  // The script records its arguments next to itself in host-tool.sh.args. It then prints one
  // "suggested" group whose only row has the ref main.
  write("host-tool.sh",
        "#!/bin/sh\n"
        "echo \"$@\" > \"$0.args\"\n"
        R"(echo '{"groups":[{"id":"suggested","label":"S","rows":[{"ref":"main","label":"m"}]}]}')"
        "\n");
  ::chmod(tool.c_str(), 0755);
  // From here on, a branch open without a base ref asks this script.
  context_.config = std::make_shared<const SidecarConfig>(SidecarConfig{root_, tool});
  auto suggested = open(BranchSource{repo_.path(), std::nullopt});
  ASSERT_TRUE(suggested);
  EXPECT_EQ(std::get<BranchSource>(suggested->source).base_ref, "main");
  // The tool gets a fixed subcommand, the canonical repository path and --suggested-only.
  // canonical resolves any symbolic link in the temporary path, so the text matches what the
  // server passes.
  EXPECT_EQ(read("host-tool.sh.args"), "__diff-viewer-refs --repo " +
                                           std::filesystem::canonical(repo_.path()).string() +
                                           " --suggested-only\n");
}

// A base ref starting with "--" must not act as Git's --output option. It is taken as a revision
// that does not exist, so the open fails with kFailed and no file appears at the path the option
// names.
TEST_F(SessionOpenTest, BaseRefThatLooksLikeAnOptionIsARevision) {
  std::string outside = path("written-by-git");
  auto opened = open(BranchSource{repo_.path(), "--output=" + outside});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), OpenFailureKind::kFailed);
  EXPECT_FALSE(exists("written-by-git"));
}

TEST_F(SessionOpenTest, SuggestedBaseGroupChoice) {
  auto group = [](std::string id, std::vector<std::string> refs) {
    BranchPickerGroup g{std::move(id), "label", {}};
    // Each row sets only its ref and label; every other field stays empty.
    for (auto& ref : refs) g.rows.push_back({ref, "label", {}, {}, {}, {}, {}});
    return g;
  };
  // Only the first group with the id "suggested" is tried, and its first row wins. If that group
  // has no rows, the first group with any rows is used instead, which may not be another
  // "suggested" group. An empty ref, or no group with rows, gives no base.
  const struct {
    std::vector<BranchPickerGroup> groups;
    std::optional<std::string> base;
  } kCases[] = {
      {{group("other", {"o"}), group("suggested", {"s1", "s2"})}, "s1"},
      // An empty first "suggested" group falls back to the first group with rows.
      {{group("suggested", {}), group("other", {"o"}), group("suggested", {"s"})}, "o"},
      {{group("suggested", {}), group("x", {})}, std::nullopt},
      {{group("suggested", {""})}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(choose_suggested_base({c.groups}), c.base);
}

// Accepted ids in other UUID forms (upper case, braces, urn prefix, no hyphens) are kept exactly
// as sent: in the response, the patch name, the owner file name and the patch id.
TEST_F(SessionOpenTest, SessionIdIsUsedAsWritten) {
  repo_.write("a.txt", "changed\n");
  repo_.git("add a.txt");
  for (std::string id :
       {"0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950f}",
        "urn:uuid:0f8fad5b-d9cb-469f-a165-708677289510", "0f8fad5bd9cb469fa16570867728950e"}) {
    auto opened = open(StagedSource{repo_.path()}, id);
    ASSERT_TRUE(opened) << id;
    EXPECT_EQ(opened->session_id, id);
    EXPECT_TRUE(exists("diff-session-" + id + ".patch")) << id;
    EXPECT_TRUE(exists(".diff-session-owners/diff-session-" + id + ".owner.json")) << id;
    EXPECT_TRUE(opened->patch.id.ends_with("/diff-session-" + id + ".patch"));
  }
}

// Each case is refused before anything is reserved: a short token, a well-formed token no
// branch-session file grants, an id that is no UUID, and a repository root that does not exist.
// All give kNotAllowed, and not even the owners directory is created.
TEST_F(SessionOpenTest, RefusalsLeaveNothingBehind) {
  repo_.write("a.txt", "changed\n");
  repo_.git("add a.txt");
  const std::string before = manifest_text();
  const struct {
    std::string token;
    std::optional<std::string> id;
    std::string repo;
    OpenFailureKind kind;
  } kCases[] = {
      {"short-token", std::nullopt, repo_.path(), OpenFailureKind::kNotAllowed},
      {"another-token-0123456789", std::nullopt, repo_.path(), OpenFailureKind::kNotAllowed},
      {kToken, "not-a-uuid", repo_.path(), OpenFailureKind::kNotAllowed},
      {kToken, std::nullopt, repo_.path() + "/missing", OpenFailureKind::kNotAllowed},
  };
  for (const auto& c : kCases) {
    auto opened = open(StagedSource{c.repo}, c.id, c.token);
    ASSERT_FALSE(opened) << c.token;
    EXPECT_EQ(opened.error(), c.kind);
    EXPECT_FALSE(exists(".diff-session-owners"));
    EXPECT_TRUE(read_temp_index(*context_.diff_root).empty());
    EXPECT_EQ(manifest_text(), before);
  }
}

TEST_F(SessionOpenTest, NoFreePermitIsSessionOpenFailedWhateverTheToken) {
  repo_.write("a.txt", "changed\n");
  repo_.git("add a.txt");
  const std::string before = manifest_text();
  std::vector<PermitSemaphore::Permit> held;
  while (auto permit = context_.permits->try_acquire()) held.push_back(std::move(*permit));
  const DiffSource kSources[] = {StagedSource{repo_.path()}, UnstagedSource{repo_.path()},
                                 BranchSource{repo_.path(), "main"}};
  // The second token is well formed but no branch-session file grants it.
  for (const char* token : {kToken, "another-token-0123456789"}) {
    // Every source and both tokens get the same sessionOpenFailed answer and text, so with no
    // permit free, a granted token cannot be told apart from one nobody granted.
    for (const DiffSource& source : kSources) {
      DiffRequest request{"r", 1, OpenSessionRequest{source, token, std::nullopt}};
      DiffResponse response = run_awaitable(handle_command(std::move(request), &context_));
      ASSERT_TRUE(response.error) << token;
      EXPECT_EQ(response.error->code, "sessionOpenFailed") << token;
      EXPECT_EQ(response.error->message, "Could not generate the diff");
      EXPECT_FALSE(exists(".diff-session-owners"));
      EXPECT_TRUE(read_temp_index(*context_.diff_root).empty());
      EXPECT_EQ(manifest_text(), before);
    }
  }
  held.clear();  // with a permit free again, the same open goes through
  DiffRequest request{"r", 1, OpenSessionRequest{StagedSource{repo_.path()}, kToken, {}}};
  EXPECT_TRUE(run_awaitable(handle_command(std::move(request), &context_)).result);
}

// Each of these fails after the reservation. An empty staged diff gives kEmptyDiff and the others
// give kFailed, and each must clean up down to an empty owners directory.
TEST_F(SessionOpenTest, FailuresAfterTheReservationLeaveNothingBehind) {
  const std::string before = manifest_text();
  // Nothing staged.
  auto empty = open(StagedSource{repo_.path()});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), OpenFailureKind::kEmptyDiff);
  expect_nothing_left(before);

  // A base ref that names no commit.
  auto no_base = open(BranchSource{repo_.path(), "no-such-ref"});
  ASSERT_FALSE(no_base);
  EXPECT_EQ(no_base.error(), OpenFailureKind::kFailed);
  expect_nothing_left(before);

  // A host tool that fails to suggest a base.
  context_.config = std::make_shared<const SidecarConfig>(SidecarConfig{root_, "/bin/false"});
  auto no_suggestion = open(BranchSource{repo_.path(), std::nullopt});
  ASSERT_FALSE(no_suggestion);
  EXPECT_EQ(no_suggestion.error(), OpenFailureKind::kFailed);
  expect_nothing_left(before);

  // A token without a manifest: Git runs, then the manifest update fails.
  repo_.write("a.txt", "changed\n");
  repo_.git("add a.txt");
  // With the manifest gone, Git still produces the patch and only the manifest update fails.
  // expect_nothing_left cannot be used, because the manifest text it compares no longer exists.
  std::filesystem::remove(path(std::string(".manifest-") + kToken + ".json"));
  auto no_manifest = open(StagedSource{repo_.path()});
  ASSERT_FALSE(no_manifest);
  EXPECT_EQ(no_manifest.error(), OpenFailureKind::kFailed);
  EXPECT_EQ(session_files(), std::set<std::string>{".diff-session-owners"});
  EXPECT_TRUE(read_temp_index(*context_.diff_root).empty());
}

TEST_F(SessionOpenTest, ClaimedSessionIdsAreRefused) {
  repo_.write("a.txt", "changed\n");
  repo_.git("add a.txt");
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string owner = ".diff-session-owners/diff-session-" + id + ".owner.json";

  // An existing owner file is left as it was.
  std::filesystem::create_directories(path(".diff-session-owners"));
  // A foreign owner file at the id's owner name makes the open fail with kFailed and is never
  // overwritten.
  write(owner, "someone else's");
  auto taken = open(StagedSource{repo_.path()}, id);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), OpenFailureKind::kFailed);
  EXPECT_EQ(read(owner), "someone else's");
  std::filesystem::remove(path(owner));

  // A final patch still listed in the index blocks the reservation; this open's owner file goes.
  write(".diff-session-temp-index", "diff-session-" + id + ".patch");
  // The owner file is created first this time. The listed final name then refuses the reservation,
  // so the open removes its own owner file and leaves the hand-written index line in place.
  auto listed = open(StagedSource{repo_.path()}, id);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), OpenFailureKind::kFailed);
  EXPECT_FALSE(exists(owner));
  EXPECT_EQ(read_temp_index(*context_.diff_root),
            std::vector<std::string>{"diff-session-" + id + ".patch"});
}

TEST_F(SessionOpenTest, ExistingEntryIsReplacedAtTheEnd) {
  repo_.write("a.txt", "changed\n");
  repo_.git("add a.txt");
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string request_path = "/diff-session-" + id + ".patch";
  // The manifest already maps this request path to another file, ahead of an unrelated entry.
  write_manifest({{request_path, "/elsewhere", "text/x-diff", {}},
                  {"/keep.html", "/k.html", "text/html", {}}});
  auto opened = open(StagedSource{repo_.path()}, id);
  ASSERT_TRUE(opened);
  auto manifest = parse_manifest(manifest_text());
  ASSERT_TRUE(manifest);
  // The old entry is dropped from its place and the new one appended after /keep.html, pointing
  // into the diff root.
  EXPECT_EQ(manifest->files, (std::vector<AllowedFile>{
                                 {"/keep.html", "/k.html", "text/html", {}},
                                 {request_path, path(request_path.substr(1)), "text/x-diff", {}}}));
}

// Files matched by linguist-generated or by -diff count as generated, including the untracked
// gen/new.js; a.txt matches neither. The expected list is in path order.
TEST_F(SessionOpenTest, GeneratedPathsFromAttributes) {
  repo_.write(".gitattributes", "gen/* linguist-generated\n*.min.js -diff\n");
  repo_.commit_all("attributes");
  repo_.write("gen/b.js", "var b = 2;\n");
  repo_.write("a.txt", "changed\n");
  repo_.write("x.min.js", "min\n");
  repo_.write("gen/new.js", "new\n");
  auto opened = open(UnstagedSource{repo_.path()});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->generated_paths,
            (std::vector<std::string>{"gen/b.js", "gen/new.js", "x.min.js"}));
}

TEST_F(SessionOpenTest, PatchSources) {
  write("a.patch", "diff --git a/x b/x\n");
  write_manifest({{"/diffs/a.patch", path("a.patch"), "text/x-diff", {}},
                  {"/remote.patch", "", "text/x-diff", "https://example.invalid/r.patch"},
                  {"/missing.patch", path("missing.patch"), "text/x-diff", {}}});
  // A patch source accepts an id that is no UUID, but the returned session id is 36 characters, so
  // the id given here is not the one used. A path with or without a leading slash finds the same
  // manifest entry.
  auto local = open(PatchSource{"diffs/a.patch"}, "not even a uuid");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->patch.id, std::string("vorn-diff-viewer://") + kToken + "/diffs/a.patch");
  // 19 is the size of "diff --git a/x b/x\n": 18 characters plus the line feed.
  EXPECT_EQ(local->patch.byte_length, 19u);
  EXPECT_EQ(std::get<PatchSource>(local->source).path, "diffs/a.patch");
  EXPECT_EQ(local->session_id.size(), 36u);

  auto again = open(PatchSource{"/diffs/a.patch"});
  ASSERT_TRUE(again);
  EXPECT_NE(again->session_id, local->session_id);

  // An entry with an empty local path and an entry whose file is missing both open with no known
  // length. An unlisted path or a short token gives kNotAllowed.
  EXPECT_EQ(open(PatchSource{"/remote.patch"})->patch.byte_length, std::nullopt);
  EXPECT_EQ(open(PatchSource{"/missing.patch"})->patch.byte_length, std::nullopt);
  EXPECT_EQ(open(PatchSource{"/unlisted.patch"}).error(), OpenFailureKind::kNotAllowed);
  EXPECT_EQ(open(PatchSource{"/diffs/a.patch"}, std::nullopt, "short").error(),
            OpenFailureKind::kNotAllowed);
  // Patch sources write no owner file, so the owners directory never appears in this test.
  EXPECT_FALSE(exists(".diff-session-owners"));
}

TEST_F(SessionOpenTest, OpenCutOffByItsLimitLeavesNothingBehind) {
  // A clean filter that stalls keeps `git diff` of the working tree waiting.
  repo_.write(".gitattributes", "*.txt filter=stall\n");
  repo_.commit_all("attributes");
  // Git runs the clean filter on a.txt while diffing the working tree. Its 20-second sleep is far
  // past the 1-second limit given to handle_command below.
  repo_.git("config filter.stall.clean 'sleep 20; cat'");
  repo_.write("a.txt", "changed\n");
  const std::string before = manifest_text();

  using namespace std::chrono_literals;
  DiffRequest request{"r", 1, OpenSessionRequest{UnstagedSource{repo_.path()}, kToken, {}}};
  DiffResponse response =
      run_awaitable(handle_command(std::move(request), &context_, CommandHandlers{}, 1s));
  ASSERT_TRUE(response.error);
  EXPECT_EQ(response.error->code, "sessionOpenFailed");
  expect_nothing_left(before);
  // The permit taken by the open that was cut off has been given back.
  EXPECT_EQ(context_.permits->available(), kRequestPermits);
}

}  // namespace
}  // namespace vorn
