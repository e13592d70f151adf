// Session opens as the host runs them: whole processes on one diff root at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "sidecar_process.h"
#include "support/git_repository.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

constexpr const char* kToken = "token-0123456789abcdef";

class SessionOpenProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    repo_.write("a.txt", "one\ntwo\n");
    repo_.git("add a.txt");
    write(".branch-session-g.json", std::string(R"({"token":")") + kToken +
                                        R"(","groupID":"g","allowedRepoRoots":[")" + repo_.path() +
                                        R"("]})");
    write(std::string(".manifest-") + kToken + ".json",
          std::string("{\n  \"token\": \"") + kToken + "\",\n  \"files\": []\n}");
  }
  void write(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
  std::string read(const std::string& name) { return dir_.read(name); }
  blackbox::ProcessOutcome run(const std::string& request, const std::string& tool = "/bin/false") {
    return blackbox::run_sidecar({"rpc", "--root", root_, "--vorn", tool}, request);
  }
  // A sessionOpen request on `source`, the JSON object of a DiffSource.
  static std::string open_request(const std::string& id, const std::string& source) {
    return R"({"id":")" + id + R"(","version":1,"method":"sessionOpen","params":{"source":)" +
           source + R"(,"capabilityToken":")" + kToken + R"("}})";
  }
  std::string staged_request(const std::string& id) {
    return open_request(id, R"({"kind":"staged","repoRoot":")" + repo_.path() + R"("})");
  }
  // The bytes of the patch of the session that `response` opened.
  std::string opened_patch(const std::string& response) {
    std::smatch match;
    if (!std::regex_search(response, match, std::regex(R"re("sessionId":"([^"]+)")re"))) {
      ADD_FAILURE() << "no session opened: " << response;
      return "";
    }
    return read("diff-session-" + match[1].str() + ".patch");
  }
  // Runs `count` staged opens at the same time, each in its own process; gives the session ids.
  std::set<std::string> open_concurrently(int count) {
    std::vector<blackbox::ProcessOutcome> outcomes(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] { outcomes[i] = run(staged_request(std::to_string(i))); });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> ids;
    for (const auto& outcome : outcomes) {
      EXPECT_EQ(outcome.exit_status, 0);
      std::smatch match;
      if (std::regex_search(outcome.out, match, std::regex(R"re("sessionId":"([^"]+)")re"))) {
        ids.insert(match[1].str());
      } else {
        ADD_FAILURE() << "no session opened: " << outcome.out;
      }
    }
    return ids;
  }
  // The request paths that the token's manifest lists, as often as it lists each.
  std::multiset<std::string> listed_request_paths() {
    auto manifest = parse_manifest(read(std::string(".manifest-") + kToken + ".json"));
    EXPECT_TRUE(manifest);
    std::multiset<std::string> listed;
    if (manifest) {
      for (const AllowedFile& file : manifest->files) listed.insert(file.request_path);
    }
    return listed;
  }
  // A host tool in the work directory that records its arguments (one per line) in
  // "tool.args" and prints the file "tool.out".
  std::string recording_tool(const std::string& output) {
    work_.write("tool.out", output);
    work_.write("tool", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + work_.path("tool.args") +
                            "'\ncat '" + work_.path("tool.out") + "'\n");
    ::chmod(work_.path("tool").c_str(), 0755);
    return work_.path("tool");
  }

  test::TempDirectory dir_;
  const std::string root_ = dir_.path();
  test::TempDirectory work_;
  test::GitRepository repo_;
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
  std::multiset<std::string> request_paths;
  for (const std::string& id : open_concurrently(8)) {
    request_paths.insert("/diff-session-" + id + ".patch");
  }
  EXPECT_EQ(listed_request_paths(), request_paths);
}

TEST_F(SessionOpenProcessTest, FiftyConcurrentOpensKeepEverySessionListed) {
  const std::set<std::string> ids = open_concurrently(50);
  ASSERT_EQ(ids.size(), 50u);
  std::set<std::string> finals;
  std::multiset<std::string> request_paths;
  for (const std::string& id : ids) {
    finals.insert("diff-session-" + id + ".patch");
    request_paths.insert("/diff-session-" + id + ".patch");
  }
  auto index_lines = [&] {
    std::set<std::string> lines;
    std::stringstream index(read(".diff-session-temp-index"));
    for (std::string line; std::getline(index, line);) lines.insert(line);
    return lines;
  };
  auto every_session_is_whole = [&] {
    for (const std::string& id : ids) {
      EXPECT_TRUE(dir_.exists("diff-session-" + id + ".patch")) << id;
      EXPECT_TRUE(dir_.exists(".diff-session-owners/diff-session-" + id + ".owner.json")) << id;
    }
    EXPECT_EQ(listed_request_paths(), request_paths);
  };
  every_session_is_whole();
  // Every answered session is listed once all have answered, whatever the janitors of the later
  // starts saw of it on the way.
  EXPECT_EQ(index_lines(), finals);

  blackbox::ProcessOutcome handshake =
      run(R"({"id":"h","version":1,"method":"protocolHandshake"})");
  EXPECT_EQ(handshake.exit_status, 0);
  EXPECT_EQ(index_lines(), finals);
  every_session_is_whole();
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
                      repo_.path() + R"("},"capabilityToken":")" + kToken + R"("}})");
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
    EXPECT_FALSE((name.find("diff-session-") != std::string::npos && name.ends_with(".patch")) ||
                 name.ends_with(".patch.tmp"))
        << name;
  }
  EXPECT_EQ(read(".diff-session-temp-index"), "");
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/.diff-session-owners"));
  EXPECT_EQ(read(std::string(".manifest-") + kToken + ".json"), manifest_before);
}

