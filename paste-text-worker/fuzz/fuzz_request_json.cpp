// Fuzzes the worker's reading of "request.json": the bytes are read as the file's content by the
// JSON reader, in whatever encoding their first bytes suggest, and decided against in-memory
// pasteboards. A document that is UTF-8 and begins with an ASCII character (as every JSON text
// does) is also written in UTF-16 and UTF-32 of both byte orders, with and without a byte order
// mark: each must read as the same value as the UTF-8 one, or be refused like it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fake_pasteboard.h"
#include "plain_text.h"
#include "platform/json_reader.h"
#include "platform/unicode.h"

namespace {

paste::testing::FakePasteboardServer& pasteboards() {
  static auto* server = [] {
    auto* pasteboards = new paste::testing::FakePasteboardServer;
    paste::testing::FakeContent plain;
    plain.changeCount = 1;
    plain.items = {paste::testing::FakeItem{"public.utf8-plain-text", "text", {}}};
    pasteboards->add("pb", plain);
    return pasteboards;
  }();
  return *server;
}

// The code points of valid UTF-8 text.
std::u32string codePoints(std::string_view utf8) {
  std::u32string points;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    int length = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? *p : *p & (0x7F >> length);
    for (int i = 1; i < length; ++i) c = c << 6 | (p[i] & 0x3F);
    points.push_back(c);
    p += length;
  }
  return points;
}

std::string encodeWide(const std::u32string& points, int width, bool little, bool marked) {
  std::string out;
  auto unit = [&](char32_t value) {
    for (int i = 0; i < width; ++i) {
      out.push_back(static_cast<char>(value >> 8 * (little ? i : width - 1 - i) & 0xFF));
    }
  };
  if (marked) unit(0xFEFF);
  for (char32_t c : points) {
    if (width == 2 && c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<boost::json::value> request = paste::platform::readJson(bytes);
  paste::platform::TypeTable types;
  paste::platform::PlatformServices services{pasteboards(), types};
  std::optional<paste::platform::ByteBuffer> text;
  int result = paste::preparePlainText(request ? &*request : nullptr, text, services);
  if (text && result != 0) __builtin_trap();

  // Without zero bytes the reader takes the input for UTF-8 (a JSON text holds no U+0000 anyway).
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) >= 0x80 ||
      bytes.find('\0') != std::string_view::npos || !paste::platform::isValidUtf8(bytes)) {
    return 0;
  }
  std::u32string points = codePoints(bytes);
  for (int width : {2, 4}) {
    for (bool little : {true, false}) {
      for (bool marked : {true, false}) {
        std::optional<boost::json::value> wide =
            paste::platform::readJson(encodeWide(points, width, little, marked));
        if (wide.has_value() != request.has_value()) __builtin_trap();
        if (wide && *wide != *request) __builtin_trap();
      }
    }
  }
  return 0;
}
