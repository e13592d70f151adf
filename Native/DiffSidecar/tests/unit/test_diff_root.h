// The diff-root object of a test's throw-away directory, opened as the sidecar opens its root.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/session_files/diff_root.h"

namespace vorn {

inline std::shared_ptr<const DiffRoot> open_test_diff_root(const std::string& path) {
  auto root = DiffRoot::open(path);
  EXPECT_TRUE(root) << path << ": " << root.error();
  return root ? *root : nullptr;
}

}  // namespace vorn
