#include "kvt/package/utility/ElementArena.h"

#include <cstdint>

namespace KVTToolkit {

namespace {

constexpr std::size_t kBlockAlignment = 8;
constexpr std::size_t kAheadBytes = 512;
constexpr std::align_val_t kChunkAlignment{KVTElementArena::kChunkBytes};

} // namespace

KVTElementArena::~KVTElementArena()
{
    if (_chunk)
        _leave(_chunk, _cut);
}

void* KVTElementArena::allocate(std::size_t bytes) noexcept
{
    constexpr std::size_t first = (sizeof(Chunk) + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
    bytes = (bytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
    if (bytes == 0 || bytes > kChunkBytes - first)
        return nullptr;
    if (!_chunk || _used + bytes > kChunkBytes) {
        void* room = ::operator new(kChunkBytes, kChunkAlignment, std::nothrow);
        if (!room)
            return nullptr;
        if (_chunk)
            _leave(_chunk, _cut);
        _chunk = new (room) Chunk;
        _used = first;
        _cut = 0;
    }
    void* block = reinterpret_cast<char*>(_chunk) + _used;
    _used += bytes;
    // The blocks that follow are written fresh: their lines are asked for
    // (to write) a few blocks ahead, so that those waits overlap the
    // writing of this one. Past the chunk's end it asks for nothing.
    if (_used + kAheadBytes <= kChunkBytes)
        __builtin_prefetch(reinterpret_cast<char*>(_chunk) + _used + kAheadBytes, 1);
    ++_cut;
    return block;
}

void KVTElementArena::Release(void* block) noexcept
{
    if (!block)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    _drop(reinterpret_cast<Chunk*>(address & ~(kChunkBytes - 1)), 1);
}

void KVTElementArena::_leave(Chunk* chunk, std::size_t cut) noexcept
{
    // What is left is the blocks not yet released.
    _drop(chunk, kCutting - cut);
}

void KVTElementArena::_drop(Chunk* chunk, std::size_t count) noexcept
{
    if (chunk->holds.fetch_sub(count, std::memory_order_acq_rel) != count)
        return;
    chunk->~Chunk();
    ::operator delete(static_cast<void*>(chunk), kChunkAlignment);
}

} // namespace KVTToolkit
