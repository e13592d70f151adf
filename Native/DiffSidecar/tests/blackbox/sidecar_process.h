// Runs the built vorn-diff-sidecar as its host does, for black-box tests.
//
//   test::TempDirectory root;                           // a private diff root, mode 0700
//   SidecarProcess sidecar({"rpc", "--root", root.path(), "--vorn", "/bin/false"});
//   sidecar.write_stdin(request);
//   sidecar.close_stdin();                              // or keep it open
//   ProcessOutcome outcome = sidecar.wait();            // stdout, stderr, exit status or signal
//
// The program is started with posix_spawn, with SIGTERM, SIGPIPE and SIGXFSZ at their default
// actions and no blocked signals, and standard input, output and error on pipes of this object
// (or on descriptors the test chooses). Every descriptor of the test process is close-on-exec, so
// the sidecar holds no other end of its pipes. A process still running when the object goes away
// is killed and reaped. Linux only: the `wait_until_*` helpers read /proc.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_directory.h"

extern char** environ;

namespace vorn::blackbox {

inline const char* sidecar_path() { return VORN_SIDECAR_PATH; }

struct ProcessOutcome {
  std::string out;
  std::string err;
  int exit_status = -1;          // the status when the process exited, else -1
  int term_signal = 0;           // the signal that ended the process, else 0
  bool killed_at_bound = false;  // `wait_within` gave up and killed the process
};

// A pipe whose two ends are close-on-exec in this process.
struct TestPipe {
  int read_end = -1;
  int write_end = -1;
  TestPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
    read_end = fds[0];
    write_end = fds[1];
  }
  ~TestPipe() {
    close_read_end();
    close_write_end();
  }
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;
  void close_read_end() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  void close_write_end() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  // Writes until the pipe is full, so that the next write of the other side blocks.
  void fill() {
    int flags = fcntl(write_end, F_GETFL);
    fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    while (write(write_end, block, sizeof block) > 0) {
    }
    fcntl(write_end, F_SETFL, flags);
  }
};

struct SpawnOptions {
  bool close_stdin = false;  // start the program with descriptor 0 closed
  int stdout_fd = -1;        // when set, standard output goes there instead of a pipe
  int stderr_fd = -1;        // when set, standard error goes there instead of a pipe
  std::vector<std::string> environment = {};  // "NAME=value" entries added to the environment
  // When set, the program (absolute path) and arguments that start the sidecar in the same
  // process, e.g. {"/usr/bin/prlimit", "--as=50000000", "--"}: they come before its path.
  std::vector<std::string> launcher = {};
};

