// The small platform seams: entropy, error descriptions, close-on-exec pipes, pipe to file,
// calls that never wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "child_test_support.h"
#include "common/unique_fd.h"
#include "common/uuid.h"
#include "platform/close_on_exec_pipe.h"
#include "platform/entropy.h"
#include "platform/error_description.h"
#include "platform/nowait_io.h"
#include "platform/os_error.h"
#include "platform/pipe_to_file.h"
#include "stream_pipe.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

TEST(EntropyTest, FillsEveryByteOfBuffersLargerThanOneStep) {
  // 1000 bytes take several steps where the system hands out 256 bytes a call. A byte left
  // untouched would stay 0 in both buffers; random fills agree at a position once in 256.
  std::vector<unsigned char> first(1000, 0), second(1000, 0);
  ASSERT_TRUE(fill_with_entropy(first.data(), first.size()));
  ASSERT_TRUE(fill_with_entropy(second.data(), second.size()));
  std::size_t zero_in_both = 0;
  for (std::size_t i = 0; i < first.size(); ++i) zero_in_both += first[i] == 0 && second[i] == 0;
  EXPECT_LT(zero_in_both, 10u);
  EXPECT_NE(first, second);
}

TEST(EntropyTest, NewUuidsAreVersion4InHyphenatedForm) {
  std::string id = new_uuid_v4().value();
  EXPECT_TRUE(is_uuid_text(id)) << id;
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  EXPECT_FALSE(std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; }));
  EXPECT_NE(new_uuid_v4().value(), new_uuid_v4().value());
}

TEST(ErrorDescriptionTest, GivesTheSystemsTextWithTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  // A number the system does not know still gets a text.
  EXPECT_FALSE(error_description(123'456).empty());
  EXPECT_NE(os_error_text(123'456).find("(os error 123456)"), std::string::npos);
}

TEST(CloseOnExecPipeTest, BothEndsAreCloseOnExecAndConnected) {
  int fds[2] = {-1, -1};
  ASSERT_TRUE(make_close_on_exec_pipe(fds));
  for (int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PipeToFileTest, EnlargedPipeTakesAMebibyteWithoutAReader) {
  test::StreamPipe pipe;
  enlarge_pipe_buffer(pipe.write_end(), 1 << 20);
  ::fcntl(pipe.write_end(), F_SETFL, O_NONBLOCK);
  std::string block(1 << 20, 'x');
  EXPECT_EQ(::write(pipe.write_end(), block.data(), block.size()), 1 << 20);
}

TEST(PipeToFileTest, MovesWhatWaitsThenSaysEmptyThenEnd) {
  test::TempDirectory dir;
  UniqueFd file(::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  test::StreamPipe pipe;
  ASSERT_EQ(::write(pipe.write_end(), "abcdef", 6), 6);

  auto moved = move_pipe_to_file(pipe.read_end(), file.get(), 4);  // no more than asked
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->outcome, PipeMoveOutcome::kMoved);
  EXPECT_EQ(moved->bytes, 4u);
  moved = move_pipe_to_file(pipe.read_end(), file.get(), 100);
  EXPECT_EQ(moved->bytes, 2u);
  moved = move_pipe_to_file(pipe.read_end(), file.get(), 100);  // must not wait for the writer
  EXPECT_EQ(moved->outcome, PipeMoveOutcome::kEmpty);
  pipe.close_write_end();
  moved = move_pipe_to_file(pipe.read_end(), file.get(), 100);
  EXPECT_EQ(moved->outcome, PipeMoveOutcome::kEndOfInput);
  EXPECT_EQ(test::read_file(dir.path("out")), "abcdef");
}

TEST(PipeToFileTest, AppendingFileIsUnsupportedAndKeepsThePipesBytes) {
  test::TempDirectory dir;
  UniqueFd file(::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  test::StreamPipe pipe;
  ASSERT_EQ(::write(pipe.write_end(), "abc", 3), 3);
  auto moved = move_pipe_to_file(pipe.read_end(), file.get(), 100);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->outcome, PipeMoveOutcome::kUnsupported);
  char bytes[3];
  EXPECT_EQ(::read(pipe.read_end(), bytes, 3), 3);
}

// Whether this kernel reads a pipe per call without waiting; older ones refuse RWF_NOWAIT there,
// and the blocking pool then serves every read and write of the standard streams.
bool pipes_take_calls_without_waiting() {
  test::StreamPipe pipe;
  char byte = 'x';
  if (::write(pipe.write_end(), &byte, 1) != 1) return false;
  iovec piece{&byte, 1};
  return ::preadv2(pipe.read_end(), &piece, 1, -1, RWF_NOWAIT) == 1;
}

// On blocking pipes, as the host hands them over: what would need a wait is refused at once, what
// is there is moved, and the descriptors stay blocking for everyone who shares them.
TEST(NowaitIoTest, MovesWhatIsReadyAndNeverWaits) {
  test::StreamPipe pipe;
  test::StreamPipe full;
  full.fill();
  char buffer[8];
  EXPECT_EQ(read_without_waiting(pipe.read_end(), buffer, sizeof buffer), std::nullopt);
  EXPECT_EQ(write_without_waiting(full.write_end(), "x", 1), std::nullopt);
  for (int fd : {pipe.read_end(), full.write_end()}) {
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  }
  if (!pipes_take_calls_without_waiting()) GTEST_SKIP() << "this kernel's pipes refuse RWF_NOWAIT";

  ASSERT_EQ(write_without_waiting(pipe.write_end(), "abc", 3), 3u);
  EXPECT_EQ(read_without_waiting(pipe.read_end(), buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  pipe.close_write_end();
  EXPECT_EQ(read_without_waiting(pipe.read_end(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(::fcntl(pipe.read_end(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace vorn
