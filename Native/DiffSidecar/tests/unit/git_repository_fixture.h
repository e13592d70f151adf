// A fixture around a throw-away Git repository (see support/git_repository.h), and text-like
// bytes to fill its files with.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <string>

#include "child_test_support.h"
#include "support/git_repository.h"
#include "support/temp_directory.h"

namespace vorn::test {

// A test that works on a throw-away Git repository, with a directory outside it for patch files,
// scripts and pid pipes.
class GitRepositoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sidecar's main ignores SIGPIPE; a child that stops reading must not end the tests.
    ::signal(SIGPIPE, SIG_IGN);
  }

  GitRepository repo_;
  TempDirectory work_;
  const std::string& root_ = repo_.path();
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

}  // namespace vorn::test
