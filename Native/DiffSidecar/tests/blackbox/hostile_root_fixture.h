// A diff root laid out as the host leaves it (a grant, a manifest, a repository with a staged
// change, a host tool that records its arguments), plus what a hostile neighbour can put in it:
// symbolic links to a directory outside the root, symbolic links to a regular file outside the
// root that holds what a valid file at that name would hold, dangling links, FIFOs, directories
// and sockets at the names the sidecar reads and writes.
//
// Every exchange is bounded: a sidecar that waits on a planted file is killed after a few seconds
// and the exchange fails the test. The directory the links point at is listed (names, sizes,
// modification times) so that a test can show that nothing outside the root changed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>

#include "manifest/manifest.h"
#include "sidecar_process.h"
#include "support/git_repository.h"
#include "support/temp_directory.h"

namespace vorn::blackbox {

inline constexpr const char* kToken = "token-0123456789abcdef";
// The 32-digit form keeps the longest planted path short enough for a socket address.
inline constexpr const char* kId = "0123456789abcdef0123456789abcdef";
// A session that has an owner file outside the root only, aged: an orphan to a janitor that
// follows a link there.
inline constexpr const char* kOrphanId = "fedcba9876543210fedcba9876543210";
// Long enough for a busy machine, far below any limit of the sidecar itself.
inline constexpr std::chrono::seconds kHangBound{20};

enum class Plant { kLinkOutside, kLinkToOutsideFile, kDanglingLink, kFifo, kDirectory, kSocket };

inline const Plant kAllPlants[] = {Plant::kLinkOutside,  Plant::kLinkToOutsideFile,
                                   Plant::kDanglingLink, Plant::kFifo,
                                   Plant::kDirectory,    Plant::kSocket};

// The regular file outside the root that a planted kLinkToOutsideFile points at.
inline constexpr const char* kOutsideFileName = "planted-target";

inline const char* plant_text(Plant plant) {
  switch (plant) {
    case Plant::kLinkOutside:
      return "link to a directory outside";
    case Plant::kLinkToOutsideFile:
      return "link to a regular file outside";
    case Plant::kDanglingLink:
      return "dangling link";
    case Plant::kFifo:
      return "FIFO";
    case Plant::kDirectory:
      return "directory";
    case Plant::kSocket:
      return "socket";
  }
  return "";
}

// Type, size and modification time of every entry below a directory, by relative path.
using Listing = std::map<std::string, std::tuple<unsigned, long long, long long, long long>>;

inline Listing list_tree(const std::string& root) {
  Listing listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    listing[entry.path().lexically_relative(root).string()] = {
        status.st_mode & S_IFMT, static_cast<long long>(status.st_size),
        static_cast<long long>(status.st_mtim.tv_sec),
        static_cast<long long>(status.st_mtim.tv_nsec)};
  }
  return listing;
}

inline std::string json_text(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\0') {
      quoted += "\\u0000";
    } else {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
  }
  return quoted + "\"";
}

// "type" of a result, or "code" of an error, of one response line.
inline std::string answer_of(const std::string& line) {
  std::smatch match;
  if (std::regex_search(line, match, std::regex(R"re("result":\{"type":"(\w+)")re"))) {
    return match[1];
  }
  if (std::regex_search(line, match, std::regex(R"re("code":"(\w+)")re"))) return match[1];
  return "no answer: " + line;
}

inline std::string final_name(const std::string& id) { return "diff-session-" + id + ".patch"; }
inline std::string temp_name(const std::string& id) { return ".diff-session-" + id + ".patch.tmp"; }
inline std::string owner_name(const std::string& id) {
  return ".diff-session-owners/diff-session-" + id + ".owner.json";
}
inline std::string manifest_name() { return std::string(".manifest-") + kToken + ".json"; }

class HostileRootTest : public testing::Test {
 protected:
  void SetUp() override {
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    repo_.git("checkout -q -B main");
    repo_.write("a.txt", "one\ntwo\n");
    repo_.git("add a.txt");
    // The directory every planted link points at, with an aged owner file a janitor following
    // the link would take for an orphan, and the session's owner file a close would remove.
    for (const char* id : {kId, kOrphanId}) {
      const std::string name = "diff-session-" + std::string(id) + ".owner.json";
      outside_.write(name, "{}");
      age(outside_.path(name));
    }
    outside_.write("keep.txt", "outside");
    tool_ = tools_.path("host-tool.sh");
    tools_.write("host-tool.sh",
                 "#!/bin/sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$dir/argv.log\"\n"
                 "printf -- '----\\n' >> \"$dir/argv.log\"\n"
                 "case \"$1\" in\n"
                 "  __diff-viewer-refs) cat \"$dir/refs.json\" ;;\n"
                 "  __diff-viewer-branch) cat \"$dir/url.txt\" ;;\n"
                 "esac\n");
    ::chmod(tool_.c_str(), 0755);
    tools_.write("refs.json", R"({"groups":[{"id":"suggested","label":"S","rows":[)"
                              R"({"ref":"main","label":"main"}]}]})");
    tools_.write("url.txt", std::string("vorn-diff-viewer://") + kToken + "/keep.html\n");
  }

  // A fresh diff root with the token's grant on the repository and its manifest.
  void lay_out(test::TempDirectory& dir, bool grant = true) const {
    if (grant) {
      dir.write(".branch-session-g.json", std::string(R"({"token":")") + kToken +
                                              R"(","groupID":"g","allowedRepoRoots":[)" +
                                              json_text(repo_.path()) + "]}");
    }
    write_manifest(dir, {{"/keep.html", "/keep.html", "text/html", {}}});
  }

