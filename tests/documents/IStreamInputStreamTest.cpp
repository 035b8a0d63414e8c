/*
 * Drives an input stream adapter over an IStream whose replies can be scripted, and checks the
 * counts, positions, progress and exception texts that come out. A test creates the stream, queues
 * result codes into its reads, stats or seeks where it wants a failure, attaches it to an adapter
 * and then reads or seeks. The adapter's first argument decides where the length comes from: with
 * true the caller must pass it to attach, with false it is taken from the stream's statistics. The
 * tests give back their own reference with Release, while the adapter keeps another for as long as
 * it needs the stream.
 */
#include "EnsembleViewer/documents/EnsembleIStreamInputStream.h"
#include "kvtcore/Exception.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using KVTCore::EnsembleIStreamInputStream;
using KVTTest::ThrowsKVT;

namespace {

// Keeps the percentages in the order they arrive, so a test can look at the last one or demand the
// exact sequence. The adapter is given its address, so the tests declare it before the adapter and
// it is destroyed after it.
class Progress : public IDocumentProgressCallback {
public:
    void progress(std::int32_t percent) override { seen.push_back(percent); }
    std::vector<std::int32_t> seen;
};

// The caller owns the reference that comes with the new stream and has to Release it.
KVTScriptedStream* Scripted(std::size_t bytes)
{
    return KVTComObject<IStream>::Create<KVTScriptedStream>(std::string(bytes, 'x'));
}

} // namespace

TEST(IStreamInputStream, EachFailureHasItsText)
{
    // Four codes share one text and E_PENDING has its own; STG_E_MEDIUMFULL shows what a code
    // without a specific text gets.
    struct Case {
        HRESULT code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {STG_E_INVALIDPOINTER, L"IStream error"},
        {STG_E_INVALIDFLAG, L"IStream error"},
        {STG_E_REVERTED, L"IStream error"},
        {STG_E_ACCESSDENIED, L"IStream error"},
        {E_PENDING, L"Asynchronous storage only: Part or all of the data to be read is currently unavailable"},
        {STG_E_MEDIUMFULL, L"Unknown error"},
    };
    for (const Case& c : cases) {
        KVTScriptedStream* stream = Scripted(10);
        // The queued code answers the read although ten bytes are there, so the exception can come
        // only from the code.
        stream->reads.push_back({c.code});
        EnsembleIStreamInputStream adapter(true, nullptr);
        adapter.attach(10, stream);
        char buffer[10];
        EXPECT_TRUE(ThrowsKVT<KVTCore::KVTIOException>([&] { adapter.read(buffer, 10); }, c.text)) << c.code;
        stream->Release();
    }
    // Without a stream the calls fail on their argument checks, with a different exception type
    // than a failing stream gives. The three texts differ slightly from method to method and are
    // compared as they are.
    EnsembleIStreamInputStream detached(true, nullptr);
    char byte;
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>([&] { detached.available(); },
                                                                 L"No stream currently attached"));
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>([&] { detached.read(&byte, 1); },
                                                                 L"No file currently attached"));
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>([&] { detached.seek(0, 0); },
                                                                 L"No stream is currently attached"));
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>([&] { detached.attach(5, nullptr); },
                                                                 L"No IStream provided"));
    KVTScriptedStream* stream = Scripted(5);
    // Zero is refused here because this adapter was built to take its length from the caller.
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>([&] { detached.attach(0, stream); },
                                                                 L"Stream length not provided"));
    stream->Release();
}

TEST(IStreamInputStream, ProgressIsTheShareReadRoundedUp)
{
    KVTScriptedStream* stream = Scripted(1000);
    Progress progress;
    EnsembleIStreamInputStream adapter(true, &progress);
    adapter.attach(1000, stream);
    std::vector<char> buffer(1000);
    // 250 of 1000 is exactly 25 percent, which truncation would give as well. The one-byte read
    // after it tells them apart: 25.1 must be reported as 26.
    EXPECT_EQ(adapter.read(buffer.data(), 250), 250u);
    EXPECT_EQ(progress.seen.back(), 25);
    EXPECT_EQ(adapter.read(buffer.data(), 1), 1u);
    EXPECT_EQ(progress.seen.back(), 26) << "251 of 1000 rounds up";
    // The request for 2000 is cut to 1000 - 251 = 749 bytes, which also keeps the read inside the
    // 1000-byte buffer.
    EXPECT_EQ(adapter.read(buffer.data(), 2000), 749u) << "nothing past the stated length";
    EXPECT_EQ(progress.seen.back(), 100);
    EXPECT_EQ(adapter.available(), 0u);
    // Reading at the end is not an error; it returns zero.
    EXPECT_EQ(adapter.read(buffer.data(), 10), 0u);
    stream->Release();
}

