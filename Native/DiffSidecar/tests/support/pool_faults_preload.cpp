// Preloaded into the sidecar by black-box tests (LD_PRELOAD): a machine with fewer processors, and
// memory that runs out at a chosen moment on the blocking pool.
//
// VORN_TEST_ONLINE_PROCESSORS=<n>: sysconf(_SC_NPROCESSORS_ONLN) answers n.
// VORN_TEST_FAIL_POOL_ALLOCATION=<n>: the nth operator new made on a thread other than the main
// thread (that is, on the blocking pool) throws std::bad_alloc, and the file named by
// VORN_TEST_FAIL_MARKER is created, so that the test knows the failure was injected. Every other
// allocation is served by malloc.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

long number_from_environment(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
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

void* allocate(std::size_t size) {
  if (fails_now()) throw std::bad_alloc();
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (fails_now()) throw std::bad_alloc();
  void* memory = nullptr;
  if (::posix_memalign(&memory, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return memory;
}

}  // namespace

extern "C" long sysconf(int name) {
  using Sysconf = long (*)(int);
  static const Sysconf real = reinterpret_cast<Sysconf>(::dlsym(RTLD_NEXT, "sysconf"));
  long processors = number_from_environment("VORN_TEST_ONLINE_PROCESSORS");
  if (name == _SC_NPROCESSORS_ONLN && processors > 0) return processors;
  return real(name);
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