TEST_F(SessionOpenProcessTest, DiffRunsIgnoreColorAndExternalDiffConfiguration) {
  // The repository asks for colour everywhere and for an external diff program.
  work_.write("external-diff", "#!/bin/sh\necho EXTERNAL-DIFF \"$@\"\n");
  ::chmod(work_.path("external-diff").c_str(), 0755);
  repo_.git("config color.ui always");
  repo_.git("config diff.external '" + work_.path("external-diff") + "'");
  repo_.write("a.txt", "one\ntwo\nthree\n");  // on top of the staged change
  repo_.write("new.txt", "untracked\n");

  blackbox::ProcessOutcome outcome =
      run(open_request("o", R"({"kind":"unstaged","repoRoot":")" + repo_.path() + R"("})"));
  std::string patch = opened_patch(outcome.out);
  EXPECT_EQ(patch.find("EXTERNAL-DIFF"), std::string::npos) << patch;
  EXPECT_EQ(patch.find("\x1b["), std::string::npos) << patch;
  EXPECT_EQ(patch, repo_.git("diff --no-ext-diff --no-color --binary --") +
                       repo_.untracked_diff("new.txt"));
}

TEST_F(SessionOpenProcessTest, UntrackedFileWhoseDiffFailsIsLeftOut) {
  // A failing textconv makes `git diff --no-index` print the file's header lines, then exit 128.
  repo_.write(".gitattributes", "*.bad diff=broken\n");
  repo_.git("add .gitattributes");
  repo_.git("commit -q -m attributes");
  repo_.git("config diff.broken.textconv false");
  repo_.write("a.txt", "one\ntwo\nthree\n");
  repo_.write("a.bad", "cannot be converted\n");
  repo_.write("b.txt", "after the failing file\n");

  blackbox::ProcessOutcome outcome =
      run(open_request("o", R"({"kind":"unstaged","repoRoot":")" + repo_.path() + R"("})"));
  std::string patch = opened_patch(outcome.out);
  EXPECT_EQ(patch.find("a.bad"), std::string::npos) << patch;
  EXPECT_EQ(patch,
            repo_.git("diff --no-ext-diff --no-color --binary --") + repo_.untracked_diff("b.txt"));
}

constexpr const char* kSuggestion =
    R"({"groups":[{"id":"suggested","label":"S","rows":[{"ref":"main","label":"m"}]}]})";

TEST_F(SessionOpenProcessTest, SuggestedBaseOutputOfAtMost4096Bytes) {
  const std::string source = R"({"kind":"branch","repoRoot":")" + repo_.path() + R"("})";
  const struct {
    std::size_t size;  // of the tool's whole standard output
    bool opened;
  } kCases[] = {{4096, true}, {4097, false}};
  for (const auto& c : kCases) {
    // The same branch list, padded with white space up to the size.
    std::string output = kSuggestion;
    output += std::string(c.size - output.size() - 1, ' ') + "\n";
    blackbox::ProcessOutcome outcome = run(open_request("b", source), recording_tool(output));
    if (c.opened) {
      EXPECT_NE(outcome.out.find(R"("source":{"kind":"branch","repoRoot":")" + repo_.path() +
                                 R"(","baseRef":"main"})"),
                std::string::npos)
          << outcome.out;
    } else {
      EXPECT_EQ(outcome.out, R"({"id":"b","version":1,"result":null,"error":{"code":)"
                             R"("sessionOpenFailed","message":"Could not generate the diff"}})"
                             "\n");
    }
  }
}

