// Benchmarks of the manifest store.
//
// BM_UpdateManifest rewrites a manifest of 4096 entries the way session open does (drop the
// request path, append the entry); BM_RawReadWriteRename moves the same bytes with the bare system
// calls (read, write a temporary, chmod, rename), so the two figures compare in one run.
// BM_ParseManifest, BM_CheckManifestFiles and BM_SerializeManifestPretty time the three parts of
// an update that are not file work. BM_ResolveMemoized resolves one viewer path again and again in
// one request context; BM_ResolveFresh does the same with a new context each time, which reads and
// validates the manifest on every call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <string>

#include "common/file_io.h"
#include "manifest/manifest_store.h"
#include "manifest/resolve_manifest.h"
#include "server/commands/request_context.h"
#include "server/session_files/diff_root.h"
#include "server/session_files/diff_root_names.h"
#include "support/temp_directory.h"

namespace {

using namespace vorn;

const std::string kToken = "tok-0123456789abcdef";

// A diff root holding one manifest of `entries` session patches.
class BenchRoot {
 public:
  explicit BenchRoot(int entries) {
    Manifest manifest{kToken, {}};
    for (int i = 0; i < entries; ++i) manifest.files.push_back(entry(i));
    std::string text = *serialize_manifest_pretty(manifest);
    if (!replace_file(AT_FDCWD, manifest_path(), manifest_path() + ".seed", text, 0600)) {
      std::abort();
    }
    handle_ = *DiffRoot::open(root_);
  }

  AllowedFile entry(int i) const {
    std::string name =
        "diff-session-" + std::to_string(10'000'000 + i) + "-0000-4000-8000-000000000000.patch";
    return AllowedFile{"/" + name, root_ + "/" + name, "text/x-diff", std::nullopt};
  }
  std::string manifest_path() const { return root_ + "/" + manifest_file_name(kToken); }
  const std::string& root() const { return root_; }
  const std::shared_ptr<const DiffRoot>& handle() const { return handle_; }

 private:
  test::TempDirectory dir_;
  std::string root_ = dir_.path();
  std::shared_ptr<const DiffRoot> handle_;
};

void BM_UpdateManifest(benchmark::State& state) {
  BenchRoot bench(4096);
  int next = 0;
  for (auto _ : state) {
    AllowedFile entry = bench.entry(next++ % 4096);
    Status updated = update_manifest(
        bench.handle()->manifest_files(kToken), kToken,
        [&](std::vector<AllowedFile>& files) { replace_request_path(files, std::move(entry)); });
    if (!updated) state.SkipWithError(updated.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(bench.manifest_path())));
}
BENCHMARK(BM_UpdateManifest)->Unit(benchmark::kMicrosecond);

void BM_RawReadWriteRename(benchmark::State& state) {
  BenchRoot bench(4096);
  const std::string target = bench.manifest_path();
  const std::string temporary = bench.root() + "/raw.tmp";
  for (auto _ : state) {
    auto bytes = read_whole_file(AT_FDCWD, target, kManifestFileLimit);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !write_all(fd, *bytes) || ::fchmod(fd, 0600) != 0 || ::close(fd) != 0 ||
        ::rename(temporary.c_str(), target.c_str()) != 0) {
      state.SkipWithError("raw rewrite failed");
    }
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(target)));
}
BENCHMARK(BM_RawReadWriteRename)->Unit(benchmark::kMicrosecond);

// The parts of an update that are not file work, on the same manifest of 4096 entries.
void BM_ParseManifest(benchmark::State& state) {
  BenchRoot bench(4096);
  const std::string bytes = *read_whole_file(AT_FDCWD, bench.manifest_path(), kManifestFileLimit);
  for (auto _ : state) {
    auto manifest = parse_manifest(bytes);
    if (!manifest) state.SkipWithError(manifest.error().c_str());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMicrosecond);

void BM_CheckManifestFiles(benchmark::State& state) {
  BenchRoot bench(4096);
  const Manifest manifest =
      *parse_manifest(*read_whole_file(AT_FDCWD, bench.manifest_path(), kManifestFileLimit));
  for (auto _ : state) {
    Status checked = check_manifest_files(manifest.files);
    if (!checked) state.SkipWithError(checked.error().c_str());
  }
}
BENCHMARK(BM_CheckManifestFiles)->Unit(benchmark::kMicrosecond);

void BM_SerializeManifestPretty(benchmark::State& state) {
  BenchRoot bench(4096);
  const Manifest manifest =
      *parse_manifest(*read_whole_file(AT_FDCWD, bench.manifest_path(), kManifestFileLimit));
  for (auto _ : state) {
    auto text = serialize_manifest_pretty(manifest);
    if (!text) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SerializeManifestPretty)->Unit(benchmark::kMicrosecond);

// Runs the benchmark loop inside one coroutine on a local io_context, as the request flow does.
template <typename Body>
void run_on_flow(benchmark::State& state, Body body) {
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (auto _ : state) co_await body();
      },
      boost::asio::detached);
  io.run();
}

void BM_ResolveMemoized(benchmark::State& state) {
  BenchRoot bench(4096);
  RequestContext context;
  context.config = std::make_shared<const SidecarConfig>(SidecarConfig{bench.root(), ""});
  context.diff_root = bench.handle();
  const std::string viewer_path = kToken + bench.entry(17).request_path;
  run_on_flow(state, [&]() -> boost::asio::awaitable<void> {
    std::string path = viewer_path;
    auto found = co_await resolve_manifest(*context.manifest_memo,
                                           context.diff_root->manifest_locator(), std::move(path));
    if (!found) state.SkipWithError("not resolved");
  });
}
BENCHMARK(BM_ResolveMemoized)->Unit(benchmark::kMicrosecond);
// A fixed count, for counting the system calls of the resolutions from outside (strace).
BENCHMARK(BM_ResolveMemoized)->Name("BM_ResolveMemoized/1000")->Iterations(1000);

void BM_ResolveFresh(benchmark::State& state) {
  BenchRoot bench(4096);
  const std::string viewer_path = kToken + bench.entry(17).request_path;
  run_on_flow(state, [&]() -> boost::asio::awaitable<void> {
    RequestContext context;
    context.config = std::make_shared<const SidecarConfig>(SidecarConfig{bench.root(), ""});
    context.diff_root = bench.handle();
    std::string path = viewer_path;
    auto found = co_await resolve_manifest(*context.manifest_memo,
                                           context.diff_root->manifest_locator(), std::move(path));
    if (!found) state.SkipWithError("not resolved");
  });
}
BENCHMARK(BM_ResolveFresh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
