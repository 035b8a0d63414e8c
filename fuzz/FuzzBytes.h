#pragma once

// The input of a fuzz target read one byte at a time (0 once it runs out),
// and the check that ends a run when the model and the code disagree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class FuzzBytes {
public:
    FuzzBytes(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool empty() const { return _at >= _size; }
    unsigned next() { return _at < _size ? _data[_at++] : 0; }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

inline void FuzzCheck(bool condition)
{
    if (!condition)
        std::abort();
}
