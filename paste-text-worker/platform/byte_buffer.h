// An owned run of bytes allocated without being cleared first, on the heap or in pages of its own.
//
// The pasteboard reads texts of up to 16 MiB into one of these and the server writes them out
// again; zero-filling the storage before the read would add a pass over every byte, and pages of
// their own can be handed to a pipe without being copied again. A buffer can drop bytes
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

  // Takes over the `length` bytes of pages at `base` that belong to this process alone;
  // `release` unmaps them. Once filled, the bytes must never be written again, and the pages must
  // be given back only by `release`: a pipe they were handed to by reference still reads them
  // after the buffer is gone (see handsOnPages).
  static ByteBuffer adoptPages(char* base, std::size_t length, Release release) {
    ByteBuffer buffer;
    buffer.storage_ = Storage(base, Releaser{release, length});
    buffer.size_ = length;
    buffer.ownPages_ = true;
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
  // Whether the bytes lie in pages of their own that may be handed on by reference.
  bool handsOnPages() const { return ownPages_; }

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
  bool ownPages_ = false;
};

}  // namespace paste::platform
