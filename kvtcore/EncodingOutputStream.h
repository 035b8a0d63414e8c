#pragma once

#include "kvtcore/OwnedLink.h"
#include "kvtcore/Stream.h"

#include <cstddef>
#include <cstdint>

namespace KVTCore {

// What the encoding output streams share: the target with its own flag, the
// count of bytes produced, and the conversion block kept between writes. The
// block only grows, at least doubling; its capacity is counted the way the
// encoders count their output (bytes, or UTF-16 bytes for wide text, which
// are stored as wchar_t).
class KVTEncodingOutputStream : public KVTOutputStream {
public:
    ~KVTEncodingOutputStream() override;
    KVTEncodingOutputStream(const KVTEncodingOutputStream&) = delete;
    KVTEncodingOutputStream& operator=(const KVTEncodingOutputStream&) = delete;

    // Replaces the target (an owned previous one is deleted) and resets the
    // count of bytes produced.
    void attach(KVTOutputStream* target, bool own);
    // Bytes produced since the target was set.
    std::uint32_t produced() const noexcept { return _produced; }

    void flush() override;

protected:
    // flushName names the derived flush in the failure it raises.
    KVTEncodingOutputStream(KVTOutputStream* target, bool own, bool wide, const char* flushName,
                            const wchar_t* sourceUnit) noexcept;

    // Raises "No stream to write to" without a target.
    void requireTarget(const char* function) const;
    // Makes the block hold at least needed (counted) bytes and zeroes it.
    void* reserve(std::size_t needed, const char* function);
    std::size_t capacity() const noexcept { return _capacity; }
    bool wide() const noexcept { return _wide; }
    // Hands produced bytes of the block to the target.
    std::size_t emit(std::size_t produced, const char* function);

private:
    std::size_t _realBytes(std::size_t counted) const noexcept;

    KVTOwnedLink<KVTOutputStream> _target;
    bool _wide;
    const char* _flushName;
    const wchar_t* _sourceUnit;
    std::uint32_t _produced = 0;
    void* _block = nullptr;
    std::uint32_t _capacity = 0;
};

} // namespace KVTCore
