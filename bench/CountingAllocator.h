// Global operator new and delete that count the bytes live and their peak,
// for benchmarks that report memory beside time. Include it in exactly one
// file of a benchmark program: it defines the replaceable operators.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The operators go to malloc and free; the compiler, seeing both inlined,
// takes them for a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
// Blocks handed out so far.
std::atomic<std::size_t> gBlocks{0};

// A new block counted live (null passes through).
void* noted(void* block)
{
    if (!block)
        return nullptr;
    const std::size_t size = malloc_usable_size(block);
    gBlocks.fetch_add(1, std::memory_order_relaxed);
    const std::size_t live = gLive.fetch_add(size) + size;
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void* counted(std::size_t bytes)
{
    return noted(std::malloc(bytes ? bytes : 1));
}

void uncounted(void* block) noexcept
{
    if (!block)
        return;
    gLive.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

// Aligned blocks (the content reader's chunks) count the same way.
void* countedAligned(std::size_t bytes, std::align_val_t alignment)
{
    const std::size_t align = static_cast<std::size_t>(alignment);
    return noted(std::aligned_alloc(align, (bytes + align - 1) / align * align));
}

} // namespace

void* operator new(std::size_t bytes)
{
    if (void* p = counted(bytes))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return counted(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return counted(bytes); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    if (void* p = countedAligned(bytes, alignment))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes, std::align_val_t alignment)
{
    return operator new(bytes, alignment);
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return countedAligned(bytes, alignment);
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return countedAligned(bytes, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
