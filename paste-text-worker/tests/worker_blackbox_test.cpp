// Worker mode as the host runs it: a real private working directory in the temporary directory,
// standard input held open by the host, and the files (or their absence) that each ending leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <random>
#include <thread>

#include "blackbox.h"
#include "platform/file_io.h"
#include "platform/json_reader.h"

namespace paste::blackbox {
namespace {

// Option that selects worker mode; it comes first in every argument list below.
constexpr const char* kWorker = "--vorn-plain-text-paste-worker";
// Must be followed by the working directory. WorkingDirectoryOptionMissingOrLastIs64 shows that
// leaving it out, or giving it last, exits 64.
constexpr const char* kDirectoryOption = "--vorn-paste-preparation-working-directory";
// Expected response.json when text was written: the payload's file name, a terminal destination
// and no owned temporary images.
constexpr const char* kWithText =
    R"({"textPayload":{"destination":{"terminal":{}},"filename":"text-payload.txt"},"ownedTemporaryImageNames":[]})";
// Expected response when no text is produced, whether the pasteboard changed or held no usable
// text.
constexpr const char* kWithoutText =
    R"({"ownedTemporaryImageNames":[],"result":{"terminal":{"_0":{"reject":{}}}}})";

// What the worker could have changed about a path: its entries, mode, owner and times.
struct Snapshot {
  // Holds nothing when the path is not a listable directory, so a plain file and a missing path
  // both snapshot with no entries.
  std::optional<std::vector<std::string>> entries;
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  timespec modified{};
  // The status-change time catches chmod, chown and link changes that leave the modification time
  // alone.
  timespec changed{};

  // Uses lstat so that a symbolic link is described itself, not its target. For a missing path,
  // only the listing is attempted, and the other fields keep their zero defaults.
  static Snapshot of(const std::string& path) {
    Snapshot snapshot;
    struct stat status;
    if (lstat(path.c_str(), &status) == 0) {
      snapshot.exists = true;
      snapshot.mode = status.st_mode;
      snapshot.owner = status.st_uid;
      snapshot.modified = status.st_mtim;
      snapshot.changed = status.st_ctim;
    }
    snapshot.entries = listDirectory(path);
    return snapshot;
  }
  // Compares timespec fields one by one because timespec has no equality operator. Any touch of
  // the directory, even one that restores its contents, changes a time and fails the comparison.
  bool operator==(const Snapshot& other) const {
    return entries == other.entries && exists == other.exists && mode == other.mode &&
           owner == other.owner && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

// Uses lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

mode_t permissions(const std::string& path) {
  struct stat status;
  // Keeps only the nine permission bits, so 0600 means read and write for the owner alone; a
  // missing path yields 0.
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

class WorkerTest : public ::testing::Test {
 protected:
  // The write is atomic, so the worker never reads a partial request; a failed write is recorded
  // as a fatal failure.
  void writeRequest(const std::string& directory, const std::string& request) {
    ASSERT_TRUE(platform::writeFileAtomically(directory + "/request.json", request, nullptr));
  }

  // Runs the worker on `directory` with standard input held open, and returns its exit status.
  int runWorker(const std::string& directory, StandardInput input = StandardInput::kPipe) {
    // Input defaults to a pipe the harness keeps open, because an input at its end makes the
    // worker remove the directory and exit 125.
    Child child =
        box_.start({kWorker, kDirectoryOption, directory}, StartOptions::withInput(input));
    int status = child.waitForExit();
    // On every path these tests take, the worker prints nothing; its whole result is the status
    // and the files.
    EXPECT_EQ(child.readToEnd(), "");
    EXPECT_EQ(child.readErrorToEnd(), "");
    return status;
  }

  void expectJsonFile(const std::string& path, const char* expected) {
    // SIZE_MAX lifts the read limit for these small files.
    std::optional<std::string> content = platform::readFile(path, SIZE_MAX);
    ASSERT_TRUE(content);
    // The response must be compact JSON with no whitespace anywhere, which also rules out a
    // trailing newline.
    EXPECT_EQ(content->find_first_of(" \n\t\r"), std::string::npos) << *content;
    std::optional<boost::json::value> value = platform::readJson(*content);
    ASSERT_TRUE(value) << *content;
    // Comparing parsed values checks structure and values rather than the raw text.
    EXPECT_EQ(*value, *platform::readJson(expected)) << *content;
  }

  // Harness that writes pasteboards, makes working directories in the temporary directory and
  // starts worker processes.
  BlackBox box_;
};

TEST_F(WorkerTest, WritesTheTextAndTheResponseWithText) {
  // The returned change count goes into the request; the worker uses the contents only while that
  // count still matches.
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "ls -la\n"}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  EXPECT_EQ(runWorker(directory), 0);
  // Exactly these three names must be present, so no temporary or partial files may remain.
  EXPECT_EQ(listDirectory(directory),
            (std::vector<std::string>{"request.json", "response.json", "text-payload.txt"}));
  EXPECT_EQ(platform::readFile(directory + "/text-payload.txt", SIZE_MAX), "ls -la\n");
  expectJsonFile(directory + "/response.json", kWithText);
  // Both outputs are for the owner only, and the directory keeps its own 0700 mode.
  EXPECT_EQ(permissions(directory + "/text-payload.txt"), 0600u);
  EXPECT_EQ(permissions(directory + "/response.json"), 0600u);
  EXPECT_EQ(permissions(directory), 0700u);
}

TEST_F(WorkerTest, ReadsRequestsInUtf16AndUtf32) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "wide"}});
  // Eight combinations of code-unit width 2 or 4, byte order and the marked flag, each in a fresh
  // directory.
  for (int width : {2, 4}) {
    for (bool littleEndian : {true, false}) {
      for (bool marked : {true, false}) {
        SCOPED_TRACE(std::to_string(width) + (littleEndian ? " LE" : " BE") +
                     (marked ? " marked" : ""));
        std::string directory = box_.makeWorkingDirectory();
        writeRequest(directory, encodeWide(pasteRequest("pb", count), width, littleEndian, marked));
        EXPECT_EQ(runWorker(directory), 0);
        EXPECT_EQ(platform::readFile(directory + "/text-payload.txt", SIZE_MAX), "wide");
      }
    }
  }
}

