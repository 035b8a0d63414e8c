#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/EncodingOutputStream.h"

#include <cstddef>

namespace KVTCore {

// Turns UTF-16 text written to it (length in UTF-16 bytes, ending early at a
// zero unit) into UTF-8 for its target.
class KVTUTF8EncodingOutputStream : public KVTEncodingOutputStream, public virtual KVTCoreMemory {
public:
    KVTUTF8EncodingOutputStream(KVTOutputStream* target, bool own) noexcept;

    // text points to wchar_t units; returns the target's write result.
    std::size_t write(const void* text, std::size_t bytes) override;
};

} // namespace KVTCore
