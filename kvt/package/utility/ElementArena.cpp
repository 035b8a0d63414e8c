#include "kvt/package/utility/ElementArena.h"

#include <cstdint>

namespace KVTToolkit {

namespace {

constexpr std::align_val_t kChunkAlignment{KVTElementArena::kChunkBytes};

} // namespace

KVTElementArena::~KVTElementArena()
{
    if (_chunk)
        _leave(_chunk, _cut);
}

void* KVTElementArena::_allocateFresh(std::size_t bytes) noexcept
{
    constexpr std::size_t first = (sizeof(Chunk) + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
    if (bytes == 0 || bytes > kChunkBytes - first)
        return nullptr;
    void* room = ::operator new(kChunkBytes, kChunkAlignment, std::nothrow);
    if (!room)
        return nullptr;
    if (_chunk)
        _leave(_chunk, _cut);
    _chunk = new (room) Chunk;
    _used = first;
    _cut = 0;
    return _cutBlock(bytes);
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
