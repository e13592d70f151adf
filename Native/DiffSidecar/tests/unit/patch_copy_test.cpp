// Moving output from a pipe into the patch: the bytes arrive whole and in order, the limit is
// exact to the byte, and a file that cannot take spliced bytes gets the same through memory.
#include "server/git/patch_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <string>
#include <thread>

#include "child_test_support.h"
#include "common/file_io.h"
#include "git_repository_fixture.h"
#include "run_awaitable.h"
#include "stream_pipe.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

namespace asio = boost::asio;

struct CopyOutcome {
  Status copied;
  std::uint64_t written = 0;
};

class PatchCopyTest : public testing::Test {
 protected:
  // Writes `output` into a pipe from another thread and copies it into the patch with `flags`
  // (O_APPEND makes the kernel refuse to splice into the file). What the copy leaves in the pipe
  // is drained afterwards so that the writer can finish.
  CopyOutcome copy(const std::string& output, std::uint64_t limit, int flags) {
    test::write_file(path_, "");
    UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | flags));
    EXPECT_TRUE(file);
    test::StreamPipe pipe;
    UniqueFd leftover(::fcntl(pipe.read_end(), F_DUPFD_CLOEXEC, 0));
    std::thread writer([&] {
      EXPECT_TRUE(write_all(pipe.write_end(), output));
      pipe.close_write_end();
    });
    int read_end = ::fcntl(pipe.read_end(), F_DUPFD_CLOEXEC, 0);
    auto run = [&, read_end]() -> asio::awaitable<CopyOutcome> {
      asio::readable_pipe source(co_await asio::this_coro::executor, read_end);
      PatchFile patch = PatchFile::adopt(std::move(file));
      PatchBudget budget{.written = 0, .limit = limit};
      Status copied = co_await copy_into_patch(source, patch, budget, 4096);
      Status closed = co_await patch.close();
      co_return CopyOutcome{copied ? closed : copied, budget.written};
    };
    CopyOutcome outcome = test::run_awaitable(run());
    std::string rest;
    EXPECT_TRUE(read_to_end(leftover.get(), rest));
    writer.join();
    return outcome;
  }

  test::TempDirectory dir_;
  std::string path_ = dir_.path("patch.tmp");
};

TEST_F(PatchCopyTest, CopiesWholeOutputAndHoldsTheLimitToTheByte) {
  // More than the pipe's enlarged buffer and more than one trip through the pool.
  const std::string output = test::text_bytes(5'000'000, 7);
  struct Case {
    const char* name;
    int flags;
  };
  const Case kFiles[] = {
      {"spliced", 0},
      {"copied through memory", O_APPEND},
  };
  for (const Case& file : kFiles) {
    SCOPED_TRACE(file.name);
    for (std::uint64_t limit :
         {std::uint64_t{output.size()}, std::uint64_t{output.size() + 1}, std::uint64_t{1} << 40}) {
      CopyOutcome outcome = copy(output, limit, file.flags);
      ASSERT_TRUE(outcome.copied) << outcome.copied.error();
      EXPECT_EQ(outcome.written, output.size());
      EXPECT_TRUE(test::read_file(path_) == output) << "limit " << limit;
    }
    // One byte short, and a limit crossed far from the end.
    for (std::uint64_t limit : {std::uint64_t{output.size() - 1}, std::uint64_t{100'000}}) {
      CopyOutcome outcome = copy(output, limit, file.flags);
      ASSERT_FALSE(outcome.copied) << "limit " << limit;
      EXPECT_EQ(outcome.copied.error(), "the patch is larger than its limit");
      EXPECT_LE(outcome.written, limit);
      EXPECT_LE(test::read_file(path_).size(), limit);
    }
  }
}

TEST_F(PatchCopyTest, EmptyOutputFitsAZeroLimit) {
  for (int flags : {0, O_APPEND}) {
    CopyOutcome outcome = copy("", 0, flags);
    EXPECT_TRUE(outcome.copied);
    EXPECT_EQ(test::read_file(path_), "");
    EXPECT_FALSE(copy("x", 0, flags).copied);
  }
}

}  // namespace
}  // namespace vorn