TEST(IStreamInputStream, ShortReadsPendingDataAndFailedStatistics)
{
    KVTScriptedStream* stream = Scripted(100);
    // S_FALSE counts as success in COM, yet delivering 10 of the 50 bytes asked for must still end
    // in an exception.
    stream->reads.push_back({S_FALSE, 10});
    EnsembleIStreamInputStream adapter(true, nullptr);
    adapter.attach(100, stream);
    char buffer[100];
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTIOException>([&] { adapter.read(buffer, 50); },
                                                    L"The data could not be read from the stream object"));
    EXPECT_EQ(adapter.available(), 100u) << "a failed read moves nothing";

    // The length from the statistics, whose query failed for lack of memory.
    KVTScriptedStream* starved = Scripted(100);
    starved->stats.push_back({STG_E_INSUFFICIENTMEMORY});
    EnsembleIStreamInputStream counted(false, nullptr);
    // The failed query does not surface in attach; it comes out when available needs the length.
    counted.attach(0, starved);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTMemoryException>([&] { counted.available(); }, L"Insufficient Memory"));
    EXPECT_EQ(counted.read(buffer, 40), 40u) << "still readable";
    EXPECT_EQ(counted.position(), 0u) << "but not counted";

    KVTScriptedStream* sized = Scripted(100);
    Progress progress;
    EnsembleIStreamInputStream fromStats(false, &progress);
    fromStats.attach(0, sized);
    EXPECT_EQ(fromStats.available(), 100u);
    // The test's references go before the last read, so that read works only if the adapter has
    // taken one itself.
    stream->Release();
    starved->Release();
    sized->Release();
    EXPECT_EQ(fromStats.read(buffer, 100), 100u) << "the adapter holds its own reference";
    EXPECT_EQ(progress.seen, std::vector<std::int32_t>{100});
}

TEST(IStreamInputStream, SeeksLandWhereTheStreamIs)
{
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. From 300, an
    // offset of -50 with origin 1 gives 250, and -100 with origin 2 gives 900. 5000 with origin 1
    // would be 5300 and stops at the length, 1000.
    struct Case {
        int origin;
        long offset;
        std::uint32_t position;
    };
    // From 300 read of 1000.
    const Case cases[] = {{0, 100, 100}, {1, -50, 250}, {2, -100, 900}, {1, 5000, 1000}, {2, 0, 1000}};
    for (const Case& c : cases) {
        KVTScriptedStream* stream = Scripted(1000);
        EnsembleIStreamInputStream adapter(true, nullptr);
        adapter.attach(1000, stream);
        std::vector<char> buffer(300);
        adapter.read(buffer.data(), 300);
        // The return value is the position before the seek, hence 300 in each row; the new one has
        // to be asked for.
        EXPECT_EQ(adapter.seek(c.origin, c.offset), 300);
        EXPECT_EQ(adapter.position(), c.position) << c.origin << " " << c.offset;
        EXPECT_EQ(adapter.position() + adapter.available(), 1000u);
        stream->Release();
    }
    KVTScriptedStream* stream = Scripted(1000);
    EnsembleIStreamInputStream adapter(true, nullptr);
    adapter.attach(1000, stream);
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTInvalidArgumentException>([&] { adapter.seek(1, -1); },
                                                                 L"Invalid offset specified"))
        << "a seek before the start fails even with the caller's length";
    stream->seeks.push_back({STG_E_REVERTED});
    EXPECT_TRUE(ThrowsKVT<KVTCore::KVTIOException>([&] { adapter.seek(0, 10); }, L"IStream error"));
    // A seek that failed leaves the count where it was, at the start.
    EXPECT_EQ(adapter.available(), 1000u);
    stream->Release();
}

TEST(IStreamInputStream, NothingToReadIsAllOfItRead)
{
    KVTScriptedStream* stream = Scripted(0);
    stream->reportsSize = true;
    Progress progress;
    EnsembleIStreamInputStream adapter(false, &progress);
    adapter.attach(0, stream);
    stream->reads.push_back({S_OK, 0});
    adapter.seek(0, 0);
    EXPECT_EQ(adapter.available(), 0u);
    char byte;
    EXPECT_EQ(adapter.read(&byte, 1), 0u);
    // Zero of zero bytes has no quotient, so an empty stream is reported as fully read, and just
    // once over the attach, the seek and the read together.
    EXPECT_EQ(progress.seen, std::vector<std::int32_t>{100});
    stream->Release();
}
