// The heap, with a hook through which tests make allocations fail.
#pragma once

#include <cstddef>

namespace dos {

// A zeroed block, or null when n x size exceeds 65535 bytes or memory runs out.
void* calloc(std::size_t n, std::size_t size);
// A block, or null.
void* malloc(std::size_t size);
// A zeroed block beyond DOS's 64 KB limit, or null when memory runs out: only for the
// copy's transfer buffer, which holds the largest block the copy reads at once.
void* calloc_large(std::size_t size);
// Releases a block; null does nothing.
void free(void* p);

// Tests only: when set, asked before every allocation; returning true makes it fail.
using alloc_fail_hook = bool (*)(std::size_t bytes);
void set_alloc_fail_hook(alloc_fail_hook hook);

}  // namespace dos
