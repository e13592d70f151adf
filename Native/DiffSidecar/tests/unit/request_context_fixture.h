// A test fixture around a throw-away diff root (see support/temp_directory.h) with a request
// context on it, for the manifest, authorization and command tests.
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
#include "server/commands/request_context.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn::test {

class RequestContextTest : public testing::Test {
 protected:
  void SetUp() override {
    context_.config = std::make_shared<const SidecarConfig>(SidecarConfig{root_, "/bin/false"});
    context_.diff_root = open_test_diff_root(root_);
  }

  // The files of the token's manifest in this root.
  ManifestFiles manifest_files(std::string_view token) const {
    return context_.diff_root->manifest_files(token);
  }

  std::string path(const std::string& name) const { return dir_.path(name); }
  void write(const std::string& name, const std::string& bytes) const { dir_.write(name, bytes); }
  std::string read(const std::string& name) const { return dir_.read(name); }
  bool exists(const std::string& name) const { return dir_.exists(name); }
  std::set<std::string> names() const { return dir_.names(); }

  // Names of manifest temporaries (".manifest-<token>-<uuid>.tmp") left in the root.
  std::vector<std::string> manifest_temporaries() const {
    std::vector<std::string> found;
    for (const std::string& name : names()) {
      if (name.starts_with(".manifest-") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
  }

  test::TempDirectory dir_;
  std::string root_ = dir_.path();
  RequestContext context_;
};

inline AllowedFile patch_entry(const std::string& request_path, const std::string& file_path) {
  return AllowedFile{request_path, file_path, "text/x-diff", std::nullopt};
}

}  // namespace vorn::test
