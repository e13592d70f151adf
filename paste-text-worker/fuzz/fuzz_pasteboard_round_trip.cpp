// Fuzzes the store's file format from the writing side: whatever the serializers accept must
// parse back equal (a pasteboard's count and items, a change-count record, declared types), and a
// pasteboard file they write must be read whole by the store's own reader.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pasteboard_format.h"

namespace {

using paste::platform::PasteboardFileHeader;
using paste::platform::PasteboardItem;
using paste::platform::TypeDeclaration;

// Builds a pasteboard from the input: any 64-bit change count and zero to eight items of random
// type and data. Once serialized, its header must parse complete, and the items read back at each
// offset and length must equal those written.
void checkPasteboard(FuzzedDataProvider& input) {
  auto count = input.ConsumeIntegral<std::int64_t>();
  std::vector<PasteboardItem> items(input.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (PasteboardItem& item : items) {
    item.type = input.ConsumeRandomLengthString(64);
    item.data = input.ConsumeRandomLengthString(256);
  }
  std::string file, error;
  // Inputs the serializer refuses end the check; only accepted ones must round-trip.
  if (!paste::platform::serializePasteboard("pb", count, items, &file, &error)) return;
  PasteboardFileHeader header;
  // The whole file is passed, with its full size, so any result but kComplete is a fault.
  if (paste::platform::parsePasteboardHeader(file, file.size(), &header) !=
      paste::platform::HeaderParse::kComplete) {
    __builtin_trap();
  }
  std::vector<PasteboardItem> read;
  for (const auto& item : header.items) {
    // Each item is rebuilt from the file's own bytes, so the vector comparison covers type, data
    // and order.
    read.push_back({item.type, file.substr(item.offset, item.length)});
  }
  if (header.changeCount != count || read != items) __builtin_trap();
  // The change-count record must also round-trip on its own for any 64-bit count.
  if (paste::platform::parseChangeCountRecord(paste::platform::serializeChangeCountRecord(count)) !=
      count) {
    __builtin_trap();
  }
}

// Up to four declarations, each with up to three parents; an accepted serialization must parse
// back equal.
void checkDeclarations(FuzzedDataProvider& input) {
  std::vector<TypeDeclaration> declarations(input.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (TypeDeclaration& declaration : declarations) {
    declaration.identifier = input.ConsumeRandomLengthString(32);
    declaration.conformsTo.resize(input.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (std::string& parent : declaration.conformsTo) parent = input.ConsumeRandomLengthString(32);
  }
  std::string file, error;
  if (!paste::platform::serializeDeclarations(declarations, &file, &error)) return;
  if (paste::platform::parseDeclarations(file) != declarations) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // One leading byte chooses which format this input exercises.
  if (input.ConsumeBool()) {
    checkPasteboard(input);
  } else {
    checkDeclarations(input);
  }
  return 0;
}
