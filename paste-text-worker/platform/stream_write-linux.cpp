// Writing replies on Linux. A text in pages of its own is spliced into a pipe by reference: the
// pipe then holds those pages, which stay valid after they are unmapped and are never written
// again.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "stream_write.h"

namespace paste::platform {
namespace {

// Moves `parts` forward past `done` bytes; the number of parts left.
int advance(iovec*& parts, int count, std::size_t done) {
  while (count > 0 && done >= parts->iov_len) {
    done -= parts->iov_len;
    ++parts;
    --count;
  }
  if (count > 0) {
    parts->iov_base = static_cast<char*>(parts->iov_base) + done;
    parts->iov_len -= done;
  }
  return count;
}

// Writes every part with `put` (writev or vmsplice); false when it fails or puts nothing.
template <typename Put>
bool putAll(iovec* parts, int count, Put put) {
  while (count > 0) {
    ssize_t done = put(parts, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    count = advance(parts, count, static_cast<std::size_t>(done));
  }
  return true;
}

bool writeParts(int fd, iovec* parts, int count) {
  return putAll(parts, count, [fd](iovec* next, int left) { return writev(fd, next, left); });
}

}  // namespace

bool writeHeaderAndText(int fd, std::string_view header, const ByteBuffer* text) {
  iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                    {const_cast<char*>(text ? text->data() : nullptr), text ? text->size() : 0}};
  int count = parts[1].iov_len != 0 ? 2 : 1;
  if (count == 1 || !text->handsOnPages()) return writeParts(fd, parts, count);
  if (!writeParts(fd, parts, 1)) return false;
  // The first splice tells whether the stream is a pipe; if not, nothing went out and the text
  // is written instead.
  ssize_t first;
  do {
    first = vmsplice(fd, &parts[1], 1, 0);
  } while (first < 0 && errno == EINTR);
  if (first < 0 && (errno == EBADF || errno == EINVAL)) return writeParts(fd, &parts[1], 1);
  if (first <= 0) return false;
  iovec* rest = &parts[1];
  if (advance(rest, 1, static_cast<std::size_t>(first)) == 0) return true;
  return putAll(rest, 1, [fd](iovec* next, int left) {
    return vmsplice(fd, next, static_cast<unsigned long>(left), 0);
  });
}

}  // namespace paste::platform
