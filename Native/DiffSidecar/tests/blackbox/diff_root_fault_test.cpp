// Many sidecar processes opening, closing and listing branches on one diff root while a driver
// kills random ones with SIGKILL. Afterwards, with every file aged past the janitor's limits and
// enough `rpc` starts for the janitor to walk the whole index, the diff root must be consistent:
//   - a session of the token whose lease the host holds survives exactly when its manifest lists
//     it, and then has its patch, its one index line and its owner file;
//   - nothing of any other session remains;
//   - every manifest is valid.
// What SIGKILL can still leave behind is a temporary file of an index or manifest rewrite that
// was cut off between its creation and its rename: no process owns it, and nothing sweeps it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "manifest/manifest.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/owner_file.h"
#include "server/session_files/temp_index.h"
#include "sidecar_process.h"
#include "support/git_repository.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

const std::string kLeasedToken = "leased-token-0123456789";
const std::string kFreeToken = "free-token-0123456789";

class DiffRootFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir_.path().c_str(), 0700);
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    repo_.write("a.txt", "one\ntwo\n");
    repo_.git("add a.txt");
    for (const std::string& token : {kLeasedToken, kFreeToken}) {
      dir_.write(".branch-session-" + token + ".json",
                 R"({"token":")" + token + R"(","groupID":"g","allowedRepoRoots":[")" +
                     repo_.path() + R"("]})");
      // A permanent entry keeps every manifest non-empty, so closes can always take theirs out.
      dir_.write(".manifest-" + token + ".json",
                 *serialize_manifest_pretty(
                     Manifest{token, {{"/keep.html", "/keep.html", "text/html", {}}}}));
    }
    tool_ = dir_.path("host-tool.sh");
    dir_.write("host-tool.sh",
               "#!/bin/sh\necho '{\"groups\":[{\"id\":\"g\",\"label\":\"G\",\"rows\":[]}]}'\n");
    ::chmod(tool_.c_str(), 0755);
  }

  std::vector<std::string> rpc_args() const {
    return {"rpc", "--root", dir_.path(), "--vorn", tool_};
  }

  std::string request(int kind, const std::string& token, const std::string& close_id) const {
    if (kind == 0) {
      return R"({"id":"o","version":1,"method":"sessionOpen","params":{"source":{"kind":)"
             R"("staged","repoRoot":")" +
             repo_.path() + R"("},"capabilityToken":")" + token + R"("}})";
    }
    if (kind == 1) {
      return R"({"id":"c","version":1,"method":"sessionClose","params":{"sessionId":")" + close_id +
             R"(","capabilityToken":")" + token + R"("}})";
    }
    return R"({"id":"b","version":1,"method":"branchList","params":{"repoRoot":")" + repo_.path() +
           R"(","capabilityToken":")" + token + R"(","selectedBase":null}})";
  }

  test::TempDirectory dir_;
  test::GitRepository repo_;
  std::string tool_;
};

