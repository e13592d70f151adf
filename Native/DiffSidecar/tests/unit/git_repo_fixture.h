// A throw-away Git repository for tests, driven through the git command line, and a reference
// run of git whose bytes the sidecar's output is compared with.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_test_support.h"

namespace vorn::testing {

// `text` as one single-quoted shell word.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct ShellOutput {
  std::string output;
  int exit_status = -1;
};

inline ShellOutput run_shell(const std::string& command) {
  ShellOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  int status = ::pclose(pipe);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class GitRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sidecar's main ignores SIGPIPE; a child that stops reading must not end the tests.
    ::signal(SIGPIPE, SIG_IGN);
    char* canonical = ::realpath(dir_.path().c_str(), nullptr);
    root_ = canonical;
    ::free(canonical);
    git_ok("init -q");
    git_ok("config user.name 'Vorn Test'");
    git_ok("config user.email vorn@example.com");
    git_ok("config commit.gpgsign false");
    git_ok("config core.autocrlf false");
  }

  // `git -C <root> <args>`; `args` is shell text.
  ShellOutput git(const std::string& args) {
    return run_shell("/usr/bin/git -C " + shell_quote(root_) + " " + args + " 2>/dev/null");
  }

  std::string git_ok(const std::string& args) {
    ShellOutput result = git(args);
    EXPECT_EQ(result.exit_status, 0) << "git " << args;
    return result.output;
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) { write_file(path(name), bytes); }
  void commit(const std::string& message) {
    git_ok("add -A");
    git_ok("commit -q -m " + shell_quote(message));
  }

  // What `git diff --no-index -- /dev/null <name>` prints for an untracked file.
  std::string untracked_diff(const std::string& name) {
    return git("diff --no-ext-diff --no-color --binary --no-index -- /dev/null " +
               shell_quote(name))
        .output;
  }

  std::vector<std::string> untracked_names() {
    std::string listing = git_ok("ls-files --others --exclude-standard -z");
    std::vector<std::string> names;
    std::size_t start = 0;
    for (std::size_t nul; (nul = listing.find('\0', start)) != std::string::npos; start = nul + 1) {
      names.push_back(listing.substr(start, nul - start));
    }
    return names;
  }

  ScratchDir dir_;
  ScratchDir work_;  // outside the repository: patch files, scripts, pid pipes
  std::string root_;
};

// Deterministic bytes that look like text, `size` long.
inline std::string text_bytes(std::size_t size, unsigned seed) {
  std::string text;
  text.reserve(size);
  unsigned state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    char c = static_cast<char>('a' + (state >> 16) % 26);
    text += (state >> 8) % 40 == 0 ? '\n' : c;
  }
  return text;
}

}  // namespace vorn::testing
