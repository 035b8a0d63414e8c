#include "kvtcore/BufferInputStream.h"

#include <cstring>

namespace KVTCore {

KVTBufferInputStream::KVTBufferInputStream(const void* block, std::size_t bytes) noexcept
    : _block(static_cast<const unsigned char*>(block)), _size(block != nullptr ? bytes : 0)
{
}

KVTBufferInputStream::KVTBufferInputStream(KVTInputStream* source, bool own) noexcept
    : _chained(source, own)
{
}

void KVTBufferInputStream::attach(KVTInputStream* source, bool own)
{
    _chained.reset(source, own);
}

std::size_t KVTBufferInputStream::available()
{
    return _chained.get() != nullptr ? _chained.get()->available() : _size - _position;
}

std::size_t KVTBufferInputStream::read(void* buffer, std::size_t bytes)
{
    if (_chained.get() != nullptr)
        return _chained.get()->read(buffer, bytes);
    std::size_t left = _size - _position;
    std::size_t count = bytes < left ? bytes : left;
    if (count != 0) {
        std::memcpy(buffer, _block + _position, count);
        _position += count;
    }
    return count;
}

const unsigned char* KVTBufferInputStream::readInPlace(std::size_t& bytes) noexcept
{
    bytes = 0;
    if (_chained.get() != nullptr || _block == nullptr)
        return nullptr;
    bytes = _size - _position;
    const unsigned char* unread = _block + _position;
    _position = _size;
    return unread;
}

long KVTBufferInputStream::seek(int origin, long offset)
{
    if (_chained.get() != nullptr)
        return _chained.get()->seek(origin, offset);
    long before = static_cast<long>(_position);
    long size = static_cast<long>(_size);
    // Clamped without forming a sum that could overflow.
    long position;
    if (origin == KVTSeekSet)
        position = offset < 0 ? 0 : (offset > size ? size : offset);
    else if (origin == KVTSeekCur)
        position = offset > size - before ? size : (offset < -before ? 0 : before + offset);
    else
        position = offset > 0 ? size : (offset < -size ? 0 : size + offset);
    _position = static_cast<std::size_t>(position);
    return before;
}

} // namespace KVTCore
