// Differential check of the inflating stream: the first 8 bytes choose the
// read sizes, the rest is raw deflate data. What the stream delivers must
// equal zlib's own inflation of the same bytes; damaged or cut data must end
// in a KVTIOException, never in a quiet short result.

#include "kvtcore/BufferInputStream.h"
#include "kvtcore/DecompressingInputStream.h"
#include "kvtcore/Exception.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace KVTCore;

namespace {

constexpr std::size_t MaxOutput = 1 << 20;

enum class Ending { Complete, Damaged, Cut, Limit };

// zlib's one-shot inflation, up to MaxOutput bytes (out keeps its capacity
// between runs: no fresh megabyte per input).
Ending reference(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    out.resize(MaxOutput);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    const bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (r == Z_STREAM_END)
        return Ending::Complete;
    if (r == Z_BUF_ERROR && full)
        return Ending::Limit;
    if (r == Z_BUF_ERROR)
        return Ending::Cut;
    return Ending::Damaged;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    std::size_t sizes[8];
    for (int i = 0; i < 8; ++i)
        sizes[i] = data[i] >= 250 ? 65536 + data[i] : 1 + data[i] * 67u;
    data += 8;
    size -= 8;

    static std::vector<std::uint8_t> expected;
    static std::vector<std::uint8_t> got;
    static std::vector<std::uint8_t> buffer(65536 + 256);
    got.clear();
    const Ending ending = reference(data, size, expected);

    bool failed = false;
    KVTBufferInputStream source(data, size);
    KVTDecompressingInputStream stream(&source, false);
    try {
        for (int i = 0; got.size() < expected.size() || ending != Ending::Limit; ++i) {
            const std::size_t want = sizes[i % 8];
            const std::size_t n = stream.read(buffer.data(), want);
            if (n > want)
                std::abort();
            if (n == 0)
                break;
            got.insert(got.end(), buffer.data(), buffer.data() + n);
            if (got.size() > expected.size())
                break;
        }
    } catch (const KVTIOException&) {
        failed = true;
    }

    // Whatever was delivered is zlib's output, byte for byte.
    if (got.size() > expected.size() || (!got.empty() && std::memcmp(got.data(), expected.data(), got.size()) != 0))
        std::abort();
    switch (ending) {
    case Ending::Complete:
        if (failed || got.size() != expected.size())
            std::abort();
        break;
    case Ending::Damaged:
    case Ending::Cut:
        if (!failed)
            std::abort();
        break;
    case Ending::Limit:
        break;
    }
    return 0;
}
