// Session close: authorization by the token scan, the manifest entry that counts as the
// session's own, and what is removed (or aged) afterwards.
#include "server/commands/session_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "run_awaitable.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn {
namespace {

// 22 characters of letters, digits and hyphens. The refusal table shows that a 15-character token
// and an underscore are both rejected.
constexpr const char* kToken = "close-token-0123456789";
constexpr const char* kId = "0f4c6a2e-8d1b-4c3a-9e5f-7a6b5c4d3e2f";
// Patch names, one per line, joined by "\n" with no trailing newline (see open_session_files).
constexpr const char* kIndex = ".diff-session-temp-index";

std::string patch_name(const std::string& id) { return "diff-session-" + id + ".patch"; }
std::string owner_name(const std::string& id) {
  return ".diff-session-owners/diff-session-" + id + ".owner.json";
}

// Each test gets a temporary diff root holding one branch-session grant for kToken, which is what
// authorizes every close through the fixture.
class SessionCloseTest : public testing::Test {
 protected:
  SessionCloseTest() {
    context_.config = std::make_shared<const SidecarConfig>(SidecarConfig{dir_.path(), "vorn"});
    context_.diff_root = open_test_diff_root(dir_.path());
    // The group and the roots of the grant have nothing to do with the session: only the token
    // counts for a close.
    dir_.write(".branch-session-some-group.json",
               std::string(R"({"token":")") + kToken +
                   R"(","groupID":"unrelated","allowedRepoRoots":["/nonexistent"]})");
  }

  // Runs the close coroutine to completion on a local io_context and returns its Status.
  Status close(const std::string& id, const std::string& token = kToken) {
    return test::run_awaitable(close_session(SessionRequest{id, token}, context_));
  }

  // The form of entry that counts as the session's: request path "/" plus the patch name, the
  // absolute patch path in the root, the diff media type and no remote URL.
  AllowedFile entry_of(const std::string& id) const {
    return {"/" + patch_name(id), dir_.path(patch_name(id)), "text/x-diff", std::nullopt};
  }
  static AllowedFile other_entry() {
    return {"/other.patch", "/elsewhere/other.patch", "text/x-diff", std::nullopt};
  }

  void write_manifest(const std::vector<AllowedFile>& files) {
    dir_.write(manifest_name(), *serialize_manifest_pretty(Manifest{kToken, files}));
  }
  // A parse failure is recorded as a test failure, and an empty list is returned so the
  // comparisons that follow still run.
  std::vector<AllowedFile> manifest_files() const {
    auto manifest = parse_manifest(dir_.read(manifest_name()));
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest ? manifest->files : std::vector<AllowedFile>{};
  }
  static std::string manifest_name() { return std::string(".manifest-") + kToken + ".json"; }

  // The files that session open leaves for a finished session: patch, index line, owner file.
  void open_session_files(const std::string& id) {
    dir_.write(patch_name(id), "diff --git a/x b/x\n");
    std::string index = dir_.read(kIndex);
    // The first line is written bare; later ones are appended after a "\n" separator.
    dir_.write(kIndex, index.empty() ? patch_name(id) : index + "\n" + patch_name(id));
    std::filesystem::create_directories(dir_.path(".diff-session-owners"));
    dir_.write(owner_name(id), std::string(R"({"sessionId":")") + id + R"(","capabilityToken":")" +
                                   kToken + R"("})");
  }
  // All three must be gone and all three present respectively. A half-removed session satisfies
  // neither helper.
  bool session_files_gone(const std::string& id) const {
    return !dir_.exists(patch_name(id)) && !dir_.exists(owner_name(id)) &&
           dir_.read(kIndex).find(patch_name(id)) == std::string::npos;
  }
  bool session_files_present(const std::string& id) const {
    return dir_.exists(patch_name(id)) && dir_.exists(owner_name(id)) &&
           dir_.read(kIndex).find(patch_name(id)) != std::string::npos;
  }

  test::TempDirectory dir_;
  RequestContext context_;
};

