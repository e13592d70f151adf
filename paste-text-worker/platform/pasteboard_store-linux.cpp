// The reading side of the file-backed pasteboard store that stands in for the platform's pasteboard
// server on Linux.
//
// Every answer of a pasteboard opens its file again: the writer replaces the file by a rename, so
// one open sees one complete version, and two readings of the change count see two versions when a
// writer came in between, as the decision expects of the platform. A content keeps the file it
// read open, and answers its types and strings from that one version and that one parse.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "file_io.h"
#include "pasteboard_store.h"
#include "pasteboard_types.h"
#include "standardize_path.h"
#include "store_file.h"
#include "store_names.h"
#include "temporary_directory.h"

namespace paste::platform {
namespace {

constexpr std::size_t kUtf8ByteOrderMarkLength = 3;
// Items are read in pieces of this size, which stay in the processor's cache while they are
// checked or converted.
constexpr std::size_t kPieceSize = 1 << 16;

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

// A UTF-8 item of at least this size is read into pages of its own rather than onto the heap: the
// reply can then hand those pages to a pipe by reference instead of copying them. Smaller items
// cost less to copy than to map.
constexpr std::size_t kOwnPagesItemSize = 1 << 20;

// Storage for `size` bytes: anonymous private pages for a long item, the heap otherwise or when
// the system gives no pages. The pages are the reader's own copy, so no other process can cut or
// change them after they are checked, as it could a mapping of the pasteboard file.
ByteBuffer itemStorage(std::size_t size) {
  if (size < kOwnPagesItemSize) return ByteBuffer(size);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return ByteBuffer(size);
  // Large pages where the system has them, and all of them at once: a fault for every small page
  // would cost more than the copy into them.
  madvise(base, size, MADV_HUGEPAGE);
  madvise(base, size, MADV_POPULATE_WRITE);
  return ByteBuffer::adoptPages(static_cast<char*>(base), size,
                                [](char* pages, std::size_t length) { munmap(pages, length); });
}

// Reads a UTF-8 item and validates it piece by piece while each piece is still in the processor's
// cache: a separate pass over a text of many megabytes would bring it all in from memory again.
std::optional<ByteBuffer> readItem(int fd, const PasteboardFileItem& item) {
  ByteBuffer data = itemStorage(static_cast<std::size_t>(item.length));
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
  return data;
}

std::optional<PasteboardString> readUtf8(int fd, const PasteboardFileItem& item) {
  std::optional<ByteBuffer> data = readItem(fd, item);
  if (!data) return std::nullopt;
  if (data->view().starts_with("\xEF\xBB\xBF")) data->dropFront(kUtf8ByteOrderMarkLength);
  return PasteboardString::fromValidUtf8(std::move(*data));
}

class StoreContent : public PasteboardContent {
 public:
  explicit StoreContent(PasteboardFile file) : file_(std::move(file)) {
    types_.reserve(file_.header.items.size());
    for (const PasteboardFileItem& item : file_.header.items) types_.push_back(item.type);
    items_.reserve(types_.size());
    for (std::size_t i = 0; i < types_.size(); ++i) items_.emplace(types_[i], i);
  }

  const std::vector<std::string>& types() const override { return types_; }
  bool hasType(std::string_view type) const override { return items_.contains(type); }

  std::optional<PasteboardString> stringForType(std::string_view type,
                                                std::size_t byteLimit) override {
    auto found = items_.find(type);
    if (found == items_.end()) return std::nullopt;
    const PasteboardFileItem& item = file_.header.items[found->second];
    int fd = file_.fd.get();
    if (type == kUtf16PlainTextType)
      return readUtf16(fd, item, ByteOrder::kLittleEndian, byteLimit);
    if (type == kUtf16ExternalPlainTextType) {
      return readUtf16(fd, item, ByteOrder::kBigEndian, byteLimit);
    }
    // Past the limit even without a byte order mark: not worth reading.
    if (item.length > byteLimit + kUtf8ByteOrderMarkLength) return PasteboardString::overLimit();
    return readUtf8(fd, item);
  }

 private:
  PasteboardFile file_;
  std::vector<std::string> types_;
  // The position of each type's item; the keys view the strings of types_.
  std::unordered_map<std::string_view, std::size_t> items_;
};

class StorePasteboard : public Pasteboard {
 public:
  explicit StorePasteboard(std::string path) : path_(std::move(path)) {}

  std::optional<std::int64_t> changeCount() override {
    PasteboardFile file = openPasteboardFile(path_);
    if (file.state != FileState::kOpen) return std::nullopt;
    return file.header.changeCount;
  }

  std::unique_ptr<PasteboardContent> content() override {
    PasteboardFile file = openPasteboardFile(path_);
    if (file.state != FileState::kOpen) file.header = PasteboardFileHeader{};
    return std::make_unique<StoreContent>(std::move(file));
  }

 private:
  std::string path_;
};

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
    if (file.size() + kPasteboardFileSuffix.size() + kTemporaryNameExtra > kFileNameLimit) {
      return std::nullopt;
    }
  }
  return file + std::string(kPasteboardFileSuffix);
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

std::shared_ptr<const TypeTable> StoreTypeRegistry::refreshed() const {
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
  if (unchanged) return table_;
  auto table = std::make_shared<TypeTable>();
  loadedFrom_.reset();
  if (present) {
    FileContent content = readRegularFile(path, kMaximumDeclarationsSize);
    if (content.state == FileState::kOpen) {
      if (std::optional<std::vector<TypeDeclaration>> declarations =
              parseDeclarations(content.bytes)) {
        for (const TypeDeclaration& declaration : *declarations) {
          table->declare(declaration.identifier, declaration.conformsTo);
        }
      }
    }
    loadedFrom_ = status;
  }
  table_ = std::move(table);
  return table_;
}

bool StoreTypeRegistry::isKnownType(std::string_view identifier) const {
  std::lock_guard lock(mutex_);
  return refreshed()->isKnownType(identifier);
}

bool StoreTypeRegistry::conformsTo(std::string_view identifier, std::string_view parent) const {
  std::lock_guard lock(mutex_);
  return refreshed()->conformsTo(identifier, parent);
}

std::shared_ptr<const TypeRegistry> StoreTypeRegistry::current() const {
  std::lock_guard lock(mutex_);
  return refreshed();
}

}  // namespace paste::platform
