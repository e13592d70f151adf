// A throw-away Git repository for tests, built on a temporary directory: `git init` with a
// configured user, and Git run through the shell with the repository's path quoted. A Git command
// that does not exit as expected fails the test.
//
//   test::GitRepository repo;
//   repo.write("a.txt", "one\n");
//   repo.commit_all("first");
//   std::string staged = repo.git("diff --cached -- " + test::shell_quote(name));
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/temp_directory.h"

namespace vorn::test {

// `text` as one single-quoted shell word.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class GitRepository : public TempDirectory {
 public:
  GitRepository() {
    git("init -q -b main");
    git("config user.name Tester");
    git("config user.email tester@example.invalid");
    git("config commit.gpgsign false");
    git("config core.autocrlf false");
  }

  // Runs `git -C <path> <arguments>` and gives its standard output; `arguments` is shell text.
  // Any exit status other than `expected_status` fails the test.
  std::string git(const std::string& arguments, int expected_status = 0) const {
    const std::string command = "/usr/bin/git -C " + shell_quote(path()) + " " + arguments;
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot start: " << command;
      return output;
    }
    char buffer[65536];
    std::size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected_status)
        << command << "\nexit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
        << ", expected " << expected_status;
    return output;
  }

  void commit_all(const std::string& message) const {
    git("add -A");
    git("commit -q -m " + shell_quote(message));
  }

  // What `git diff --no-index -- /dev/null <name>` prints for the untracked file `name`; Git
  // exits with status 1 as the file differs from nothing.
  std::string untracked_diff(const std::string& name) const {
    return git(
        "diff --no-ext-diff --no-color --binary --no-index -- /dev/null " + shell_quote(name), 1);
  }

  // The untracked files that are not ignored, as Git lists them.
  std::vector<std::string> untracked_names() const {
    const std::string listing = git("ls-files --others --exclude-standard -z");
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t nul; (nul = listing.find('\0', start)) != std::string::npos; start = nul + 1) {
      names.push_back(listing.substr(start, nul - start));
    }
    return names;
  }
};

}  // namespace vorn::test
