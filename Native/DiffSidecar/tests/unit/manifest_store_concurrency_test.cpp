// Several processes changing one manifest at once, and writers killed at random points: the lock
// and the atomic replacement must keep every change and never expose a partial file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "manifest/manifest_store.h"
#include "request_context_fixture.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {
namespace {

using test::patch_entry;
using test::RequestContextTest;

const std::string kToken = "tok-0123456789abcdef";

class ManifestConcurrencyTest : public RequestContextTest {
 protected:
  // The permanent entry keeps the manifest from ever becoming empty.
  void seed(int extra_entries) {
    std::vector<AllowedFile> files{patch_entry("/seed.patch", path("seed.patch"))};
    for (int i = 0; i < extra_entries; ++i) {
      files.push_back(patch_entry("/filler-" + std::to_string(i) + ".patch", path("filler")));
    }
    write(manifest_file_name(kToken), *serialize_manifest_pretty({kToken, files}));
  }
  static std::string request_path(int worker, int round) {
    return "/w" + std::to_string(worker) + "-" + std::to_string(round) + ".patch";
  }
  Status add(int worker, int round) {
    return update_manifest(manifest_files(kToken), kToken, [&](std::vector<AllowedFile>& files) {
      replace_request_path(files, patch_entry(request_path(worker, round), path("p")));
    });
  }
  Status remove(int worker, int round) {
    return update_manifest(manifest_files(kToken), kToken, [&](std::vector<AllowedFile>& files) {
      drop_request_path(files, request_path(worker, round));
    });
  }
  Manifest current() {
    auto manifest = parse_manifest(read(manifest_file_name(kToken)));
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest ? *manifest : Manifest{};
  }
};

// Each worker adds its own entries and removes most of them again; every tenth stays.
TEST_F(ManifestConcurrencyTest, ParallelWritersLoseAndDoubleNothing) {
  constexpr int kWorkers = 8;
  constexpr int kRounds = 200;
  seed(0);
  std::vector<pid_t> children;
  for (int worker = 0; worker < kWorkers; ++worker) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        if (!add(worker, round)) ++failures;
        if (round % 10 != 0 && !remove(worker, round)) ++failures;
      }
      ::_exit(std::min(failures, 100));
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed updates: " << status;
  }

  Manifest manifest = current();
  EXPECT_EQ(manifest.token, kToken);
  ASSERT_FALSE(manifest.files.empty());
  EXPECT_EQ(manifest.files.front().request_path, "/seed.patch");
  // Per worker, the kept entries in the order they were added.
  std::map<int, std::vector<std::string>> kept;
  for (std::size_t i = 1; i < manifest.files.size(); ++i) {
    const std::string& path = manifest.files[i].request_path;
    kept[std::stoi(path.substr(2))].push_back(path);
  }
  for (int worker = 0; worker < kWorkers; ++worker) {
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; round += 10)
      expected.push_back(request_path(worker, round));
    EXPECT_EQ(kept[worker], expected) << "worker " << worker;
  }
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(kWorkers));
  EXPECT_TRUE(manifest_temporaries().empty());
  EXPECT_TRUE(load_manifest(manifest_files(kToken), kToken));
}

// A writer killed anywhere, mid-write included, leaves a whole manifest behind: the old one or
// the new one. Only its temporary file can be left over.
TEST_F(ManifestConcurrencyTest, KilledWritersLeaveAWholeManifest) {
  constexpr int kKills = 25;
  seed(1000);  // a large file, so that many kills land inside a write
  std::mt19937 random(12345);
  int killed_mid_write = 0;
  for (int kill_round = 0; kill_round < kKills; ++kill_round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      for (int round = 0;; ++round) {
        Status updated = round % 2 == 0 ? add(kill_round, round) : remove(kill_round, round - 1);
        char tick = updated ? '+' : '!';
        if (::write(progress[1], &tick, 1) != 1) ::_exit(1);
      }
    }
    ::close(progress[1]);
    // Let the writer finish a random number of updates, then kill it: on even rounds as soon as
    // its temporary file shows up (inside a write), on odd rounds after a random amount of work
    // of our own (anywhere in an update).
    int updates = std::uniform_int_distribution<int>(1, 8)(random);
    for (int seen = 0; seen < updates; ++seen) {
      char tick = 0;
      ASSERT_EQ(::read(progress[0], &tick, 1), 1);
      ASSERT_EQ(tick, '+');
    }
    if (kill_round % 2 == 0) {
      int exited = 0;
      while (manifest_temporaries().empty() && exited == 0) {
        exited = ::waitpid(child, nullptr, WNOHANG);  // a dead writer makes no temporary
      }
      ASSERT_EQ(exited, 0) << "the writer ended on its own";
      ::kill(child, SIGSTOP);  // hold it where it is while the kill is on its way
    } else {
      for (int spin = std::uniform_int_distribution<int>(0, 3000)(random); spin > 0; --spin) {
        ::getppid();
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(progress[0]);

    auto loaded = load_manifest(manifest_files(kToken), kToken);
    ASSERT_TRUE(loaded) << "after kill " << kill_round << ": " << loaded.error();
    EXPECT_TRUE(loaded->table->contains("/seed.patch"));
    EXPECT_GE(loaded->table->size(), 1001u);
    for (const std::string& leftover : manifest_temporaries()) {
      EXPECT_TRUE(leftover.starts_with(".manifest-" + kToken + "-")) << leftover;
      std::filesystem::remove(path(leftover));
      ++killed_mid_write;
    }
  }
  // Some kills must have hit a write, or the test proved nothing about partial files.
  EXPECT_GT(killed_mid_write, 0);
}

}  // namespace
}  // namespace vorn
