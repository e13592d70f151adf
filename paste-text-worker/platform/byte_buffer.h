// An owned run of bytes allocated without being cleared first.
//
// The pasteboard reads texts of up to 16 MiB into one of these and the server writes them out
// again; zero-filling the storage before the read would add a pass over every byte. A buffer can
// drop bytes from its front (a byte order mark) without moving the rest.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace paste::platform {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Storage for `size` bytes whose contents are unspecified until written.
  explicit ByteBuffer(std::size_t size)
      : storage_(size ? std::make_unique_for_overwrite<char[]>(size) : nullptr), size_(size) {}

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
  std::unique_ptr<char[]> storage_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace paste::platform
