// Request lines and replies, apart from the server loop so that the fuzz target and the tests can
// drive them from memory.
#include "request_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exit_status.h"
#include "plain_text.h"
#include "platform/json_reader.h"
#include "platform/stream_write.h"

namespace paste {

// Reads only once the buffer is drained. EINTR is retried, while end of input or any other error
// leaves the buffer empty and gives false.
bool RequestLineReader::fill() {
  if (inputBegin_ < inputEnd_) return true;
  for (;;) {
    ssize_t got = read_(input_.data(), input_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    inputBegin_ = 0;
    inputEnd_ = static_cast<std::size_t>(got);
    return true;
  }
}

bool RequestLineReader::readFirstByte() {
  if (!fill()) return false;
  // The first byte takes line_[0], and readRestOfLine appends from index 1.
  line_[0] = input_[inputBegin_++];
  return true;
}

std::optional<std::string_view> RequestLineReader::readRestOfLine() {
  // As fgets(line + 1, kRequestLineLimit, ...): at most kRequestLineLimit - 1 further bytes,
  // stopping after a newline.
  std::size_t length = 1;
  bool newline = false;
  while (length < kRequestLineLimit && !newline) {
    if (!fill()) break;
    std::size_t available = inputEnd_ - inputBegin_;
    // wanted never lets length pass kRequestLineLimit, which keeps line_[length] inside the array
    // for the NUL.
    std::size_t wanted = std::min(available, kRequestLineLimit - length);
    const char* start = input_.data() + inputBegin_;
    const void* found = std::memchr(start, '\n', wanted);
    if (found != nullptr) {
      // The copy stops just after the newline; later bytes stay in input_ for the next line.
      wanted = static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1;
      newline = true;
    }
    std::memcpy(line_.data() + length, start, wanted);
    length += wanted;
    inputBegin_ += wanted;
  }
  if (length == 1) return std::nullopt;  // Nothing more could be read.
  line_[length] = '\0';
  // strnlen stops at the first NUL, so a line with an embedded NUL is measured short and usually
  // fails the newline test. A line cut off at the limit also fails, and its unread rest stays
  // buffered.
  std::size_t measured = strnlen(line_.data(), length);
  if (measured == 0 || line_[measured - 1] != '\n') return std::nullopt;
  return std::string_view(line_.data(), measured);
}

int answerRequestLine(std::string_view line, std::optional<platform::ByteBuffer>& text,
                      const platform::PlatformServices& platform) {
  text.reset();
  std::optional<boost::json::value> request = platform::readJson(line);
  // A valid JSON value that is not an object, such as an array, gives 65 before the pasteboard is
  // consulted.
  if (!request || !request->is_object()) return kExitMalformedRequest;
  return preparePlainText(&*request, text, platform);
}

std::array<char, 5> encodeReplyHeader(int status, std::uint32_t length) {
  // For example, status 0 with length 300 gives the bytes 00 00 00 01 2C. Only the low byte of
  // status is kept.
  return {static_cast<char>(status), static_cast<char>(length >> 24),
          static_cast<char>(length >> 16), static_cast<char>(length >> 8),
          static_cast<char>(length)};
}

bool writeReply(int fd, int status, const platform::ByteBuffer* text) {
  std::size_t length = text ? text->size() : 0;
  std::array<char, 5> header = encodeReplyHeader(status, static_cast<std::uint32_t>(length));
  return platform::writeHeaderAndText(fd, std::string_view(header.data(), header.size()), text);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept only part of the bytes, so the loop continues from where it stopped. A
    // result of 0 counts as failure, so the loop cannot spin.
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace paste
