// The file-backed pasteboard store that stands in for the platform's pasteboard server on Linux.
//
// Every answer of a pasteboard opens its file again: the writer replaces the file by a rename, so
// one open sees one complete version, and two readings of the change count see two versions when a
// writer came in between, as the decision expects of the platform.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "file_io.h"
#include "pasteboard_store.h"
#include "pasteboard_types.h"
#include "standardize_path.h"
#include "temporary_directory.h"

namespace paste::platform {
namespace {

constexpr std::string_view kFileSuffix = ".pasteboard";
constexpr std::string_view kRemovedSuffix = ".removed";
constexpr std::string_view kDeclaredTypesFile = "declared-types";
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kHeaderMagic = "vorn-pasteboard 1\n";
constexpr std::string_view kDeclarationsMagic = "vorn-declared-types 1\n";
constexpr std::size_t kMaximumHeaderSize = 1 << 20;
constexpr std::size_t kMaximumDeclarationsSize = 1 << 20;
constexpr std::size_t kFileNameLimit = 255;
constexpr std::size_t kUtf8ByteOrderMarkLength = 3;
// Items are read in pieces of this size, which stay in the processor's cache while they are
// checked or converted.
constexpr std::size_t kPieceSize = 1 << 16;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

template <typename Integer>
bool parseInteger(std::string_view text, Integer* value) {
  if (text.empty() || text.starts_with('+')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool isIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c >= 0x80;
}

bool isDeclarableIdentifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  for (unsigned char c : identifier) {
    if (!isIdentifierByte(c)) return false;
  }
  return true;
}

bool preadAll(int fd, char* buffer, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads and converts a UTF-16 item piece by piece, so that no more than the converted text is ever
// held, and stops as soon as the text is known to be over the limit.
std::optional<PasteboardString> readUtf16(int fd, const PasteboardFileItem& item, ByteOrder order,
                                          std::size_t byteLimit) {
  if (item.length % 2 != 0) return std::nullopt;
  Utf16Decoder decoder(item.length, order, byteLimit);
  std::vector<char> piece(kPieceSize);
  for (std::uint64_t done = 0; done < item.length && !decoder.overLimit();) {
    auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), item.length - done));
    if (!preadAll(fd, piece.data(), length, item.offset + done)) return std::nullopt;
    decoder.feed(std::string_view(piece.data(), length));
    done += length;
  }
  return std::move(decoder).finish();
}

// Reads a UTF-8 item and validates it piece by piece while each piece is still in the processor's
// cache: a separate pass over a text of many megabytes would bring it all in from memory again.
std::optional<PasteboardString> readUtf8(int fd, const PasteboardFileItem& item) {
  ByteBuffer data(static_cast<std::size_t>(item.length));
  std::size_t read = 0, valid = 0;
  while (read < data.size()) {
    std::size_t length = std::min(kPieceSize, data.size() - read);
    if (!preadAll(fd, data.data() + read, length, item.offset + read)) return std::nullopt;
    read += length;
    valid += validUtf8Length(std::string_view(data.data() + valid, read - valid));
    // Only the start of a character cut off by the end of the piece may wait for the next one.
    if (read - valid >= kMaximumUtf8Length) return std::nullopt;
  }
  if (valid != data.size()) return std::nullopt;
  if (data.view().starts_with("\xEF\xBB\xBF")) data.dropFront(kUtf8ByteOrderMarkLength);
  return PasteboardString::fromValidUtf8(std::move(data));
}

// Opens a pasteboard file and reads its header; -1 when the file is missing, not a regular file or
// corrupt.
int openPasteboardFile(const std::string& path, PasteboardFileHeader* header) {
  // Non-blocking, so that a FIFO put in the store cannot stall the open; it is refused below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  auto fileSize = static_cast<std::uint64_t>(status.st_size);
  std::string prefix;
  std::size_t want = 4096;
  for (;;) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, fileSize));
    prefix.resize(length);
    if (!preadAll(fd, prefix.data(), length, 0)) break;
    HeaderParse parsed = parsePasteboardHeader(prefix, fileSize, header);
    if (parsed == HeaderParse::kComplete) return fd;
    if (parsed == HeaderParse::kCorrupt || length == fileSize || want >= kMaximumHeaderSize) break;
    want *= 4;
  }
  close(fd);
  return -1;
}

class StorePasteboard : public Pasteboard {
 public:
  explicit StorePasteboard(std::string path) : path_(std::move(path)) {}

  std::optional<std::int64_t> changeCount() override {
    PasteboardFileHeader header;
    int fd = openPasteboardFile(path_, &header);
    if (fd < 0) return std::nullopt;
    close(fd);
    return header.changeCount;
  }

