/*
 * Checks path standardization: repeated slashes and "." components collapse, ".." is resolved only
 * in absolute paths, a leading tilde expands for the current user, and a symbolic link is resolved
 * only when ".." follows it. It also checks how a path splits into its last component and its
 * parent.
 */
#include "platform/standardize_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "temporary_directory_fixture.h"

namespace paste::platform {
namespace {

TEST(StandardizePath, ReducesComponents) {
  struct Row {
    const char* path;
    const char* standardized;
  };
  // Each row pairs an input with its expected result; the empty string stays empty, and a relative
  // path keeps "..".
  const Row kRows[] = {
      {"/tmp", "/tmp"},
      {"/tmp/", "/tmp"},
      {"/tmp//a///b/", "/tmp/a/b"},
      {"/tmp/./a/.", "/tmp/a"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/nonexistent-dir-x/../y", "/y"},  // A missing prefix loses its last component.
      {"a/../b", "a/../b"},               // Relative: ".." stays.
      {"./a//b/", "a/b"},
      {"", ""},
  };
  for (const Row& row : kRows) {
    EXPECT_EQ(standardizePath(row.path), row.standardized) << row.path;
  }
}

TEST(StandardizePath, ExpandsTilde) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(standardizePath("~"), standardizePath(home));
  EXPECT_EQ(standardizePath("~/x/"), standardizePath(std::string(home) + "/x"));
  // A tilde naming a user who does not exist is returned unchanged rather than treated as a
  // failure.
  EXPECT_EQ(standardizePath("~no-such-user-here/x"), "~no-such-user-here/x");
}

TEST(StandardizePath, ParentOfASymbolicLinkIsTheRealParent) {
  testing::ScratchDirectory scratch;
  ASSERT_EQ(mkdir((scratch / "real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((scratch / "real/inner").c_str(), 0700), 0);
  ASSERT_EQ(symlink((scratch / "real/inner").c_str(), (scratch / "link").c_str()), 0);
  // Here ".." leads to the parent of the link's target, "real", and not back to the scratch
  // directory.
  EXPECT_EQ(standardizePath(scratch / "link/../x"), scratch / "real/x");
  // A symbolic link that is not followed by ".." stays as it is.
  EXPECT_EQ(standardizePath(scratch / "link/"), scratch / "link");
}

TEST(PathComponents, LastAndParent) {
  EXPECT_EQ(deletingLastPathComponent("/a/b"), "/a");
  EXPECT_EQ(deletingLastPathComponent("/a/b/"), "/a");
  EXPECT_EQ(deletingLastPathComponent("/a"), "/");
  EXPECT_EQ(deletingLastPathComponent("a"), "");
  EXPECT_EQ(lastPathComponent("/a/b"), "b");
  EXPECT_EQ(lastPathComponent("/a/b/"), "b");
  // The root has no parent to strip, so it is its own last component.
  EXPECT_EQ(lastPathComponent("/"), "/");
  EXPECT_EQ(lastPathComponent("b"), "b");
}

}  // namespace
}  // namespace paste::platform