class SidecarProcess {
 public:
  explicit SidecarProcess(std::vector<std::string> arguments, SpawnOptions options = {}) {
    // A sidecar that exits early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.close_stdin) {
      posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    } else {
      posix_spawn_file_actions_adddup2(&actions, stdin_.read_end, STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(
        &actions, options.stdout_fd >= 0 ? options.stdout_fd : stdout_.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(
        &actions, options.stderr_fd >= 0 ? options.stderr_fd : stderr_.write_end, STDERR_FILENO);
    reads_stdout_ = options.stdout_fd < 0;
    reads_stderr_ = options.stderr_fd < 0;

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGXFSZ);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_text = options.launcher;
    argv_text.push_back(sidecar_path());
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : options.environment) envp.push_back(entry.data());
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      ADD_FAILURE() << "posix_spawn failed: " << error;
      pid_ = -1;
    }
    // Only the sidecar holds these ends now.
    stdin_.close_read_end();
    stdout_.close_write_end();
    stderr_.close_write_end();
  }

  ~SidecarProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes`; false when the sidecar has closed its standard input.
  bool write_stdin(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t count = write(stdin_.write_end, bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }
  void close_stdin() { stdin_.close_write_end(); }

  void send_signal(int signal_number) { kill(pid_, signal_number); }

  // Reads standard error until it holds `text` (or ends); gives what has been read so far. Fails
  // the test when `text` has not come within `patience`.
  std::string read_stderr_until(std::string_view text,
                                std::chrono::seconds patience = std::chrono::seconds(20)) {
    read_until(stderr_, err_, text, patience);
    return err_;
  }

  // Reads standard output until it holds `text` (or ends); gives what has been read so far. Fails
  // the test when `text` has not come within `patience`.
  std::string read_stdout_until(std::string_view text,
                                std::chrono::seconds patience = std::chrono::seconds(20)) {
    read_until(stdout_, out_, text, patience);
    return out_;
  }

  // Waits, polling /proc, until the process catches `signal_number` (a handler is installed).
  // Fails the test when that has not happened within `patience`.
  void wait_until_catching(int signal_number,
                           std::chrono::seconds patience = std::chrono::seconds(20)) {
    auto give_up = std::chrono::steady_clock::now() + patience;
    unsigned long long bit = 1ULL << (signal_number - 1);
    while (std::chrono::steady_clock::now() < give_up) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & bit) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the sidecar never installed a handler for signal " << signal_number;
  }

  // Waits, polling /proc, until one of the process's threads is blocked in write(2), or in
  // poll(2) waiting for room to write (the response write polls), for example on a pipe that the
  // test keeps full.
  void wait_until_blocked_writing(std::chrono::seconds patience = std::chrono::seconds(20)) {
    (void)wait_until_blocked_in({SYS_write, SYS_poll, SYS_ppoll}, "a write", patience);
  }

  // Waits until one of the process's threads is blocked in read(2), for example on a standard
  // input that holds nothing yet. False when the process ended first.
  bool wait_until_blocked_reading(std::chrono::seconds patience = std::chrono::seconds(20)) {
    return wait_until_blocked_in({SYS_read}, "a read", patience);
  }

  // Reads standard output and error to their end, then reaps the process. A process whose
  // streams are still open after a minute has hung: it is killed and the test fails.
  ProcessOutcome wait() {
    ProcessOutcome outcome = wait_within(std::chrono::minutes(1));
    EXPECT_FALSE(outcome.killed_at_bound) << "the sidecar had to be killed after a minute";
    return outcome;
  }

  // As `wait`, but a process whose streams are still open after `bound` is killed with SIGKILL
  // and reported as `killed_at_bound`: a test's way to show that nothing hangs.
  ProcessOutcome wait_within(std::chrono::steady_clock::duration bound) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    bool killed = false;
    while ((reads_stdout_ && stdout_.read_end >= 0) || (reads_stderr_ && stderr_.read_end >= 0)) {
      int timeout = -1;
      if (!killed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          kill(pid_, SIGKILL);
          killed = true;
        } else {
          timeout = static_cast<int>(left.count());
        }
      }
      pollfd entries[2];
      nfds_t count = 0;
      if (reads_stdout_ && stdout_.read_end >= 0) entries[count++] = {stdout_.read_end, POLLIN, 0};
      if (reads_stderr_ && stderr_.read_end >= 0) entries[count++] = {stderr_.read_end, POLLIN, 0};
      if (poll(entries, count, timeout) < 0 && errno != EINTR) break;
      for (nfds_t i = 0; i < count; ++i) {
        if (entries[i].revents == 0) continue;
        if (entries[i].fd == stdout_.read_end)
          read_some(stdout_, out_);
        else
          read_some(stderr_, err_);
      }
    }
    ProcessOutcome outcome{out_, err_};
    outcome.killed_at_bound = killed;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
    return outcome;
  }

 private:
  // Polls /proc until one of the process's threads is in one of `syscalls` (true) or the process
  // has ended (false); fails the test when neither happens within `patience`.
  bool wait_until_blocked_in(std::initializer_list<long> syscalls, const char* what,
                             std::chrono::seconds patience) {
    auto give_up = std::chrono::steady_clock::now() + patience;
    std::string process = "/proc/" + std::to_string(pid_);
    while (std::chrono::steady_clock::now() < give_up) {
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator(process + "/task", error)) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (!(syscall >> number)) continue;
        if (std::find(syscalls.begin(), syscalls.end(), number) != syscalls.end()) return true;
      }
      // The third field of stat is the state; "Z" once the process has exited.
      std::ifstream stat(process + "/stat");
      std::string pid, name, state;
      if (stat >> pid >> name >> state && state == "Z") return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the sidecar never blocked in " << what;
    return false;
  }

  // Reads `pipe` into `into` until it holds `text` or ends, for at most `patience`.
  static void read_until(TestPipe& pipe, std::string& into, std::string_view text,
                         std::chrono::seconds patience) {
    auto give_up = std::chrono::steady_clock::now() + patience;
    while (into.find(text) == std::string::npos && pipe.read_end >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      pollfd entry{pipe.read_end, POLLIN, 0};
      if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) == 0) {
        ADD_FAILURE() << "the sidecar never wrote \"" << text << "\"";
        return;
      }
      read_some(pipe, into);
    }
  }

  static void read_some(TestPipe& pipe, std::string& into) {
    char buffer[65536];
    ssize_t count = read(pipe.read_end, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) return;
    if (count <= 0) {
      pipe.close_read_end();
      return;
    }
    into.append(buffer, static_cast<std::size_t>(count));
  }

  TestPipe stdin_;
  TestPipe stdout_;
  TestPipe stderr_;
  bool reads_stdout_ = true;
  bool reads_stderr_ = true;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// One whole exchange: starts the program, writes `input`, closes standard input, waits.
inline ProcessOutcome run_sidecar(std::vector<std::string> arguments, std::string_view input) {
  SidecarProcess sidecar(std::move(arguments));
  sidecar.write_stdin(input);
  sidecar.close_stdin();
  return sidecar.wait();
}

}  // namespace vorn::blackbox