  std::vector<std::string> types() override {
    PasteboardFileHeader header;
    int fd = openPasteboardFile(path_, &header);
    if (fd < 0) return {};
    close(fd);
    std::vector<std::string> types;
    types.reserve(header.items.size());
    for (PasteboardFileItem& item : header.items) types.push_back(std::move(item.type));
    return types;
  }

  std::optional<PasteboardString> stringForType(std::string_view type,
                                                std::size_t byteLimit) override {
    PasteboardFileHeader header;
    FileDescriptor fd(openPasteboardFile(path_, &header));
    if (fd.get() < 0) return std::nullopt;
    for (const PasteboardFileItem& item : header.items) {
      if (item.type != type) continue;
      if (type == kUtf16PlainTextType)
        return readUtf16(fd.get(), item, ByteOrder::kLittleEndian, byteLimit);
      if (type == kUtf16ExternalPlainTextType)
        return readUtf16(fd.get(), item, ByteOrder::kBigEndian, byteLimit);
      // Past the limit even without a byte order mark: not worth reading.
      if (item.length > byteLimit + kUtf8ByteOrderMarkLength) return PasteboardString::overLimit();
      return readUtf8(fd.get(), item);
    }
    return std::nullopt;
  }

 private:
  std::string path_;
};

bool ensurePrivateStore(const std::string& directory, std::string* error) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = osError("cannot create the pasteboard store " + directory);
    return false;
  }
  if (!isPrivateDirectory(directory)) {
    if (error) {
      *error = "the pasteboard store " + directory +
               " is not a directory of the user with permissions 0700";
    }
    return false;
  }
  return true;
}

