// paste-pasteboard-write: puts content on a pasteboard of the user's Linux pasteboard store,
// through the store's own writer, so that the worker has something to read in examples and by hand.
//
//   paste-pasteboard-write [options] NAME
//     --string TYPE TEXT     an item of TYPE holding TEXT
//     --file TYPE PATH       an item of TYPE holding the bytes of PATH ("-": standard input)
//     --change-count N       the new change count, higher than every count the pasteboard had
//                            (default: one more than the highest, 1 when new)
//     --declare ID PARENTS   declare the custom type ID conforming to PARENTS (comma-separated)
//     --remove               remove the pasteboard instead of writing it
//     --store DIR            a store directory other than the user's
//     --                     the next argument is the name, even when it begins with "--"
//     --help                 print the usage on standard output and exit 0
//
// Items keep the order of the options. Prints the new change count on standard output (nothing
// with --remove); a failure prints one line on standard error and exits 1, bad usage prints the
// problem and the usage on standard error and exits 64.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"
#include "platform/pasteboard_store.h"

namespace {

constexpr std::string_view kUsage =
    "usage: paste-pasteboard-write [--string TYPE TEXT | --file TYPE PATH]... [--change-count N]\n"
    "       [--declare ID PARENT[,PARENT...]]... [--remove] [--store DIR] [--] NAME\n"
    "       paste-pasteboard-write --help\n";

int usage(std::string_view problem) {
  std::cerr << "paste-pasteboard-write: " << problem << "\n" << kUsage;
  return 64;
}

// Writes all of `text` to standard output; false, after one line on standard error, when it
// cannot: the writer's answer that was not delivered is a failure.
bool print(std::string_view text, const std::string& what) {
  while (!text.empty()) {
    ssize_t put = write(STDOUT_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      std::cerr << "paste-pasteboard-write: "
                << paste::platform::osError("cannot write " + what + " to standard output") << "\n";
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::optional<std::string> readStandardInput() {
  std::string content;
  char chunk[65536];
  for (;;) {
    ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(chunk, static_cast<std::size_t>(got));
  }
}

std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) parts.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace paste::platform;
  // A limit on file sizes, or a reader of standard output that is gone, makes the write fail with a
  // message instead of ending the writer.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  std::vector<PasteboardItem> items;
  std::vector<TypeDeclaration> declarations;
  std::optional<std::int64_t> changeCount;
  std::optional<std::string> name;
  std::string store = userPasteboardStoreDirectory();
  bool remove = false;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    auto operands = [&](std::size_t count) { return i + count < args.size(); };
    if (arg == "--string" || arg == "--file") {
      if (!operands(2)) return usage(std::string(arg) + " needs a type and a value");
      PasteboardItem item{std::string(args[i + 1]), {}};
      if (arg == "--string") {
        item.data = args[i + 2];
      } else {
        std::optional<std::string> data =
            args[i + 2] == "-" ? readStandardInput() : readFile(std::string(args[i + 2]), SIZE_MAX);
        if (!data) {
          std::cerr << "paste-pasteboard-write: "
                    << osError("cannot read " + std::string(args[i + 2])) << "\n";
          return 1;
        }
        item.data = std::move(*data);
      }
      items.push_back(std::move(item));
      i += 2;
    } else if (arg == "--change-count") {
      if (!operands(1)) return usage("--change-count needs a number");
      std::int64_t value;
      std::string_view text = args[++i];
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || end != text.data() + text.size()) {
        return usage("--change-count needs a number");
      }
      changeCount = value;
    } else if (arg == "--declare") {
      if (!operands(2)) return usage("--declare needs an identifier and its parents");
      declarations.push_back({std::string(args[i + 1]), splitCommas(args[i + 2])});
      i += 2;
    } else if (arg == "--remove") {
      remove = true;
    } else if (arg == "--store") {
      if (!operands(1)) return usage("--store needs a directory");
      store = args[++i];
    } else if (arg == "--") {
      if (!operands(1)) return usage("-- needs a pasteboard name after it");
      if (name) return usage("only one pasteboard name may be given");
      name = std::string(args[++i]);
    } else if (arg == "--help") {
      return print(kUsage, "the usage") ? 0 : 1;
    } else if (arg.starts_with("--")) {
      return usage("unknown option " + std::string(arg));
    } else if (name) {
      return usage("only one pasteboard name may be given");
    } else {
      name = std::string(arg);
    }
  }
  // Declaring types alone needs no pasteboard.
  bool declarationsOnly = !declarations.empty() && items.empty() && !remove && !changeCount;
  if (!name && !declarationsOnly) return usage("no pasteboard name");

  std::string error;
  if (!declarations.empty() && !declareTypes(store, declarations, &error)) {
    std::cerr << "paste-pasteboard-write: " << error << "\n";
    return 1;
  }
  if (!name) return 0;
  if (remove) {
    if (!removePasteboard(store, *name, &error)) {
      std::cerr << "paste-pasteboard-write: " << error << "\n";
      return 1;
    }
    return 0;
  }
  std::int64_t written = 0;
  if (!writePasteboard(store, *name, items, changeCount, &written, &error)) {
    std::cerr << "paste-pasteboard-write: " << error << "\n";
    return 1;
  }
  return print(std::to_string(written) + "\n", "the new change count") ? 0 : 1;
}
