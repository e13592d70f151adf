// Fuzzes the Linux pasteboard file parser with whole files and with prefixes of them, as the store
// reads them: a header must parse, ask for more, or be refused, and a parsed header's items must
// lie inside the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pasteboard_store.h"
#include "platform/pasteboard_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  paste::platform::PasteboardFileHeader header;
  for (std::size_t prefix : {size, size / 2, std::size_t{16}}) {
    if (prefix > size) continue;
    auto parsed = paste::platform::parsePasteboardHeader(file.substr(0, prefix), size, &header);
    if (parsed != paste::platform::HeaderParse::kComplete) continue;
    for (const auto& item : header.items) {
      if (item.offset > size || item.length > size - item.offset) __builtin_trap();
      auto bytes = file.substr(item.offset, item.length);
      paste::platform::decodeUtf8(paste::platform::ByteBuffer::copyOf(bytes));
      paste::platform::decodeUtf16(bytes, paste::platform::ByteOrder::kLittleEndian, 64);
    }
  }
  return 0;
}
