#pragma once

#include "kvtcore/BufferInputStream.h"

#include <cstddef>
#include <memory>

namespace KVTToolkit {

// Blanks out attributes that occur a second time in one start tag, so that a
// document written with a repeated attribute can still be parsed. The filter
// reads characters of the document's encoding (UTF-16 by its byte order mark
// or its first character, else bytes, which serves UTF-8 and the single-byte
// encodings), allows white space around "=", and carries its state from one
// read to the next: bytes whose fate is still open (an attribute name before
// its "=") are held back, so the result never depends on where reads end.
// Every byte of the source comes out once, in order; only blanked ones
// change (to spaces of the document's encoding).
class KVTDuplicateAttributeFilter : public KVTCore::KVTBufferInputStream {
public:
    // Longest attribute name, in bytes, that is examined; longer ones, and
    // names followed by this much white space, pass unexamined.
    static constexpr std::size_t MaxNameBytes = 1024;

    explicit KVTDuplicateAttributeFilter(KVTCore::KVTInputStream* source = nullptr,
                                         bool own = false);
    ~KVTDuplicateAttributeFilter() override;

    // A new source is a new document: what was held for the old one goes.
    void attach(KVTCore::KVTInputStream* source, bool own) override;

    // The bytes held back and the source's.
    std::size_t available() override;
    // At least one byte unless the source has ended.
    std::size_t read(void* buffer, std::size_t bytes) override;

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace KVTToolkit
