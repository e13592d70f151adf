// The diff-root checks on real paths, and the owner test on a status that names another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server/session_files/diff_root_check.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

// Folds the Result into one string, "<accepted>" on success. This lets each expectation compare
// success and error messages alike.
std::string check(const std::string& root) {
  auto accepted = check_diff_root(root);
  return accepted ? "<accepted>" : accepted.error();
}

// Each directory is created 0700 and then chmod-ed to the wanted mode. mkdir is subject to the
// umask and chmod is not, so the tested bits are exact.
TEST(CheckDiffRoot, Paths) {
  test::TempDirectory scratch;
  auto directory = [&](const char* name, mode_t mode) {
    std::string path = scratch.path(name);
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  std::string good = directory("good", 0700);
  // Only the permission bits must equal 0700, so the sticky bit does not cause a rejection. 0500
  // is refused as well as wider modes.
  std::string sticky = directory("sticky", 01700);
  std::string open = directory("open", 0755);
  std::string group = directory("group", 0710);
  std::string narrow = directory("narrow", 0500);
  scratch.write("file", "x");
  // Symbolic links are followed: the link to "good" passes, the link to "open" fails on its
  // target's mode, and the dangling link reports the missing target.
  ASSERT_EQ(symlink(good.c_str(), scratch.path("link").c_str()), 0);
  ASSERT_EQ(symlink(open.c_str(), scratch.path("link-open").c_str()), 0);
  ASSERT_EQ(symlink(scratch.path("nowhere").c_str(), scratch.path("dangling").c_str()), 0);

  EXPECT_EQ(check(good), "<accepted>");
  EXPECT_EQ(check(sticky), "<accepted>");
  EXPECT_EQ(check(scratch.path("link")), "<accepted>");
  EXPECT_EQ(check(open), "diff root permissions must be 0700");
  EXPECT_EQ(check(group), "diff root permissions must be 0700");
  EXPECT_EQ(check(narrow), "diff root permissions must be 0700");
  EXPECT_EQ(check(scratch.path("link-open")), "diff root permissions must be 0700");
  EXPECT_EQ(check(scratch.path("file")), "diff root is not a directory");
  // Operating system failures come back as "text (os error N)". Here the numbers are ENOENT and,
  // for a path through a regular file, ENOTDIR.
  EXPECT_EQ(check(scratch.path("missing")), "No such file or directory (os error 2)");
  EXPECT_EQ(check(scratch.path("dangling")), "No such file or directory (os error 2)");
  EXPECT_EQ(check(scratch.path("file") + "/below"), "Not a directory (os error 20)");
}

TEST(CheckDiffRoot, OrderOfTests) {
  // The status is filled in by hand and the user id is passed in, so another owner can be tested
  // without a second account.
  struct stat status {};
  status.st_mode = S_IFDIR | 0755;
  status.st_uid = geteuid() + 1;
  // Ownership is tested before the permission bits.
  EXPECT_EQ(check_diff_root_status(status, geteuid()).error(),
            "diff root is not owned by the current user");
  // st_uid still names another user here, yet the type error is reported. The order is therefore
  // type, then owner, then permission bits.
  status.st_mode = S_IFREG | 0700;
  EXPECT_EQ(check_diff_root_status(status, geteuid()).error(), "diff root is not a directory");
  status.st_mode = S_IFDIR | 07700;  // set-user-id, set-group-id and sticky bits are not looked at
  status.st_uid = geteuid();
  EXPECT_TRUE(check_diff_root_status(status, geteuid()));
}

}  // namespace
}  // namespace vorn
