// Session opens as the host runs them: whole processes on one diff root at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "sidecar_process.h"
#include "support/git_repository.h"
#include "support/temp_diff_root.h"

namespace vorn {
namespace {

constexpr const char* kToken = "token-0123456789abcdef";

class SessionOpenProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    repo_.write("a.txt", "one\ntwo\n");
    repo_.git("add a.txt");
    write(".branch-session-g.json", std::string(R"({"token":")") + kToken +
                                        R"(","groupID":"g","allowedRepoRoots":[")" + repo_.root() +
                                        R"("]})");
    write(std::string(".manifest-") + kToken + ".json",
          std::string("{\n  \"token\": \"") + kToken + "\",\n  \"files\": []\n}");
  }
  void write(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
  std::string read(const std::string& name) { return dir_.read(name); }
  blackbox::ProcessOutcome run(const std::string& request) {
    return blackbox::run_sidecar({"rpc", "--root", root_, "--vorn", "/bin/false"}, request);
  }
  std::string staged_request(const std::string& id) {
    return R"({"id":")" + id +
           R"(","version":1,"method":"sessionOpen","params":{"source":)"
           R"({"kind":"staged","repoRoot":")" +
           repo_.root() + R"("},"capabilityToken":")" + kToken + R"("}})";
  }

  TempDiffRoot dir_;
  const std::string root_ = dir_.root();
  testing::GitRepository repo_;
};

TEST_F(SessionOpenProcessTest, ResponseLine) {
  blackbox::ProcessOutcome outcome = run(staged_request("open-1"));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.err, "");
  const std::regex expected(
      R"re(\{"id":"open-1","version":1,"result":\{"type":"sessionOpened","value":)re"
      R"re(\{"sessionId":"([0-9a-f-]{36})","patch":\{"id":"vorn-diff-viewer://)re" +
      std::string(kToken) +
      R"re(/diff-session-\1\.patch","mediaType":"text/x-diff","byteLength":(\d+),)re"
      R"re("revision":1\},"source":\{"kind":"staged","repoRoot":"[^"]+"\},)re"
      R"re("generatedPaths":\[\]\}\},"error":null\}\n)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(outcome.out, match, expected)) << outcome.out;
  std::string patch = read("diff-session-" + match[1].str() + ".patch");
  EXPECT_EQ(patch, repo_.git("diff --no-ext-diff --no-color --binary --cached --"));
  EXPECT_EQ(std::to_string(patch.size()), match[2].str());
}

TEST_F(SessionOpenProcessTest, EightConcurrentOpensAllSucceedAndAreAllListed) {
  constexpr int kProcesses = 8;
  std::vector<blackbox::ProcessOutcome> outcomes(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i) {
    threads.emplace_back([&, i] { outcomes[i] = run(staged_request(std::to_string(i))); });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> request_paths;
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome.exit_status, 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(outcome.out, match, std::regex(R"re("sessionId":"([^"]+)")re")))
        << outcome.out;
    request_paths.insert("/diff-session-" + match[1].str() + ".patch");
  }
  auto manifest = parse_manifest(read(std::string(".manifest-") + kToken + ".json"));
  ASSERT_TRUE(manifest);
  std::set<std::string> listed;
  for (const AllowedFile& file : manifest->files) listed.insert(file.request_path);
  EXPECT_EQ(listed.size(), manifest->files.size());
  EXPECT_EQ(listed, request_paths);
}

TEST_F(SessionOpenProcessTest, SigtermWhileGitRunsKillsGitAndLeavesNoSessionFiles) {
  // A clean filter that reports its Git's pid and then stalls keeps `git diff` waiting.
  std::string marker = root_ + "-git-pid";
  repo_.write(".gitattributes", "*.txt filter=stall\n");
  repo_.commit_all("attributes");
  repo_.git("config filter.stall.clean 'echo $PPID > " + marker + "; sleep 20; cat'");
  repo_.write("a.txt", "changed\n");
  std::string manifest_before = read(std::string(".manifest-") + kToken + ".json");

  blackbox::SidecarProcess sidecar({"rpc", "--root", root_, "--vorn", "/bin/false"});
  sidecar.write_stdin(R"({"id":"t","version":1,"method":"sessionOpen","params":{"source":)"
                      R"({"kind":"unstaged","repoRoot":")" +
                      repo_.root() + R"("},"capabilityToken":")" + kToken + R"("}})");
  sidecar.close_stdin();
  pid_t git = 0;
  while (git == 0) {  // the filter writes the marker once Git runs it
    std::ifstream in(marker);
    in >> git;
    if (git == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sidecar.send_signal(SIGTERM);
  blackbox::ProcessOutcome outcome = sidecar.wait();
  std::filesystem::remove(marker);

  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "vorn-diff-sidecar: RPC request was cancelled\n");
  // Git is gone: killed, and reaped by the sidecar or, once it exited, by init.
  std::string state;
  for (int i = 0; i < 2000 && std::filesystem::exists("/proc/" + std::to_string(git)); ++i) {
    std::ifstream stat("/proc/" + std::to_string(git) + "/stat");
    std::string pid, name;
    stat >> pid >> name >> state;
    if (state == "Z" || state.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(state.empty() || state == "Z") << "git is still running: " << state;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.find("diff-session-") != std::string::npos && name.ends_with(".patch") ||
                 name.ends_with(".patch.tmp"))
        << name;
  }
  EXPECT_EQ(read(".diff-session-temp-index"), "");
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/.diff-session-owners"));
  EXPECT_EQ(read(std::string(".manifest-") + kToken + ".json"), manifest_before);
}

}  // namespace
}  // namespace vorn
