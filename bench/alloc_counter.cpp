// Counts every heap allocation of the process, the plug-ins' included: the
// allocation functions are replaced here and forward to the C library's own.
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's own allocation functions, under their reserved names.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {
std::atomic<uint64_t> g_allocations{0};
inline void counted() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
} // namespace

uint64_t ml_allocations() { return g_allocations.load(std::memory_order_relaxed); }

extern "C" {

void* malloc(size_t size)
{
    counted();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    counted();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    counted();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size)
{
    counted();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* block = memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

void free(void* block) { __libc_free(block); }

} // extern "C"
