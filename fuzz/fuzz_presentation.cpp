// Bytes read as a content presentation document into a presentation
// resource, written, read again and written again, twice: every document
// written must read back to itself (the first write equal to the second, the
// second to the third), and nothing but typed exceptions may leave.
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

// Reads the bytes into a fresh resource and writes its document; false when
// the reading fails or there is nothing to write.
bool roundTrip(const std::string& in, std::string& out)
{
    KVTContentPresentationResource resource(nullptr);
    KVTBufferInputStream stream(in.data(), in.size());
    KVTXMLParseLoop::parse(resource, stream, false);
    KVTPointer<KVTInputStream> written(resource.getInputStream(false));
    if (!written)
        return false;
    out.clear();
    char block[4096];
    while (written->available() > 0) {
        const std::size_t count = written->read(block, sizeof block);
        if (count == 0)
            break;
        out.append(block, count);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string first;
    try {
        if (!roundTrip(std::string(reinterpret_cast<const char*>(data), size), first))
            return 0;
    } catch (const KVTException&) {
        return 0;
    }
    std::string second, third;
    try {
        if (!roundTrip(first, second) || !roundTrip(second, third))
            std::abort();
    } catch (const KVTException& e) {
        std::fprintf(stderr, "a written document does not read back: %ls\n", e.message());
        std::abort();
    }
    if (first != second) {
        std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", first.c_str(), second.c_str());
        std::abort();
    }
    if (second != third) {
        std::fprintf(stderr, "second:\n%s\nthird:\n%s\n", second.c_str(), third.c_str());
        std::abort();
    }
    return 0;
}
