// Several processes in one diff root, as the host runs them: forked children reserve, promote,
// register, unregister and remove sessions, add and remove their manifest entries at the same
// time, and contend for the same ids. A rewriter killed with SIGKILL at random points must leave
// the previous index whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "manifest/manifest.h"
#include "manifest/manifest_store.h"
#include "platform/close_on_exec_pipe.h"
#include "server/session_files/temp_index.h"
#include "server/session_files/temp_patch.h"
#include "session_file_names.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn {
namespace {

constexpr unsigned kProcesses = 8;
constexpr unsigned kCycles = 200;
constexpr unsigned kContestedEvery = 6;  // every sixth cycle also tries a contested id
constexpr const char* kToken = "concurrency-token-0123";

AllowedFile manifest_entry(const test::TempDirectory& dir, const std::string& final_name) {
  return AllowedFile{"/" + final_name, dir.path(final_name), "text/x-diff", std::nullopt};
}

unsigned own_id(unsigned process, unsigned cycle) { return 1'000'000 * (process + 1) + cycle; }
unsigned contested_id(unsigned cycle) { return cycle / kContestedEvery; }

// Runs `body` in a forked child; the child exits 0 when `body` returns true.
pid_t fork_child(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

int exit_status_of(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

template <typename Value>
bool expect_ok(const Result<Value>& status, const char* what, unsigned process, unsigned cycle) {
  if (status) return true;
  std::fprintf(stderr, "process %u cycle %u: %s failed: %s\n", process, cycle, what,
               status.error().c_str());
  return false;
}

// One sidecar process's worth of session work. Every fourth own session is kept finished; the
// others leave again by the different ways out. Contested ids that this process wins are kept
// reserved and written to `wins`.
bool run_sessions(const test::TempDirectory& dir, unsigned process, const std::string& wins) {
  const std::shared_ptr<const DiffRoot> handle = open_test_diff_root(dir.path());
  const DiffRoot& root = *handle;
  std::ofstream won(wins);
  for (unsigned cycle = 0; cycle < kCycles; ++cycle) {
    const unsigned n = own_id(process, cycle);
    const std::string id = test_session_id(n);
    const std::string temp = dir.path(test_temp_name(n));
    const std::string final = dir.path(test_final_name(n));
    auto reserved = reserve_temp_patch(root, temp);
    if (!expect_ok(reserved, "reserve", process, cycle)) return false;
    if (!expect_ok(promote_temp_patch(root, temp, final, reserved->get()), "promote", process,
                   cycle)) {
      return false;
    }
    const AllowedFile entry = manifest_entry(dir, test_final_name(n));
    switch (cycle % 4) {
      case 0:  // kept, and listed in the manifest
        if (!expect_ok(update_manifest(root.manifest_files(kToken), kToken,
                                       [&](auto& files) { replace_request_path(files, entry); }),
                       "manifest add", process, cycle)) {
          return false;
        }
        break;
      case 1:  // listed, then closed: out of the manifest, then gone
        if (!expect_ok(update_manifest(root.manifest_files(kToken), kToken,
                                       [&](auto& files) { replace_request_path(files, entry); }),
                       "manifest add", process, cycle) ||
            !expect_ok(
                update_manifest(root.manifest_files(kToken), kToken,
                                [&](auto& files) { drop_request_path(files, entry.request_path); }),
                "manifest removal", process, cycle)) {
          return false;
        }
        remove_temp_patch(root, final);
        break;
      case 2:
        if (!expect_ok(unregister_temp_patch(root, final), "unregister", process, cycle)) {
          return false;
        }
        ::unlink(final.c_str());
        break;
      case 3:
        if (!expect_ok(register_session_patch(root, id, test_final_name(n)), "register", process,
                       cycle)) {
          return false;
        }
        remove_temp_patch(root, final);
        break;
    }
    if (cycle % kContestedEvery == 0) {
      const unsigned c = contested_id(cycle);
      auto reserved = reserve_temp_patch(root, dir.path(test_temp_name(c)));
      if (reserved) {
        won << c << '\n';
      } else if (reserved.error() != "session id already reserved") {
        std::fprintf(stderr, "process %u: contested %u: %s\n", process, c,
                     reserved.error().c_str());
        return false;
      }
    }
  }
  won.close();
  return static_cast<bool>(won);
}

TEST(DiffRootConcurrency, ConcurrentSessionsLoseAndDoubleNothing) {
  test::TempDirectory dir;
  test::TempDirectory results;
  const AllowedFile seed{"/seed.html", "/seed.html", "text/html", std::nullopt};
  dir.write(std::string(".manifest-") + kToken + ".json",
            *serialize_manifest_pretty(Manifest{kToken, {seed}}));
  std::vector<pid_t> children;
  for (unsigned p = 0; p < kProcesses; ++p) {
    std::string wins = results.path(std::to_string(p));
    children.push_back(fork_child([&dir, p, wins] { return run_sessions(dir, p, wins); }));
  }
  for (pid_t child : children) EXPECT_EQ(exit_status_of(child), 0);

  // Every contested id was won exactly once.
  std::map<unsigned, int> wins;
  for (unsigned p = 0; p < kProcesses; ++p) {
    std::ifstream in(results.path(std::to_string(p)));
    for (unsigned c; in >> c;) ++wins[c];
  }
  const unsigned contested = (kCycles + kContestedEvery - 1) / kContestedEvery;
  ASSERT_EQ(wins.size(), contested);
  for (const auto& [c, count] : wins) EXPECT_EQ(count, 1) << "contested id " << c;

  // The index holds exactly the kept sessions, each once, each process's in its own order.
  std::string bytes = dir.read(".diff-session-temp-index");
  std::vector<std::string> entries = parse_temp_index(bytes);
  EXPECT_EQ(joined_lines(entries, "\n"), bytes) << "index holds more than session names";
  std::multiset<std::string> expected;
  for (unsigned p = 0; p < kProcesses; ++p) {
    std::vector<std::string> own;
    for (unsigned cycle = 0; cycle < kCycles; cycle += 4) {
      own.push_back(test_final_name(own_id(p, cycle)));
    }
    std::vector<std::string> listed;
    for (const std::string& entry : entries) {
      if (std::find(own.begin(), own.end(), entry) != own.end()) listed.push_back(entry);
    }
    EXPECT_EQ(listed, own) << "process " << p;
    expected.insert(own.begin(), own.end());
  }
  for (unsigned c = 0; c < contested; ++c) expected.insert(test_temp_name(c));
  EXPECT_EQ(std::multiset<std::string>(entries.begin(), entries.end()), expected);

  // The manifest lists the seed and every kept session once, each process's in its own order.
  auto manifest = parse_manifest(dir.read(std::string(".manifest-") + kToken + ".json"));
  ASSERT_TRUE(manifest) << manifest.error();
  std::multiset<std::string> listed_paths;
  for (const AllowedFile& file : manifest->files) listed_paths.insert(file.request_path);
  std::multiset<std::string> expected_paths{seed.request_path};
  for (const std::string& entry : entries) {
    if (entry.starts_with("diff-session-")) expected_paths.insert("/" + entry);
  }
  EXPECT_EQ(listed_paths, expected_paths);

  // On disk: the kept patches, the won reservations, the index, the manifest and their locks;
  // no temporary file.
  std::set<std::string> files(expected.begin(), expected.end());
  files.insert(".diff-session-temp-index");
  files.insert(".diff-session-temp-index.lock");
  files.insert(std::string(".manifest-") + kToken + ".json");
  files.insert(std::string(".manifest-") + kToken + ".lock");
  EXPECT_EQ(dir.names(), files);
}

// Whether another process could take the index lock now.
bool index_lock_is_free(const test::TempDirectory& dir) {
  UniqueFd fd(::open(dir.path(".diff-session-temp-index.lock").c_str(), O_RDWR | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(DiffRootCrash, KilledRewriterLeavesThePreviousIndexWhole) {
  test::TempDirectory dir;
  const std::vector<std::string> a = test_final_names(0, 4096);
  const std::vector<std::string> b = test_final_names(10'000, 4000);
  const std::string a_text = joined_lines(a, "\n");
  const std::string b_text = joined_lines(b, "\n");
  const std::shared_ptr<const DiffRoot> handle = open_test_diff_root(dir.path());
  ASSERT_TRUE(write_temp_index(*handle, a));

  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  unsigned left_temporaries = 0;
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_TRUE(make_close_on_exec_pipe(ready));
    pid_t child = fork_child([&] {
      ::close(ready[0]);
      for (unsigned k = 0;; ++k) {
        {
          auto lock = lock_temp_index(*handle);
          if (!lock || !write_temp_index(*handle, k % 2 ? b : a)) return false;
        }
        if (::write(ready[1], "x", 1) != 1) return false;  // one byte per finished rewrite
      }
    });
    ::close(ready[1]);
    // Let a random number of rewrites finish, then kill at a random point of a later one.
    char byte;
    bool rewrites_done = true;
    for (unsigned k = std::uniform_int_distribution<unsigned>(1, 4)(random); k > 0; --k) {
      rewrites_done = rewrites_done && ::read(ready[0], &byte, 1) == 1;
    }
    volatile unsigned sink = 0;
    const unsigned spin = std::uniform_int_distribution<unsigned>(0, 400'000)(random);
    for (unsigned i = 0; i < spin; ++i) sink = sink + 1;
    ::kill(child, SIGKILL);
    ::close(ready[0]);
    ASSERT_EQ(exit_status_of(child), 128 + SIGKILL);
    ASSERT_TRUE(rewrites_done) << "the rewriter stopped by itself in round " << round;

    std::string bytes = dir.read(".diff-session-temp-index");
    EXPECT_TRUE(bytes == a_text || bytes == b_text)
        << "round " << round << ": index of " << bytes.size() << " bytes";
    EXPECT_TRUE(index_lock_is_free(dir)) << "round " << round;
    // A killed rewrite leaves its temporary file; it never replaces the index.
    for (const std::string& name : index_temporaries(dir)) {
      ++left_temporaries;
      std::filesystem::remove(dir.path(name));
    }
  }
  testing::Test::RecordProperty("killed_mid_rewrite", static_cast<int>(left_temporaries));
}

}  // namespace
}  // namespace vorn
