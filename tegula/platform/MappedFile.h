#pragma once

#include "tegula/StringBuffer.h"

#include <cstdint>

namespace Tegula {

// A whole file mapped read-only; unmapped and closed with the object.
class MappedFile {
public:
    MappedFile() noexcept = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { close(); }

    // Regular files only; an empty file maps to no bytes and succeeds.
    bool open(const FileSpecifier& file);
    void close() noexcept;
    const unsigned char* data() const noexcept { return _data; }
    std::int64_t size() const noexcept { return _size; }

private:
    const unsigned char* _data = nullptr;
    std::int64_t _size = 0;
    bool _mapped = false;
};

} // namespace Tegula
