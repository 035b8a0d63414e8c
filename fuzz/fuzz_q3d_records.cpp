// Q3D record reading under any split of the input. The first 8 bytes seed
// the chunk and block sizes; the rest is a record behind its opcode, read by
// every record kind: plainly in one piece (the reference), plainly in chunks,
// compressed whole, compressed in part with the rest plain, and as if it were
// compressed data. Every way must end as the reference does (done, failed or
// wanting more), a finished record must write the same bytes through any
// block size, and reading what was written must write it again unchanged.

#include "tests/kvt/support/Q3DDriver.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace KVTTest;
using Bytes = std::vector<unsigned char>;

namespace {

struct Kind {
    std::uint8_t opcode;
    int version;
};

constexpr Kind Kinds[] = {
    {0x22, 1305}, {0x25, 1305}, {0x24, 1305}, {0x56, 1305}, {0x2F, 1300}, {0x2F, 1305},
};

struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t size() { return next() % 8 == 0 ? 1 + next() % 300 : 1 + next() % 16; }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Outcome {
    int status;
    Bytes record; // written again when done
};

Bytes writeRecord(const BBaseOpcodeHandler& handler, int version, std::size_t window)
{
    Q3DStreamToolkit toolkit;
    toolkit.setWriteVersion(version);
    Bytes out;
    check(WriteThrough(toolkit, window, out, *CopyHandler(handler)) == Q3DStatus::Done);
    return out;
}

Outcome readRecord(const Kind& kind, const Bytes& data, bool expand, Random& random,
                   std::size_t firstChunk = 0)
{
    auto handler = BlankHandler(kind.opcode);
    Q3DStreamToolkit toolkit;
    toolkit.setReadVersion(kind.version);
    if (expand)
        check(toolkit.accumulator().startExpansion() == Q3DStatus::Done);
    bool first = true;
    const int status = ReadInChunks(toolkit, *handler, data.data(), data.size(), [&] {
        const std::size_t n = first && firstChunk != 0 ? firstChunk : random.size();
        first = false;
        return n;
    });
    check(status == Q3DStatus::Done || status == Q3DStatus::Failed ||
          status == Q3DStatus::NeedMore);
    Outcome outcome{status, {}};
    if (status == Q3DStatus::Done)
        outcome.record = writeRecord(*handler, kind.version, 4096);
    return outcome;
}

Bytes compressed(const unsigned char* data, std::size_t size)
{
    Bytes out(compressBound(static_cast<uLong>(size)));
    uLongf length = static_cast<uLongf>(out.size());
    check(compress(out.data(), &length, data, static_cast<uLong>(size)) == Z_OK);
    out.resize(length);
    return out;
}

void sameEnding(const Outcome& got, const Outcome& reference)
{
    check(got.status == reference.status);
    check(got.record == reference.record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8 || size > 4096)
        return 0;
    std::uint64_t seed = 0;
    for (int i = 0; i < 8; ++i)
        seed = seed << 8 | data[i];
    const Bytes body(data + 8, data + size);
    Random random{seed};

    for (const Kind& kind : Kinds) {
        const Outcome reference = readRecord(kind, body, false, random, body.size() + 1);
        sameEnding(readRecord(kind, body, false, random), reference);
        sameEnding(readRecord(kind, compressed(body.data(), body.size()), true, random), reference);
        const std::size_t split = body.empty() ? 0 : random.next() % (body.size() + 1);
        Bytes partly = compressed(body.data(), split);
        partly.insert(partly.end(), body.begin() + static_cast<std::ptrdiff_t>(split), body.end());
        sameEnding(readRecord(kind, partly, true, random), reference);

        // Whatever finishes writes the same through any block size, and what
        // it writes reads back to itself.
        for (const Outcome& outcome : {reference, readRecord(kind, body, true, random)}) {
            if (outcome.status != Q3DStatus::Done)
                continue;
            const Bytes again(outcome.record.begin() + 1, outcome.record.end());
            const Outcome reread = readRecord(kind, again, false, random);
            check(reread.status == Q3DStatus::Done && reread.record == outcome.record);
            auto handler = BlankHandler(kind.opcode);
            Q3DStreamToolkit toolkit;
            toolkit.setReadVersion(kind.version);
            toolkit.supply(again.data(), again.size());
            check(handler->Read(toolkit) == Q3DStatus::Done);
            check(writeRecord(*handler, kind.version, random.size()) == outcome.record);
        }
    }
    return 0;
}
