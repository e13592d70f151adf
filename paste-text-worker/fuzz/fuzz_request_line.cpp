// Fuzzes the server's request-line path: the bytes arrive on "standard input" in chunks, each line
// is read as the server reads it, parsed, decided against in-memory pasteboards and answered into
// memory, until the server would have ended. Bad input must end in an exit status, never a crash
// or a hang. A second run puts the same bytes behind a valid pasteboard description, so that the
// fuzzer reaches the decision's later steps without having to find that prefix first, and a third
// spells the bytes as tokens of the request's vocabulary.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "exit_status.h"
#include "fake_pasteboard.h"
#include "request_line.h"

namespace {

using paste::testing::FakeContent;
using paste::testing::FakeItem;

paste::testing::FakePasteboardServer& pasteboards() {
  static auto* server = [] {
    auto* pasteboards = new paste::testing::FakePasteboardServer;
    FakeContent plain;
    plain.changeCount = 1;
    plain.items = {FakeItem{"public.utf8-plain-text", "a??b\xEF\xBF\xBD", {}},
                   FakeItem{"public.html", "<p>", {}}};
    pasteboards->add("pb", plain);
    FakeContent wide;
    wide.changeCount = 0;
    wide.items = {FakeItem{"public.utf16-plain-text", {}, std::u16string{u'x', u'\xD800'}},
                  FakeItem{"com.example.snippet", "snippet", {}}, FakeItem{"public.png", {}, {}}};
    pasteboards->add("wide", wide);
    FakeContent changing;
    changing.changeCount = 5;
    changing.items = {FakeItem{"public.utf8-plain-text", "moving", {}}};
    changing.afterStringRead = [](FakeContent& self, std::string_view) { ++self.changeCount; };
    pasteboards->add("changing", changing);
    return pasteboards;
  }();
  return *server;
}

const paste::platform::TypeTable& types() {
  static auto* table = new paste::platform::TypeTable(paste::testing::typesWithCustomPlainText());
  return *table;
}

void serve(const std::string& input, std::size_t chunk) {
  paste::platform::PlatformServices services{pasteboards(), types()};
  std::size_t position = 0;
  paste::RequestLineReader reader([&](char* buffer, std::size_t capacity) -> ssize_t {
    std::size_t count = std::min({capacity, chunk, input.size() - position});
    std::memcpy(buffer, input.data() + position, count);
    position += count;
    return static_cast<ssize_t>(count);
  });
  std::string output;
  while (reader.readFirstByte()) {
    std::optional<std::string_view> line = reader.readRestOfLine();
    if (!line) break;
    if (line->size() > paste::kRequestLineLimit) __builtin_trap();
    std::optional<paste::platform::ByteBuffer> text;
    int result = paste::answerRequestLine(*line, text, services);
    if (result != paste::kExitSuccess && result != paste::kExitDeclined) break;
    if (text && result != paste::kExitSuccess) __builtin_trap();
    std::size_t length = text ? text->size() : 0;
    auto header = paste::encodeReplyHeader(result, static_cast<std::uint32_t>(length));
    output.append(header.data(), header.size());
    if (text) output.append(text->view());
  }
}

// A line built from the request's own vocabulary, one token per byte, so that well-formed requests
// with every combination of keys come up often.
std::string tokenLine(std::string_view bytes) {
  static const char* const kTokens[] = {"{",
                                        "}",
                                        "[",
                                        "]",
                                        ":",
                                        ",",
                                        "null",
                                        "true",
                                        "false",
                                        "0",
                                        "1",
                                        "41.5",
                                        "-1",
                                        "\"\"",
                                        "{}",
                                        "\"pasteboard\"",
                                        "\"pasteboardName\"",
                                        "\"changeCount\"",
                                        "\"pb\"",
                                        "\"wide\"",
                                        "\"changing\"",
                                        "\"mode\"",
                                        "\"paste\"",
                                        "\"plainText\"",
                                        "\"destination\"",
                                        "\"terminal\"",
                                        "\"snapshotMaximumByteCount\"",
                                        " ",
                                        "\n"};
  std::string line;
  for (unsigned char byte : bytes) line += kTokens[byte % std::size(kTokens)];
  return line + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how many bytes each read hands over, as a pipe would, and which
  // pasteboard the second run names.
  std::size_t chunk = data[0] % 64 + 1;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  serve(rest, chunk);
  static const char* const kNames[] = {"pb", "wide", "changing", "none"};
  std::string prefix = std::string(R"({"pasteboard":{"pasteboardName":")") + kNames[data[0] % 4] +
                       R"(","changeCount":)" + std::to_string(data[0] % 3) + "},";
  serve(prefix + rest + "\n", chunk);
  serve(tokenLine(rest), chunk);
  return 0;
}