TEST_F(WorkerTest, ChangedPasteboardGivesTheResponseWithoutText) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "old"}});
  // The second write moves the pasteboard past the count that the request carries, so the request
  // is stale.
  box_.writePasteboard("pb", {{"public.utf8-plain-text", "new"}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  EXPECT_EQ(runWorker(directory), 0);
  // No text-payload.txt is written when the response carries no text.
  EXPECT_EQ(listDirectory(directory), (std::vector<std::string>{"request.json", "response.json"}));
  expectJsonFile(directory + "/response.json", kWithoutText);
  EXPECT_EQ(permissions(directory + "/response.json"), 0600u);
}

TEST_F(WorkerTest, PlainTextModeWithOnlyAnImageGivesTheResponseWithoutText) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.png", "\x89PNG"}});
  std::string directory = box_.makeWorkingDirectory();
  // In plainText mode, an image-only pasteboard is an ordinary answer with status 0, not a
  // failure.
  writeRequest(directory, pasteRequest("pb", count, "plainText"));
  EXPECT_EQ(runWorker(directory), 0);
  expectJsonFile(directory + "/response.json", kWithoutText);
}

TEST_F(WorkerTest, DecisionFailuresLeaveTheDirectoryWithoutResponse) {
  // The final argument fixes the change count at 1, so the rows can request count 1 directly.
  box_.writePasteboard("image", {{"public.utf8-plain-text", "t"}, {"public.png", "p"}}, 1);
  // 16,777,217 is one byte past 16 MiB (16 × 1,048,576 = 16,777,216), so TextOverTheLimit expects
  // this text to be refused with 74.
  box_.writePasteboard("over", {{"public.utf8-plain-text", std::string(16'777'217, 'o')}}, 1);
  struct Row {
    const char* name;
    std::optional<std::string> request;  // Nothing: no request.json at all.
    int status;
  };
  // A missing or malformed request gives 65, text next to an image gives 73 and oversize text
  // gives 74. In every case the directory must not change, and no response may appear.
  const Row kRows[] = {
      {"MissingRequest", std::nullopt, 65},
      {"RequestNotJson", "{", 65},
      {"RequestArray", "[]", 65},
      {"RequestWithoutPasteboard", "{}", 65},
      {"Declined", pasteRequest("image", 1), 73},
      {"TextOverTheLimit", pasteRequest("over", 1), 74},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string directory = box_.makeWorkingDirectory();
    if (row.request) writeRequest(directory, *row.request);
    // Taken after the request is written, so only the worker's own changes show.
    Snapshot before = Snapshot::of(directory);
    EXPECT_EQ(runWorker(directory), row.status);
    EXPECT_TRUE(Snapshot::of(directory) == before);
  }
}

