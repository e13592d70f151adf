// The Linux pasteboards: a file-backed store of named pasteboards, private to the user.
//
// The store is the directory "vorn-pasteboards-<uid>" in the user's runtime directory
// (XDG_RUNTIME_DIR, when it is set to an absolute path), else in the standardized user temporary
// directory. It counts only while it is private: a directory (not a symbolic link) owned by the
// real user with permission bits exactly 0700; otherwise there is no pasteboard and no declared
// type. The store's own writer creates it so.
//
// Each pasteboard is one file, "<name>.pasteboard", where <name> is the pasteboard's name with
// every byte other than an ASCII letter, digit, "-" or "_" written as "%XX" (upper-case hex). The
// file holds a header of text lines, then the items' bytes one after the other:
//
//   vorn-pasteboard 1\n
//   change-count <signed decimal>\n
//   item <byte length> <type identifier>\n      one line per item, in the pasteboard's order
//   data\n
//   <bytes of the first item><bytes of the second item>...
//
// A type identifier is not empty and holds no newline or NUL byte; the file ends right after the
// last item. Writers take an exclusive flock on ".lock" in the store, write the whole new file
// under a temporary name and rename it over the old one, so a reader sees one version or the next
// and never half an update. A reader opens the file afresh for every answer.
//
// Declared types live in "declared-types", replaced the same way:
//
//   vorn-declared-types 1\n
//   type <identifier> <parent identifier>...\n   one line per type, fields separated by one space
//
// Identifiers are ASCII letters, digits, "." and "-", or bytes of 0x80 and above.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pasteboard.h"
#include "type_registry.h"

namespace paste::platform {

// The user's store: "vorn-pasteboards-<uid>" in the runtime directory or the temporary directory.
std::string userPasteboardStoreDirectory();

// Whether `directory` is a directory owned by the real user with permission bits 0700.
bool isPrivateDirectory(const std::string& directory);

// The file name of the pasteboard called `name`; nothing when it would exceed a file name's limit.
std::optional<std::string> pasteboardFileName(std::string_view name);

struct PasteboardItem {
  std::string type;
  std::string data;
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
// kNeedMore: the header does not end within `prefix`. kCorrupt also covers a file whose size does
// not match its items.
HeaderParse parsePasteboardHeader(std::string_view prefix, std::uint64_t fileSize,
                                  PasteboardFileHeader* header);

// The complete file for a pasteboard; false when an identifier is not allowed.
bool serializePasteboard(std::int64_t changeCount, const std::vector<PasteboardItem>& items,
                         std::string* file, std::string* error);

// Reads pasteboards from a store directory.
class PasteboardStore : public PasteboardServer {
 public:
  explicit PasteboardStore(std::string directory) : directory_(std::move(directory)) {}
  const std::string& directory() const { return directory_; }

  // None when the store is not private, the name has no file name, or no such pasteboard exists.
  std::unique_ptr<Pasteboard> pasteboardWithName(std::string_view name) override;

 private:
  std::string directory_;
};

// The system's types plus the types declared in a store, reread whenever the declarations change.
class StoreTypeRegistry : public TypeRegistry {
 public:
  explicit StoreTypeRegistry(std::string directory) : directory_(std::move(directory)) {}

  bool isKnownType(std::string_view identifier) const override;
  bool conformsTo(std::string_view identifier, std::string_view parent) const override;

 private:
  const TypeTable& current() const;

  std::string directory_;
  mutable std::mutex mutex_;
  mutable std::optional<TypeTable> table_;
  mutable std::optional<struct stat> loadedFrom_;
};

// The store's writer. Each call creates the store directory (mode 0700) when it is missing and
// refuses a store that is not private. Errors come back as false with a message in *error.

// Replaces the content of pasteboard `name` with `items` (types must differ from each other). A
// change count names one content, so it only goes up: the new count is `changeCount`, which must
// be higher than every count the pasteboard has had (before a removal too), or else one more than
// the highest (1 for a pasteboard that never was); the count written goes to *newCount when it is
// not null.
bool writePasteboard(const std::string& directory, std::string_view name,
                     const std::vector<PasteboardItem>& items,
                     std::optional<std::int64_t> changeCount, std::int64_t* newCount,
                     std::string* error);

// Removes pasteboard `name`, keeping its highest change count in "<name>.removed" (the format of a
// pasteboard without items); a pasteboard that does not exist is no error.
bool removePasteboard(const std::string& directory, std::string_view name, std::string* error);

struct TypeDeclaration {
  std::string identifier;
  std::vector<std::string> conformsTo;
};
// Adds declarations to the store's declared types; a type declared again gets the new parents.
bool declareTypes(const std::string& directory, const std::vector<TypeDeclaration>& declarations,
                  std::string* error);

}  // namespace paste::platform
