// A throw-away directory for tests and benchmarks: a fresh directory of mode 0700 under the
// system's temporary directory, removed with everything in it when the object goes away. A diff
// root, a Git repository or a scratch place for scripts and pipes is built on it.
//
//   test::TempDirectory dir;
//   dir.write("a.txt", "bytes");       // creates missing parent directories
//   run(dir.path(), dir.path("a.txt"));
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorn::test {

class TempDirectory {
 public:
  // Throws std::runtime_error when no directory can be made; a test reports that as a failure.
  TempDirectory() {
    std::string pattern = std::filesystem::temp_directory_path() / "vorn-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The canonical path: the sidecar and Git report paths with symbolic links resolved.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string path(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Best effort and unchecked, as tests also write through names they planted (links, special
  // files); a test reads back what it relies on.
  void write(std::string_view name, std::string_view bytes) const {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path(), ignored);
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether an entry of any type, a dangling link included, has this name.
  bool exists(std::string_view name) const {
    struct stat status {};
    return ::lstat(path(name).c_str(), &status) == 0;
  }
  // Names of the entries directly in the directory.
  std::set<std::string> names() const {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      result.insert(entry.path().filename().string());
    }
    return result;
  }

 private:
  std::string path_;
};

}  // namespace vorn::test
