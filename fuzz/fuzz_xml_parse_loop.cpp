// Bytes through the package XML parse loop into a recording callback. The
// first byte picks the block size (1 to 16384), so that block ends land
// everywhere; the rest is the document, parsed plainly and through the
// duplicate-attribute filter, whose output must not depend on read sizes.
#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/DuplicateAttributeFilter.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

class Recorder : public KVTXMLCallback {
public:
    explicit Recorder(unsigned throwAt) : _throwAt(throwAt) {}

    void notifyStartElement(const char* name, const char** attributes) override
    {
        if (++_starts == _throwAt)
            throw KVTUnexpectedException(L"stop", "Fuzz::Recorder::notifyStartElement", L"fuzz", 1);
        _bytes += std::strlen(name);
        for (const char** a = attributes; *a; a += 2)
            _bytes += std::strlen(a[0]) + std::strlen(a[1]);
        ++_depth;
    }
    void notifyEndElement(const char* name) override
    {
        if (_depth == 0)
            std::abort(); // an end without its start
        --_depth;
        _bytes += std::strlen(name);
    }
    void notifyStartNamespace(const char*, const char*) override { std::abort(); }
    void notifyEndNamespace(const char*) override { std::abort(); }
    void notifyCharacterData(const char* data, std::int32_t length) override
    {
        if (length < 0 || (length > 0 && !data))
            std::abort();
        _bytes += static_cast<std::size_t>(length);
    }

private:
    unsigned _throwAt;
    unsigned _starts = 0;
    std::size_t _bytes = 0;
};

unsigned blockSize(std::uint8_t b)
{
    if (b == 255)
        return KVTXMLParseLoop::BlockBytes;
    return b < 128 ? b + 1u : (b - 127u) * 128u;
}

void parse(const std::uint8_t* text, std::size_t size, unsigned block, unsigned throwAt,
           bool filtered)
{
    Recorder recorder(throwAt);
    if (filtered)
        recorder.setStreamFilter(new KVTDuplicateAttributeFilter(), true);
    KVTBufferInputStream stream(text, size);
    try {
        KVTXMLParseLoop::parse(recorder, stream, true, block);
        if (recorder.depth() != 0)
            std::abort(); // accepted although an element is still open
    } catch (const KVTException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    unsigned block = blockSize(data[0]);
    unsigned throwAt = data[0] % 5 == 0 ? 1 + data[0] % 7 : 0;
    parse(data + 1, size - 1, block, throwAt, false);
    parse(data + 1, size - 1, block, throwAt, true);

    // The filter never changes a byte count, and what it makes of the
    // document never depends on the size of the reads.
    std::string whole, pieces;
    for (std::size_t piece : {std::size_t{4096}, std::size_t{block < 512 ? block : 512}}) {
        KVTDuplicateAttributeFilter filter(new KVTBufferInputStream(data + 1, size - 1), true);
        std::uint8_t buffer[4096];
        std::string& out = piece == 4096 ? whole : pieces;
        while (std::size_t count = filter.read(buffer, piece)) {
            if (count > piece)
                std::abort();
            out.append(reinterpret_cast<const char*>(buffer), count);
        }
        if (out.size() != size - 1 || filter.available() != 0)
            std::abort();
    }
    if (whole != pieces)
        std::abort();
    return 0;
}
