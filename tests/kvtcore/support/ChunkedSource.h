#pragma once

#include "kvtcore/Stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace KVTTest {

// Hands out its bytes at most chunk at a time; reports nothing available
// when told to, like a stream that cannot tell.
class ChunkedSource : public KVTCore::KVTInputStream {
public:
    ChunkedSource(std::string data, std::size_t chunk, bool tellsAvailable = true)
        : _data(std::move(data)), _chunk(chunk), _tells(tellsAvailable)
    {
    }
    std::size_t available() override { return _tells ? _data.size() - _position : 0; }
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        std::size_t n = std::min({bytes, _chunk, _data.size() - _position});
        std::memcpy(buffer, _data.data() + _position, n);
        _position += n;
        return n;
    }
    long seek(int, long) override { return 0; }

private:
    std::string _data;
    std::size_t _chunk;
    bool _tells;
    std::size_t _position = 0;
};

} // namespace KVTTest
