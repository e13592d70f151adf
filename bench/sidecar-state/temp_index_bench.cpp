// What one change of a full temp index costs, next to the raw cost of the same file work.
//
// `BM_TempIndexChange` is a whole `unregister_temp_patch` on a 4096-entry index: open and lock
// the lock file, read, check and split the index, write a temporary file and rename it over the
// index. `BM_RawReadWriteRename` reads the same bytes, writes them to a temporary file and renames
// it, with nothing else; the ratio of the two is the overhead of the index rules and the lock.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/temp_index.h"
#include "server/session_files/temp_patch.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

// A diff root of mode 0700 holding a 4096-entry index of temporary names (the longest lines).
class BenchRoot {
 public:
  BenchRoot() {
    for (unsigned i = 0; i < kTempIndexCapacity; ++i) {
      char name[80];
      std::snprintf(name, sizeof name,
                    ".diff-session-urn:uuid:00000000-0000-4000-8000-%012u"
                    ".patch.tmp",
                    i);
      entries_.push_back(name);
    }
    handle_ = *DiffRoot::open(root_);
    if (!write_temp_index(*handle_, entries_)) std::abort();
  }

  const std::string& root() const { return root_; }
  const DiffRoot& handle() const { return *handle_; }
  std::string index_path() const { return join_path(root_, kTempIndexName); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  test::TempDirectory dir_;
  std::string root_ = dir_.path();
  std::shared_ptr<const DiffRoot> handle_;
  std::vector<std::string> entries_;
};

void BM_TempIndexChange(benchmark::State& state) {
  BenchRoot dir;
  const std::string not_listed = join_path(dir.root(), "diff-session-not-listed.patch");
  for (auto _ : state) {
    if (!unregister_temp_patch(dir.handle(), not_listed)) state.SkipWithError("rewrite failed");
  }
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<int64_t>(
          read_whole_file(AT_FDCWD, dir.index_path(), kTempIndexFileLimit)->size()));
}
BENCHMARK(BM_TempIndexChange);

void BM_WriteTempIndex(benchmark::State& state) {
  BenchRoot dir;
  for (auto _ : state) {
    if (!write_temp_index(dir.handle(), dir.entries())) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteTempIndex);

void BM_ParseTempIndex(benchmark::State& state) {
  BenchRoot dir;
  std::string bytes = *read_whole_file(AT_FDCWD, dir.index_path(), kTempIndexFileLimit);
  for (auto _ : state) benchmark::DoNotOptimize(parse_temp_index(bytes));
}
BENCHMARK(BM_ParseTempIndex);

void BM_RawReadWriteRename(benchmark::State& state) {
  BenchRoot dir;
  const std::string index = dir.index_path();
  const std::string temporary = index + "-raw.tmp";
  std::string bytes;
  for (auto _ : state) {
    {
      UniqueFd in(::open(index.c_str(), O_RDONLY | O_CLOEXEC));
      char buffer[64 * 1024];
      bytes.clear();
      for (ssize_t n; (n = ::read(in.get(), buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
    }
    {
      UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (::write(out.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("write failed");
      }
    }
    if (::rename(temporary.c_str(), index.c_str()) != 0) state.SkipWithError("rename failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_RawReadWriteRename);

}  // namespace
}  // namespace vorn

BENCHMARK_MAIN();
