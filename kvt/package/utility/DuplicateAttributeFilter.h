#pragma once

#include "kvtcore/BufferInputStream.h"

#include <cstddef>

namespace KVTToolkit {

// Blanks out attributes that occur a second time in one start tag, so that a
// document written with a repeated attribute can still be parsed. The byte
// count of every read stays what the source delivered.
class KVTDuplicateAttributeFilter : public KVTCore::KVTBufferInputStream {
public:
    explicit KVTDuplicateAttributeFilter(KVTCore::KVTInputStream* source = nullptr,
                                         bool own = false);

    std::size_t read(void* buffer, std::size_t bytes) override;
};

} // namespace KVTToolkit
