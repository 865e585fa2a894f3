// The heap. A DOS block is at most 64 KB, so calloc refuses anything larger; only the
// copy's transfer buffer has an allocation of its own beyond it. The hook lets tests of
// the window library make any allocation fail.
#include "platform/dos/memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace dos {

namespace {

constexpr std::size_t largest_block = 65535;

alloc_fail_hook fail_hook = nullptr;

bool hook_refuses(std::size_t bytes) { return fail_hook != nullptr && fail_hook(bytes); }

}  // namespace

void* calloc(std::size_t n, std::size_t size) {
  if (size != 0 && n > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  std::size_t bytes = n * size;
  if (bytes > largest_block || hook_refuses(bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::calloc(n, size);
}

void* calloc_large(std::size_t size) {
  if (hook_refuses(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::calloc(size, 1);
}

void* malloc(std::size_t size) {
  if (hook_refuses(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return std::malloc(size);
}

void free(void* p) { std::free(p); }

void set_alloc_fail_hook(alloc_fail_hook hook) { fail_hook = hook; }

}  // namespace dos
