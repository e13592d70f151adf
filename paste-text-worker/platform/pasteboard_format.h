// The layout of the pasteboard store's files, and the one set of limits that its writer and its
// readers share: whatever serializePasteboard or serializeDeclarations produces, the parsers read
// back equal, and they refuse to produce anything else.
//
// A pasteboard file holds a header of text lines, then the items' bytes one after the other:
//
//   vorn-pasteboard 1\n
//   change-count <signed decimal>\n
//   item <byte length> <type identifier>\n      one line per item, in the pasteboard's order
//   data\n
//   <bytes of the first item><bytes of the second item>...
//
// A type identifier is not empty, holds no newline or NUL byte and is given once; the header is at
// most kMaximumHeaderSize bytes; the file ends right after the last item.
//
// A change-count record keeps the highest count a pasteboard has had. It has the layout of a
// pasteboard file without items, whose change count is that highest count.
//
// The declared types, at most kMaximumDeclarationsSize bytes:
//
//   vorn-declared-types 1\n
//   type <identifier> <parent identifier>...\n   one line per type, fields separated by one space
//
// Identifiers are ASCII letters, digits, "." and "-", or bytes of 0x80 and above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paste::platform {

inline constexpr std::size_t kMaximumHeaderSize = 1 << 20;
inline constexpr std::size_t kMaximumDeclarationsSize = 1 << 20;

struct PasteboardItem {
  std::string type;
  std::string data;

  bool operator==(const PasteboardItem&) const = default;
};

struct PasteboardFileItem {
  std::string type;
  std::uint64_t offset = 0;  // From the start of the file.
  std::uint64_t length = 0;
};

struct PasteboardFileHeader {
  std::int64_t changeCount = 0;
  std::vector<PasteboardFileItem> items;
  std::uint64_t headerSize = 0;
};

enum class HeaderParse { kComplete, kNeedMore, kCorrupt };
// Parses the header at the start of `prefix`, the first bytes of a file of `fileSize` bytes.
// kNeedMore: the header does not end within `prefix` (and may still end within the limit).
// kCorrupt also covers a file whose size does not match its items, and a repeated type.
HeaderParse parsePasteboardHeader(std::string_view prefix, std::uint64_t fileSize,
                                  PasteboardFileHeader* header);

// The complete file for a pasteboard; false, with the reason in *error, when its readers would not
// read it back: a type that is empty, holds a newline or NUL byte or is given twice, or a header
// over the limit. `name` is the pasteboard's name, for the message.
bool serializePasteboard(std::string_view name, std::int64_t changeCount,
                         const std::vector<PasteboardItem>& items, std::string* file,
                         std::string* error);

// A change-count record, and the count that one holds (nothing when the bytes are not a record).
std::string serializeChangeCountRecord(std::int64_t highest);
std::optional<std::int64_t> parseChangeCountRecord(std::string_view file);

struct TypeDeclaration {
  std::string identifier;
  std::vector<std::string> conformsTo;

  bool operator==(const TypeDeclaration&) const = default;
};

// Whether `identifier` may be declared: not empty, and only the bytes listed above.
bool isDeclarableIdentifier(std::string_view identifier);

// The declarations in the file's order; nothing when the bytes are not a declarations file.
std::optional<std::vector<TypeDeclaration>> parseDeclarations(std::string_view file);

// The declarations file; false, with the reason in *error, for an identifier that may not be
// declared or a file over the limit.
bool serializeDeclarations(const std::vector<TypeDeclaration>& declarations, std::string* file,
                           std::string* error);

}  // namespace paste::platform