// Only kId's entry and files go; the second session's files and the other entry stay. The
// rewritten manifest has mode 0600.
TEST_F(SessionCloseTest, RemovesTheEntryAndTheSessionFiles) {
  open_session_files(kId);
  open_session_files("11111111-2222-4333-8444-555555555555");
  write_manifest({other_entry(), entry_of(kId)});

  ASSERT_TRUE(close(kId));

  EXPECT_EQ(manifest_files(), std::vector<AllowedFile>{other_entry()});
  EXPECT_TRUE(session_files_gone(kId));
  EXPECT_TRUE(session_files_present("11111111-2222-4333-8444-555555555555"));
  struct stat status {};
  ASSERT_EQ(::stat(dir_.path(manifest_name()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Each row gets a fresh root. The unchanged list of names shows that no manifest lock file was
// created before the refusal. Refusals come from token form, id form or a grant that does not hold
// the token exactly under a ".branch-session-*.json" name.
TEST_F(SessionCloseTest, RefusalsChangeNothingAndOpenNoManifest) {
  struct Case {
    const char* what;
    std::string id;
    std::string token;
    std::string grant_name;   // the branch-session file in the diff root
    std::string grant_token;  // the token it holds
  };
  const std::string kGrant = ".branch-session-g.json";
  const Case kCases[] = {
      {"token of 15 characters", kId, "close-token-012", kGrant, "close-token-012"},
      {"token with an underscore", kId, "close_token-0123456789", kGrant, "close_token-0123456789"},
      {"session id not a UUID", "not-a-uuid", kToken, kGrant, kToken},
      {"session id of 31 hex digits", "0f4c6a2e8d1b4c3a9e5f7a6b5c4d3e2", kToken, kGrant, kToken},
      {"no file holds the token", kId, kToken, kGrant, "someone-else-0123456789"},
      {"token differs in letter case", kId, kToken, kGrant, "CLOSE-TOKEN-0123456789"},
      {"suffix in upper case", kId, kToken, ".branch-session-g.JSON", kToken},
      {"prefix without its dot", kId, kToken, "branch-session-g.json", kToken},
  };
  for (const Case& c : kCases) {
    test::TempDirectory dir;
    RequestContext context;
    context.config = std::make_shared<const SidecarConfig>(SidecarConfig{dir.path(), "vorn"});
    context.diff_root = open_test_diff_root(dir.path());
    context.diff_root = open_test_diff_root(dir.path());
    dir.write(c.grant_name,
              R"({"token":")" + c.grant_token + R"(","groupID":"g","allowedRepoRoots":[]})");
    const std::string manifest = ".manifest-" + c.token + ".json";
    // The manifest for the request's token exists, so a refusal cannot come from a missing
    // manifest.
    dir.write(manifest, *serialize_manifest_pretty(Manifest{c.token, {other_entry()}}));
    const auto names_before = dir.names();
    const std::string manifest_before = dir.read(manifest);

    EXPECT_FALSE(test::run_awaitable(close_session(SessionRequest{c.id, c.token}, context)))
        << c.what;
    EXPECT_EQ(dir.names(), names_before) << c.what << ": the manifest lock was opened";
    EXPECT_EQ(dir.read(manifest), manifest_before) << c.what;
  }
}

// None of these three grants authorizes the token: one is not JSON, one spells the key "groupId",
// and one is a directory. The scan skips them rather than failing the close for another reason.
TEST_F(SessionCloseTest, TokenScanPassesOverUnusableAndOversizedFiles) {
  test::TempDirectory dir;
  RequestContext context;
  context.config = std::make_shared<const SidecarConfig>(SidecarConfig{dir.path(), "vorn"});
  context.diff_root = open_test_diff_root(dir.path());
  const std::string token = "scan-token-0123456789";
  const std::string manifest = ".manifest-" + token + ".json";
  dir.write(manifest, *serialize_manifest_pretty(Manifest{token, {other_entry()}}));
  SessionRequest request{kId, token};

  dir.write(".branch-session-a.json", "{not json");
  dir.write(".branch-session-b.json", R"({"token":")" + token + R"(","groupId":"g"})");
  std::filesystem::create_directory(dir.path(".branch-session-c.json"));
  EXPECT_FALSE(test::run_awaitable(close_session(request, context)));

  // A grant of `size` bytes: the branch-session limit of 1 MiB holds for the close too.
  auto grant_of_size = [&](std::size_t size) {
    std::string text = R"({"token":")" + token + R"(","groupID":"g","allowedRepoRoots":[],"pad":")";
    text += std::string(size - text.size() - 2, 'x') + "\"}";
    return text;
  };
  // An empty group part still matches the grant name pattern.
  dir.write(".branch-session-.json", grant_of_size(1'048'577));
  EXPECT_FALSE(test::run_awaitable(close_session(request, context)));
  dir.write(".branch-session-.json", grant_of_size(1'048'576));
  EXPECT_TRUE(test::run_awaitable(close_session(request, context)));
}

// The id is taken only as written. Each spelling is accepted as an id and the close succeeds, yet
// kId's entry and files stay untouched.
TEST_F(SessionCloseTest, OtherSpellingsOfTheIdAreOtherSessions) {
  // The id text is used as written; the entry of the lower-case spelling is not the session's.
  const std::string kSpellings[] = {
      "0F4C6A2E-8D1B-4C3A-9E5F-7A6B5C4D3E2F",
      "{0f4c6a2e-8d1b-4c3a-9e5f-7a6b5c4d3e2f}",
      "urn:uuid:0f4c6a2e-8d1b-4c3a-9e5f-7a6b5c4d3e2f",
      "0f4c6a2e8d1b4c3a9e5f7a6b5c4d3e2f",
  };
  open_session_files(kId);
  write_manifest({entry_of(kId), other_entry()});
  for (const std::string& spelling : kSpellings) {
    ASSERT_TRUE(close(spelling)) << spelling;
    EXPECT_EQ(manifest_files(), (std::vector<AllowedFile>{entry_of(kId), other_entry()}));
    EXPECT_TRUE(session_files_present(kId)) << spelling;
  }

  // The same spelling in the manifest and the request is the session.
  for (const std::string& spelling : kSpellings) {
    // With files and an entry made under the very same spelling, that spelling's session is the
    // one closed.
    open_session_files(spelling);
    write_manifest({entry_of(spelling), other_entry()});
    ASSERT_TRUE(close(spelling)) << spelling;
    EXPECT_EQ(manifest_files(), std::vector<AllowedFile>{other_entry()}) << spelling;
    EXPECT_TRUE(session_files_gone(spelling)) << spelling;
  }
}

// Each of these entries carries kId's request path but names the patch by another path, by a
// remote URL or relatively. The entry is dropped from the manifest, but no session file is
// removed.
TEST_F(SessionCloseTest, EntriesThatAreNotTheSessionsAreDroppedWithoutRemovingFiles) {
  AllowedFile elsewhere = entry_of(kId);
  elsewhere.file_path = dir_.path("diff-session-other.patch");
  AllowedFile remote = entry_of(kId);
  remote.file_path = "";
  remote.remote_url = "https://example.invalid/x.patch";
  AllowedFile relative = entry_of(kId);
  relative.file_path = patch_name(kId);  // the same file, but not the same path

  for (const AllowedFile& entry : {elsewhere, remote, relative}) {
    open_session_files(kId);
    write_manifest({other_entry(), entry});
    ASSERT_TRUE(close(kId)) << entry.file_path;
    EXPECT_EQ(manifest_files(), std::vector<AllowedFile>{other_entry()});
    EXPECT_TRUE(session_files_present(kId)) << entry.file_path;
  }
}

// Repeated separators, an inner "." and a trailing separator still name the session's patch, so
// its files are removed.
TEST_F(SessionCloseTest, FilePathIsComparedComponentByComponent) {
  for (const std::string& file_path :
       {dir_.path() + "//" + patch_name(kId), dir_.path() + "/./" + patch_name(kId) + "/"}) {
    open_session_files(kId);
    AllowedFile entry = entry_of(kId);
    entry.file_path = file_path;
    write_manifest({entry, other_entry()});
    ASSERT_TRUE(close(kId)) << file_path;
    EXPECT_TRUE(session_files_gone(kId)) << file_path;
  }
}

// Removing the only entry would leave the manifest empty. The close is refused instead, and both
// the manifest and the files stay.
TEST_F(SessionCloseTest, TheOnlyEntryOfAManifestIsRefused) {
  open_session_files(kId);
  write_manifest({entry_of(kId)});
  const std::string before = dir_.read(manifest_name());

  EXPECT_FALSE(close(kId));
  EXPECT_EQ(dir_.read(manifest_name()), before);
  EXPECT_TRUE(session_files_present(kId));
}

// After the first close there is no entry left, so the second close rewrites the same manifest
// text and leaves the new file under the patch name.
TEST_F(SessionCloseTest, SecondCloseRewritesTheManifestUnchanged) {
  open_session_files(kId);
  write_manifest({other_entry(), entry_of(kId)});
  ASSERT_TRUE(close(kId));
  const std::string after_first = dir_.read(manifest_name());
  dir_.write(patch_name(kId), "a file that reappeared is not the session's any more");

  ASSERT_TRUE(close(kId));
  EXPECT_EQ(dir_.read(manifest_name()), after_first);
  EXPECT_TRUE(dir_.exists(patch_name(kId)));
}

// The lock is taken before the manifest is read. A missing manifest therefore leaves an empty lock
// file behind but creates no manifest.
TEST_F(SessionCloseTest, MissingManifestIsRefusedAndLeavesItsLockFile) {
  open_session_files(kId);
  const std::string lock = std::string(".manifest-") + kToken + ".lock";
  ASSERT_FALSE(dir_.exists(lock));

  EXPECT_FALSE(close(kId));
  EXPECT_TRUE(dir_.exists(lock));
  EXPECT_EQ(dir_.read(lock), "");
  EXPECT_FALSE(dir_.exists(manifest_name()));
  EXPECT_TRUE(session_files_present(kId));
}

// With the patch already gone, the close still removes its index line and owner file.
TEST_F(SessionCloseTest, PatchAlreadyGoneStillLosesItsLineAndOwnerFile) {
  open_session_files(kId);
  ::unlink(dir_.path(patch_name(kId)).c_str());
  write_manifest({other_entry(), entry_of(kId)});

  ASSERT_TRUE(close(kId));
  EXPECT_TRUE(session_files_gone(kId));
}

// The entry is dropped, but since the patch can be neither removed nor opened for writing, its
// index line and owner file stay.
TEST_F(SessionCloseTest, PatchThatCannotBeRemovedOrOpenedKeepsItsLineAndOwnerFile) {
  // A non-empty directory in place of the patch can be neither unlinked nor opened for writing.
  open_session_files(kId);
  ::unlink(dir_.path(patch_name(kId)).c_str());
  std::filesystem::create_directories(dir_.path(patch_name(kId)) + "/inside");
  write_manifest({other_entry(), entry_of(kId)});

  ASSERT_TRUE(close(kId));
  EXPECT_EQ(manifest_files(), std::vector<AllowedFile>{other_entry()});
  EXPECT_TRUE(session_files_present(kId));
}

// Whether this process may make a private mount namespace and bind-mount a file in it; tried in a
// child so that nothing of it stays.
bool can_bind_mount_privately(const std::string& source, const std::string& target) {
  // The child tries the namespace and bind mount, then exits 0 or 1. The parent sees only that
  // exit status.
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = ::unshare(CLONE_NEWNS) == 0 &&
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // True only for a child that forked, was reaped and exited normally with status 0.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A bind-mounted patch cannot be unlinked but can be opened for writing. The close then sets its
// modification time to 0 and keeps the index line and owner file, while the manifest entry is
// still dropped.
TEST_F(SessionCloseTest, PatchThatCannotBeUnlinkedButOpenedIsAgedToTheEpoch) {
  // A mount point cannot be unlinked (EBUSY) but opens for writing, even for root. The close runs
  // in a fresh child process with a private mount namespace, so the mount never outlives it.
  open_session_files(kId);
  write_manifest({other_entry(), entry_of(kId)});
  const std::string source = dir_.path("mounted-source");
  dir_.write("mounted-source", "diff --git a/y b/y\n");
  // Probed in a throwaway child first, so that environments without private mounts skip instead of
  // failing.
  if (!can_bind_mount_privately(source, dir_.path(patch_name(kId)))) {
    GTEST_SKIP() << "no private bind mounts here; the aging itself is covered by file_times_test";
  }

  // In "threadsafe" style the death-test statement runs in a freshly executed child, so the
  // namespace and mount changes never reach this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports its four checks on stderr. The test requires both exit code 0 and the exact
  // report, so a failure shows which check broke.
  EXPECT_EXIT(
      {
        const std::string patch = dir_.path(patch_name(kId));
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(source.c_str(), patch.c_str(), nullptr, MS_BIND, nullptr) != 0) {
          // Exit code 2 marks a failed mount setup, distinct from a failed check (1).
          std::fprintf(stderr, "cannot mount\n");
          std::_Exit(2);
        }
        // Opened again in this mount namespace: a handle from before it would not see the mount.
        context_.diff_root = open_test_diff_root(dir_.path());
        bool closed = static_cast<bool>(close(kId));
        struct stat status {};
        bool aged = ::stat(patch.c_str(), &status) == 0 && status.st_mtime == 0;
        bool kept = session_files_present(kId);
        bool dropped = manifest_files() == std::vector<AllowedFile>{other_entry()};
        ::umount(patch.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(dir_.path(), ignored);
        std::fprintf(stderr, "closed=%d aged=%d kept=%d dropped=%d\n", closed, aged, kept, dropped);
        std::_Exit(closed && aged && kept && dropped ? 0 : 1);
      },
      testing::ExitedWithCode(0), "closed=1 aged=1 kept=1 dropped=1");
}

}  // namespace
}  // namespace vorn
