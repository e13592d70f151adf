// Resolving viewer paths through the per-request memo: the syntax of viewer paths, what enters the
// memo, when a memoized table is used and when the manifest is read again.
#include "manifest/resolve_manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "manifest/manifest_store.h"
#include "request_context_fixture.h"
#include "run_awaitable.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {
namespace {

using test::patch_entry;
using test::RequestContextTest;
using test::run_awaitable;

const std::string kToken = "tok-0123456789abcdef";

class ResolveManifestTest : public RequestContextTest {
 protected:
  void write_manifest(const std::string& token, const std::vector<AllowedFile>& files) {
    write(manifest_file_name(token), *serialize_manifest_pretty({token, files}));
  }
  std::optional<ResolvedManifestEntry> resolve(const std::string& viewer_path) {
    return run_awaitable(resolve_manifest(*context_.manifest_memo,
                                          context_.diff_root->manifest_locator(), viewer_path));
  }
  // The file path of the entry that `viewer_path` resolves to, or "" for nothing.
  std::string resolved_file(const std::string& viewer_path) {
    auto found = resolve(viewer_path);
    return found ? found->file.file_path : "";
  }
  struct timespec modification_time(const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::stat(path(name).c_str(), &status), 0);
    return status.st_mtim;
  }
  void set_modification_time(const std::string& name, struct timespec time) {
    struct timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }
};

TEST_F(ResolveManifestTest, ViewerPaths) {
  write_manifest(kToken, {patch_entry("/a/b.patch", "/files/b"), patch_entry("/c.patch", "")});
  const struct {
    std::string viewer_path;
    bool found;
  } kCases[] = {
      {kToken + "/a/b.patch", true},
      {"///" + kToken + "/a/b.patch", true},  // leading slashes do not matter
      {kToken + "/c.patch", true},
      {kToken, false},  // a token alone
      {kToken + "/", false},
      {kToken + "/a//b.patch", false},
      {kToken + "/a/./b.patch", false},
      {kToken + "/missing.patch", false},
      {"tok-0123456789abcdeF/a/b.patch", false},  // letter case counts; no such manifest
      {"tok_0123456789abcdef/a/b.patch", false},
      {"/a/b.patch", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    auto found = resolve(c.viewer_path);
    EXPECT_EQ(found.has_value(), c.found) << c.viewer_path;
    if (found) {
      EXPECT_EQ(found->token, kToken);
    }
  }
  auto found = resolve(kToken + "/a/b.patch");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file, patch_entry("/a/b.patch", "/files/b"));
}

TEST_F(ResolveManifestTest, OnlyListedPathsOfValidManifestsEnterTheMemo) {
  write_manifest(kToken, {patch_entry("/a.patch", "/files/a")});
  EXPECT_FALSE(resolve(kToken + "/missing.patch"));
  EXPECT_EQ(context_.manifest_memo->size(), 0u);

  const std::string broken = "tok-broken-manifest0";
  write_manifest(broken, {patch_entry("/a.patch", "/files/a"), patch_entry("/a.patch", "")});
  EXPECT_FALSE(resolve(broken + "/a.patch"));
  EXPECT_EQ(context_.manifest_memo->size(), 0u);

  EXPECT_TRUE(resolve(kToken + "/a.patch"));
  EXPECT_TRUE(context_.manifest_memo->contains(kToken));
  // A path missing from a current table is answered from the memo.
  EXPECT_FALSE(resolve(kToken + "/missing.patch"));
  EXPECT_TRUE(context_.manifest_memo->contains(kToken));
}

TEST_F(ResolveManifestTest, UnchangedStampServesTheMemoizedTable) {
  const std::string name = manifest_file_name(kToken);
  write_manifest(kToken, {patch_entry("/a.patch", "/files/1")});
  struct timespec written = modification_time(name);
  EXPECT_EQ(resolved_file(kToken + "/a.patch"), "/files/1");

  // Same size, same modification time: the content is not read again.
  write_manifest(kToken, {patch_entry("/a.patch", "/files/2")});
  set_modification_time(name, written);
  EXPECT_EQ(resolved_file(kToken + "/a.patch"), "/files/1");

  // One nanosecond later counts as a change.
  written.tv_nsec = (written.tv_nsec + 1) % 1'000'000'000;
  set_modification_time(name, written);
  EXPECT_EQ(resolved_file(kToken + "/a.patch"), "/files/2");
}

TEST_F(ResolveManifestTest, RewriteIsSeenByTheNextResolution) {
  write_manifest(kToken, {patch_entry("/keep.patch", ""), patch_entry("/a.patch", "/files/a")});
  EXPECT_TRUE(resolve(kToken + "/a.patch"));
  ASSERT_TRUE(update_manifest(manifest_files(kToken), kToken, [](std::vector<AllowedFile>& files) {
    drop_request_path(files, "/a.patch");
    // A different size: a rewrite within the same tick of the file-system clock may keep the
    // modification time.
    files.push_back(patch_entry("/b.patch", "/files/bb"));
  }));
  EXPECT_FALSE(resolve(kToken + "/a.patch"));
  EXPECT_EQ(resolved_file(kToken + "/b.patch"), "/files/bb");

  std::filesystem::remove(path(manifest_file_name(kToken)));
  EXPECT_FALSE(resolve(kToken + "/b.patch"));  // a vanished manifest resolves nothing
}

TEST_F(ResolveManifestTest, FullMemoIsEmptiedForANewToken) {
  std::vector<std::string> tokens;
  for (int i = 0; i <= 64; ++i) {
    tokens.push_back("tok-many-tokens-" + std::to_string(1000 + i));
    write_manifest(tokens.back(), {patch_entry("/a.patch", "/files/" + std::to_string(i))});
  }
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(resolve(tokens[i] + "/a.patch"));
  EXPECT_EQ(context_.manifest_memo->size(), 64u);

  // Reloading a token the memo already holds replaces its entry and keeps the others.
  write_manifest(tokens[0], {patch_entry("/a.patch", "/files/renewed")});
  EXPECT_EQ(resolved_file(tokens[0] + "/a.patch"), "/files/renewed");
  EXPECT_EQ(context_.manifest_memo->size(), 64u);

  EXPECT_EQ(resolved_file(tokens[64] + "/a.patch"), "/files/64");
  EXPECT_EQ(context_.manifest_memo->size(), 1u);
  EXPECT_TRUE(context_.manifest_memo->contains(tokens[64]));
}

}  // namespace
}  // namespace vorn
