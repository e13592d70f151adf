// The tests' Git repository helper: a Git command that fails, fails the test, and a text reaches
// Git as one argument whatever characters it holds.
#include "support/git_repository.h"

#include <gtest/gtest-spi.h>

#include <string>

namespace vorn {
namespace {

TEST(GitRepositorySupport, GitCommandThatFailsFailsTheTest) {
  test::GitRepository repo;
  // Nothing to commit and an unknown command: Git exits with status 1 for both.
  EXPECT_NONFATAL_FAILURE(repo.commit_all("nothing to commit"), "commit");
  EXPECT_NONFATAL_FAILURE(repo.git("no-such-command"), "no-such-command");
  repo.write("new.txt", "new\n");
  EXPECT_NONFATAL_FAILURE(repo.git("diff --no-index -- /dev/null new.txt"), "exit status 1");
}

TEST(GitRepositorySupport, CommitMessageReachesGitUnchanged) {
  test::GitRepository repo;
  repo.write("a.txt", "one\n");
  const std::string message = "it's $HOME `true` \"quoted\"";
  repo.commit_all(message);
  EXPECT_EQ(repo.git("log -1 --format=%B"), message + "\n\n");
}

}  // namespace
}  // namespace vorn
