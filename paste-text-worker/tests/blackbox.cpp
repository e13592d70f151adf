// The host's side of the black-box tests: spawning the program with pipes and reading its bytes.
#include "blackbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"

// The child's environment is built from this process's own, with TMPDIR and XDG_RUNTIME_DIR taken
// out and set anew.
extern char** environ;

namespace paste::blackbox {
namespace {

// Resetting to -1 lets the destructor, closeInput and closeOutput run in any order without closing
// a descriptor twice.
void closeQuietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Clamped at 0 because poll takes a negative timeout as a wait without end; past the deadline poll
// then returns at once.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Reads `fd` until `count` bytes, its end or the deadline.
std::string readUntil(int fd, std::size_t count, std::chrono::milliseconds limit) {
  std::string data;
  if (fd < 0) return data;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Each read asks for at most what is still missing, so readExactly(1) takes only the ready byte
  // and leaves any reply bytes after it in the pipe for the next call.
  std::vector<char> chunk(1 << 16);
  while (data.size() < count) {
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, millisecondsLeft(deadline));
    // An interrupted poll is retried; a timeout (0) or another error ends the loop and returns
    // what was read so far.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t got = read(fd, chunk.data(), std::min(chunk.size(), count - data.size()));
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of the stream: every writer of the pipe or socket has closed it.
    if (got <= 0) break;
    data.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return data;
}

}  // namespace

// The moved-from Child is left with no descriptors, no pid and marked reaped, so its destructor
// neither closes what now belongs to this one nor kills the process.
Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      input_(other.input_),
      output_(other.output_),
      error_(other.error_),
      reaped_(other.reaped_) {
  other.pid_ = -1;
  other.input_ = other.output_ = other.error_ = -1;
  other.reaped_ = true;
}

// A child still running is killed and waited for, so none outlives its test or stays a zombie.
Child::~Child() {
  closeQuietly(input_);
  closeQuietly(output_);
  closeQuietly(error_);
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

// Partial writes are resumed. With SIGPIPE ignored, writing to a child that closed its input fails
// with EPIPE, and false is returned instead of the test process ending.
bool Child::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(input_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void Child::closeInput() { closeQuietly(input_); }
void Child::closeOutput() { closeQuietly(output_); }

std::string Child::readExactly(std::size_t count, std::chrono::milliseconds limit) {
  return readUntil(output_, count, limit);
}

std::string Child::readToEnd(std::chrono::milliseconds limit) {
  // SIZE_MAX as the count leaves only the end of the stream or the limit to stop the loop.
  return readUntil(output_, SIZE_MAX, limit);
}

std::string Child::readErrorToEnd(std::chrono::milliseconds limit) {
  return readUntil(error_, SIZE_MAX, limit);
}

// Reads the VmHWM line of /proc/<pid>/status; -1 when the file cannot be read, as after the child
// is reaped, or lacks the line.
long Child::ownPeakMemoryKiB() const {
  std::optional<std::string> status =
      platform::readFile("/proc/" + std::to_string(pid_) + "/status", 1 << 16);
  if (!status) return -1;
  std::size_t line = status->find("\nVmHWM:");
  // The offset 7 skips the seven characters of "\nVmHWM:", and atol skips the spaces after them
  // and stops at " kB".
  return line == std::string::npos ? -1 : std::atol(status->c_str() + line + 7);
}

bool Child::outputReadyWithin(std::chrono::milliseconds limit) {
  pollfd entry{output_, POLLIN, 0};
  // poll also reports the end of the stream (POLLHUP) as ready, so a closed output counts as ready
  // too.
  return poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

int Child::waitForExit(std::chrono::milliseconds limit) {
  if (reaped_) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status;
    rusage usage{};
    // WNOHANG with a 2 ms sleep between tries keeps the limit checkable; ru_maxrss from the same
    // call is recorded as the peak in KiB.
    pid_t done = wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
      reaped_ = true;
      peakMemoryKiB_ = usage.ru_maxrss;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A child that overstays its limit fails the test and is killed and reaped, so later calls
    // return -1 at once.
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the program did not exit in time";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    usleep(2000);
  }
}

BlackBox::BlackBox() {
  // A child that exits before reading what the test sends must not take the test down.
  signal(SIGPIPE, SIG_IGN);
  // mkdtemp replaces the X characters in place, so the string holds the created path afterwards.
  std::string pattern = "/tmp/paste-blackbox-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory";
    return;
  }
  temporary_ = pattern;
  // The child sees the same store, since it gets TMPDIR set to this directory and, by default, no
  // XDG_RUNTIME_DIR.
  store_ = temporary_ + "/vorn-pasteboards-" + std::to_string(getuid());
}

BlackBox::~BlackBox() {
  // Empty when mkdtemp failed, and then there is nothing to remove.
  if (!temporary_.empty()) platform::removeItem(temporary_);
}

std::int64_t BlackBox::writePasteboard(std::string_view name,
                                       const std::vector<platform::PasteboardItem>& items,
                                       std::optional<std::int64_t> changeCount) {
  std::int64_t written = 0;
  std::string error;
  EXPECT_TRUE(platform::writePasteboard(store_, name, items, changeCount, &written, &error))
      << error;
  return written;
}

void BlackBox::declareType(const std::string& identifier,
                           const std::vector<std::string>& conformsTo) {
  std::string error;
  EXPECT_TRUE(platform::declareTypes(store_, {{identifier, conformsTo}}, &error)) << error;
}

void BlackBox::writeSparsePasteboard(std::string_view name, std::int64_t changeCount,
                                     std::string_view type, std::uint64_t length) {
  // The store's writer makes the pasteboard first; its file is then replaced with a header that
  // claims `length` bytes.
  writePasteboard(name, {}, changeCount);
  std::string header = "vorn-pasteboard 1\nchange-count " + std::to_string(changeCount) +
                       "\nitem " + std::to_string(length) + " " + std::string(type) + "\ndata\n";
  std::optional<std::string> fileName = platform::pasteboardFileName(name);
  ASSERT_TRUE(fileName);
  std::string path = store_ + "/" + *fileName;
  ASSERT_TRUE(platform::writeFileAtomically(path, header, nullptr));
  // Extending the file to header plus `length` makes the claimed bytes a hole: with a length of 1
  // GiB the file reads as that large but takes almost no disk.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size() + length)), 0);
}

Child BlackBox::start(const std::vector<std::string>& arguments, const StartOptions& options) {
  // Input starts at -1 so that closing it later does nothing when standard input is the null
  // device.
  int input[2] = {-1, -1}, output[2], error[2];
  if (options.input != StandardInput::kNullDevice) {
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    // Written and closed before the start, so that the program cannot look before they are done.
    if (!options.initialInput.empty()) {
      // Nobody reads before the start, so bytes beyond the pipe's capacity would block this write.
      EXPECT_EQ(write(input[1], options.initialInput.data(), options.initialInput.size()),
                static_cast<ssize_t>(options.initialInput.size()));
    }
    if (options.input == StandardInput::kClosedPipe) closeQuietly(input[1]);
  }
  switch (options.output) {
    case StandardOutput::kPipe:
      EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
      break;
    case StandardOutput::kSocket:
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output), 0);
      break;
    case StandardOutput::kFile:
      // A file gives the test nothing to read; -1 makes every read of output return empty.
      output[0] = -1;
      output[1] = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      EXPECT_GE(output[1], 0) << options.outputFile;
      break;
  }
  EXPECT_EQ(pipe2(error, O_CLOEXEC), 0);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input == StandardInput::kNullDevice) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    // The descriptors are close-on-exec, but dup2 onto 0, 1 and 2 gives copies without that flag,
    // so the child keeps exactly these three.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error[1], 2);
  // Only the three streams, whatever this process inherited from its own runner.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // With a wrapper, the argument list is the wrapper's own, then the program's path, then
  // `arguments`, and the wrapper is what runs; argument0 is used only without a wrapper.
  std::vector<std::string> argv = options.wrapper;
  argv.push_back(options.wrapper.empty() ? options.argument0.value_or(options.program)
                                         : options.program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string program = options.wrapper.empty() ? options.program : options.wrapper[0];
  std::vector<char*> argvPointers;
  for (std::string& argument : argv) argvPointers.push_back(argument.data());
  argvPointers.push_back(nullptr);

  // Inherited TMPDIR and XDG_RUNTIME_DIR are skipped so the child never sees two entries of either
  // name.
  std::vector<std::string> environment{"TMPDIR=" + temporary_};
  if (options.runtimeDirectory)
    environment.push_back("XDG_RUNTIME_DIR=" + *options.runtimeDirectory);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name(*entry, std::strcspn(*entry, "="));
    if (name != "TMPDIR" && name != "XDG_RUNTIME_DIR") environment.emplace_back(*entry);
  }
  std::vector<char*> environmentPointers;
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);

  // Closed before the spawn, so the child's standard output has no reader from its first write on.
  if (options.closeOutputReader) closeQuietly(output[0]);
  // The child's peak memory starts from this process's peak when it execs, so that peak is reset
  // first: what is left is this process's current size, far below what the tests bound.
  if (int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC); fd >= 0) {
    EXPECT_EQ(write(fd, "5", 1), 1);
    close(fd);
  }
  // The child inherits the limit; this process lowers its own only around the spawn.
  rlimit ownDescriptors{}, ownFileSize{};
  getrlimit(RLIMIT_NOFILE, &ownDescriptors);
  getrlimit(RLIMIT_FSIZE, &ownFileSize);
  // Only the soft limit changes; `own` is a copy, and the saved originals restore both limits
  // afterwards.
  auto lower = [](int resource, rlimit own, std::optional<long> limit) {
    if (!limit) return;
    own.rlim_cur = static_cast<rlim_t>(*limit);
    EXPECT_EQ(setrlimit(resource, &own), 0);
  };
  lower(RLIMIT_NOFILE, ownDescriptors, options.descriptorLimit);
  lower(RLIMIT_FSIZE, ownFileSize, options.fileSizeLimit);
  // This process ignores SIGPIPE; the child starts with the default action, as a host may give it,
  // so that a write without a reader would end it by the signal unless it guards against that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaulted;
  sigemptyset(&defaulted);
  sigaddset(&defaulted, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaulted);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                             environmentPointers.data());
  posix_spawnattr_destroy(&attributes);
  // The limits come back right after the spawn, whether or not it succeeded.
  setrlimit(RLIMIT_NOFILE, &ownDescriptors);
  setrlimit(RLIMIT_FSIZE, &ownFileSize);
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  posix_spawn_file_actions_destroy(&actions);

  // This process keeps only its own ends; holding the child's write ends would keep readToEnd from
  // ever seeing the end of output.
  closeQuietly(input[0]);
  closeQuietly(output[1]);
  closeQuietly(error[1]);
  return Child(pid, input[1], output[0], error[0]);
}

