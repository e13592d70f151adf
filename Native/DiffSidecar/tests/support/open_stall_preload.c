/* Preloaded into the sidecar by black-box tests (LD_PRELOAD): a file system that hangs on demand.
 *
 * An open of a file whose last path component is $VORN_TEST_STALL_NAME first blocks, reading one
 * byte from the FIFO $VORN_TEST_STALL_FIFO, until the test writes to it; then the open goes on as
 * usual. Every other open passes straight through. The FIFO is opened for reading and writing,
 * which never blocks, so the test can tell that the stall has begun: from then on its own
 * non-blocking open of the FIFO for writing succeeds. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

static int is_stalled_name(const char* path) {
  const char* name = getenv("VORN_TEST_STALL_NAME");
  if (name == NULL || getenv("VORN_TEST_STALL_FIFO") == NULL || path == NULL) return 0;
  const char* slash = strrchr(path, '/');
  return strcmp(slash != NULL ? slash + 1 : path, name) == 0;
}

static void stall(void) {
  open_fn real_open = (open_fn)dlsym(RTLD_NEXT, "open");
  int fd = real_open(getenv("VORN_TEST_STALL_FIFO"), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

static mode_t mode_argument(int flags, va_list arguments) {
  int creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? (mode_t)va_arg(arguments, int) : 0;
}

#define INTERPOSE_OPEN(symbol)                                      \
  int symbol(const char* path, int flags, ...) {                    \
    va_list arguments;                                              \
    va_start(arguments, flags);                                     \
    mode_t mode = mode_argument(flags, arguments);                  \
    va_end(arguments);                                              \
    if (is_stalled_name(path)) stall();                             \
    return ((open_fn)dlsym(RTLD_NEXT, #symbol))(path, flags, mode); \
  }

#define INTERPOSE_OPENAT(symbol)                                           \
  int symbol(int dir, const char* path, int flags, ...) {                  \
    va_list arguments;                                                     \
    va_start(arguments, flags);                                            \
    mode_t mode = mode_argument(flags, arguments);                         \
    va_end(arguments);                                                     \
    if (is_stalled_name(path)) stall();                                    \
    return ((openat_fn)dlsym(RTLD_NEXT, #symbol))(dir, path, flags, mode); \
  }

INTERPOSE_OPEN(open)
INTERPOSE_OPEN(open64)
INTERPOSE_OPENAT(openat)
INTERPOSE_OPENAT(openat64)
