// Fuzzes the Linux pasteboard store's reading of a pasteboard file: the header parser with whole
// files and with prefixes of them, then the store itself on the bytes written as a pasteboard
// file, asking for every item's string under a small limit. A parsed header's items must lie
// inside the file, and no string handed out as UTF-8 may be longer than the limit.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/pasteboard_store.h"
#include "platform/pasteboard_string.h"
#include "platform/temporary_directory.h"

namespace {

constexpr std::size_t kLimit = 64;

// A store of this run's own in the temporary directory that the run is given (TMPDIR), removed
// with everything in it when the run ends.
const std::string& store() {
  static auto* directory = [] {
    std::string pattern = paste::platform::userTemporaryDirectory() + "/paste-fuzz-store-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    if (std::atexit([] { paste::platform::removeItem(store()); }) != 0) abort();
    return new std::string(pattern);
  }();
  return *directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  paste::platform::PasteboardFileHeader header;
  for (std::size_t prefix : {size, size / 2, std::size_t{16}}) {
    if (prefix > size) continue;
    auto parsed = paste::platform::parsePasteboardHeader(file.substr(0, prefix), size, &header);
    if (parsed != paste::platform::HeaderParse::kComplete) continue;
    for (const auto& item : header.items) {
      if (item.offset > size || item.length > size - item.offset) __builtin_trap();
    }
  }

  if (!paste::platform::writeFileAtomically(store() + "/pb.pasteboard", file, nullptr)) abort();
  paste::platform::PasteboardStore reader(store());
  auto pasteboard = reader.pasteboardWithName("pb");
  if (!pasteboard) abort();
  (void)pasteboard->changeCount();
  auto content = pasteboard->content();
  for (const std::string& type : content->types()) {
    std::optional<paste::platform::PasteboardString> string = content->stringForType(type, kLimit);
    if (!string) continue;
    if (string->bytes().size() > kLimit) __builtin_trap();
    std::optional<paste::platform::ByteBuffer> utf8 = std::move(*string).takeUtf8(kLimit);
    if (utf8 && (utf8->size() > kLimit || !paste::platform::isValidUtf8(utf8->view()))) {
      __builtin_trap();
    }
  }
  return 0;
}
