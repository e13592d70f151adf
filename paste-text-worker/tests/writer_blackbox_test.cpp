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

std::string serverReply(const std::string& runtimeDirectory, BlackBox& box,
                        const std::string& request) {
  StartOptions options;
  if (!runtimeDirectory.empty()) options.runtimeDirectory = runtimeDirectory;
  Child server = box.start({"--vorn-plain-text-paste-server"}, options);
  EXPECT_EQ(server.readExactly(1), "R");
  EXPECT_TRUE(server.send(request + "\n"));
  std::string header = server.readExactly(5);
  std::string text =
      header.size() == 5 ? server.readExactly(static_cast<unsigned char>(header[4])) : "";
  server.closeInput();
  EXPECT_EQ(server.waitForExit(), 125);
  return header + text;
}

// A store in the shared temporary directory can be taken by another user before its owner makes
// it. With a runtime directory, the user's private one, the store lives there instead: a store
// planted in TMPDIR neither stops the writer nor is read.
TEST(PasteboardStoreLocation, RuntimeDirectoryHoldsTheStore) {
  BlackBox box;
  std::string runtime = box.temporaryDirectory() + "/runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(box.store().c_str(), 0777), 0);
  ASSERT_EQ(chmod(box.store().c_str(), 0777), 0);
  StartOptions options = StartOptions::writer();
  options.runtimeDirectory = runtime;
  Child writer = box.start({"--string", "public.utf8-plain-text", "private", "pb"}, options);
  EXPECT_EQ(writer.waitForExit(), 0);
  EXPECT_EQ(writer.readToEnd(), "1\n");
  EXPECT_EQ(writer.readErrorToEnd(), "");
  std::string store = runtime + "/vorn-pasteboards-" + std::to_string(getuid());
  EXPECT_EQ(listDirectory(store), (std::vector<std::string>{".lock", "pb.pasteboard"}));
  EXPECT_EQ(serverReply(runtime, box, pasteRequest("pb", 1)), std::string("\0\0\0\0\7private", 12));
}

// Without a runtime directory the store is in TMPDIR; one that is not the user's own directory of
// mode 0700 is refused by the writer with a message, and holds no pasteboard for the worker.
TEST(PasteboardStoreLocation, StoreThatIsNotPrivateIsRefused) {
  BlackBox box;
  box.writePasteboard("pb", {{"public.utf8-plain-text", "x"}}, 1);
  ASSERT_EQ(chmod(box.store().c_str(), 0777), 0);
  Child writer =
      box.start({"--string", "public.utf8-plain-text", "y", "pb"}, StartOptions::writer());
  EXPECT_EQ(writer.waitForExit(), 1);
  EXPECT_EQ(writer.readToEnd(), "");
  EXPECT_EQ(writer.readErrorToEnd(), "paste-pasteboard-write: the pasteboard store " + box.store() +
                                         " is not a directory of the user with permissions 0700\n");
  EXPECT_EQ(serverReply("", box, pasteRequest("pb", 1)), std::string(5, '\0'));
}

// A host that saw a content at some count must never be given another content for that count.
TEST(PasteboardWriter, RefusesAChangeCountThatIsNotHigher) {
  BlackBox box;
  box.writePasteboard("pb", {{"public.utf8-plain-text", "echo safe"}}, 1);
  for (const char* count : {"1", "0"}) {
    SCOPED_TRACE(count);
    Child writer =
        box.start({"--string", "public.utf8-plain-text", "rm -rf ~", "--change-count", count, "pb"},
                  StartOptions::writer());
    EXPECT_EQ(writer.waitForExit(), 1);
    EXPECT_EQ(writer.readToEnd(), "");
    EXPECT_EQ(writer.readErrorToEnd(), "paste-pasteboard-write: the change count " +
                                           std::string(count) +
                                           " is not higher than 1, the highest that pasteboard "
                                           "pb has had\n");
  }
  EXPECT_EQ(serverReply("", box, pasteRequest("pb", 1)), std::string("\0\0\0\0\x09"
                                                                     "echo safe",
                                                                     14));
}

TEST(PasteboardWriter, NameAfterDoubleDashMayLookLikeAnOption) {
  BlackBox box;
  Child writer = box.start({"--string", "public.utf8-plain-text", "dashes", "--", "--remove"},
                           StartOptions::writer());
  EXPECT_EQ(writer.waitForExit(), 0);
  EXPECT_EQ(writer.readToEnd(), "1\n");
  EXPECT_EQ(serverReply("", box, pasteRequest("--remove", 1)), std::string("\0\0\0\0\x06"
                                                                           "dashes",
                                                                           11));
}

}  // namespace
}  // namespace paste::blackbox
