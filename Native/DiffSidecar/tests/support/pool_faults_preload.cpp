// Preloaded into the sidecar by black-box tests (LD_PRELOAD): a kernel that refuses threads, and
// memory that runs out at a chosen moment on the blocking pool.
//
// VORN_TEST_MOST_THREADS=<n>: once n threads have been started, pthread_create fails with EAGAIN,
// as it does when a limit on tasks or on the address space leaves no room for another thread.
// VORN_TEST_FAIL_POOL_ALLOCATION=<n>: the nth allocation made on a thread other than the main
// thread (that is, on the blocking pool) fails, and the file named by VORN_TEST_FAIL_MARKER is
// created, so that the test knows the failure was injected.
//
// The failure is injected in malloc and its aligned forms, which every operator new of the C++
// runtime calls, so that it reaches the program also where the runtime is linked in statically
// (then its operator new cannot be replaced from outside). A failed operator new throws
// std::bad_alloc, as when memory runs out.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

long number_from_environment(const char* name, long unset = 0) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtol(text, nullptr, 10) : unset;
}

std::atomic<long> pool_allocations{0};

bool fails_now() {
  static const long failing = number_from_environment("VORN_TEST_FAIL_POOL_ALLOCATION");
  if (failing <= 0 || ::syscall(SYS_gettid) == ::getpid()) return false;
  if (pool_allocations.fetch_add(1) + 1 != failing) return false;
  const char* marker = std::getenv("VORN_TEST_FAIL_MARKER");
  if (marker != nullptr) ::close(::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  return true;
}

std::atomic<long> threads_started{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  static const long most = number_from_environment("VORN_TEST_MOST_THREADS", -1);
  if (most >= 0 && threads_started.fetch_add(1) >= most) return EAGAIN;
  return real(thread, attributes, start, argument);
}

extern "C" void* malloc(std::size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  if (fails_now()) return ENOMEM;
  void* allocated = __libc_memalign(alignment, size);
  if (allocated == nullptr) return ENOMEM;
  *memory = allocated;
  return 0;
}
