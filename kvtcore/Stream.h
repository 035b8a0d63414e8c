#pragma once

#include <cstddef>

namespace KVTCore {

// Origins of seek: from the start, from the current position, from the end.
enum KVTSeekOrigin : int { KVTSeekSet = 0, KVTSeekCur = 1, KVTSeekEnd = 2 };

// A run of bytes that lie where another owner keeps them.
struct KVTBytePiece {
    const void* bytes;
    std::size_t length;
};

// The byte-stream interfaces implemented by files, buffers, zip entries,
// decompressors and encoders.
class KVTInputStream {
public:
    virtual ~KVTInputStream() = default;
    // Bytes still to read.
    virtual std::size_t available() = 0;
    // Reads up to bytes; returns the count read, 0 at the end.
    virtual std::size_t read(void* buffer, std::size_t bytes) = 0;
    // Returns the position before the move.
    virtual long seek(int origin, long offset) = 0;
};

class KVTOutputStream {
public:
    virtual ~KVTOutputStream() = default;
    virtual void flush() = 0;
    virtual std::size_t write(const void* buffer, std::size_t bytes) = 0;
};

} // namespace KVTCore