// Files far larger than any request or text end the worker with its status, in bounded memory.
TEST_F(WorkerTest, HugeFilesAreRefusedWithoutBeingRead) {
  // A sparse 64 GiB item (64 << 30 bytes) takes little disk space but could not be held in memory.
  box_.writeSparsePasteboard("huge", 1, "public.utf8-plain-text", 64ull << 30);
  struct Row {
    const char* name;
    std::string request;
    std::uint64_t requestLength;  // The request padded to this length with a hole of zeros.
    int status;
  };
  const Row kRows[] = {
      {"RequestOf64GiB", pasteRequest("huge", 1), 64ull << 30, 65},
      {"RequestOf2MiB", pasteRequest("huge", 1), 2ull << 20, 65},
      {"ItemOf64GiB", pasteRequest("huge", 1), 0, 74},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string directory = box_.makeWorkingDirectory();
    writeRequest(directory, row.request);
    // truncate pads the valid JSON with a hole of zeros up to requestLength, and the padded
    // request must be refused with 65, like a malformed one.
    if (row.requestLength != 0) {
      ASSERT_EQ(
          truncate((directory + "/request.json").c_str(), static_cast<off_t>(row.requestLength)),
          0);
    }
    Snapshot before = Snapshot::of(directory);
    Child child = box_.start({kWorker, kDirectoryOption, directory},
                             StartOptions::withInput(StandardInput::kPipe));
    EXPECT_EQ(child.waitForExit(), row.status);
    EXPECT_EQ(child.readErrorToEnd(), "");
    // 64 × 1024 KiB is 64 MiB, 1/1024 of the 64 GiB files, so neither the huge request nor the
    // huge item can have been loaded whole.
    EXPECT_LT(child.peakMemoryKiB(), 64 * 1024);
    EXPECT_TRUE(Snapshot::of(directory) == before);
  }
}

TEST_F(WorkerTest, RefusedDirectoriesAreNotTouched) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  const std::string tmp = box_.temporaryDirectory();
  // chmod sets the exact mode after mkdir's umask. With a valid request inside, the worker can
  // refuse only because of the directory's name, place or mode.
  auto prepare = [&](const std::string& path, mode_t mode) {
    EXPECT_EQ(mkdir(path.c_str(), mode), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    writeRequest(path, pasteRequest("pb", count));
    return path;
  };
  // One UUID shared by several rows, so each of their names differs from a valid one only in the
  // way the row describes.
  std::string uuid = randomUuid();
  std::string valid = box_.makeWorkingDirectory();
  writeRequest(valid, pasteRequest("pb", count));
  std::string nested = tmp + "/nested";
  ASSERT_EQ(mkdir(nested.c_str(), 0700), 0);
  // The link's name is well formed, but it points at a valid working directory; the worker must
  // refuse to follow it.
  std::string link = tmp + "/vorn-paste-preparation-" + randomUuid();
  ASSERT_EQ(symlink(valid.c_str(), link.c_str()), 0);
  std::string file = tmp + "/vorn-paste-preparation-" + randomUuid();
  ASSERT_TRUE(platform::writeFileAtomically(file, "not a directory", nullptr));

  struct Row {
    const char* name;
    std::string path;     // Given to the worker.
    std::string watched;  // What must stay untouched.
  };
  // A row with an empty watched path watches the path itself; the link row watches its target, so
  // a write through the link is caught.
  std::vector<Row> rows = {
      {"Mode0755", prepare(tmp + "/vorn-paste-preparation-" + randomUuid(), 0755), ""},
      {"Mode0770", prepare(tmp + "/vorn-paste-preparation-" + randomUuid(), 0770), ""},
      {"SymbolicLinkToAValidDirectory", link, valid},
      {"NotDirectlyInTheTemporaryDirectory",
       prepare(nested + "/vorn-paste-preparation-" + uuid, 0700), ""},
      {"MalformedUuid", prepare(tmp + "/vorn-paste-preparation-" + uuid.substr(1), 0700), ""},
      {"UuidWithBraces", prepare(tmp + "/vorn-paste-preparation-{" + uuid + "}", 0700), ""},
      {"WrongPrefix", prepare(tmp + "/vorn-paste-" + uuid, 0700), ""},
      {"NotADirectory", file, ""},
      {"Missing", tmp + "/vorn-paste-preparation-" + randomUuid(), ""},
      {"Relative", "vorn-paste-preparation-" + uuid, ""},
  };
  // Changing a directory's owner to another user needs root, so this row is added only when
  // running as root.
  if (geteuid() == 0) {
    std::string foreign = prepare(tmp + "/vorn-paste-preparation-" + randomUuid(), 0700);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    rows.push_back({"OwnedByAnotherUser", foreign, ""});
  }
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.watched.empty()) row.watched = row.path;
    Snapshot before = Snapshot::of(row.watched);
    // The given path is also snapshotted on its own, which for the link row describes the link
    // rather than its target.
    Snapshot linkBefore = Snapshot::of(row.path);
    // The input is already closed, which would otherwise mean removal with 125. Getting 64 shows
    // that the directory checks come first and that a refused path is never removed.
    EXPECT_EQ(runWorker(row.path, StandardInput::kClosedPipe), 64);
    EXPECT_TRUE(Snapshot::of(row.watched) == before);
    EXPECT_TRUE(Snapshot::of(row.path) == linkBefore);
  }
}