TEST_F(SessionOpenProcessTest, RepoRootIsAnsweredAsWrittenAndGivenToChildrenCanonical) {
  // The repository reached through a symbolic link, written with a trailing "/".
  const std::string written = work_.path("repo-link") + "/";
  std::filesystem::create_directory_symlink(repo_.path(), work_.path("repo-link"));
  const std::string canonical = std::filesystem::canonical(repo_.path()).string();
  repo_.write("a.txt", "one\ntwo\nthree\n");  // something unstaged as well
  const std::string tool = recording_tool(std::string(kSuggestion) + "\n");
  const struct {
    const char* kind;
    const char* base;  // what the answered source adds
  } kCases[] = {{"staged", ""}, {"unstaged", ""}, {"branch", R"(,"baseRef":"main")"}};
  for (const auto& c : kCases) {
    const std::string source =
        R"({"kind":")" + std::string(c.kind) + R"(","repoRoot":")" + written + R"("})";
    blackbox::ProcessOutcome outcome = run(open_request("w", source), tool);
    EXPECT_NE(outcome.out.find(R"("source":{"kind":")" + std::string(c.kind) + R"(","repoRoot":")" +
                               written + "\"" + c.base + "}"),
              std::string::npos)
        << outcome.out;
  }
  EXPECT_EQ(work_.read("tool.args"),
            "__diff-viewer-refs\n--repo\n" + canonical + "\n--suggested-only\n");
}

TEST_F(SessionOpenProcessTest, PathsWrittenWithEscapedSolidusesAreTheSamePaths) {
  // Some JSON encoders write every "/" with a reverse solidus before it: in the grant, in the
  // repository root of a Git source and in the request path of a patch source.
  auto escaped = [](const std::string& path) {
    return std::regex_replace(path, std::regex("/"), R"(\/)");
  };
  write(".branch-session-g.json", std::string(R"({"token":")") + kToken +
                                      R"(","groupID":"g","allowedRepoRoots":[")" +
                                      escaped(repo_.path()) + R"("]})");
  blackbox::ProcessOutcome staged =
      run(open_request("s", R"({"kind":"staged","repoRoot":")" + escaped(repo_.path()) + R"("})"));
  EXPECT_NE(staged.out.find(R"("source":{"kind":"staged","repoRoot":")" + repo_.path() + "\"}"),
            std::string::npos)
      << staged.out;
  EXPECT_EQ(opened_patch(staged.out),
            repo_.git("diff --no-ext-diff --no-color --binary --cached --"));

  std::smatch match;
  ASSERT_TRUE(std::regex_search(staged.out, match, std::regex(R"re("sessionId":"([^"]+)")re")));
  const std::string request_path = "/diff-session-" + match[1].str() + ".patch";
  blackbox::ProcessOutcome patch =
      run(open_request("p", R"({"kind":"patch","path":")" + escaped(request_path) + R"("})"));
  EXPECT_NE(patch.out.find(R"("type":"sessionOpened")"), std::string::npos) << patch.out;
  EXPECT_NE(patch.out.find(std::string("vorn-diff-viewer://") + kToken + request_path),
            std::string::npos)
      << patch.out;
}

TEST_F(SessionOpenProcessTest, GeneratedPathsNeedAChangedPathListingOfAtMost4MiB) {
  repo_.write(".gitattributes", "*.g linguist-generated\n");
  repo_.git("add .gitattributes");
  repo_.git("commit -q -m attributes");  // the staged change goes along
  // Staged new files under a deep directory, so that `diff --name-only -z` prints exactly
  // 4,194,304 bytes: each path and its NUL, names of 200 bytes, a few longer to fill up.
  constexpr std::size_t kListingLimit = 4'194'304;
  std::string dir;
  for (int i = 0; i < 14; ++i) dir += std::string(250, 'd') + "/";
  const std::size_t entry = dir.size() + 200 + 1;
  const std::size_t count = kListingLimit / entry;
  std::size_t extra = kListingLimit - count * entry;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t grow = std::min<std::size_t>(extra, 55);  // names stay within 255 bytes
    extra -= grow;
    std::string name = std::to_string(i) + "-";
    name += std::string(200 + grow - name.size() - 2, 'n') + ".g";
    paths.push_back(dir + name);
    repo_.write(paths.back(), "x\n");
  }
  repo_.git("add -A");
  auto generated_count = [](const std::string& response) -> std::ptrdiff_t {
    std::size_t begin = response.find(R"("generatedPaths":[)");
    std::size_t end = response.find(']', begin);
    if (begin == std::string::npos || end == std::string::npos) return -1;
    std::string list = response.substr(begin, end - begin);
    std::ptrdiff_t found = 0;
    for (std::size_t at = list.find(".g\""); at != std::string::npos;
         at = list.find(".g\"", at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(generated_count(run(staged_request("at-limit")).out),
            static_cast<std::ptrdiff_t>(count));

  // One byte more: a name one character longer.
  std::string longer = paths.back();
  longer.insert(longer.size() - 2, "n");
  repo_.git("mv '" + paths.back() + "' '" + longer + "'");
  EXPECT_EQ(generated_count(run(staged_request("over-limit")).out), 0);
}

}  // namespace
}  // namespace vorn
