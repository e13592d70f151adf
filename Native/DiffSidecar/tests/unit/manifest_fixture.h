// A throw-away diff root for the manifest and authorization tests: a fresh directory of mode 0700
// under the system's temporary directory, removed with everything in it at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "server/request_context.h"

namespace vorn::testing {

// SetUp makes a unique directory and TearDown deletes it. Every helper names files relative to
// root_, so tests pass bare file names.
class DiffRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why a mutable std::string is used and its
    // data() is passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-diff-root-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0700);
    // The context carries the temporary root, so code under test that reads context_.config works
    // inside this directory.
    context_.config = std::make_shared<const SidecarConfig>(SidecarConfig{root_, "/bin/false"});
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root_, ignored);
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    // ASSERT in a void helper returns only from the helper, but the failure is still recorded for
    // the test.
    ASSERT_TRUE(out.good()) << name;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool exists(const std::string& name) const {
    struct stat status {};
    // lstat is used so that a dangling symbolic link still counts as present.
    return ::lstat(path(name).c_str(), &status) == 0;
  }

  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  // Names of manifest temporaries (".manifest-<token>-<uuid>.tmp") left in the root.
  std::vector<std::string> manifest_temporaries() const {
    std::vector<std::string> found;
    for (const std::string& name : names()) {
      if (name.starts_with(".manifest-") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }

  std::string root_;
  RequestContext context_;
};

// The fourth field is left empty for every patch entry built here.
inline AllowedFile patch_entry(const std::string& request_path, const std::string& file_path) {
  return AllowedFile{request_path, file_path, "text/x-diff", std::nullopt};
}

}  // namespace vorn::testing
