#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "bounded_call.h"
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

// Writes `chunks` copies of `chunk` into the FIFO at `path` on a detached thread of its own: if the
// reader under test never opens the FIFO, the writer waits there for good without holding up the
// test. A reader that is gone makes its writes fail, which must not end the test by a signal.
void feedFifo(const std::string& path, std::string chunk, int chunks) {
  signal(SIGPIPE, SIG_IGN);
  std::thread([path, chunk, chunks] {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < chunks; ++i) {
      if (write(fd, chunk.data(), chunk.size()) <= 0) break;
    }
    if (fd >= 0) close(fd);
  }).detach();
}

// readFile within the bound; a read that waits for good fails the test.
std::optional<std::string> readFileWithin(const std::string& path, std::size_t maximumSize) {
  std::optional<std::optional<std::string>> read = testing::callWithin(
      testing::kCallBound, [path, maximumSize] { return readFile(path, maximumSize); });
  if (!read) {
    ADD_FAILURE() << "reading " << path << " did not return within the bound";
    return std::nullopt;
  }
  return *read;
}

TEST(ReadFile, MissingFileAndFifo) {
  testing::ScratchDirectory scratch;
  EXPECT_EQ(readFileWithin(scratch / "missing", 100), std::nullopt);
  std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  feedFifo(fifo, "piped", 1);
  EXPECT_EQ(readFileWithin(fifo, 100), "piped");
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
  // A FIFO has no size to go by: it is read up to one byte past the limit.
  std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  feedFifo(fifo, std::string(1 << 16, 'f'), 64);
  EXPECT_EQ(readFileWithin(fifo, 100'000), std::nullopt);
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
