// Lock files: created 0666 (before the umask) when missing, never truncated, close-on-exec, and an
// exclusive lock that only closing the descriptor releases.
#include "common/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/temp_directory.h"

namespace vorn {
namespace {

class LockFile : public testing::Test {
 protected:
  // Whether another open file description of the lock file could take the lock now.
  bool lock_is_free() const {
    UniqueFd other(::open(dir_.path("x.lock").c_str(), O_RDWR | O_CLOEXEC));
    return other && ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
  }

  test::TempDirectory dir_;
};

TEST_F(LockFile, CreatedWithMode0666BeforeTheUmask) {
  mode_t saved = ::umask(0);
  auto lock = open_lock_file(AT_FDCWD, dir_.path("x.lock"));
  ::umask(saved);
  ASSERT_TRUE(lock) << lock.error();
  struct stat status {};
  ASSERT_EQ(::stat(dir_.path("x.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
}

TEST_F(LockFile, DescriptorIsCloseOnExecAndReadWrite) {
  auto lock = open_lock_file(AT_FDCWD, dir_.path("x.lock"));
  ASSERT_TRUE(lock);
  EXPECT_TRUE(::fcntl(lock->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(::fcntl(lock->get(), F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_F(LockFile, ExistingContentIsNotTruncated) {
  dir_.write("x.lock", "keep");
  ASSERT_TRUE(open_lock_file(AT_FDCWD, dir_.path("x.lock")));
  EXPECT_EQ(dir_.read("x.lock"), "keep");
}

TEST_F(LockFile, OpenFailureCarriesTheSystemText) {
  auto lock = open_lock_file(AT_FDCWD, dir_.path("missing-dir/x.lock"));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "No such file or directory (os error 2)");
}

TEST_F(LockFile, ExclusiveLockHeldUntilTheDescriptorCloses) {
  auto lock = open_lock_file(AT_FDCWD, dir_.path("x.lock"));
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock_exclusive(lock->get()));
  EXPECT_FALSE(lock_is_free());
  lock->reset();
  EXPECT_TRUE(lock_is_free());
  EXPECT_TRUE(dir_.exists("x.lock"));  // never removed
}

TEST_F(LockFile, AnExclusiveLockHoldsOffAnotherDescriptorUntilReleased) {
  auto holder = open_lock_file(AT_FDCWD, dir_.path("x.lock"));
  auto other = open_lock_file(AT_FDCWD, dir_.path("x.lock"));
  ASSERT_TRUE(holder && other);
  ASSERT_TRUE(lock_exclusive(holder->get()));
  ASSERT_EQ(::flock(other->get(), LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  holder->reset();
  EXPECT_EQ(::flock(other->get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(LockFile, LockOnABadDescriptorFails) {
  auto locked = lock_exclusive(-1);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "Bad file descriptor (os error 9)");
}

// The state letter of a process in /proc ('S' while it sleeps in a blocking call).
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::size_t end_of_name = stat.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= stat.size() ? '?'
                                                                            : stat[end_of_name + 2];
}

// Waits until `pid` sleeps; false when it has ended instead.
bool wait_until_sleeping(pid_t pid) {
  for (char state; (state = process_state(pid)) != 'S';) {
    if (state == 'Z' || state == 'X' || state == '?') return false;
    ::sched_yield();
  }
  return true;
}

TEST_F(LockFile, ASignalDoesNotEndTheWait) {
  auto holder = open_lock_file(AT_FDCWD, dir_.path("x.lock"));
  ASSERT_TRUE(holder && lock_exclusive(holder->get()));
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t child = ::fork();
  if (child == 0) {
    holder->reset();  // the inherited copy of the holder's descriptor would hold the lock too
    // A handler without SA_RESTART, like the SIGTERM listener's, makes a waiting flock fail
    // with EINTR.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &action, nullptr);
    auto lock = open_lock_file(AT_FDCWD, dir_.path("x.lock"));
    if (!lock || ::write(ready[1], "x", 1) != 1) ::_exit(2);
    ::_exit(lock_exclusive(lock->get()) ? 0 : 1);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  bool waited = true;
  for (int i = 0; i < 3 && waited; ++i) {
    waited = wait_until_sleeping(child);  // in flock, the only blocking call left
    ::kill(child, SIGUSR1);
  }
  waited = waited && wait_until_sleeping(child);
  holder->reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "lock_exclusive gave up after a signal";
  EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace vorn