TEST_F(DiffRootFaultTest, KilledProcessesLeaveAConsistentDiffRootAfterTheJanitor) {
  std::mt19937 random(20261216);
  std::mutex opened_lock;
  std::vector<std::pair<std::string, std::string>> opened;  // (token, session id)

  constexpr int kRounds = 12;
  constexpr int kProcessesPerRound = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> workers;
    for (int i = 0; i < kProcessesPerRound; ++i) {
      int kind = std::uniform_int_distribution<int>(0, 9)(random);
      kind = kind < 6 ? 0 : kind < 9 ? 1 : 2;  // mostly opens, some closes, a few listings
      const std::string& token = (random() % 2) ? kLeasedToken : kFreeToken;
      std::string close_id;
      {
        std::lock_guard guard(opened_lock);
        if (kind == 1 && !opened.empty()) close_id = opened[random() % opened.size()].second;
      }
      if (kind == 1 && close_id.empty()) kind = 0;
      bool kill = random() % 5 < 2;
      auto kill_after = std::chrono::milliseconds(random() % 60);
      workers.emplace_back([&, kind, token, close_id, kill, kill_after] {
        blackbox::SidecarProcess sidecar(rpc_args());
        sidecar.write_stdin(request(kind, token, close_id));
        sidecar.close_stdin();
        if (kill) {
          std::this_thread::sleep_for(kill_after);  // a random moment of its life
          sidecar.send_signal(SIGKILL);
        }
        blackbox::ProcessOutcome outcome = sidecar.wait();
        std::smatch match;
        if (kind == 0 &&
            std::regex_search(outcome.out, match, std::regex(R"re("sessionId":"([^"]+)")re"))) {
          std::lock_guard guard(opened_lock);
          opened.emplace_back(token, match[1].str());
        }
      });
    }
    for (auto& worker : workers) worker.join();
  }
  ASSERT_FALSE(opened.empty());

  // The host holds the lease of one token; everything is older than both age limits.
  int lease = ::open(dir_.path(".session-lease-" + kLeasedToken + ".lock").c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lease, LOCK_SH), 0);
  auto age_everything = [&] {
    timespec old_times[2] = {{1000, 0}, {1000, 0}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      ::utimensat(AT_FDCWD, entry.path().c_str(), old_times, AT_SYMLINK_NOFOLLOW);
    }
  };
  age_everything();

  // Each start judges at most 64 entries from the front of the index.
  const std::shared_ptr<const DiffRoot> handle = *DiffRoot::open(dir_.path());
  std::size_t starts = read_temp_index(*handle).size() / 64 + 2;
  for (std::size_t i = 0; i < starts; ++i) {
    auto outcome =
        blackbox::run_sidecar(rpc_args(), R"({"id":"h","version":1,"method":"protocolHandshake"})");
    ASSERT_EQ(outcome.exit_status, 0) << outcome.err;
  }

  std::vector<std::string> index = read_temp_index(*handle);
  std::set<std::string> listed_in_index(index.begin(), index.end());
  EXPECT_EQ(listed_in_index.size(), index.size()) << "an index line is doubled";

  std::map<std::string, std::set<std::string>> manifest_paths;
  for (const std::string& token : {kLeasedToken, kFreeToken}) {
    auto manifest = parse_manifest(dir_.read(".manifest-" + token + ".json"));
    ASSERT_TRUE(manifest) << manifest.error();
    for (const AllowedFile& file : manifest->files) manifest_paths[token].insert(file.request_path);
  }
  EXPECT_EQ(manifest_paths[kFreeToken], std::set<std::string>{"/keep.html"});

  std::set<std::string> expected_patches;
  for (const std::string& request_path : manifest_paths[kLeasedToken]) {
    if (request_path != "/keep.html") expected_patches.insert(request_path.substr(1));
  }
  std::set<std::string> patches;
  std::set<std::string> leaked_temporaries;
  for (const std::string& name : dir_.names()) {
    if (auto id = session_id_from_patch_name(name)) {
      patches.insert(name);
      EXPECT_TRUE(listed_in_index.contains(name)) << name;
      auto owner = read_owner_file(*handle, *id);
      EXPECT_TRUE(owner && owner->capability_token == kLeasedToken) << name;
    } else if (name.ends_with(".tmp")) {
      leaked_temporaries.insert(name);
    }
  }
  EXPECT_EQ(patches, expected_patches);
  EXPECT_EQ(listed_in_index, expected_patches);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(".diff-session-owners"))) {
    std::string name = entry.path().filename().string();
    std::string patch = name.substr(0, name.size() - std::string(".owner.json").size()) + ".patch";
    EXPECT_TRUE(expected_patches.contains(patch)) << "unowned leftover " << name;
  }
  for (const std::string& name : leaked_temporaries) {
    EXPECT_TRUE(name.starts_with(".diff-session-temp-index-") || name.starts_with(".manifest-"))
        << name;
  }
  ::close(lease);
}

}  // namespace
}  // namespace vorn
