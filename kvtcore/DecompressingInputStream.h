#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/OwnedLink.h"
#include "kvtcore/Stream.h"

#include <cstddef>
#include <cstdint>
#include <zlib.h>

namespace KVTCore {

// Delivers the raw-deflate inflation of another input stream. A source that
// ends before the deflate stream does is a failure, never a quiet end.
// available() inflates ahead when it must, and promises only bytes that the
// next read delivers: 0 exactly at the end.
class KVTDecompressingInputStream : public KVTInputStream, public virtual KVTCoreMemory {
public:
    static constexpr std::uint32_t OverflowBytes = 16384;
    static constexpr std::uint32_t MinimumInputBytes = 1024;
    // The input block follows the caller's request up to this size.
    static constexpr std::uint32_t MaximumInputBytes = 1u << 20;

    // Never throws; a failed start shows on the first available or read.
    KVTDecompressingInputStream(KVTInputStream* source, bool own) noexcept;
    ~KVTDecompressingInputStream() override;
    KVTDecompressingInputStream(const KVTDecompressingInputStream&) = delete;
    KVTDecompressingInputStream& operator=(const KVTDecompressingInputStream&) = delete;

    std::size_t available() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    long seek(int origin, long offset) override;

private:
    void _requireStarted(const char* function) const;
    // Reads the next block of the source into the inflater's input.
    void _readSource(std::size_t request);
    void _inflateOverflow();
    void _allocateOverflow();
    // Fills the overflow block with at least one byte, unless the deflate
    // stream ends first.
    void _lookAhead();
    // Inflates into out until at least one byte comes or the stream ends;
    // true when out came back full (more output may be held).
    bool _inflateSome(unsigned char* out, std::size_t bytes, std::size_t& produced);

    KVTOwnedLink<KVTInputStream> _source;
    bool _started = false;
    bool _finished = false;
    z_stream _inflater;
    std::uint32_t _inputCapacity = 0;
    unsigned char* _input = nullptr;
    std::uint32_t _overflowPosition = 0;
    std::uint32_t _overflowPending = 0;
    unsigned char* _overflow = nullptr;
    // The inflater may hold more output without new input.
    bool _morePending = false;
};

} // namespace KVTCore
