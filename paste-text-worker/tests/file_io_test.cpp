#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "temporary_directory_fixture.h"

namespace paste::platform {
namespace {

TEST(WriteFileAtomically, CreatesAndReplaces) {
  testing::ScratchDirectory scratch;
  std::string path = scratch / "file.txt";
  std::string error;
  ASSERT_TRUE(writeFileAtomically(path, "first", &error)) << error;
  EXPECT_EQ(readFile(path, 100), "first");
  ASSERT_TRUE(writeFileAtomically(path, "", &error)) << error;
  EXPECT_EQ(readFile(path, 100), "");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::listDirectory(scratch.path()), std::vector<std::string>{"file.txt"});
}

TEST(WriteFileAtomically, FailureLeavesNoTemporaryFile) {
  testing::ScratchDirectory scratch;
  std::string path = scratch / "target";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // A directory cannot be replaced by a file.
  std::string error;
  EXPECT_FALSE(writeFileAtomically(path, "data", &error));
  EXPECT_NE(error.find("os error"), std::string::npos);
  EXPECT_EQ(testing::listDirectory(scratch.path()), std::vector<std::string>{"target"});
  EXPECT_FALSE(writeFileAtomically(scratch / "missing/file", "data", &error));
}

TEST(ReadFile, MissingFileAndFifo) {
  testing::ScratchDirectory scratch;
  EXPECT_EQ(readFile(scratch / "missing", 100), std::nullopt);
  std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    (void)!write(fd, "piped", 5);
    close(fd);
  });
  EXPECT_EQ(readFile(fifo, 100), "piped");
  writer.join();
}

TEST(ReadFile, RefusesMoreThanTheLimit) {
  testing::ScratchDirectory scratch;
  std::string path = scratch / "file";
  ASSERT_TRUE(writeFileAtomically(path, "12345", nullptr));
  EXPECT_EQ(readFile(path, 5), "12345");
  EXPECT_EQ(readFile(path, 4), std::nullopt);
  // A sparse file far larger than memory is refused from its size.
  ASSERT_EQ(truncate(path.c_str(), off_t{1} << 40), 0);
  EXPECT_EQ(readFile(path, 1 << 20), std::nullopt);
  // A FIFO has no size to go by: it is read up to one byte past the limit. Its writer then finds
  // no reader, which must not end this test by a signal.
  signal(SIGPIPE, SIG_IGN);
  std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    std::string chunk(1 << 16, 'f');
    for (int i = 0; i < 64; ++i) {
      if (write(fd, chunk.data(), chunk.size()) <= 0) break;
    }
    close(fd);
  });
  EXPECT_EQ(readFile(fifo, 100'000), std::nullopt);
  writer.join();
}

TEST(RemoveItem, RemovesTreesAndLinksButNotLinkTargets) {
  testing::ScratchDirectory scratch;
  std::string tree = scratch / "tree";
  std::string outside = scratch / "outside";
  ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  ASSERT_TRUE(writeFileAtomically(tree + "/sub/file", "x", nullptr));
  ASSERT_TRUE(writeFileAtomically(outside + "/kept", "x", nullptr));
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0);

  removeItem(tree);
  EXPECT_EQ(testing::listDirectory(scratch.path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(testing::listDirectory(outside), std::vector<std::string>{"kept"});

  // A symbolic link given itself is removed, not its target.
  std::string link = scratch / "link";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  removeItem(link);
  EXPECT_EQ(testing::listDirectory(scratch.path()), std::vector<std::string>{"outside"});
  removeItem(scratch / "missing");  // Nothing to do, no failure.
}

}  // namespace
}  // namespace paste::platform
