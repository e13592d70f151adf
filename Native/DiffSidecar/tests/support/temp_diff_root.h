// A private diff root for tests: a fresh directory of mode 0700 under the system's temporary
// directory, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace vorn {

class TempDiffRoot {
 public:
  TempDiffRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-diff-root-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~TempDiffRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempDiffRoot(const TempDiffRoot&) = delete;
  TempDiffRoot& operator=(const TempDiffRoot&) = delete;

  const std::string& root() const { return root_; }
  std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(std::string_view name) const {
    struct stat status {};
    return ::lstat(path(name).c_str(), &status) == 0;
  }
  // Names of the files directly in the root.
  std::set<std::string> names() const {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      result.insert(entry.path().filename().string());
    }
    return result;
  }
  // Names of leftover temporary files of index rewrites.
  std::set<std::string> index_temporaries() const {
    std::set<std::string> result;
    for (const std::string& name : names()) {
      if (name.starts_with(".diff-session-temp-index-") && name.ends_with(".tmp")) {
        result.insert(name);
      }
    }
    return result;
  }

 private:
  std::string root_;
};

}  // namespace vorn