TEST_F(WorkerTest, WorkingDirectoryOptionMissingOrLastIs64) {
  std::string directory = box_.makeWorkingDirectory();
  Snapshot before = Snapshot::of(directory);
  // No option, the directory without its option, and the option with nothing after it.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{kWorker},
                                                    {kWorker, directory},
                                                    {kWorker, directory, kDirectoryOption}}) {
    Child child = box_.start(arguments, StartOptions::withInput(StandardInput::kClosedPipe));
    EXPECT_EQ(child.waitForExit(), 64);
    EXPECT_EQ(child.readToEnd(), "");
    EXPECT_EQ(child.readErrorToEnd(), "");
  }
  // The valid directory named in the arguments must be untouched by all three runs.
  EXPECT_TRUE(Snapshot::of(directory) == before);
}

TEST_F(WorkerTest, PathIsStandardizedBeforeTheChecks) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  // The directory's own name, after the last slash.
  std::string name = directory.substr(directory.rfind('/') + 1);
  // The doubled slash, the "." component and the trailing slash all standardize away, so the
  // checks see a path that lies directly in the temporary directory.
  std::string roundabout = box_.temporaryDirectory() + "//./" + name + "/";
  EXPECT_EQ(runWorker(roundabout), 0);
  EXPECT_EQ(platform::readFile(directory + "/text-payload.txt", SIZE_MAX), "x");
}

TEST_F(WorkerTest, InputAtItsEndRemovesTheDirectoryWith125) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  // A closed pipe and the null device both reach end of input at once, and each must remove the
  // directory.
  for (StandardInput input : {StandardInput::kClosedPipe, StandardInput::kNullDevice}) {
    std::string directory = box_.makeWorkingDirectory();
    writeRequest(directory, pasteRequest("pb", count));
    EXPECT_EQ(runWorker(directory, input), 125);
    EXPECT_FALSE(exists(directory));
  }
}

TEST_F(WorkerTest, BytesOnStandardInputAreConsumedAndIgnored) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  StartOptions options;
  // These bytes arrive on standard input; reading them must not end the job, and the response is
  // still written.
  options.initialInput = std::string(4096, 'k');
  Child child = box_.start({kWorker, kDirectoryOption, directory}, options);
  EXPECT_EQ(child.waitForExit(), 0);
  EXPECT_TRUE(exists(directory + "/response.json"));
}

// With four descriptors the standard streams and the working directory leave none for the
// background queue, so no source can be made; the directory is removed all the same.
TEST_F(WorkerTest, DispatchSourceThatCannotBeCreatedRemovesTheDirectoryWith71) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  StartOptions options;
  options.descriptorLimit = 4;
  Child child = box_.start({kWorker, kDirectoryOption, directory}, options);
  EXPECT_EQ(child.waitForExit(), 71);
  EXPECT_EQ(child.readErrorToEnd(), "");
  // A failed setup still removes the directory, as the 125 and 124 endings do.
  EXPECT_FALSE(exists(directory));
}

TEST_F(WorkerTest, ResponseThatCannotBeWrittenRemovesTheDirectoryWith74) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  // A directory in the response's place cannot be replaced by the response file.
  ASSERT_EQ(mkdir((directory + "/response.json").c_str(), 0700), 0);
  // A failed response removes the whole directory, unlike a failed payload in the next test, which
  // keeps it.
  EXPECT_EQ(runWorker(directory), 74);
  EXPECT_FALSE(exists(directory));
}

TEST_F(WorkerTest, PayloadThatCannotBeWrittenKeepsTheDirectoryWith74) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  // A directory in the payload's place makes its write fail. The working directory is kept, and no
  // response.json is written.
  ASSERT_EQ(mkdir((directory + "/text-payload.txt").c_str(), 0700), 0);
  EXPECT_EQ(runWorker(directory), 74);
  EXPECT_EQ(listDirectory(directory),
            (std::vector<std::string>{"request.json", "text-payload.txt"}));
}

