#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/EncodingOutputStream.h"

#include <cstddef>

namespace KVTCore {

// Escapes text for XML for its target. Wide: UTF-16 in and out (lengths in
// UTF-16 bytes), characters outside 0x20..0x7F as character references.
// Narrow: bytes in and out.
class KVTXMLEncodingOutputStream : public KVTEncodingOutputStream, public KVTCoreMemory {
public:
    KVTXMLEncodingOutputStream(KVTOutputStream* target, bool own, bool wide) noexcept;

    std::size_t write(const void* text, std::size_t bytes) override;
};

} // namespace KVTCore
