// paste-pasteboard-write as a user runs it: what it leaves in the store when it is killed, where
// the store is, and which change counts it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "blackbox.h"
#include "platform/file_io.h"

namespace paste::blackbox {
namespace {

// The files of the store's directory that process `pid` has open, other than `except`.
std::vector<std::string> openStoreFiles(pid_t pid, const std::string& store,
                                        const std::vector<std::string>& except) {
  std::vector<std::string> open;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(store + "/")) continue;
    if (std::find(except.begin(), except.end(), target) == except.end()) open.push_back(target);
  }
  return open;
}

// A writer killed while it writes its new file leaves nothing of that file behind.
TEST(PasteboardWriter, KilledWritersLeaveNothingInTheStore) {
  BlackBox box;
  box.writePasteboard("pb", {{"public.utf8-plain-text", "first"}});
  std::string big = box.temporaryDirectory() + "/big";
  ASSERT_TRUE(platform::writeFileAtomically(big, std::string(32 << 20, 'b'), nullptr));
  const std::vector<std::string> kStoreFiles{".lock", "pb.pasteboard"};
  const std::vector<std::string> kNotTheNewFile{box.store() + "/.lock",
                                                box.store() + "/pb.pasteboard"};
  int killedWhileWriting = 0;
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    Child writer =
        box.start({"--file", "public.utf8-plain-text", big, "pb"}, StartOptions::writer());
    // Wait for the new file to be open, then kill the writer while it fills it.
    bool writing = false;
    while (!writing && kill(writer.pid(), 0) == 0) {
      writing = !openStoreFiles(writer.pid(), box.store(), kNotTheNewFile).empty();
      siginfo_t ended{};
      if (!writing &&
          waitid(P_PID, static_cast<id_t>(writer.pid()), &ended, WEXITED | WNOHANG | WNOWAIT) ==
              0 &&
          ended.si_pid != 0) {
        break;  // Done before it could be caught; the next run tries again.
      }
    }
    if (writing) {
      kill(writer.pid(), SIGKILL);
      ++killedWhileWriting;
    }
    writer.waitForExit(30s);
    EXPECT_EQ(listDirectory(box.store()), kStoreFiles);
  }
  EXPECT_GT(killedWhileWriting, 0) << "no writer was caught writing";
}

}  // namespace
}  // namespace paste::blackbox