  static void write_manifest(test::TempDirectory& dir, std::vector<AllowedFile> files) {
    dir.write(manifest_name(), *serialize_manifest_pretty(Manifest{kToken, std::move(files)}));
  }

  // A finished session as an earlier process leaves it: patch, index line, owner file and
  // manifest entry, all older than any age limit. `skip` names one of them not to write.
  static void listed_session(test::TempDirectory& dir, const std::string& skip = "") {
    const std::string patch = final_name(kId);
    if (skip != patch) dir.write(patch, "diff --git a/a b/a\n");
    if (skip != ".diff-session-temp-index") dir.write(".diff-session-temp-index", patch);
    if (skip != ".diff-session-owners") {
      std::filesystem::create_directories(dir.path(".diff-session-owners"));
      if (skip != owner_name(kId)) {
        dir.write(owner_name(kId), std::string(R"({"sessionId":")") + kId +
                                       R"(","capabilityToken":")" + kToken + R"("})");
      }
    }
    if (skip != manifest_name()) {
      write_manifest(dir, {{"/keep.html", "/keep.html", "text/html", {}},
                           {"/" + patch, dir.path(patch), "text/x-diff", {}}});
    }
    age(dir.path(patch));
  }

  static void age(const std::string& path) {
    timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), old_times, AT_SYMLINK_NOFOLLOW);
  }

  // Replaces whatever is at `name` by the planted kind. A link to a regular file outside takes
  // along what the root held at that name (nothing: an empty file), so that following the link
  // would find a valid file.
  void plant(test::TempDirectory& dir, const std::string& name, Plant plant) const {
    const std::string path = dir.path(name);
    if (plant == Plant::kLinkToOutsideFile) outside_.write(kOutsideFileName, dir.read(name));
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    switch (plant) {
      case Plant::kLinkOutside:
        ASSERT_EQ(::symlink(outside_.path().c_str(), path.c_str()), 0) << path;
        break;
      case Plant::kLinkToOutsideFile:
        ASSERT_EQ(::symlink(outside_.path(kOutsideFileName).c_str(), path.c_str()), 0) << path;
        break;
      case Plant::kDanglingLink:
        ASSERT_EQ(::symlink(outside_.path("absent").c_str(), path.c_str()), 0) << path;
        break;
      case Plant::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        break;
      case Plant::kDirectory:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        break;
      case Plant::kSocket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path) << path;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::close(fd);  // the socket file stays
        break;
      }
    }
  }

  // One exchange on `dir`; the janitor runs first, as at every start. Fails the test when the
  // sidecar had to be killed at the bound.
  std::string exchange(const test::TempDirectory& dir, const std::string& request) const {
    SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_});
    sidecar.write_stdin(request);
    sidecar.close_stdin();
    ProcessOutcome outcome = sidecar.wait_within(kHangBound);
    EXPECT_FALSE(outcome.killed_at_bound) << "the sidecar hung on: " << request;
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    return answer_of(outcome.out);
  }

  // The request texts; string values are JSON-escaped here.
  static std::string handshake() {
    return R"({"id":"h","version":1,"method":"protocolHandshake"})";
  }
  std::string open_staged(const std::string& repo_root, const std::string& id = "") const {
    std::string session_id = id.empty() ? "" : R"(,"sessionId":)" + json_text(id);
    return R"({"id":"o","version":1,"method":"sessionOpen","params":{"source":{"kind":"staged",)"
           R"("repoRoot":)" +
           json_text(repo_root) + R"(},"capabilityToken":")" + kToken + "\"" + session_id + "}}";
  }
  std::string open_branch(const std::optional<std::string>& base) const {
    std::string base_ref = base ? R"(,"baseRef":)" + json_text(*base) : "";
    return R"({"id":"o","version":1,"method":"sessionOpen","params":{"source":{"kind":"branch",)"
           R"("repoRoot":)" +
           json_text(repo_.path()) + base_ref + R"(},"capabilityToken":")" + kToken + "\"}}";
  }
  static std::string open_patch(const std::string& path) {
    return R"({"id":"o","version":1,"method":"sessionOpen","params":{"source":{"kind":"patch",)"
           R"("path":)" +
           json_text(path) + R"(},"capabilityToken":")" + kToken + "\"}}";
  }
  static std::string close(const std::string& id) {
    return R"({"id":"c","version":1,"method":"sessionClose","params":{"sessionId":")" + id +
           R"(","capabilityToken":")" + kToken + "\"}}";
  }
  std::string branch_list(const std::string& repo_root,
                          const std::optional<std::string>& base = std::nullopt) const {
    return R"({"id":"b","version":1,"method":"branchList","params":{"repoRoot":)" +
           json_text(repo_root) + R"(,"capabilityToken":")" + kToken + R"(","selectedBase":)" +
           (base ? json_text(*base) : "null") + "}}";
  }
  std::string branch_change(const std::string& base) const {
    return R"({"id":"x","version":1,"method":"branchChange","params":{"groupId":"g","repoRoot":)" +
           json_text(repo_.path()) + R"(,"baseRef":)" + json_text(base) +
           R"(,"capabilityToken":")" + kToken + "\"}}";
  }

  // Every argument list the host tool was started with, in order; "----" ends each.
  std::string tool_runs() const { return tools_.read("argv.log"); }

  test::GitRepository repo_;
  test::TempDirectory outside_;
  test::TempDirectory tools_;
  std::string tool_;
};

}  // namespace vorn::blackbox
