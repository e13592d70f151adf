// How fast the server answers over one pipe, for a small text and for a 16 MiB text, and what the
// same bytes cost when cat copies them from a file through a pipe; and how the time of a request
// grows with the number of items on the pasteboard (5,000 and 20,000 empty items of declared
// plain-text types, answered without text).
//
// One server process serves every request of a benchmark, as the host keeps one: each iteration
// writes a request line and reads the whole reply. The cat benchmark starts one cat with the text
// file named once per iteration and reads one copy per iteration, so that cat's start-up is spread
// over all of them. Both read into the same buffer with the same reads. ns_per_byte is the cost of
// one byte of text; the closing line sets the large text's two costs side by side.
//
// The servers see the benchmark's own store whatever the environment says: TMPDIR and
// XDG_RUNTIME_DIR both name its temporary directory, which is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/pasteboard_store.h"

extern char** environ;

namespace {

constexpr std::size_t kLargeText = 16'777'216;
constexpr std::size_t kSmallText = 100;
constexpr int kItemCounts[] = {5'000, 20'000};
constexpr int kMostItems = 20'000;

std::string itemsPasteboard(int count) { return "items-" + std::to_string(count); }

struct Fixture {
  std::string temporary;
  std::string largeFile;
  std::string smallFile;
  std::int64_t count = 0;
};

std::string textOf(std::size_t size) {
  std::string text;
  text.reserve(size);
  static const std::string kLine =
      "drwxr-xr-x  5 user staff   160 Mar  1 12:00 some-directory-name\n";
  while (text.size() < size) text += kLine;
  text.resize(size);
  return text;
}

Fixture& fixture() {
  static Fixture* fixture = [] {
    auto* made = new Fixture;
    char pattern[] = "/tmp/paste-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    made->temporary = pattern;
    std::string store = made->temporary + "/vorn-pasteboards-" + std::to_string(getuid());
    std::string large = textOf(kLargeText), small = textOf(kSmallText);
    std::string error;
    std::vector<paste::platform::PasteboardItem> largeItems(1), smallItems(1);
    largeItems[0].type = smallItems[0].type = "public.utf8-plain-text";
    largeItems[0].data = large;
    smallItems[0].data = small;
    std::vector<paste::platform::PasteboardItem> manyItems;
    std::vector<paste::platform::TypeDeclaration> declarations;
    for (int i = 0; i < kMostItems; ++i) {
      manyItems.push_back({"com.example.snippet-" + std::to_string(i), ""});
      declarations.push_back({manyItems.back().type, {"public.plain-text"}});
    }
    bool written =
        paste::platform::writePasteboard(store, "large", largeItems, 7, nullptr, &error) &&
        paste::platform::writePasteboard(store, "small", smallItems, 7, nullptr, &error) &&
        paste::platform::declareTypes(store, declarations, &error);
    for (int count : kItemCounts) {
      std::vector<paste::platform::PasteboardItem> items(manyItems.begin(),
                                                         manyItems.begin() + count);
      written = written && paste::platform::writePasteboard(store, itemsPasteboard(count), items, 7,
                                                            nullptr, &error);
    }
    if (!written) {
      std::fprintf(stderr, "%s\n", error.c_str());
      paste::platform::removeItem(made->temporary);
      std::abort();
    }
    made->largeFile = made->temporary + "/large.txt";
    made->smallFile = made->temporary + "/small.txt";
    paste::platform::writeFileAtomically(made->largeFile, large, nullptr);
    paste::platform::writeFileAtomically(made->smallFile, small, nullptr);
    made->count = 7;
    return made;
  }();
  return *fixture;
}

struct Process {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Process spawn(const std::vector<std::string>& arguments, bool withInput) {
  int input[2] = {-1, -1}, output[2];
  if (withInput && pipe2(input, O_CLOEXEC) != 0) std::abort();
  if (pipe2(output, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (withInput) {
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& argument : args) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{"TMPDIR=" + fixture().temporary,
                                       "XDG_RUNTIME_DIR=" + fixture().temporary};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view name(*entry, std::strcspn(*entry, "="));
    if (name != "TMPDIR" && name != "XDG_RUNTIME_DIR") environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  Process process;
  if (posix_spawn(&process.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) !=
      0) {
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
  if (withInput) close(input[0]);
  close(output[1]);
  process.input = input[1];
  process.output = output[0];
  return process;
}

void finish(Process& process) {
  if (process.input >= 0) close(process.input);
  if (process.output >= 0) close(process.output);
  kill(process.pid, SIGTERM);
  int status;
  waitpid(process.pid, &status, 0);
}

bool readExactly(int fd, char* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(fd, buffer + done, count - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// `elapsed`: the wall-clock time of the measured loop.
void setCounters(benchmark::State& state, std::size_t textBytes,
                 std::chrono::steady_clock::duration elapsed) {
  auto bytes = static_cast<double>(state.iterations()) * static_cast<double>(textBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
  if (bytes > 0) {
    state.counters["ns_per_byte"] =
        static_cast<double>(std::chrono::nanoseconds(elapsed).count()) / bytes;
  }
}

// Reads one reply: its status and length must say `textBytes` of text, which are then read into
// `text`; false for any other reply, or when the server ended.
bool readReply(int fd, std::vector<char>& text, std::size_t textBytes) {
  char header[5];
  if (!readExactly(fd, header, sizeof header) || header[0] != 0) return false;
  std::uint32_t length = 0;
  for (int i = 1; i < 5; ++i) length = length << 8 | static_cast<unsigned char>(header[i]);
  return length == textBytes && readExactly(fd, text.data(), textBytes);
}

void serverRequests(benchmark::State& state, const std::string& pasteboard, std::size_t textBytes,
                    const char* program = PASTE_WORKER_PATH) {
  Process server = spawn({program, "--vorn-plain-text-paste-server"}, true);
  std::vector<char> text(textBytes);
  char ready = 0;
  if (!readExactly(server.output, &ready, 1) || ready != 'R') {
    state.SkipWithError("the server did not start");
    finish(server);
    return;
  }
  std::string request = R"({"pasteboard":{"pasteboardName":")" + pasteboard +
                        R"(","changeCount":)" + std::to_string(fixture().count) +
                        R"(},"mode":{"paste":{}},"destination":{"terminal":{}}})"
                        "\n";
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!writeAll(server.input, request) || !readReply(server.output, text, textBytes)) {
      state.SkipWithError("the server did not answer as expected");
      break;
    }
  }
  setCounters(state, textBytes, std::chrono::steady_clock::now() - start);
  finish(server);
}

void catCopies(benchmark::State& state, const std::string& file, std::size_t textBytes) {
  std::vector<std::string> arguments{PASTE_CAT_PATH};
  arguments.insert(arguments.end(), static_cast<std::size_t>(state.max_iterations), file);
  Process cat = spawn(arguments, false);
  std::vector<char> buffer(textBytes);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!readExactly(cat.output, buffer.data(), buffer.size())) {
      state.SkipWithError("cat ended early");
      break;
    }
  }
  setCounters(state, textBytes, std::chrono::steady_clock::now() - start);
  finish(cat);
}

void BM_ServerSmallText(benchmark::State& state) { serverRequests(state, "small", kSmallText); }
void BM_ServerLargeText(benchmark::State& state) { serverRequests(state, "large", kLargeText); }
void BM_CatSmallText(benchmark::State& state) { catCopies(state, fixture().smallFile, kSmallText); }
void BM_CatLargeText(benchmark::State& state) { catCopies(state, fixture().largeFile, kLargeText); }

void BM_ServerManyItems(benchmark::State& state) {
  serverRequests(state, itemsPasteboard(static_cast<int>(state.range(0))), 0);
}
void BM_BaselineServerManyItems(benchmark::State& state) {
  serverRequests(state, itemsPasteboard(static_cast<int>(state.range(0))), 0,
                 std::getenv("PASTE_BASELINE_WORKER"));
}

// PASTE_BASELINE_WORKER names another build of the program (an earlier version, say) whose large
// text is measured in the same run, so that a change is judged under the same load.
void BM_BaselineServerLargeText(benchmark::State& state) {
  serverRequests(state, "large", kLargeText, std::getenv("PASTE_BASELINE_WORKER"));
}

BENCHMARK(BM_ServerSmallText)->UseRealTime();
BENCHMARK(BM_CatSmallText)->UseRealTime();
BENCHMARK(BM_ServerLargeText)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CatLargeText)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ServerManyItems)
    ->Arg(kItemCounts[0])
    ->Arg(kItemCounts[1])
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
const bool kBaselineRegistered =
    std::getenv("PASTE_BASELINE_WORKER") != nullptr &&
    benchmark::RegisterBenchmark("BM_BaselineServerLargeText", BM_BaselineServerLargeText)
        ->UseRealTime()
        ->MinTime(2.0) &&
    benchmark::RegisterBenchmark("BM_BaselineServerManyItems", BM_BaselineServerManyItems)
        ->Arg(kItemCounts[0])
        ->Arg(kItemCounts[1])
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

// Prints the runs as usual and then the large text's two costs per byte side by side.
class SideBySideReporter : public benchmark::ConsoleReporter {
 public:
  SideBySideReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto found = run.counters.find("ns_per_byte");
      if (found == run.counters.end()) continue;
      // With repetitions the median stands for the benchmark; without, its single run.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        nsPerByte_[run.run_name.function_name] = found->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto cat = nsPerByte_.find("BM_CatLargeText");
    if (cat == nsPerByte_.end()) return;
    for (const char* name : {"BM_BaselineServerLargeText", "BM_ServerLargeText"}) {
      auto server = nsPerByte_.find(name);
      if (server == nsPerByte_.end()) continue;
      std::printf("16 MiB text: %s %.3f ns/byte, cat %.3f ns/byte, ratio %.2fx (goal: <= 1.2x)\n",
                  name, server->second, cat->second, server->second / cat->second);
    }
  }

 private:
  std::map<std::string, double> nsPerByte_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  SideBySideReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  paste::platform::removeItem(fixture().temporary);
  return 0;
}
