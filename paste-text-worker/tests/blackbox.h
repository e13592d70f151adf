// Runs the built vorn-paste-text-worker as the host does: a child process with pipes on its
// standard streams and TMPDIR set to a private temporary directory of the test's own.
//
//   BlackBox box;                                  // private TMPDIR with its pasteboard store
//   box.writePasteboard("pb", {{"public.utf8-plain-text", "hi"}}, 42);
//   Child child = box.start({"--vorn-plain-text-paste-server"});
//   child.readExactly(1) == "R"; child.send("..."); child.waitForExit() == 125;
//
// Every wait has a limit; a child still running when its Child goes away is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard_store.h"
#include "temporary_directory_fixture.h"

namespace paste::blackbox {

using namespace std::chrono_literals;

enum class StandardInput {
  kPipe,        // A pipe the test writes to and closes.
  kClosedPipe,  // A pipe whose writer was closed before the start.
  kNullDevice,  // /dev/null.
};

enum class StandardOutput {
  kPipe,    // A pipe the test reads.
  kSocket,  // One end of a pair of stream sockets; the test reads the other.
  kFile,  // The regular file StartOptions::outputFile, created empty; nothing for the test to read.
};

struct StartOptions {
  StandardInput input = StandardInput::kPipe;
  StandardOutput output = StandardOutput::kPipe;
  std::string outputFile;          // With StandardOutput::kFile.
  bool closeOutputReader = false;  // The test closes its end of standard output before the start.
  std::optional<std::string> argument0;  // Default: the program's path.
  // Bytes already in the input pipe when the program starts (at most a pipe's capacity).
  std::string initialInput;
  // The program to run: the worker by default, or the store's writer.
  std::string program = PASTE_WORKER_PATH;
  // XDG_RUNTIME_DIR for the child; by default it has none, so that its store is in TMPDIR.
  std::optional<std::string> runtimeDirectory;
  // The child's limit on open descriptors, when it needs one.
  std::optional<int> descriptorLimit;
  // The child's limit on the size of a file it writes, in bytes, when it needs one.
  std::optional<long> fileSizeLimit;
  // Runs the program under this command (its arguments, the program's path then follows).
  std::vector<std::string> wrapper;

  static StartOptions writer() {
    StartOptions options;
    options.program = PASTE_WRITER_PATH;
    options.input = StandardInput::kNullDevice;
    return options;
  }
  static StartOptions withInput(StandardInput input) {
    StartOptions options;
    options.input = input;
    return options;
  }
};

class Child {
 public:
  Child(pid_t pid, int input, int output, int error)
      : pid_(pid), input_(input), output_(output), error_(error) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Writes all of `bytes` to the child's standard input; false when the child is gone.
  bool send(std::string_view bytes);
  void closeInput();
  void closeOutput();
  // Exactly `count` bytes of standard output, or fewer when it ends or the limit passes.
  std::string readExactly(std::size_t count, std::chrono::milliseconds limit = 10s);
  // Standard output until its end, within the limit.
  std::string readToEnd(std::chrono::milliseconds limit = 10s);
  std::string readErrorToEnd(std::chrono::milliseconds limit = 10s);
  // Whether standard output has bytes or its end within `limit`.
  bool outputReadyWithin(std::chrono::milliseconds limit);
  // The exit status; -1 when the child was killed by a signal or the limit passed (it is then
  // killed).
  int waitForExit(std::chrono::milliseconds limit = 10s);
  bool exited() const { return reaped_; }
  // The largest resident set the child had, in KiB, once waitForExit has reaped it. It counts from
  // this process's size when the child started, which stands in for the child's until its exec.
  long peakMemoryKiB() const { return peakMemoryKiB_; }
  // The largest resident set of the running child's own program so far, in KiB; -1 when unknown.
  long ownPeakMemoryKiB() const;

 private:
  pid_t pid_;
  int input_;
  int output_;
  int error_;
  bool reaped_ = false;
  long peakMemoryKiB_ = 0;
};

class BlackBox {
 public:
  BlackBox();
  ~BlackBox();
  BlackBox(const BlackBox&) = delete;
  BlackBox& operator=(const BlackBox&) = delete;

  // The private temporary directory that the child sees as TMPDIR.
  const std::string& temporaryDirectory() const { return temporary_; }
  const std::string& store() const { return store_; }

  // Writes a pasteboard through the store's own writer; the change count written.
  std::int64_t writePasteboard(std::string_view name,
                               const std::vector<platform::PasteboardItem>& items,
                               std::optional<std::int64_t> changeCount = std::nullopt);
  void declareType(const std::string& identifier, const std::vector<std::string>& conformsTo);
  // Writes pasteboard `name` at `changeCount` holding one item of `type` that the header says is
  // `length` bytes long; the bytes are a hole in a sparse file (zeros that take no disk space).
  void writeSparsePasteboard(std::string_view name, std::int64_t changeCount, std::string_view type,
                             std::uint64_t length);

  Child start(const std::vector<std::string>& arguments, const StartOptions& options = {});

  // A new working directory "vorn-paste-preparation-<uuid>" of mode 0700 in the temporary
  // directory.
  std::string makeWorkingDirectory();

 private:
  std::string temporary_;
  std::string store_;
};

// A random version 4 UUID in its 36-character lower-case form.
std::string randomUuid();

using testing::listDirectory;

// A paste request for `pasteboard` at `changeCount`, in `mode` ("paste" or "plainText"), as one
// line of JSON without its newline.
std::string pasteRequest(std::string_view pasteboard, std::int64_t changeCount,
                         std::string_view mode = "paste");

// `text` (ASCII) in UTF-16 or UTF-32 of the given byte order, with a byte order mark first when
// `marked`.
std::string encodeWide(std::string_view text, int width, bool littleEndian, bool marked);

}  // namespace paste::blackbox
