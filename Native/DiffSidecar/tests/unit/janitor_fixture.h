// A private diff root for the janitor's tests, with a fixed wall clock and helpers that lay out
// sessions, owner files, manifests, leases and the temp index the way sidecar processes and the
// host leave them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/close_on_exec_pipe.h"
#include "server/janitor/janitor_context.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn::janitor_fixture {

using namespace std::chrono_literals;

// The instant every test's clock stands still at; its nanoseconds catch a truncating age.
inline const WallTime kNow{1'700'000'000s + 250'000'000ns};

inline constexpr std::chrono::nanoseconds kTempAge = 120s;
inline constexpr std::chrono::nanoseconds kFinalAge = 86'400s;

inline constexpr const char* kToken = "token-aaaaaaaaaaaaaaaa";
inline constexpr const char* kOtherToken = "token-bbbbbbbbbbbbbbbb";

// A session id in the hyphenated form; `n` makes it unique.
inline std::string session_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}
inline std::string final_name(const std::string& id) { return "diff-session-" + id + ".patch"; }
inline std::string temp_name(const std::string& id) { return ".diff-session-" + id + ".patch.tmp"; }
inline std::string request_path_of(const std::string& id) { return "/" + final_name(id); }

struct ManifestEntry {
  std::string request_path;
  std::string file_path;
  std::optional<std::string> remote_url;
};

// Holds a lock on a lease file from a child process, as the host does, until destroyed.
class ForeignLease {
 public:
  ForeignLease(const std::string& path, int operation) {
    int ready[2];
    int release[2];
    EXPECT_TRUE(make_close_on_exec_pipe(ready));
    EXPECT_TRUE(make_close_on_exec_pipe(release));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);  // else the child would never see end of file
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      char ok = (fd >= 0 && ::flock(fd, operation) == 0) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = '0';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1') << "the child could not lock " << path;
    ::close(ready[0]);
    release_ = release[1];
  }
  ~ForeignLease() {
    ::close(release_);  // end of file tells the child to exit, which drops its lock
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ForeignLease(const ForeignLease&) = delete;
  ForeignLease& operator=(const ForeignLease&) = delete;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

class JanitorRootTest : public testing::Test {
 protected:
  JanitorContext context() const {
    return JanitorContext{open_test_diff_root(root_), kTempAge, kFinalAge, [] { return kNow; }};
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  std::string owner_path(const std::string& id) const {
    return path(".diff-session-owners/diff-session-" + id + ".owner.json");
  }
  std::string manifest_path(const std::string& token) const {
    return path(".manifest-" + token + ".json");
  }
  std::string lease_path(const std::string& token) const {
    return path(".session-lease-" + token + ".lock");
  }

  bool exists(const std::string& full_path) const {
    struct stat status {};
    return ::lstat(full_path.c_str(), &status) == 0;
  }

  static void write_file(const std::string& full_path, const std::string& contents) {
    std::ofstream out(full_path, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << full_path;
  }
  static std::string read_file(const std::string& full_path) {
    std::ifstream in(full_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Sets the modification time to `age` before the test clock's instant (negative: after it).
  static void set_age(const std::string& full_path, std::chrono::nanoseconds age,
                      int flags = AT_SYMLINK_NOFOLLOW) {
    auto since_epoch = (kNow - age).time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    set_mtime(full_path, {seconds.count(), (since_epoch - seconds).count()}, flags);
  }
  static void set_mtime(const std::string& full_path, struct timespec mtime,
                        int flags = AT_SYMLINK_NOFOLLOW) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, full_path.c_str(), times, flags), 0) << full_path;
  }

  // A patch of session `id` (final or temporary name) whose modification time is `age` old.
  std::string make_patch(const std::string& name, std::chrono::nanoseconds age) {
    std::string full_path = path(name);
    write_file(full_path, "diff --git a/x b/x\n");
    set_age(full_path, age);
    return full_path;
  }

  void write_owner_text(const std::string& id, const std::string& text) {
    std::filesystem::create_directories(path(".diff-session-owners"));
    write_file(owner_path(id), text);
  }
  void write_owner(const std::string& id, const std::string& token = kToken) {
    write_owner_text(id, R"({"sessionId":")" + id + R"(","capabilityToken":")" + token + R"("})");
  }

  static std::string manifest_text(const std::string& token,
                                   const std::vector<ManifestEntry>& entries) {
    std::string text = R"({"token":")" + token + R"(","files":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ManifestEntry& e = entries[i];
      if (i > 0) text += ",";
      text += R"({"request_path":")" + e.request_path + R"(","file_path":")" + e.file_path +
              R"(","mime_type":"text/x-diff","remote_url":)" +
              (e.remote_url ? "\"" + *e.remote_url + "\"" : std::string("null")) + "}";
    }
    return text + "]}";
  }
  void write_manifest(const std::string& token, const std::vector<ManifestEntry>& entries) {
    write_file(manifest_path(token), manifest_text(token, entries));
  }
  // The local entry of session `id`'s final patch, as session open adds it.
  ManifestEntry entry_of(const std::string& id) const {
    return {request_path_of(id), path(final_name(id)), std::nullopt};
  }

  void write_index(const std::string& text) { write_file(path(".diff-session-temp-index"), text); }
  void write_index(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += (text.empty() ? "" : "\n") + entry;
    write_index(text);
  }
  std::vector<std::string> index_lines() const {
    std::vector<std::string> lines;
    std::stringstream in(read_file(path(".diff-session-temp-index")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TempDirectory dir_;
  std::string root_ = dir_.path();
};

}  // namespace vorn::janitor_fixture
