// A throw-away Git repository for tests: `git init` in a fresh temporary directory with a
// configured user, helpers to write files and run Git, removed with everything in it at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::testing {

class GitRepository {
 public:
  GitRepository() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-repo-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    git("init -q -b main");
    git("config user.name Tester");
    git("config user.email tester@example.invalid");
    git("config core.autocrlf false");
  }
  ~GitRepository() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  GitRepository(const GitRepository&) = delete;
  GitRepository& operator=(const GitRepository&) = delete;

  const std::string& root() const { return root_; }

  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path path = std::filesystem::path(root_) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  // Runs `git -C <root> <arguments>` through the shell and gives its standard output; a failing
  // command fails the test.
  std::string git(const std::string& arguments) const {
    std::string command = "/usr/bin/git -C '" + root_ + "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command;
    return output;
  }

  void commit_all(const std::string& message) const {
    git("add -A");
    git("commit -q -m '" + message + "'");
  }

 private:
  std::string root_;
};

}  // namespace vorn::testing
