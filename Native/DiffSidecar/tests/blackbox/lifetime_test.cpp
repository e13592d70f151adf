// One diff root over a lifetime, driven as the host drives it: many sidecar processes at once for
// about a minute (opens of every source kind, closes of live and closed sessions, branch commands
// through a host tool, bare starts whose janitor runs), a good part of them ended by SIGTERM or
// SIGKILL at a random moment. Then the host closes what it knows to be open, its sessions age
// past every limit and fresh starts sweep the root. What is left must be the host's own files,
// the lock files and an empty index: no patch, owner file, temporary, index line or manifest
// entry of a session. Every process that was not killed answered with one line.
//
// The moments of the signals differ from run to run; what the test asserts holds for any of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "sidecar_process.h"
#include "support/git_repository.h"
#include "support/temp_directory.h"

namespace vorn::blackbox {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "lifetime-token-0123456789";
constexpr int kHostProcesses = 8;           // processes the host keeps running at once
constexpr auto kActivity = 45s;             // how long the host keeps starting them
constexpr int kMostStarts = 3000;           // and how many it starts at most
constexpr auto kProcessBound = 60s;         // a process still running then has hung
constexpr int kMostSweeps = 4096 / 64 + 8;  // janitor runs that reach every index entry

// The request's method and the answer a process that ran to its end gives it.
struct Call {
  std::string request;
  std::string answer;
};

enum class Fate { kAnswers, kTerminated, kKilled };

class LifetimeTest : public testing::Test {
 protected:
  void SetUp() override {
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    repo_.git("checkout -q -b feature");
    repo_.write("b.txt", "on the branch\n");
    repo_.commit_all("second");
    repo_.write("a.txt", "one\ntwo\n");
    repo_.git("add a.txt");
    repo_.write("a.txt", "one\ntwo\nthree\n");

    host_.write("host.patch", "diff --git a/x b/x\n");
    host_.write("tool",
                "#!/bin/sh\n"
                "case \"$1\" in\n"
                "  __diff-viewer-refs) printf '%s' '{\"groups\":[{\"id\":\"suggested\",\"label\":"
                "\"Suggested\",\"rows\":[{\"ref\":\"main\",\"label\":\"main\"}]}]}' ;;\n"
                "  __diff-viewer-branch) printf 'vorn-diff-viewer://" +
                    std::string(kToken) +
                    "/viewer.html\\n' ;;\n"
                    "esac\n");
    ::chmod(host_.path("tool").c_str(), 0755);

    root_.write(".branch-session-lifetime.json",
                std::string(R"({"token":")") + kToken +
                    R"(","groupID":"lifetime","allowedRepoRoots":[")" + repo_.path() + R"("]})");
    host_entries_ = {{"/viewer.html", host_.path("viewer.html"), "text/html", {}},
                     {"/host.patch", host_.path("host.patch"), "text/x-diff", {}}};
    root_.write(manifest_name(), *serialize_manifest_pretty(Manifest{kToken, host_entries_}));
  }

  static std::string manifest_name() { return std::string(".manifest-") + kToken + ".json"; }