// Holds the store's exclusive lock for its lifetime.
class StoreLock {
 public:
  explicit StoreLock(const std::string& directory)
      : fd_(open((directory + "/" + std::string(kLockFile)).c_str(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_.get() >= 0) {
      while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool held() const { return fd_.get() >= 0; }

 private:
  FileDescriptor fd_;
};

// Makes sure the store is private, then waits for its lock, held in `lock` until it goes away.
bool lockPrivateStore(const std::string& directory, std::optional<StoreLock>& lock,
                      std::string* error) {
  if (!ensurePrivateStore(directory, error)) return false;
  lock.emplace(directory);
  if (!lock->held()) {
    if (error) *error = osError("cannot lock the pasteboard store " + directory);
    return false;
  }
  return true;
}

// The name under which a removed pasteboard's highest change count is kept.
std::string removedFileName(const std::string& fileName) {
  return fileName.substr(0, fileName.size() - kFileSuffix.size()) + std::string(kRemovedSuffix);
}

std::optional<std::int64_t> changeCountOf(const std::string& path) {
  PasteboardFileHeader header;
  int fd = openPasteboardFile(path, &header);
  if (fd < 0) return std::nullopt;
  close(fd);
  return header.changeCount;
}

// The highest change count that the pasteboard of file `fileName` has had: its own, or the one
// kept when it was removed; nothing for a pasteboard that never was.
std::optional<std::int64_t> highestChangeCount(const std::string& directory,
                                               const std::string& fileName) {
  std::optional<std::int64_t> current = changeCountOf(directory + "/" + fileName);
  std::optional<std::int64_t> removed = changeCountOf(directory + "/" + removedFileName(fileName));
  if (current && removed) return std::max(*current, *removed);
  return current ? current : removed;
}

// Declared types: identifier -> parents, in the file's order of first declaration.
using Declarations = std::vector<TypeDeclaration>;

std::optional<Declarations> parseDeclarations(std::string_view content) {
  if (!content.starts_with(kDeclarationsMagic)) return std::nullopt;
  content.remove_prefix(kDeclarationsMagic.size());
  Declarations declarations;
  while (!content.empty()) {
    std::size_t newline = content.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    std::string_view line = content.substr(0, newline);
    content.remove_prefix(newline + 1);
    if (!line.starts_with("type ")) return std::nullopt;
    line.remove_prefix(5);
    TypeDeclaration declaration;
    std::size_t start = 0;
    while (start <= line.size()) {
      std::size_t space = line.find(' ', start);
      if (space == std::string_view::npos) space = line.size();
      std::string_view field = line.substr(start, space - start);
      if (!isDeclarableIdentifier(field)) return std::nullopt;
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

std::string serializeDeclarations(const Declarations& declarations) {
  std::string file(kDeclarationsMagic);
  for (const TypeDeclaration& declaration : declarations) {
    file += "type " + declaration.identifier;
    for (const std::string& parent : declaration.conformsTo) file += " " + parent;
    file += "\n";
  }
  return file;
}

}  // namespace

std::string userPasteboardStoreDirectory() {
  // The runtime directory is the user's own, where no other user can create the store's name
  // first; the temporary directory is often shared by everyone.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string parent =
      runtime != nullptr && runtime[0] == '/' ? std::string(runtime) : userTemporaryDirectory();
  parent = standardizePath(parent);
  if (parent.ends_with('/')) parent.pop_back();
  return parent + "/vorn-pasteboards-" + std::to_string(getuid());
}

bool isPrivateDirectory(const std::string& directory) {
  struct stat status;
  if (lstat(directory.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & 0777) == 0700;
}

std::optional<std::string> pasteboardFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      file.push_back(static_cast<char>(c));
    } else {
      file.push_back('%');
      file.push_back(kHex[c >> 4]);
      file.push_back(kHex[c & 0xF]);
    }
    if (file.size() + kFileSuffix.size() > kFileNameLimit) return std::nullopt;
  }
  return file + std::string(kFileSuffix);
}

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
  auto incomplete = [&] {
    return prefix.size() < fileSize && prefix.size() < kMaximumHeaderSize ? HeaderParse::kNeedMore
                                                                          : HeaderParse::kCorrupt;
  };

  std::optional<std::string_view> line = nextLine();
  if (!line) return incomplete();
  if (*line != kHeaderMagic.substr(0, kHeaderMagic.size() - 1)) return HeaderParse::kCorrupt;
  line = nextLine();
  if (!line) return incomplete();
  if (!line->starts_with("change-count ") ||
      !parseInteger(line->substr(13), &header->changeCount)) {
    return HeaderParse::kCorrupt;
  }
  std::uint64_t dataSize = 0;
  for (;;) {
    line = nextLine();
    if (!line) return incomplete();
    if (*line == "data") break;
    if (!line->starts_with("item ")) return HeaderParse::kCorrupt;
    std::string_view rest = line->substr(5);
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return HeaderParse::kCorrupt;
    PasteboardFileItem item;
    if (!parseInteger(rest.substr(0, space), &item.length)) return HeaderParse::kCorrupt;
    item.type = rest.substr(space + 1);
    if (item.type.empty() || item.type.find('\0') != std::string::npos) {
      return HeaderParse::kCorrupt;
    }
    if (item.length > fileSize || dataSize > fileSize - item.length) return HeaderParse::kCorrupt;
    item.offset = dataSize;
    dataSize += item.length;
    header->items.push_back(std::move(item));
  }
  header->headerSize = position;
  if (fileSize < position || fileSize - position != dataSize) return HeaderParse::kCorrupt;
  for (PasteboardFileItem& item : header->items) item.offset += position;
  return HeaderParse::kComplete;
}

bool serializePasteboard(std::int64_t changeCount, const std::vector<PasteboardItem>& items,
                         std::string* file, std::string* error) {
  std::size_t dataSize = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& type = items[i].type;
    if (type.empty() || type.find('\n') != std::string::npos ||
        type.find('\0') != std::string::npos) {
      if (error) *error = "a type identifier must not be empty or hold a newline or NUL byte";
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j].type == type) {
        if (error) *error = "the type " + type + " is given twice";
        return false;
      }
    }
    dataSize += items[i].data.size();
  }
  file->clear();
  file->append(kHeaderMagic);
  file->append("change-count " + std::to_string(changeCount) + "\n");
  for (const PasteboardItem& item : items) {
    file->append("item " + std::to_string(item.data.size()) + " " + item.type + "\n");
  }
  file->append("data\n");
  file->reserve(file->size() + dataSize);
  for (const PasteboardItem& item : items) file->append(item.data);
  return true;
}

std::unique_ptr<Pasteboard> PasteboardStore::pasteboardWithName(std::string_view name) {
  if (!isPrivateDirectory(directory_)) return nullptr;
  std::optional<std::string> fileName = pasteboardFileName(name);
  if (!fileName) return nullptr;
  std::string path = directory_ + "/" + *fileName;
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  return std::make_unique<StorePasteboard>(std::move(path));
}

