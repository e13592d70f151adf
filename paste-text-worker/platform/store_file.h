// The pasteboard store's own file work: opening a store file only when it is a regular file,
// reading one whole within a limit, holding the store's lock, and sweeping away the temporaries of
// writers that died.
//
// Every store file is opened without following a symbolic link and without waiting (a FIFO or a
// device put in the store opens at once and is then refused), and checked to be a regular file
// before a byte of it is read; so no planted file can send a reader elsewhere or hold a writer
// that has the store's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pasteboard_format.h"

namespace paste::platform {

// Owns a descriptor and closes it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class FileState { kOpen, kMissing, kUnreadable };

struct RegularFile {
  FileState state = FileState::kMissing;
  FileDescriptor fd;       // Open for reading when kOpen.
  std::uint64_t size = 0;  // When kOpen.
  std::string problem;     // Why not, when kUnreadable: "not a regular file" or the system's text.
};

// Opens the file at `path` for reading as described above.
RegularFile openRegularFile(const std::string& path);

struct FileContent {
  FileState state = FileState::kMissing;  // kOpen: `bytes` holds the whole file.
  std::string bytes;
  std::string problem;
};

// The whole regular file at `path`; kUnreadable also for one over `maximumSize` bytes.
FileContent readRegularFile(const std::string& path, std::size_t maximumSize);

// Reads `length` bytes at `offset` of `fd`; false when they cannot all be read.
bool preadAll(int fd, char* buffer, std::size_t length, std::uint64_t offset);

// A pasteboard file opened as a regular file, with its header read.
struct PasteboardFile {
  FileState state = FileState::kMissing;  // kUnreadable also for a file that is no pasteboard.
  FileDescriptor fd;                      // Open for reading when kOpen.
  PasteboardFileHeader header;
};
PasteboardFile openPasteboardFile(const std::string& path);

// Holds the store's exclusive lock (on its file ".lock") for its lifetime.
class StoreLock {
 public:
  // Waits for the lock; held() tells whether it was taken, else problem() why not.
  explicit StoreLock(const std::string& directory);
  bool held() const { return held_; }
  const std::string& problem() const { return problem_; }

 private:
  FileDescriptor fd_;
  bool held_ = false;
  std::string problem_;
};

// Removes the temporary files that writers of the store left under a name (see file_io.h). Only
// writers holding the store's lock make temporaries there, so one that the holder of the lock
// finds is stale: its writer died before it could rename or remove it. Failures are ignored.
void sweepStaleTemporaries(const std::string& directory, const StoreLock& lock);

}  // namespace paste::platform
