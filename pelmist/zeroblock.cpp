#include "zeroblock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define ZERO_BLOCK_FROM_CALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZERO_BLOCK_FROM_CALLOC 1
#endif
#endif

#ifdef ZERO_BLOCK_FROM_CALLOC

// Under AddressSanitizer the blocks come from calloc, whose guards catch a
// read or write past a block's end.
void* AllocateZeroBlock(size_t bytes) { return std::calloc(bytes, 1); }

void FreeZeroBlock(void* block, size_t) { std::free(block); }

#else

static constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

static size_t PageRounded(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

static void* MapZeroPages(size_t length)
{
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void* AllocateZeroBlock(size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t length = PageRounded(bytes);
    if (length < HUGE_PAGE_BYTES)
        return MapZeroPages(length);
    // Large pages back only whole aligned stretches of a mapping: map a
    // huge page more than needed and give back the ends around an aligned
    // start, so that what stays is exactly the block. Where the process may
    // not map that much more, the block still comes, without large pages.
    const size_t mapped = length + HUGE_PAGE_BYTES;
    void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return MapZeroPages(length);
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    if (aligned > start)
        munmap(area, aligned - start);
    const uintptr_t end = start + mapped;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    // Only a request: where the system has no such pages the block simply
    // keeps small ones.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeZeroBlock(void* block, size_t bytes)
{
    if (block)
        munmap(block, PageRounded(bytes));
}

#endif
