// Loading manifests and rewriting them under their lock: validation, the change step, the size
// bounds, the written file (mode 0600, no final line feed) and what failures leave behind.
#include "manifest/manifest_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "request_context_fixture.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {
namespace {

using test::patch_entry;
using test::RequestContextTest;

// The token every test uses. The load cases show that a token differing from it only in letter
// case is refused.
const std::string kToken = "tok-0123456789abcdef";

class ManifestStoreTest : public RequestContextTest {
 protected:
  void write_manifest(const Manifest& manifest) {
    // The dereference assumes serialization succeeds for every manifest these tests build.
    write(manifest_file_name(kToken), *serialize_manifest_pretty(manifest));
  }
  Manifest read_manifest() {
    auto manifest = parse_manifest(read(manifest_file_name(kToken)));
    EXPECT_TRUE(manifest) << manifest.error();
    // On a parse failure the error is recorded and an empty Manifest is returned, so later
    // comparisons fail instead of crashing.
    return manifest ? *manifest : Manifest{};
  }
  AllowedFile session_entry(const std::string& id) {
    // Request path and file path both come from the id, so distinct ids never collide.
    return patch_entry("/diff-session-" + id + ".patch", path("diff-session-" + id + ".patch"));
  }
  Status add(const std::string& id) {
    // The test below shows the replacement moves an entry with the same request path to the end of
    // the list.
    return update_manifest(manifest_files(kToken), kToken, [&](std::vector<AllowedFile>& files) {
      replace_request_path(files, session_entry(id));
    });
  }
  Status remove(const std::string& id) {
    return update_manifest(manifest_files(kToken), kToken, [&](std::vector<AllowedFile>& files) {
      drop_request_path(files, "/diff-session-" + id + ".patch");
    });
  }
};

// The stamp must equal stamp_of applied to a stat of the manifest file itself.
TEST_F(ManifestStoreTest, LoadGivesTheTableAndTheFileStamp) {
  write_manifest({kToken, {session_entry("a"), session_entry("b")}});
  auto loaded = load_manifest(manifest_files(kToken), kToken);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->table->size(), 2u);
  EXPECT_EQ(loaded->table->at("/diff-session-b.patch"), session_entry("b"));
  struct stat status {};
  ASSERT_EQ(::stat(path(manifest_file_name(kToken)).c_str(), &status), 0);
  EXPECT_EQ(loaded->stamp, stamp_of(status));
}

TEST_F(ManifestStoreTest, LoadFailures) {
  std::vector<AllowedFile> too_many;
  // Counting 0 through 4096 inclusive gives 4097 entries, one past the bound.
  for (int i = 0; i <= 4096; ++i) too_many.push_back(session_entry(std::to_string(i)));
  struct Case {
    std::string token;
    std::optional<Manifest> manifest;  // nothing: no file
    std::string message;
  } const kCases[] = {
      {"short", std::nullopt, "invalid token"},
      {kToken, std::nullopt, "No such file or directory (os error 2)"},
      {kToken, Manifest{"tok-0123456789abcdeF", {session_entry("a")}}, "invalid manifest"},
      {kToken, Manifest{kToken, {}}, "invalid manifest"},
      {kToken, Manifest{kToken, too_many}, "invalid manifest"},
      {kToken, Manifest{kToken, {session_entry("a"), session_entry("a")}},
       "duplicate manifest path"},
  };
  for (const Case& c : kCases) {
    // The file is removed before each case so a manifest left by the previous case never leaks
    // into a "no file" case. The first case gets "invalid token" rather than an os error, so the
    // token is checked before the file is opened.
    std::filesystem::remove(path(manifest_file_name(kToken)));
    if (c.manifest) write_manifest(*c.manifest);
    auto loaded = load_manifest(manifest_files(c.token), c.token);
    ASSERT_FALSE(loaded) << c.message;
    EXPECT_EQ(loaded.error(), c.message);
  }
  // A truncated object passes the parser's own message through unchanged.
  write(manifest_file_name(kToken), "{");
  auto loaded = load_manifest(manifest_files(kToken), kToken);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "EOF while parsing an object at line 1 column 1");
}

