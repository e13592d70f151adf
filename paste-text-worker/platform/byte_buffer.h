// An owned run of bytes allocated without being cleared first, or a read-only view of a file's
// bytes mapped into memory.
//
// The pasteboard reads texts of up to 16 MiB into one of these and the server writes them out
// again; zero-filling the storage before the read would add a pass over every byte, and a mapped
// file is checked where it lies and handed on without being copied at all. A buffer can drop bytes
// from its front (a byte order mark) without moving the rest.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace paste::platform {

class ByteBuffer {
 public:
  // Gives back storage that the buffer owned: `base` and `length` as the buffer was made with.
  using Release = void (*)(char* base, std::size_t length);

  ByteBuffer() = default;
  // Storage for `size` bytes whose contents are unspecified until written.
  explicit ByteBuffer(std::size_t size)
      : storage_(size ? new char[size] : nullptr, Releaser{freeArray, size}), size_(size) {}

  // Takes over `length` bytes at `base` of a file mapped read-only, of which the buffer holds the
  // `size` bytes from `offset` on; `release` unmaps them. The file's bytes must never change in
  // place, so that they may be handed on by reference (see isFileMapping).
  static ByteBuffer adoptMapping(char* base, std::size_t length, Release release,
                                 std::size_t offset, std::size_t size) {
    ByteBuffer buffer;
    buffer.storage_ = Storage(base, Releaser{release, length});
    buffer.offset_ = offset;
    buffer.size_ = size;
    buffer.fileMapping_ = true;
    return buffer;
  }

  static ByteBuffer copyOf(std::string_view bytes) {
    ByteBuffer buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return buffer;
  }

  char* data() { return storage_.get() + offset_; }
  const char* data() const { return storage_.get() + offset_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  // Whether the bytes are a mapped file's, which stay as they are after the buffer is gone.
  bool isFileMapping() const { return fileMapping_; }

  // Forgets the first `count` bytes (at most size()).
  void dropFront(std::size_t count) {
    if (count > size_) count = size_;
    offset_ += count;
    size_ -= count;
  }
  // Forgets everything after the first `count` bytes (at most size()).
  void truncate(std::size_t count) {
    if (count < size_) size_ = count;
  }

 private:
  static void freeArray(char* base, std::size_t) { delete[] base; }
  struct Releaser {
    Release release = freeArray;
    std::size_t length = 0;
    void operator()(char* base) const { release(base, length); }
  };
  using Storage = std::unique_ptr<char, Releaser>;

  Storage storage_{nullptr, Releaser{}};
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
  bool fileMapping_ = false;
};

}  // namespace paste::platform
