/* A neighbour that races the sidecar in its diff root, for black-box tests.
 *
 *   patch_racer <root> hardlink <outside file>
 *   patch_racer <root> symlink <outside file>
 *   patch_racer <root> sigterm <pid>
 *
 * Watches <root> with inotify and prints "ready" once the watch is in place. When a temporary
 * session patch (.diff-session-<id>.patch.tmp) is created:
 *   hardlink: replaces it by a hard link to <outside file> at once;
 *   symlink:  once something has written to it, renames a symbolic link to <outside file> over it;
 *   sigterm:  sends SIGTERM to <pid>.
 * For the two swaps the racer takes the temp index lock as soon as the reservation lets go of it
 * and holds it until the swap is done, so that the sidecar cannot promote the patch first.
 * Prints "done" after its action and exits 0; any failure exits 1 with a line on standard error.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

static const char* root;
static int watch = -1;

static void fail(const char* what) {
  fprintf(stderr, "patch_racer: %s: %s\n", what, strerror(errno));
  exit(1);
}

static int is_temp_patch(const char* name) {
  size_t length = strlen(name);
  const char* prefix = ".diff-session-";
  const char* suffix = ".patch.tmp";
  return length > strlen(prefix) + strlen(suffix) && strncmp(name, prefix, strlen(prefix)) == 0 &&
         strcmp(name + length - strlen(suffix), suffix) == 0;
}

/* Waits for the next event of one of `mask` on a temporary patch, or on the name `only` when it
 * is given; copies the name into `name`. */
static void next_event(uint32_t mask, const char* only, char* name) {
  static char buffer[64 * 1024] __attribute__((aligned(__alignof__(struct inotify_event))));
  static ssize_t length = 0;
  static ssize_t offset = 0;
  for (;;) {
    while (offset < length) {
      const struct inotify_event* event = (const struct inotify_event*)(buffer + offset);
      offset += (ssize_t)sizeof *event + event->len;
      if ((event->mask & mask) == 0 || event->len == 0 || !is_temp_patch(event->name)) continue;
      if (only != NULL && strcmp(event->name, only) != 0) continue;
      strcpy(name, event->name);
      return;
    }
    length = read(watch, buffer, sizeof buffer);
    offset = 0;
    if (length <= 0) fail("reading inotify events");
  }
}

static int hold_index_lock(void) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/.diff-session-temp-index.lock", root);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) fail("opening the index lock");
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) fail("locking the index");
  }
  return fd;
}

/* Puts a hard link or a symbolic link to `outside` in place of the root's entry `name`. */
static void swap_in(const char* name, int hard, const char* outside) {
  char staged[PATH_MAX];
  char target[PATH_MAX];
  snprintf(staged, sizeof staged, "%s/.racer-link", root);
  snprintf(target, sizeof target, "%s/%s", root, name);
  if ((hard ? link(outside, staged) : symlink(outside, staged)) != 0) fail("making the link");
  if (rename(staged, target) != 0) fail("renaming the link over the temporary patch");
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: patch_racer <root> hardlink|symlink|sigterm <outside file|pid>\n");
    return 2;
  }
  root = argv[1];
  const char* action = argv[2];
  watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, root, IN_CREATE | IN_MODIFY) < 0) {
    fail("watching the root");
  }
  printf("ready\n");
  fflush(stdout);

  char name[NAME_MAX + 1];
  next_event(IN_CREATE, NULL, name);
  if (strcmp(action, "sigterm") == 0) {
    if (kill((pid_t)atoi(argv[3]), SIGTERM) != 0) fail("sending SIGTERM");
  } else {
    int lock = hold_index_lock();
    int hard = strcmp(action, "hardlink") == 0;
    if (!hard) next_event(IN_MODIFY, name, name);
    swap_in(name, hard, argv[3]);
    close(lock);
  }
  printf("done\n");
  return 0;
}
