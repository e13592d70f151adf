// The server's wire format: request lines in, five-byte-header replies out.
//
// A request is one line of UTF-8 JSON: its first byte, then everything up to and including the
// next newline, at most kRequestLineLimit bytes with the newline. The reader works like a byte read
// followed by fgets() into a buffer of kRequestLineLimit + 1 bytes: readFirstByte(), then
// readRestOfLine(), which gives the line, or nothing when nothing more could be read or the line
// measured up to its first NUL byte is empty or does not end with a newline.
//
// answerRequestLine parses a line and decides it; encodeReplyHeader gives the status byte and the
// big-endian 32-bit length that precede the text; writeReply writes header and text completely.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/platform.h"

namespace paste {

inline constexpr std::size_t kRequestLineLimit = 16'383;

class RequestLineReader {
 public:
  // `read` behaves like read(2): bytes read, 0 at end of input, -1 with errno on an error.
  using ReadFunction = std::function<ssize_t(char* buffer, std::size_t capacity)>;
  explicit RequestLineReader(ReadFunction read) : read_(std::move(read)) {}

  // Takes the first byte of the next line; false at end of input or on a read error.
  bool readFirstByte();
  // The whole line begun by readFirstByte(), its newline included; nothing when it is malformed.
  std::optional<std::string_view> readRestOfLine();

 private:
  // Refills the input buffer when it is empty; false at end of input or on an error.
  bool fill();

  ReadFunction read_;
  std::array<char, 65536> input_;
  std::size_t inputBegin_ = 0;
  std::size_t inputEnd_ = 0;
  std::array<char, kRequestLineLimit + 1> line_;
};

// Parses `line` and runs preparePlainText on it: 65 unless the line is a JSON object.
int answerRequestLine(std::string_view line, std::optional<platform::ByteBuffer>& text,
                      const platform::PlatformServices& platform);

std::array<char, 5> encodeReplyHeader(int status, std::uint32_t length);

// Writes the reply for `status` with `text` (or none) to `fd`; false when a write fails.
bool writeReply(int fd, int status, const platform::ByteBuffer* text);

// Writes all of `bytes` to `fd`; false when a write fails.
bool writeAll(int fd, std::string_view bytes);

}  // namespace paste