TEST_F(ManifestStoreTest, LoadAcceptsExactly4096Entries) {
  std::vector<AllowedFile> files;
  for (int i = 0; i < 4096; ++i) files.push_back(session_entry(std::to_string(i)));
  write_manifest({kToken, files});
  auto loaded = load_manifest(manifest_files(kToken), kToken);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->table->size(), 4096u);
}

// Manifests are read whole up to 8 MiB: room for 4096 entries whose file paths are as long as a
// path can be on the host's platform (1024 bytes).
TEST_F(ManifestStoreTest, ManifestsOfUpTo8MiBAreReadAndLargerOnesAreNot) {
  std::vector<AllowedFile> files;
  // Each file path is "/" plus 1023 - name.size() 'd's plus the name, exactly 1024 bytes.
  for (int i = 0; i < 4095; ++i) {
    std::string name = "/diff-session-" + std::to_string(i) + ".patch";
    files.push_back(patch_entry(name, "/" + std::string(1023 - name.size(), 'd') + name));
  }
  const std::string text = *serialize_manifest_pretty({kToken, files});
  // This guarantees the padded sizes below lie above the bare text, so c.size - text.size() never
  // underflows.
  ASSERT_GT(text.size(), 4'500'000u);
  const struct {
    std::size_t size;  // the text padded with white space to this many bytes
    bool read;
  } cases[] = {{text.size(), true}, {8'388'608, true}, {8'388'609, false}};
  for (const auto& c : cases) {
    // Trailing spaces are whitespace, so only the size differs between cases.
    write(manifest_file_name(kToken), text + std::string(c.size - text.size(), ' '));
    auto loaded = load_manifest(manifest_files(kToken), kToken);
    EXPECT_EQ(bool(loaded), c.read) << c.size;
    // An update reads under the same limit, so adding fails with the same message when loading
    // does.
    Status added = add("added");
    EXPECT_EQ(bool(added), c.read) << c.size;
    if (!c.read) {
      EXPECT_EQ(loaded.error(), "file too large");
      EXPECT_EQ(added.error(), "file too large");
    }
  }
}

// The stale entry with the same request path is dropped, the other keeps its place, and the new
// one is appended.
TEST_F(ManifestStoreTest, AddReplacesTheSamePathAtTheEnd) {
  AllowedFile other = patch_entry("/other.patch", "/elsewhere");
  AllowedFile stale = patch_entry("/diff-session-s.patch", "/old/place");
  write_manifest({kToken, {stale, other}});
  ASSERT_TRUE(add("s"));
  EXPECT_EQ(read_manifest(), (Manifest{kToken, {other, session_entry("s")}}));
}

TEST_F(ManifestStoreTest, WrittenFileHasMode0600AndNoFinalLineFeed) {
  write(manifest_file_name(kToken), R"({"token":")" + kToken + R"(","files":[]})");
  ::chmod(path(manifest_file_name(kToken)).c_str(), 0644);
  ASSERT_TRUE(add("a"));  // an empty list passes the check before the change
  std::string text = read(manifest_file_name(kToken));
  EXPECT_EQ(text, *serialize_manifest_pretty({kToken, {session_entry("a")}}));
  // No line feed follows the closing brace.
  EXPECT_EQ(text.back(), '}');
  struct stat status {};
  ASSERT_EQ(::stat(path(manifest_file_name(kToken)).c_str(), &status), 0);
  // The old file was 0644, so 0600 shows the manifest is replaced by a new file rather than
  // rewritten in place.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(manifest_temporaries().empty());
  // The lock file stays behind after a successful update.
  EXPECT_TRUE(exists(manifest_lock_name(kToken)));
}

TEST_F(ManifestStoreTest, RemovalKeepsTheOthersInOrderAndRewritesEvenWhenNothingChanges) {
  write_manifest({kToken, {session_entry("a"), session_entry("b"), session_entry("c")}});
  ASSERT_TRUE(remove("b"));
  EXPECT_EQ(read_manifest(), (Manifest{kToken, {session_entry("a"), session_entry("c")}}));

  // A compact file with the same content comes back in the written form.
  write(manifest_file_name(kToken), R"({"token":")" + kToken + R"(","files":[)" +
                                        R"({"request_path":"/x.patch","file_path":"",)" +
                                        R"("mime_type":"text/x-diff"}]})");
  // Removing an absent path still succeeds and rewrites the file, turning the compact text into
  // the pretty form.
  ASSERT_TRUE(remove("absent"));
  EXPECT_EQ(read(manifest_file_name(kToken)),
            *serialize_manifest_pretty({kToken, {patch_entry("/x.patch", "")}}));
}

