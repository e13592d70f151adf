// The modification-time seam: an open file's modification time goes back to the epoch.
#include "platform/file_times.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/unique_fd.h"

namespace vorn {
namespace {

TEST(SetModificationTimeToEpoch, ReadsAsTheEpochAfterwards) {
  char path[] = "/tmp/vorn-file-times-XXXXXX";
  // mkstemp replaces the XXXXXX in path with a unique name, creates the file and returns its
  // descriptor, or -1, which the assertion below catches.
  UniqueFd created(::mkstemp(path));
  ASSERT_TRUE(created);
  // The call under test gets a second, write-only descriptor on the same file.
  UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  ASSERT_TRUE(set_modification_time_to_epoch(fd.get()));

  struct stat status {};
  ASSERT_EQ(::stat(path, &status), 0);
  EXPECT_EQ(status.st_mtime, 0);  // 1970-01-01 00:00:00 UTC
  ::unlink(path);
}

TEST(SetModificationTimeToEpoch, FailsWithTheSystemTextOnABadDescriptor) {
  auto status = set_modification_time_to_epoch(-1);
  ASSERT_FALSE(status);
  // On Linux, -1 fails with EBADF, errno 9, so the error text must carry that number.
  EXPECT_NE(status.error().find("(os error 9)"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace vorn