  std::string request(const std::string& method, const std::string& params) const {
    return R"({"id":"l","version":1,"method":")" + method + R"(","params":)" + params + "}";
  }
  static std::string handshake() {
    return R"({"id":"l","version":1,"method":"protocolHandshake"})";
  }
  std::string open(const std::string& source) const {
    return request("sessionOpen",
                   R"({"source":)" + source + R"(,"capabilityToken":")" + kToken + "\"}");
  }
  std::string close(const std::string& id) const {
    return request("sessionClose",
                   R"({"sessionId":")" + id + R"(","capabilityToken":")" + kToken + "\"}");
  }

  // A call of the host's, chosen at random.
  Call any_call(std::mt19937& random) {
    const std::string repo = R"("repoRoot":")" + repo_.path() + "\"";
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
      case 0:
        return {open(R"({"kind":"staged",)" + repo + "}"), "sessionOpened"};
      case 1:
        return {open(R"({"kind":"unstaged",)" + repo + "}"), "sessionOpened"};
      case 2:
        return {open(R"({"kind":"branch",)" + repo + R"(,"baseRef":"main"})"), "sessionOpened"};
      case 3:  // the host tool suggests the base
        return {open(R"({"kind":"branch",)" + repo + "}"), "sessionOpened"};
      case 4:
        return {open(R"({"kind":"patch","path":"/host.patch"})"), "sessionOpened"};
      case 5:
      case 6: {
        std::string id = any_session(random);
        if (!id.empty()) return {close(id), "sessionClosed"};
        return {handshake(), "handshake"};
      }
      case 7:
        return {request("branchList", "{" + repo + R"(,"capabilityToken":")" + kToken + "\"}"),
                "branches"};
      case 8:
        return {request("branchChange", R"({"groupId":"lifetime",)" + repo +
                                            R"(,"baseRef":"main","capabilityToken":")" + kToken +
                                            "\"}"),
                "navigation"};
      default:
        return {handshake(), "handshake"};
    }
  }

  // A session the host was told of, open or already closed, or "" when there is none yet.
  std::string any_session(std::mt19937& random) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_.empty()) return "";
    auto chosen = sessions_.begin();
    std::advance(chosen,
                 std::uniform_int_distribution<std::size_t>(0, sessions_.size() - 1)(random));
    return *chosen;
  }

  // Runs one process of `call` to the end of its fate and checks what it showed the host.
  void run(const Call& call, Fate fate, std::chrono::microseconds delay) {
    SidecarProcess sidecar({"rpc", "--root", root_.path(), "--vorn", host_.path("tool")});
    sidecar.write_stdin(call.request);
    sidecar.close_stdin();
    if (fate != Fate::kAnswers) {
      std::this_thread::sleep_for(delay);
      sidecar.send_signal(fate == Fate::kKilled ? SIGKILL : SIGTERM);
    }
    ProcessOutcome outcome = sidecar.wait_within(kProcessBound);
    ASSERT_FALSE(outcome.killed_at_bound) << call.request;
    if (fate == Fate::kKilled && outcome.term_signal == SIGKILL) return;
    const bool answered = outcome.exit_status == 0;
    if (fate == Fate::kTerminated && !answered) {
      // Before the listener is installed the signal ends the process; after it, the exchange is
      // cancelled with its line.
      if (outcome.term_signal != SIGTERM) {
        EXPECT_EQ(outcome.exit_status, 1) << call.request;
        EXPECT_EQ(outcome.err, "vorn-diff-sidecar: RPC request was cancelled\n") << call.request;
      }
      EXPECT_EQ(outcome.out, "") << call.request;
      return;
    }
    ASSERT_TRUE(answered) << call.request << "\n" << outcome.err;
    EXPECT_EQ(outcome.err, "") << call.request;
    ASSERT_TRUE(outcome.out.ends_with("\n") && outcome.out.find('\n') == outcome.out.size() - 1)
        << outcome.out;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        outcome.out, match, std::regex(R"re(^\{"id":"l","version":1,"result":\{"type":"(\w+)")re")))
        << call.request << "\n"
        << outcome.out;
    EXPECT_EQ(match[1], call.answer) << call.request << "\n" << outcome.out;
    if (std::regex_search(outcome.out, match, std::regex(R"re("sessionId":"([^"]+)")re"))) {
      std::lock_guard<std::mutex> lock(mutex_);
      sessions_.insert(match[1]);
    }
  }

  // The host's processes for `kActivity`: each of `kHostProcesses` threads starts one process
  // after the other.
  void drive(unsigned seed) {
    std::atomic<int> starts{0};
    const auto end = std::chrono::steady_clock::now() + kActivity;
    std::vector<std::thread> host;
    for (int i = 0; i < kHostProcesses; ++i) {
      host.emplace_back([&, i] {
        std::mt19937 random(seed + static_cast<unsigned>(i));
        while (std::chrono::steady_clock::now() < end && starts++ < kMostStarts && !HasFailure()) {
          Call call = any_call(random);
          int roll = std::uniform_int_distribution<int>(0, 3)(random);
          Fate fate = roll < 2 ? Fate::kAnswers : roll == 2 ? Fate::kTerminated : Fate::kKilled;
          ++fates_[static_cast<int>(fate)];
          run(call, fate,
              std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
        }
      });
    }
    for (std::thread& thread : host) thread.join();
  }

  // Every file the sidecar made in the root (owner files included), aged past every limit.
  void age_everything() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
      const timespec epoch[2] = {{0, 0}, {0, 0}};
      ::utimensat(AT_FDCWD, entry.path().c_str(), epoch, AT_SYMLINK_NOFOLLOW);
    }
  }

  test::TempDirectory root_;
  test::TempDirectory host_;
  test::GitRepository repo_;
  std::vector<AllowedFile> host_entries_;
  std::mutex mutex_;
  std::set<std::string> sessions_;
  std::atomic<int> fates_[3] = {0, 0, 0};
};

TEST_F(LifetimeTest, ARootConvergesToTheHostsOwnFiles) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  drive(seed);
  std::cout << fates_[0] << " processes ran to their end, " << fates_[1] << " were sent SIGTERM, "
            << fates_[2] << " SIGKILL; " << sessions_.size() << " sessions were opened\n";
  ASSERT_FALSE(HasFailure());

  // The host closes every session it was told of; closing one twice is fine.
  for (const std::string& id : sessions_) run({close(id), "sessionClosed"}, Fate::kAnswers, {});
  age_everything();
  for (int sweep = 0; sweep < kMostSweeps; ++sweep) {
    run({handshake(), "handshake"}, Fate::kAnswers, {});
  }

  const std::set<std::string> expected = {
      ".branch-session-lifetime.json",
      manifest_name(),
      std::string(".manifest-") + kToken + ".lock",
      ".diff-session-temp-index",
      ".diff-session-temp-index.lock",
      ".diff-session-owners",
  };
  EXPECT_EQ(root_.names(), expected);
  EXPECT_EQ(root_.read(".diff-session-temp-index"), "");
  EXPECT_TRUE(std::filesystem::is_empty(root_.path(".diff-session-owners")));
  Result<Manifest> manifest = parse_manifest(root_.read(manifest_name()));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->files, host_entries_);
}

}  // namespace
}  // namespace vorn::blackbox
