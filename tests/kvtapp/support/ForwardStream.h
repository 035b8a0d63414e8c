#pragma once

#include "kvtcore/Exception.h"
#include "kvtcore/Stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace KVTTest {

// A forward-only stream over bytes, as a download delivers them: each read
// returns between 1 and maxChunk bytes (never more than asked), in a
// pattern fixed by the seed; seeking is refused. available() announces the
// bytes still to come. zeroReadAt makes every read from that offset on
// return 0 while bytes are still announced. deleted, when given, is set by
// the destructor.
class ForwardStream : public KVTCore::KVTInputStream {
public:
    ForwardStream(std::string bytes, std::size_t maxChunk = 7, std::uint32_t seed = 1,
                  bool* deleted = nullptr)
        : _bytes(std::move(bytes)), _maxChunk(std::max<std::size_t>(1, maxChunk)),
          _state(seed | 1u), _deleted(deleted)
    {
    }
    ~ForwardStream() override
    {
        if (_deleted)
            *_deleted = true;
    }

    std::size_t available() override { return _bytes.size() - _at; }
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        ++reads;
        if (bytes == 0 || _at >= _bytes.size() || _at >= zeroReadAt)
            return 0;
        // xorshift32: the same chunks for the same seed.
        _state ^= _state << 13;
        _state ^= _state >> 17;
        _state ^= _state << 5;
        std::size_t n = 1 + _state % _maxChunk;
        n = std::min({n, bytes, _bytes.size() - _at, zeroReadAt - _at});
        std::memcpy(buffer, _bytes.data() + _at, n);
        _at += n;
        return n;
    }
    long seek(int, long) override
    {
        throw KVTCore::KVTNotImplementedException(L"Seeking not permitted on this stream",
                                                  "KVTTest::ForwardStream::seek",
                                                  L"tests/kvtapp/support/ForwardStream", __LINE__);
    }

    std::size_t position() const { return _at; }

    std::size_t zeroReadAt = static_cast<std::size_t>(-1);
    std::size_t reads = 0;

private:
    std::string _bytes;
    std::size_t _at = 0;
    std::size_t _maxChunk;
    std::uint32_t _state;
    bool* _deleted;
};

} // namespace KVTTest
