// What one janitor run costs.
//
// - EmptyRoot: a diff root without sessions.
// - FullRoot: 4096 sessions, each with an old final patch, an owner file and a manifest of its
//   own token that lists it; every step of every judged entry runs (listing, manifest scan up to
//   the session's manifest, lease test, owner file, manifest lock and read) and ends in a keep,
//   because removing the session would leave its manifest empty. So every iteration sees the
//   same diff root. Reported per step and for the whole run.
// - UnlistedPatches: as FullRoot, but no manifest lists the patches, so each judged entry reads
//   all 4096 manifests before its owner checks: the most one run's index sweep can read.
// - GrowingIndex/N: an index of N lines with young patches and no owner files: a run judges at
//   most 64 entries and reads at most 4096 lines, so its cost stops growing with the index.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/janitor/janitor.h"
#include "support/temp_directory.h"

namespace {

using vorn::JanitorContext;

class BenchRoot {
 public:
  BenchRoot() { std::filesystem::create_directory(root_ + "/.diff-session-owners"); }

  const std::string& root() const { return root_; }

  static std::string id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
  }
  static std::string token(int n) { return "bench-token-" + std::to_string(100000 + n); }
  std::string patch_path(int n) const { return root_ + "/diff-session-" + id(n) + ".patch"; }

  void write(const std::string& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  void make_patch(int n, bool old) const {
    write(patch_path(n), "diff --git a/x b/x\n");
    if (old) {
      const struct timespec epoch[2] = {{0, UTIME_OMIT}, {0, 0}};
      ::utimensat(AT_FDCWD, patch_path(n).c_str(), epoch, 0);
    }
  }
  void make_owner(int n) const {
    write(root_ + "/.diff-session-owners/diff-session-" + id(n) + ".owner.json",
          R"({"sessionId":")" + id(n) + R"(","capabilityToken":")" + token(n) + R"("})");
  }
  void make_manifest(int n, const std::string& file_path) const {
    write(root_ + "/.manifest-" + token(n) + ".json",
          R"({"token":")" + token(n) + R"(","files":[{"request_path":"/diff-session-)" + id(n) +
              R"(.patch","file_path":")" + file_path +
              R"(","mime_type":"text/x-diff","remote_url":null}]})");
  }
  void write_index(int lines) const {
    std::string text;
    for (int n = 0; n < lines; ++n) {
      if (n > 0) text += "\n";
      text += "diff-session-" + id(n) + ".patch";
    }
    write(root_ + "/.diff-session-temp-index", text);
  }

  JanitorContext context() const {
    return JanitorContext{*vorn::DiffRoot::open(root_), vorn::kJanitorTempMaxAge,
                          vorn::kJanitorFinalMaxAge};
  }

 private:
  vorn::test::TempDirectory dir_;
  std::string root_ = dir_.path();
};

constexpr int kSessions = 4096;

// The janitor of an `rpc` start in a diff root without sessions: after the first run the index
// and its lock file exist, as they do in a diff root in use.
void BM_EmptyRoot(benchmark::State& state) {
  BenchRoot bench;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorn::sweep_stale_sessions(bench.context(), vorn::kJanitorScanLimit));
  }
}
BENCHMARK(BM_EmptyRoot)->Unit(benchmark::kMicrosecond);

void full_root(const BenchRoot& bench, bool listed) {
  for (int n = 0; n < kSessions; ++n) {
    bench.make_patch(n, /*old=*/true);
    bench.make_owner(n);
    bench.make_manifest(n, listed ? bench.patch_path(n) : "/elsewhere/x.patch");
  }
  bench.write_index(kSessions);
}

void BM_FullRootWholeRun(benchmark::State& state) {
  BenchRoot bench;
  full_root(bench, /*listed=*/true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorn::sweep_stale_sessions(bench.context(), vorn::kJanitorScanLimit));
  }
}
BENCHMARK(BM_FullRootWholeRun)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullRootOwnerScan(benchmark::State& state) {
  BenchRoot bench;
  full_root(bench, /*listed=*/true);
  for (auto _ : state) vorn::reregister_owned_sessions(bench.context(), vorn::kJanitorScanLimit);
}
BENCHMARK(BM_FullRootOwnerScan)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FullRootIndexSweep(benchmark::State& state) {
  BenchRoot bench;
  full_root(bench, /*listed=*/true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorn::sweep_temp_index(bench.context(), vorn::kJanitorScanLimit));
  }
}
BENCHMARK(BM_FullRootIndexSweep)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnlistedPatchesIndexSweep(benchmark::State& state) {
  BenchRoot bench;
  full_root(bench, /*listed=*/false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorn::sweep_temp_index(bench.context(), vorn::kJanitorScanLimit));
  }
}
BENCHMARK(BM_UnlistedPatchesIndexSweep)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GrowingIndex(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  BenchRoot bench;
  for (int n = 0; n < std::min(lines, kSessions); ++n) bench.make_patch(n, /*old=*/false);
  for (auto _ : state) {
    state.PauseTiming();
    bench.write_index(lines);  // every run starts from the same index
    state.ResumeTiming();
    benchmark::DoNotOptimize(vorn::sweep_stale_sessions(bench.context(), vorn::kJanitorScanLimit));
  }
}
BENCHMARK(BM_GrowingIndex)->RangeMultiplier(4)->Range(64, 65536)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
