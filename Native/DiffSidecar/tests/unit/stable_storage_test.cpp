// The stable-storage flush of this platform: success on a written file, the system's text on
// failure.
#include "platform/stable_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

TEST(StableStorage, FlushesAWrittenFile) {
  test::TempDirectory dir;
  UniqueFd fd(::open(dir.path("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(fd.get(), "data", 4), 4);
  auto flushed = flush_to_stable_storage(fd.get());
  EXPECT_TRUE(flushed) << flushed.error();
}

TEST(StableStorage, FailureCarriesTheSystemText) {
  auto flushed = flush_to_stable_storage(-1);
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace vorn
