#pragma once

#include <atomic>
#include <cstddef>

namespace KVTCore {

// Fills the pages of a region ahead of their first use, on a thread of its
// own, for an allocator that hands the region out from its start onward.
// Where a guest system gives freed memory back to its host, a first touch
// of a page costs far more than the allocator's work with it; filled
// ahead, it costs the filling thread and not the one that uses it.
//
// The region is cut into chunks of a large page. The chunk right after the
// filled ones is armed: in small pages, as the caller advised the region,
// so that its first use costs one of them, and watched. Once it is used,
// the rest of it is filled and as many chunks beyond as are in use (at
// least MinimumLead, at most MaximumLead), so that the filled memory never
// runs far beyond the used. The allocator's first chunk counts as in use.
//
// The chunks beyond are filled in large pages while one takes less of the
// filler's processor time than SlowChunk, and in small pages from the
// first that takes more: a large page the host has taken back costs
// several times the small pages of its size, one just freed a fifth of
// them or less (and spares the user's thread its small pages' misses),
// and which the system hands out shows only in its cost.
class KVTPagesAhead {
public:
    static constexpr std::size_t Chunk = std::size_t(2) << 20;
    static constexpr std::size_t MinimumLead = 4;
    static constexpr std::size_t MaximumLead = 16;
    // Here a chunk's small pages take about 1 ms to fill, a large page just
    // freed 0.1 to 1.3 ms (the busier the machine, the more), one the host
    // took back 3 to 16 ms.
    static constexpr long SlowChunk = 2'500'000; // nanoseconds

    // region: Chunk-aligned, size a multiple of Chunk (the rest is left
    // out), advised small pages by the caller. Touches nothing.
    KVTPagesAhead(void* region, std::size_t size, long slowChunk = SlowChunk) noexcept;
    KVTPagesAhead(const KVTPagesAhead&) = delete;
    KVTPagesAhead& operator=(const KVTPagesAhead&) = delete;

    // From any thread, often (an allocator's slow path): marks the armed
    // chunk used when it is, and wakes the filler. No allocation, no lock.
    void noteUse() noexcept;

    // The filler's step: the first one fills the first lead; later ones
    // fill ahead once the armed chunk was noted used. Answers whether it
    // filled; afterwards the next chunk is armed, unless the region is
    // filled or the system refuses to fill it.
    bool fillAhead() noexcept;

    // No chunk is armed any more: the region is filled, or cannot be.
    bool finished() const noexcept;

    // Starts the filler's thread (fillAhead each time the armed chunk is
    // used, until finished), which ends with the process. False when there
    // is nothing to fill or no thread could be made.
    bool start() noexcept;

    // The chunks filled or used so far, from the region's start.
    std::size_t filled() const noexcept { return _filled; }
    // Whether the chunks still to fill are tried in large pages.
    bool fillsLargePages() const noexcept { return _large; }

private:
    bool _fill(std::size_t from, std::size_t to) noexcept;
    void _arm() noexcept;

    static constexpr std::size_t Unarmed = ~std::size_t(0);
    char* const _region;
    const std::size_t _chunks;
    const long _slowChunk;
    std::size_t _filled = 1;
    bool _started = false;
    bool _large = true;
    // The armed chunk, Unarmed while none is, or Used once noteUse saw it
    // used: one value, so that a note seen before the filler re-arms
    // counts for no later chunk.
    static constexpr std::size_t Used = Unarmed - 1;
    std::atomic<std::size_t> _armed{Unarmed};
    alignas(std::max_align_t) unsigned char _wake[64];
};

} // namespace KVTCore