// A limit on file sizes fails the payload's write like any other output failure: 74, not the
// signal that such a limit sends.
TEST_F(WorkerTest, FileSizeLimitIs74) {
  std::int64_t count =
      box_.writePasteboard("pb", {{"public.utf8-plain-text", std::string(2000, 'x')}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  StartOptions limited = StartOptions::withInput(StandardInput::kPipe);
  // The limit of 1000 bytes is below the 2000-byte text, so the payload write exceeds it. No
  // partial payload may remain.
  limited.fileSizeLimit = 1000;
  Child child = box_.start({kWorker, kDirectoryOption, directory}, limited);
  EXPECT_EQ(child.waitForExit(), 74);
  EXPECT_EQ(listDirectory(directory), std::vector<std::string>{"request.json"});
}

TEST_F(WorkerTest, TextThatCannotBecomeUtf8Is74) {
  // Two bytes declared as UTF-16 text that the worker cannot convert to UTF-8, so it exits 74 and
  // writes nothing.
  std::int64_t count =
      box_.writePasteboard("pb", {{"public.utf16-plain-text", std::string("\x00\xDC", 2)}});
  std::string directory = box_.makeWorkingDirectory();
  writeRequest(directory, pasteRequest("pb", count));
  EXPECT_EQ(runWorker(directory), 74);
  EXPECT_EQ(listDirectory(directory), std::vector<std::string>{"request.json"});
}

// The host may go away at any moment of the job. Whatever the moment, the worker's status says
// what it left: 0 only with the directory and both output files there, otherwise 125 with the
// directory removed. The moment is random within the job's first milliseconds, in a bounded
// number of runs; a failure names the run's seed.
TEST_F(WorkerTest, HostLeavingAtAnyMomentEndsAsSuccessOrHostGone) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}});
  std::random_device entropy;
  // A fresh seed each time lets runs explore different moments; the trace prints it so that a
  // failing run can be replayed.
  const unsigned seed = entropy();
  std::mt19937 random(seed);
  // Delays from 0 to 15,000 microseconds, that is, up to 15 ms into the job.
  std::uniform_int_distribution<int> microseconds(0, 15'000);
  int succeeded = 0, hostGone = 0;
  // At most 300 runs, stopping after the first failure so that one problem does not flood the log.
  for (int run = 0; run < 300 && !HasFailure(); ++run) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run));
    std::string directory = box_.makeWorkingDirectory();
    writeRequest(directory, pasteRequest("pb", count));
    Child child = box_.start({kWorker, kDirectoryOption, directory});
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
    // Ending the worker's standard input is how the host's leaving is simulated.
    child.closeInput();
    int status = child.waitForExit();
    // Only two outcomes are allowed: 0 with all three files present, or 125 with the directory
    // gone; anything in between fails.
    if (status == 0) {
      ++succeeded;
      EXPECT_EQ(listDirectory(directory),
                (std::vector<std::string>{"request.json", "response.json", "text-payload.txt"}));
      // A successful run leaves its directory behind, so the test removes it itself.
      platform::removeItem(directory);
    } else {
      ++hostGone;
      EXPECT_EQ(status, 125);
      EXPECT_FALSE(exists(directory));
    }
  }
  // The counts are recorded in the test output to show which outcomes occurred; they are not
  // asserted.
  RecordProperty("succeeded", succeeded);
  RecordProperty("hostGone", hostGone);
}

// The one slow test of the worker: a request.json that never arrives (a FIFO nobody writes)
// holds the worker until its deadline, which removes the directory.
TEST_F(WorkerTest, DeadlineRemovesTheDirectoryWith124) {
  std::string directory = box_.makeWorkingDirectory();
  // Opening a FIFO for reading blocks until a writer appears, and none ever does, so the worker
  // waits on the request.
  ASSERT_EQ(mkfifo((directory + "/request.json").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  Child child = box_.start({kWorker, kDirectoryOption, directory});
  // Allows up to 15 seconds for an exit that should come at the deadline.
  EXPECT_EQ(child.waitForExit(15s), 124);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The worker must not give up earlier than 10 seconds after it starts.
  EXPECT_GE(elapsed, 10s);
  EXPECT_FALSE(exists(directory));
  EXPECT_EQ(child.readToEnd(), "");
  EXPECT_EQ(child.readErrorToEnd(), "");
}

}  // namespace
}  // namespace paste::blackbox