TEST_F(ManifestStoreTest, FailuresLeaveTheManifestAsItWas) {
  std::vector<AllowedFile> full;
  for (int i = 0; i < 4096; ++i) full.push_back(session_entry(std::to_string(i)));
  struct Case {
    const char* what;
    std::string bytes;
    bool add;  // add "new", or else remove "only"
    std::string message;
  } const kCases[] = {
      {"removing the last entry", *serialize_manifest_pretty({kToken, {session_entry("only")}}),
       false, "invalid manifest size"},
      {"removing from an empty manifest", *serialize_manifest_pretty({kToken, {}}), false,
       "invalid manifest size"},
      {"adding a 4097th entry", *serialize_manifest_pretty({kToken, full}), true,
       "invalid manifest size"},
      {"another token", *serialize_manifest_pretty({"tok-0123456789abcdeX", {}}), true,
       "manifest token mismatch"},
      {"a broken entry already there",
       *serialize_manifest_pretty({kToken, {patch_entry("/bad", "")}}), true,
       "manifest MIME mismatch"},
      {"unparsable", "{\"token\": 1}", true,
       "invalid type: integer `1`, expected a string at line 1 column 12"},
  };
  // Each case checks that a failed update left the original bytes exactly and no temporary.
  for (const Case& c : kCases) {
    write(manifest_file_name(kToken), c.bytes);
    Status updated = c.add ? add("new") : remove("only");
    ASSERT_FALSE(updated) << c.what;
    EXPECT_EQ(updated.error(), c.message) << c.what;
    EXPECT_EQ(read(manifest_file_name(kToken)), c.bytes) << c.what;
    EXPECT_TRUE(manifest_temporaries().empty()) << c.what;
  }
}

// A change step that duplicates the first entry is caught by the same duplicate check as loading,
// and the file stays untouched.
TEST_F(ManifestStoreTest, ChangeThatBreaksTheRulesIsRefused) {
  write_manifest({kToken, {session_entry("a")}});
  std::string before = read(manifest_file_name(kToken));
  Status updated =
      update_manifest(manifest_files(kToken), kToken,
                      [](std::vector<AllowedFile>& files) { files.push_back(files.front()); });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "duplicate manifest path");
  EXPECT_EQ(read(manifest_file_name(kToken)), before);
}

// The lock file is created before the manifest is read, so an update of a missing manifest leaves
// only an empty lock file.
TEST_F(ManifestStoreTest, MissingManifestIsNeverCreatedButLeavesTheLockFile) {
  Status updated = add("a");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(names(), std::set<std::string>{manifest_lock_name(kToken)});
  EXPECT_EQ(read(manifest_lock_name(kToken)), "");
}

// One update fails and one succeeds before the check, so the lock must be released after both
// outcomes.
TEST_F(ManifestStoreTest, LockIsReleasedAfterEveryOutcome) {
  write_manifest({kToken, {session_entry("only")}});
  ASSERT_FALSE(remove("only"));
  ASSERT_TRUE(add("a"));
  // flock locks belong to open file descriptions: a lock still held through the update's
  // descriptor would make this attempt on a fresh one fail.
  int fd = ::open(path(manifest_lock_name(kToken)).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

// A child process is used because RLIMIT_FSIZE would otherwise limit the test process too.
TEST_F(ManifestStoreTest, FailedWriteRemovesTheTemporary) {
  write_manifest({kToken, {session_entry("a")}});
  std::string before = read(manifest_file_name(kToken));
  // In a child limited to files of 64 bytes, the temporary cannot be written out whole.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Status updated = add("b");
    ::_exit(!updated && updated.error() == "File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The failed write left the manifest's old bytes in place.
  EXPECT_EQ(read(manifest_file_name(kToken)), before);
  EXPECT_TRUE(manifest_temporaries().empty());
}

}  // namespace
}  // namespace vorn
