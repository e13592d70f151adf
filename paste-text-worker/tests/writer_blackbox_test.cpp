// paste-pasteboard-write as a user runs it: what it leaves in the store when it is killed, where
// the store is, and which change counts it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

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

// The store's files other than the temporaries that writers leave under a name.
std::vector<std::string> storeFilesWithoutTemporaries(const std::string& store) {
  std::vector<std::string> names = *listDirectory(store);
  std::erase_if(names, [](const std::string& name) {
    return platform::temporaryFileTarget(name).has_value();
  });
  return names;
}

// A writer killed while it writes its new file leaves nothing of that file behind: it has no name
// until it is complete. A temporary named in the instant before its rename is swept by the next
// writer.
TEST(PasteboardWriter, KilledWritersLeaveNothingInTheStore) {
  BlackBox box;
  box.writePasteboard("pb", {{"public.utf8-plain-text", "first"}});
  std::string big = box.temporaryDirectory() + "/big";
  ASSERT_TRUE(platform::writeFileAtomically(big, std::string(32 << 20, 'b'), nullptr));
  const std::vector<std::string> kStoreFiles{".lock", "pb.count", "pb.pasteboard"};
  const std::vector<std::string> kNotTheNewFile{box.store() + "/.lock", box.store() + "/pb.count",
                                                box.store() + "/pb.pasteboard"};
  int killedWhileWriting = 0;
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    Child writer =
        box.start({"--file", "public.utf8-plain-text", big, "pb"}, StartOptions::writer());
    // Wait for the new file to be open, then kill the writer while it fills it.
    bool writing = false;
    auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (!writing && std::chrono::steady_clock::now() < giveUp) {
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
    EXPECT_EQ(storeFilesWithoutTemporaries(box.store()), kStoreFiles);
  }
  EXPECT_GT(killedWhileWriting, 0) << "no writer was caught writing";
  box.writePasteboard("pb", {{"public.utf8-plain-text", "last"}});
  EXPECT_EQ(listDirectory(box.store()), kStoreFiles);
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
  EXPECT_EQ(listDirectory(store), (std::vector<std::string>{".lock", "pb.count", "pb.pasteboard"}));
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

// Runs the writer with `arguments`; its exit status, standard output and standard error.
struct WriterRun {
  int status;
  std::string output;
  std::string error;
};
WriterRun runWriter(BlackBox& box, const std::vector<std::string>& arguments,
                    StartOptions options = StartOptions::writer()) {
  Child writer = box.start(arguments, options);
  WriterRun run;
  run.output = writer.readToEnd();
  run.error = writer.readErrorToEnd();
  run.status = writer.waitForExit();
  return run;
}

// A pasteboard whose header the readers would not read is never written, so its count cannot be
// lost to an unreadable file and handed out again for another content.
TEST(PasteboardWriter, RefusesAHeaderThatReadersWouldNotRead) {
  BlackBox box;
  box.writePasteboard("pb", {{"public.utf8-plain-text", "secret A"}});
  box.writePasteboard("pb", {}, 100);
  std::vector<std::string> arguments;
  for (int i = 0; i < 11; ++i) {
    arguments.insert(arguments.end(),
                     {"--string", std::to_string(i) + std::string(100'000, 't'), "x"});
  }
  arguments.push_back("pb");
  WriterRun huge = runWriter(box, arguments);
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.output, "");
  EXPECT_EQ(huge.error,
            "paste-pasteboard-write: the header of pasteboard pb would be 1100140 bytes, more "
            "than the 1048576 that its readers read\n");
  WriterRun next = runWriter(box, {"--string", "public.utf8-plain-text", "D", "pb"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.output, "101\n");
  EXPECT_EQ(serverReply("", box, pasteRequest("pb", 1)), std::string(5, '\0'));
}

// A FIFO in the place of the declared types neither blocks the writer, which holds the store's
// lock meanwhile, nor is replaced unseen.
TEST(PasteboardWriter, DeclaredTypesThatAreNoFileAreRefused) {
  BlackBox box;
  box.writePasteboard("pb", {});
  std::string path = box.store() + "/declared-types";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  WriterRun run = runWriter(box, {"--declare", "com.example.text", "public.plain-text"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, "paste-pasteboard-write: cannot read the declared types " + path +
                           ": not a regular file\n");
  EXPECT_EQ(runWriter(box, {"--string", "public.utf8-plain-text", "x", "pb"}).status, 0);
}

// A writer killed after its new file got a temporary name and before it took the file's place
// leaves that temporary; the next writer sweeps it away.
TEST(PasteboardWriter, TemporaryOfAWriterKilledBeforeItsRenameIsSwept) {
  BlackBox box;
  box.writePasteboard("pb", {{"public.utf8-plain-text", "first"}});
  std::vector<std::string> before = *listDirectory(box.store());
  StartOptions killedAtRename = StartOptions::writer();
  killedAtRename.wrapper = {"strace", "-f",
                            "-o",     "/dev/null",
                            "-e",     "trace=rename,renameat,renameat2",
                            "-e",     "inject=rename,renameat,renameat2:signal=SIGKILL"};
  WriterRun killed =
      runWriter(box, {"--string", "public.utf8-plain-text", "second", "pb"}, killedAtRename);
  EXPECT_NE(killed.status, 0);
  EXPECT_GT(listDirectory(box.store())->size(), before.size()) << "nothing was left behind";
  EXPECT_EQ(runWriter(box, {"--string", "public.utf8-plain-text", "third", "other"}).status, 0);
  std::vector<std::string> after = before;
  after.insert(after.end(), {"other.count", "other.pasteboard"});
  std::sort(after.begin(), after.end());
  EXPECT_EQ(listDirectory(box.store()), after);
}

// A neighbour acting at the writer's temporary name while the writer's rename is held up does not
// get a file of its own published as the pasteboard, nor keep a second name for the one
// published, through which it could change the pasteboard's content under an unchanged count: the
// writer checks the renamed file against the one it wrote, with no other name, removes the entry
// when it is not and fails.
TEST(PasteboardWriter, NeighbourAtTheTemporaryNameGetsNothingPublished) {
  struct Row {
    const char* name;
    // Acts on the writer's temporary `temporary`, using the directory `outside`; the neighbour's
    // own name for the file it put in the store.
    std::function<std::string(const std::string& temporary, const testing::ScratchDirectory&)> act;
  };
  const Row kRows[] = {
      {"a hard link to a file of its own swapped in",
       [](const std::string& temporary, const testing::ScratchDirectory& outside) {
         const std::string planted = outside / "planted";
         EXPECT_TRUE(platform::writeFileAtomically(planted, "not the writer's", nullptr));
         EXPECT_EQ(::link(planted.c_str(), (outside / "link").c_str()), 0);
         EXPECT_EQ(::rename((outside / "link").c_str(), temporary.c_str()), 0);
         return planted;
       }},
      {"a hard link made to the writer's own file",
       [](const std::string& temporary, const testing::ScratchDirectory& outside) {
         EXPECT_EQ(::link(temporary.c_str(), (outside / "link").c_str()), 0);
         return outside / "link";
       }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    BlackBox box;
    box.writePasteboard("pb", {{"public.utf8-plain-text", "first"}});
    testing::ScratchDirectory outside;
    StartOptions slowRename = StartOptions::writer();
    slowRename.wrapper = {"strace", "-f",
                          "-o",     "/dev/null",
                          "-e",     "trace=rename,renameat,renameat2",
                          "-e",     "inject=rename,renameat,renameat2:delay_enter=1500000"};
    Child writer = box.start({"--string", "public.utf8-plain-text", "second", "pb"}, slowRename);
    // The pasteboard's temporary gets its name once the count record's held-up rename is done,
    // then its own rename is held up in turn; poll for the name (bounded).
    std::string temporary;
    for (int tries = 0; tries < 2000 && temporary.empty(); ++tries) {
      std::vector<std::string> names =
          listDirectory(box.store()).value_or(std::vector<std::string>{});
      for (const std::string& name : names) {
        if (name.starts_with(".pb.pasteboard.")) temporary = box.store() + "/" + name;
      }
      if (temporary.empty()) usleep(5000);
    }
    ASSERT_FALSE(temporary.empty()) << "the writer never named its temporary file";
    const std::string neighbours = row.act(temporary, outside);
    EXPECT_EQ(writer.readToEnd(), "");
    EXPECT_EQ(writer.readErrorToEnd(), "paste-pasteboard-write: " + box.store() +
                                           "/pb.pasteboard is not the file written: File exists "
                                           "(os error 17)\n");
    EXPECT_EQ(writer.waitForExit(), 1);
    struct stat status {};
    ASSERT_EQ(::stat(neighbours.c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u) << "the neighbour's file is still named in the store";
  }
}

// A limit on file sizes makes the write fail, which the writer reports like any other failure.
TEST(PasteboardWriter, FileSizeLimitGivesAClearError) {
  BlackBox box;
  box.writePasteboard("pb", {});
  StartOptions limited = StartOptions::writer();
  limited.fileSizeLimit = 1000;
  WriterRun run =
      runWriter(box, {"--string", "public.utf8-plain-text", std::string(2000, 'x'), "pb"}, limited);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.error.starts_with("paste-pasteboard-write: cannot write a temporary file for " +
                                    box.store() + "/pb.pasteboard: File too large (os error 27)"))
      << run.error;
}

// A removal that fails says so, by its status as well as its message.
TEST(PasteboardWriter, FailedRemovalExitsWithOne) {
  BlackBox box;
  box.writePasteboard("pb", {});
  ASSERT_EQ(chmod(box.store().c_str(), 0755), 0);
  WriterRun run = runWriter(box, {"--remove", "pb"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error, "paste-pasteboard-write: the pasteboard store " + box.store() +
                           " is not a directory of the user with permissions 0700\n");
  ASSERT_EQ(chmod(box.store().c_str(), 0700), 0);
}

// --help prints the usage on standard output; bad usage prints the problem and the usage on
// standard error, exits 64 and writes nothing.
TEST(PasteboardWriter, UsageAndBadUsage) {
  BlackBox box;
  WriterRun help = runWriter(box, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.output.starts_with("usage: paste-pasteboard-write ")) << help.output;
  EXPECT_EQ(help.error, "");
  struct Row {
    std::vector<std::string> arguments;
    std::string problem;
  };
  const Row kRows[] = {
      // A change count is a whole number, all of it.
      {{"--change-count", "5x", "pb"}, "--change-count needs a number"},
      {{"--change-count", "0x10", "pb"}, "--change-count needs a number"},
      {{"--change-count", "7 ", "pb"}, "--change-count needs a number"},
      {{"--change-count", "", "pb"}, "--change-count needs a number"},
      {{"--change-count", "99999999999999999999", "pb"}, "--change-count needs a number"},
      {{"--change-count"}, "--change-count needs a number"},
      {{"--string", "public.utf8-plain-text"}, "--string needs a type and a value"},
      {{"--bogus", "pb"}, "unknown option --bogus"},
      {{"--string", "public.utf8-plain-text", "x"}, "no pasteboard name"},
      {{"one", "two"}, "only one pasteboard name may be given"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::PrintToString(row.arguments));
    WriterRun run = runWriter(box, row.arguments);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "paste-pasteboard-write: " + row.problem + "\n" + help.output);
    EXPECT_EQ(listDirectory(box.store()), std::nullopt) << "the store was touched";
  }
}

// The writer's answer is its output: it exits 0 only when that was written, and a standard output
// that is full or has no reader any more is a failure with a message, never a signal.
TEST(PasteboardWriter, OutputThatCannotBeWrittenIsAFailure) {
  BlackBox box;
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    const char* what;
    bool fullDevice;  // Else the reader of a pipe is gone.
  };
  const Row kRows[] = {
      {"count, full device",
       {"--string", "public.utf8-plain-text", "x", "pb"},
       "the new change count",
       true},
      {"count, no reader",
       {"--string", "public.utf8-plain-text", "x", "pb"},
       "the new change count",
       false},
      {"usage, full device", {"--help"}, "the usage", true},
      {"usage, no reader", {"--help"}, "the usage", false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    StartOptions options = StartOptions::writer();
    if (row.fullDevice) {
      options.output = StandardOutput::kFile;
      options.outputFile = "/dev/full";
    } else {
      options.closeOutputReader = true;
    }
    WriterRun run = runWriter(box, row.arguments, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.error.starts_with("paste-pasteboard-write: cannot write " +
                                      std::string(row.what) + " to standard output: "))
        << run.error;
  }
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