const TypeTable& StoreTypeRegistry::current() const {
  std::string path = directory_ + "/" + std::string(kDeclaredTypesFile);
  struct stat status {};
  bool present = isPrivateDirectory(directory_) && lstat(path.c_str(), &status) == 0 &&
                 S_ISREG(status.st_mode);
  auto sameFile = [&](const struct stat& other) {
    return other.st_dev == status.st_dev && other.st_ino == status.st_ino &&
           other.st_size == status.st_size && other.st_mtim.tv_sec == status.st_mtim.tv_sec &&
           other.st_mtim.tv_nsec == status.st_mtim.tv_nsec;
  };
  bool unchanged = table_ && (present ? loadedFrom_ && sameFile(*loadedFrom_) : !loadedFrom_);
  if (unchanged) return *table_;
  table_.emplace();
  loadedFrom_.reset();
  if (present) {
    if (std::optional<std::string> content = readFile(path, kMaximumDeclarationsSize)) {
      if (std::optional<Declarations> declarations = parseDeclarations(*content)) {
        for (const TypeDeclaration& declaration : *declarations) {
          table_->declare(declaration.identifier, declaration.conformsTo);
        }
      }
    }
    loadedFrom_ = status;
  }
  return *table_;
}

bool StoreTypeRegistry::isKnownType(std::string_view identifier) const {
  std::lock_guard lock(mutex_);
  return current().isKnownType(identifier);
}

bool StoreTypeRegistry::conformsTo(std::string_view identifier, std::string_view parent) const {
  std::lock_guard lock(mutex_);
  return current().conformsTo(identifier, parent);
}

bool writePasteboard(const std::string& directory, std::string_view name,
                     const std::vector<PasteboardItem>& items,
                     std::optional<std::int64_t> changeCount, std::int64_t* newCount,
                     std::string* error) {
  std::optional<std::string> fileName = pasteboardFileName(name);
  if (!fileName) {
    if (error) *error = "the pasteboard name is too long";
    return false;
  }
  std::optional<StoreLock> lock;
  if (!lockPrivateStore(directory, lock, error)) return false;
  std::optional<std::int64_t> highest = highestChangeCount(directory, *fileName);
  std::int64_t count = 1;
  if (changeCount) {
    if (highest && *changeCount <= *highest) {
      if (error) {
        *error = "the change count " + std::to_string(*changeCount) + " is not higher than " +
                 std::to_string(*highest) + ", the highest that pasteboard " + std::string(name) +
                 " has had";
      }
      return false;
    }
    count = *changeCount;
  } else if (highest) {
    if (*highest == INT64_MAX) {
      if (error)
        *error = "pasteboard " + std::string(name) + " has had the highest change count there is";
      return false;
    }
    count = *highest + 1;
  }
  std::string file;
  if (!serializePasteboard(count, items, &file, error)) return false;
  if (!writeFileAtomically(directory + "/" + *fileName, file, error)) return false;
  // The pasteboard's own count is now the highest.
  unlink((directory + "/" + removedFileName(*fileName)).c_str());
  if (newCount) *newCount = count;
  return true;
}

bool removePasteboard(const std::string& directory, std::string_view name, std::string* error) {
  std::optional<std::string> fileName = pasteboardFileName(name);
  if (!fileName) return true;
  std::optional<StoreLock> lock;
  if (!lockPrivateStore(directory, lock, error)) return false;
  // The highest count outlives the pasteboard, so that a pasteboard of the same name never
  // repeats a count.
  if (std::optional<std::int64_t> highest = highestChangeCount(directory, *fileName)) {
    std::string record;
    if (!serializePasteboard(*highest, {}, &record, error) ||
        !writeFileAtomically(directory + "/" + removedFileName(*fileName), record, error)) {
      return false;
    }
  }
  if (unlink((directory + "/" + *fileName).c_str()) != 0 && errno != ENOENT) {
    if (error) *error = osError("cannot remove pasteboard " + std::string(name));
    return false;
  }
  return true;
}

bool declareTypes(const std::string& directory, const std::vector<TypeDeclaration>& declarations,
                  std::string* error) {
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
  }
  std::optional<StoreLock> lock;
  if (!lockPrivateStore(directory, lock, error)) return false;
  std::string path = directory + "/" + std::string(kDeclaredTypesFile);
  Declarations merged;
  if (std::optional<std::string> content = readFile(path, kMaximumDeclarationsSize)) {
    if (std::optional<Declarations> existing = parseDeclarations(*content)) {
      merged = std::move(*existing);
    }
  }
  for (const TypeDeclaration& declaration : declarations) {
    auto found = std::find_if(merged.begin(), merged.end(), [&](const TypeDeclaration& entry) {
      return entry.identifier == declaration.identifier;
    });
    if (found != merged.end()) {
      found->conformsTo = declaration.conformsTo;
    } else {
      merged.push_back(declaration);
    }
  }
  return writeFileAtomically(path, serializeDeclarations(merged), error);
}

}  // namespace paste::platform