std::string BlackBox::makeWorkingDirectory() {
  // The name and mode 0700 are those isAcceptedWorkingDirectory asks for, inside the TMPDIR the
  // child is given.
  std::string path = temporary_ + "/vorn-paste-preparation-" + randomUuid();
  EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
  return path;
}

std::string randomUuid() {
  unsigned char bytes[16];
  EXPECT_EQ(getrandom(bytes, sizeof bytes, 0), 16);
  // These set the version 4 and variant bits in bytes 6 and 8.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0xF]);
  }
  return text;
}

std::string pasteRequest(std::string_view pasteboard, std::int64_t changeCount,
                         std::string_view mode) {
  // The name and mode go in as they stand, without JSON escaping, so they must hold no quote or
  // backslash.
  return R"({"pasteboard":{"pasteboardName":")" + std::string(pasteboard) + R"(","changeCount":)" +
         std::to_string(changeCount) + R"(},"mode":{")" + std::string(mode) +
         R"(":{}},"destination":{"terminal":{}}})";
}

std::string encodeWide(std::string_view text, int width, bool littleEndian, bool marked) {
  std::string encoded;
  auto put = [&](char32_t c) {
    for (int i = 0; i < width; ++i) {
      // Each character takes `width` bytes, most significant first unless little-endian: "A" at
      // width 2 gives 00 41 big-endian and 41 00 little-endian.
      int shift = 8 * (littleEndian ? i : width - 1 - i);
      encoded.push_back(static_cast<char>(c >> shift & 0xFF));
    }
  };
  if (marked) put(0xFEFF);
  for (char c : text) put(static_cast<unsigned char>(c));
  return encoded;
}

}  // namespace paste::blackbox
