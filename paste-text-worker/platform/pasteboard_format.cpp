// Parsing and serializing the store's files (the layout is described in pasteboard_format.h).
#include "pasteboard_format.h"

#include <charconv>
#include <unordered_set>

namespace paste::platform {
namespace {

constexpr std::string_view kHeaderMagic = "vorn-pasteboard 1\n";
constexpr std::string_view kChangeCountPrefix = "change-count ";
constexpr std::string_view kItemPrefix = "item ";
constexpr std::string_view kDataLine = "data\n";
constexpr std::string_view kDeclarationsMagic = "vorn-declared-types 1\n";
constexpr std::string_view kTypePrefix = "type ";

// Accepts only the whole text as an optional '-' followed by digits that fit Integer. "12x", "",
// "+3" and out-of-range values are rejected.
template <typename Integer>
bool parseInteger(std::string_view text, Integer* value) {
  if (text.empty() || text.starts_with('+')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Any byte from 0x80 up passes, so non-ASCII UTF-8 is accepted byte by byte without being checked
// for validity.
bool isIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c >= 0x80;
}

// An item line ends at its newline, so a type may hold spaces but no newline; NUL is refused as
// well.
bool isItemType(std::string_view type) {
  return !type.empty() && type.find('\n') == std::string_view::npos &&
         type.find('\0') == std::string_view::npos;
}

// For example, length 5 and type "a b" give "item 5 a b\n". The reader splits at the first space,
// so spaces in the type survive.
std::string itemLine(std::uint64_t length, std::string_view type) {
  return std::string(kItemPrefix) + std::to_string(length) + " " + std::string(type) + "\n";
}

std::string changeCountLine(std::int64_t changeCount) {
  return std::string(kChangeCountPrefix) + std::to_string(changeCount) + "\n";
}

}  // namespace

// prefix may be only the start of a file of fileSize bytes. kNeedMore asks for a longer prefix.
// Item types are views into prefix, so prefix must outlive header.
HeaderParse parsePasteboardHeader(std::string_view prefix, std::uint64_t fileSize,
                                  PasteboardFileHeader* header) {
  *header = PasteboardFileHeader{};
  std::size_t position = 0;
  // The next line without its newline; nothing when the prefix ends first.
  auto nextLine = [&]() -> std::optional<std::string_view> {
    std::size_t newline = prefix.find('\n', position);
    if (newline == std::string_view::npos) return std::nullopt;
    std::string_view line = prefix.substr(position, newline - position);
    position = newline + 1;
    return line;
  };
  // More input can help only while the file has unread bytes and the prefix is still under
  // kMaximumHeaderSize; otherwise a missing line is corruption.
  auto incomplete = [&] {
    return prefix.size() < fileSize && prefix.size() < kMaximumHeaderSize ? HeaderParse::kNeedMore
                                                                          : HeaderParse::kCorrupt;
  };

  std::optional<std::string_view> line = nextLine();
  if (!line) return incomplete();
  // nextLine strips the newline, so the magic is compared without its own.
  if (*line != kHeaderMagic.substr(0, kHeaderMagic.size() - 1)) return HeaderParse::kCorrupt;
  line = nextLine();
  if (!line) return incomplete();
  if (!line->starts_with(kChangeCountPrefix) ||
      !parseInteger(line->substr(kChangeCountPrefix.size()), &header->changeCount)) {
    return HeaderParse::kCorrupt;
  }
  std::unordered_set<std::string_view> types;
  std::uint64_t dataSize = 0;
  for (;;) {
    line = nextLine();
    if (!line) return incomplete();
    if (*line == kDataLine.substr(0, kDataLine.size() - 1)) break;
    if (!line->starts_with(kItemPrefix)) return HeaderParse::kCorrupt;
    std::string_view rest = line->substr(kItemPrefix.size());
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return HeaderParse::kCorrupt;
    PasteboardFileItem item;
    std::string_view type = rest.substr(space + 1);
    if (!parseInteger(rest.substr(0, space), &item.length) || !isItemType(type) ||
        !types.insert(type).second) {
      return HeaderParse::kCorrupt;
    }
    // Checks that dataSize plus length stays within fileSize without adding, so the sum cannot
    // overflow. Example: fileSize 100, dataSize 90, length 20 gives 90 > 80, which is corrupt.
    if (item.length > fileSize || dataSize > fileSize - item.length) return HeaderParse::kCorrupt;
    item.type = type;
    // Offsets are counted from the start of the data section until the header size is known; the
    // shift by position comes after the loop.
    item.offset = dataSize;
    dataSize += item.length;
    header->items.push_back(std::move(item));
  }
  if (position > kMaximumHeaderSize) return HeaderParse::kCorrupt;
  header->headerSize = position;
  // The file must hold exactly the header plus every item's bytes. For example, a 60-byte header
  // with items of 3 and 4 bytes needs a 67-byte file.
  if (fileSize < position || fileSize - position != dataSize) return HeaderParse::kCorrupt;
  for (PasteboardFileItem& item : header->items) item.offset += position;
  return HeaderParse::kComplete;
}

bool serializePasteboard(std::string_view name, std::int64_t changeCount,
                         const std::vector<PasteboardItem>& items, std::string* file,
                         std::string* error) {
  std::unordered_set<std::string_view> types;
  // The header's size is computed before anything is written, so an invalid or oversized request
  // fails with *file untouched.
  std::size_t headerSize =
      kHeaderMagic.size() + changeCountLine(changeCount).size() + kDataLine.size();
  std::size_t dataSize = 0;
  for (const PasteboardItem& item : items) {
    if (!isItemType(item.type)) {
      if (error) *error = "a type identifier must not be empty or hold a newline or NUL byte";
      return false;
    }
    if (!types.insert(item.type).second) {
      if (error) *error = "the type " + item.type + " is given twice";
      return false;
    }
    headerSize += itemLine(item.data.size(), item.type).size();
    dataSize += item.data.size();
  }
  if (headerSize > kMaximumHeaderSize) {
    if (error) {
      *error = "the header of pasteboard " + std::string(name) + " would be " +
               std::to_string(headerSize) + " bytes, more than the " +
               std::to_string(kMaximumHeaderSize) + " that its readers read";
    }
    return false;
  }
  file->clear();
  file->reserve(headerSize + dataSize);
  file->append(kHeaderMagic);
  file->append(changeCountLine(changeCount));
  for (const PasteboardItem& item : items) file->append(itemLine(item.data.size(), item.type));
  file->append(kDataLine);
  for (const PasteboardItem& item : items) file->append(item.data);
  return true;
}

// A change-count record is a pasteboard header with no items, so it can be read with the same
// header parser.
std::string serializeChangeCountRecord(std::int64_t highest) {
  return std::string(kHeaderMagic) + changeCountLine(highest) + std::string(kDataLine);
}

std::optional<std::int64_t> parseChangeCountRecord(std::string_view file) {
  PasteboardFileHeader header;
  // Passing the whole file as its own size makes a truncated file kCorrupt rather than kNeedMore.
  // A record with items is refused.
  if (parsePasteboardHeader(file, file.size(), &header) != HeaderParse::kComplete ||
      !header.items.empty()) {
    return std::nullopt;
  }
  return header.changeCount;
}

bool isDeclarableIdentifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (unsigned char c : identifier) {
    if (!isIdentifierByte(c)) return false;
  }
  return true;
}

// Each line is "type <identifier> <parent> ..." with single spaces. Example: "type a b c" declares
// a conforming to b and c. A double or trailing space yields an empty field, which fails the whole
// file. The magic alone gives an empty list.
std::optional<std::vector<TypeDeclaration>> parseDeclarations(std::string_view file) {
  if (file.size() > kMaximumDeclarationsSize || !file.starts_with(kDeclarationsMagic)) {
    return std::nullopt;
  }
  file.remove_prefix(kDeclarationsMagic.size());
  std::vector<TypeDeclaration> declarations;
  while (!file.empty()) {
    std::size_t newline = file.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    std::string_view line = file.substr(0, newline);
    file.remove_prefix(newline + 1);
    if (!line.starts_with(kTypePrefix)) return std::nullopt;
    line.remove_prefix(kTypePrefix.size());
    TypeDeclaration declaration;
    std::size_t start = 0;
    // The field after the last space runs to the end of the line; start then becomes size + 1,
    // which ends the loop.
    while (start <= line.size()) {
      std::size_t space = line.find(' ', start);
      if (space == std::string_view::npos) space = line.size();
      std::string_view field = line.substr(start, space - start);
      if (!isDeclarableIdentifier(field)) return std::nullopt;
      // Fields are never empty, so an empty identifier means this is the line's first field.
      if (declaration.identifier.empty()) {
        declaration.identifier = field;
      } else {
        declaration.conformsTo.emplace_back(field);
      }
      start = space + 1;
    }
    declarations.push_back(std::move(declaration));
  }
  return declarations;
}

bool serializeDeclarations(const std::vector<TypeDeclaration>& declarations, std::string* file,
                           std::string* error) {
  // *file is built while validating, so on failure it holds a partial result.
  file->assign(kDeclarationsMagic);
  for (const TypeDeclaration& declaration : declarations) {
    bool valid = isDeclarableIdentifier(declaration.identifier);
    for (const std::string& parent : declaration.conformsTo) {
      valid = valid && isDeclarableIdentifier(parent);
    }
    if (!valid) {
      if (error) {
        *error =
            "a declared type identifier may hold only letters, digits, \".\", \"-\" and "
            "non-ASCII characters: " +
            declaration.identifier;
      }
      return false;
    }
    file->append(kTypePrefix);
    file->append(declaration.identifier);
    for (const std::string& parent : declaration.conformsTo) file->append(" " + parent);
    file->push_back('\n');
  }
  // The size limit can only be checked once the whole text is built.
  if (file->size() > kMaximumDeclarationsSize) {
    if (error) {
      *error = "the declared types would take " + std::to_string(file->size()) +
               " bytes, more than the " + std::to_string(kMaximumDeclarationsSize) +
               " that their readers read";
    }
    return false;
  }
  return true;
}

}  // namespace paste::platform
