#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace KVTToolkit {

// Blocks for the elements, sets and properties one reader makes from a
// document: hundreds of thousands of them, nearly all kept until the
// document goes and nearly all of a few sizes. They are cut from chunks in
// the order read, with no heap call or block header each. A chunk lives
// while the arena uses it or any block of it does, so a block may outlive
// its arena and be deleted on any thread; its memory is not reused before
// the whole chunk is free.
class KVTElementArena {
public:
    // Chunks are aligned to their size: a block finds its chunk by its
    // address.
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    KVTElementArena() noexcept = default;
    KVTElementArena(const KVTElementArena&) = delete;
    KVTElementArena& operator=(const KVTElementArena&) = delete;
    ~KVTElementArena();

    // A block of bytes, or null without memory or for more than a chunk
    // holds.
    void* allocate(std::size_t bytes) noexcept;
    // A block of allocate: it leaves its chunk.
    static void Release(void* block) noexcept;

private:
    // While the arena cuts from a chunk its holds stand at kCutting less
    // the blocks released; as the arena leaves, the blocks it cut are
    // counted in at once. A lock-prefixed add for every block cut stalled
    // the writes of the records made between them.
    static constexpr std::size_t kCutting = ~std::size_t(0) / 2;
    struct Chunk {
        std::atomic<std::size_t> holds{kCutting};
    };
    // The arena leaves its chunk with cut blocks cut from it.
    static void _leave(Chunk* chunk, std::size_t cut) noexcept;
    static void _drop(Chunk* chunk, std::size_t count) noexcept;

    Chunk* _chunk = nullptr;
    std::size_t _used = 0;
    std::size_t _cut = 0;
};

// A T whose memory comes from an arena (only with the placement form) and
// goes back to it when it is deleted, through whatever base.
template <class T>
class KVTArenaHeld final : public T {
public:
    using T::T;

    static void* operator new(std::size_t bytes, KVTElementArena& arena) noexcept
    {
        static_assert(alignof(T) <= alignof(std::max_align_t) / 2, "blocks are 8-byte aligned");
        return arena.allocate(bytes);
    }
    // A constructor that throws gives the block back.
    static void operator delete(void* block, KVTElementArena&) noexcept
    {
        KVTElementArena::Release(block);
    }
    static void operator delete(void* block) noexcept { KVTElementArena::Release(block); }
};

} // namespace KVTToolkit
