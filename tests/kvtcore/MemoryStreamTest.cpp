/*
 * Exercises the memory streams through their return values, their errors and the bytes that reach
 * a recording sink. Input streams read from one block, from a list of pieces or from an attached
 * stream, and a monitored stream also reports and copies what it reads. Output streams either
 * collect bytes in a block that grows up to a maximum, or hold them for a chained stream until the
 * block is full or flushed. Many steps continue from the position or contents the previous one
 * left, so their order matters.
 */
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/MonitoredInputStream.h"

#include "support/ExpectThrow.h"
#include "support/RecordingSink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

using Sink = KVTTest::RecordingSink;

// Exposes the derived-class block of the buffer output stream.
class FixedBlockStream : public KVTBufferOutputStream {
public:
    // The block is handed over in the constructor body, when the member array is already
    // initialised. The base gets sizes of 0 and so has no block of its own.
    FixedBlockStream() : KVTBufferOutputStream(0, 0) { supplyBlock(_block, sizeof(_block)); }

private:
    unsigned char _block[4] = {};
};

// Answers with fixed numbers, 7 available and 3 from a seek, so a forwarded call can be told from
// the outer stream's own answer. The flag is a reference, so it can still be read after the
// destructor has set it.
class Deleted : public KVTInputStream {
public:
    explicit Deleted(bool& flag) : _flag(flag) {}
    ~Deleted() override { _flag = true; }
    std::size_t available() override { return 7; }
    std::size_t read(void*, std::size_t) override { return 0; }
    long seek(int, long) override { return 3; }

private:
    bool& _flag;
};

} // namespace

TEST(BufferInputStream, ReadsAndClampedSeeks)
{
    const char text[] = "0123456789";
    KVTBufferInputStream s(text, 10);
    char buffer[20];
    EXPECT_EQ(s.available(), 10u);
    EXPECT_EQ(s.read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");

    struct Step {
        int origin;
        long offset;
        long before;
        std::size_t left;
    };
    // A seek returns the position before the move, and the new position is kept within 0 to 10.
    // After the 4 bytes read above, the first row returns 4 and clamps -5 to 0, leaving 10. The
    // next goes to 10 - 3 = 7 and leaves 3, and the third clamps 13 to 10 and leaves none.
    const Step steps[] = {
        {KVTSeekSet, -5, 4, 10}, {KVTSeekEnd, -3, 0, 3},  {KVTSeekEnd, 3, 7, 0},
        {KVTSeekCur, -4, 10, 4}, {KVTSeekCur, 100, 6, 0}, {KVTSeekSet, 100, 10, 0},
        {KVTSeekCur, -100, 10, 10}, {KVTSeekEnd, -100, 0, 10}, {7, 0, 0, 0},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(s.seek(step.origin, step.offset), step.before) << step.origin << " " << step.offset;
        EXPECT_EQ(s.available(), step.left) << step.origin << " " << step.offset;
    }
    s.seek(KVTSeekSet, 8);
    // Only 2 of the 10 bytes lie beyond position 8, so the read is short; the next one returns 0
    // rather than failing.
    EXPECT_EQ(s.read(buffer, 20), 2u);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(s.read(buffer, 20), 0u);
}

TEST(BufferInputStream, PiecesReadAsOneBlock)
{
    // "0123456789" in pieces, empty ones among them: every read and seek
    // gives what the one block would.
    const char text[] = "0123456789";
    // The pieces meet at offsets 3, 4 and 9, with empty ones at the start, in the middle and at
    // the end.
    const std::vector<KVTBytePiece> cut = {
        {text, 0}, {text, 3}, {text + 3, 0}, {text + 3, 1}, {text + 4, 5}, {text + 9, 1}, {text + 10, 0}};
    KVTBufferInputStream whole(text, 10), pieces(cut);
    EXPECT_EQ(pieces.available(), 10u);
    struct Step {
        int origin;
        long offset;
        std::size_t read;
    };
    // The rows start and stop on and between the joins. Seven bytes from offset 2, for example,
    // take "2", "3" and "45678" from three pieces.
    const Step steps[] = {{KVTSeekSet, 0, 2},  {KVTSeekCur, 0, 3},  {KVTSeekCur, 0, 10}, {KVTSeekSet, 3, 1},
                          {KVTSeekSet, 4, 6},  {KVTSeekEnd, -1, 4}, {KVTSeekSet, 2, 7},  {KVTSeekEnd, 0, 1},
                          {KVTSeekSet, 9, 1},  {KVTSeekSet, 0, 10}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.origin) + " " + std::to_string(step.offset) + " " + std::to_string(step.read));
        // Both streams must move in step, as the returned value is the position left by the row
        // before.
        EXPECT_EQ(pieces.seek(step.origin, step.offset), whole.seek(step.origin, step.offset));
        char a[16] = {}, b[16] = {};
        const std::size_t got = whole.read(a, step.read);
        EXPECT_EQ(pieces.read(b, step.read), got);
        EXPECT_EQ(std::string(b, got), std::string(a, got));
        EXPECT_EQ(pieces.available(), whole.available());
    }

    // In place: every piece, whole, and only before any read.
    pieces.seek(KVTSeekSet, 0);
    std::size_t count = 0;
    const KVTBytePiece* all = pieces.piecesInPlace(count);
    // Empty pieces are counted too: the list comes back as it was given.
    ASSERT_EQ(count, cut.size());
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(all[i].bytes, cut[i].bytes);
        EXPECT_EQ(all[i].length, cut[i].length);
    }
    EXPECT_EQ(pieces.available(), 0u) << "taken as read";
    EXPECT_EQ(pieces.piecesInPlace(count), nullptr);
    EXPECT_EQ(count, 0u);
    // The rows above have read this stream; going back to the start is enough for its block to be
    // given in place, as a single piece.
    whole.seek(KVTSeekSet, 0);
    const KVTBytePiece* one = whole.piecesInPlace(count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(one->bytes, static_cast<const void*>(text));
    EXPECT_EQ(one->length, 10u);
    KVTBufferInputStream single(std::vector<KVTBytePiece>{{text + 2, 4}});
    const KVTBytePiece* only = single.piecesInPlace(count);
    ASSERT_EQ(count, 1u) << "one piece is a block";
    EXPECT_EQ(only->bytes, static_cast<const void*>(text + 2));
    EXPECT_EQ(only->length, 4u);
    KVTBufferInputStream chained(nullptr, false);
    EXPECT_EQ(chained.piecesInPlace(count), nullptr);
}

TEST(BufferInputStream, ChainedFormForwardsAndOwns)
{
    bool deleted = false;
    {
        // With no stream attached, a read gives 0 bytes instead of throwing.
        KVTBufferInputStream s(nullptr, false);
        char byte;
        EXPECT_EQ(s.read(&byte, 1), 0u);
        // Passing true hands the object over, so the outer stream deletes it at the end of the
        // scope.
        s.attach(new Deleted(deleted), true);
        EXPECT_EQ(s.available(), 7u);
        EXPECT_EQ(s.seek(0, 0), 3);
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

TEST(BufferOutputStream, GrowsByDoublingUpToItsMaximum)
{
    KVTBufferOutputStream s(10, 100);
    // No block can be seen before the first write.
    EXPECT_EQ(s.data(), nullptr);
    std::size_t written = 0;
    for (int i = 0; i < 94; ++i) {
        unsigned char byte = static_cast<unsigned char>(i);
        ASSERT_EQ(s.write(&byte, 1), 1u);
        ++written;
    }
    EXPECT_EQ(written, 94u);
    EXPECT_EQ(s.bytes(), 94u);
    unsigned char byte = 94;
    // The failed write must leave both the count and the block as they were, which the checks
    // below rely on.
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { s.write(&byte, 1); },
                                          L"Cannot resize stream buffer - exceeded requested maximum"));
    // The earlier bytes are kept after the failed growth.
    ASSERT_EQ(s.bytes(), 94u);
    for (int i = 0; i < 94; ++i)
        ASSERT_EQ(s.data()[i], i);

    // The caller receives its own array and must release it with delete[].
    unsigned char* copy = nullptr;
    EXPECT_EQ(s.buffer(&copy), 94u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, s.data(), 94), 0);
    delete[] copy;
}

TEST(BufferOutputStream, GrowthSteps)
{
    // Capacity after each growth is shown by how far a maximum lets it go:
    // 10 -> 22 -> 46 -> 94, and 94 is the last that fits under 100.
    struct Case {
        std::uint32_t maximum;
        std::uint32_t accepted;
    };
    // The new capacity is twice the bytes held plus those arriving: 2 * (10 + 1) = 22, then 2 *
    // (22 + 1) = 46. A step beyond the maximum fails instead of being cut down to it, so a maximum
    // of 45 still stops at 22 bytes.
    const Case cases[] = {{21, 10}, {22, 22}, {45, 22}, {46, 46}, {93, 46}, {94, 94}, {189, 94}, {190, 190}};
    for (const Case& c : cases) {
        KVTBufferOutputStream s(10, c.maximum);
        std::uint32_t accepted = 0;
        unsigned char byte = 1;
        try {
            // The bound ends the loop should no write ever throw.
            while (accepted < 1000) {
                s.write(&byte, 1);
                ++accepted;
            }
        } catch (const KVTIOException&) {
        }
        EXPECT_EQ(accepted, c.accepted) << "maximum " << c.maximum;
    }

    // A 10,000-byte write after 10,000 held grows 16,384 to 40,000.
    KVTBufferOutputStream s(16384, 40000);
    std::vector<unsigned char> block(10000, 7);
    s.write(block.data(), block.size());
    s.write(block.data(), block.size());
    EXPECT_EQ(s.bytes(), 20000u);
    // One less than the 2 * (10,000 + 10,000) = 40,000 the second write asks for, so it fails
    // although 20,000 bytes would fit under the maximum.
    KVTBufferOutputStream tight(16384, 39999);
    tight.write(block.data(), block.size());
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { tight.write(block.data(), block.size()); },
                                          L"Cannot resize stream buffer - exceeded requested maximum"));
}

TEST(BufferOutputStream, WithoutOwnBlock)
{
    KVTBufferOutputStream none(0, 0);
    // Starts as a pointer that is not null, so the null seen afterwards must have been written by
    // the call.
    unsigned char* copy = reinterpret_cast<unsigned char*>(&none);
    EXPECT_EQ(none.buffer(&copy), 0u);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { none.buffer(nullptr); }, L"No buffer provided"));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { none.write("a", 1); }, L"No buffer provided"));

    FixedBlockStream fixed;
    EXPECT_EQ(fixed.write("abc", 3), 3u);
    // Only one of the four bytes is free, so the write is cut short and says so. Once nothing is
    // free, the next write throws instead of returning 0.
    EXPECT_EQ(fixed.write("defg", 4), 1u);
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { fixed.write("h", 1); }, L"Buffer full"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fixed.data()), fixed.bytes()), "abcd");
}

TEST(BufferOutputStream, BufferedModeWritesOnlyWhenFullOrFlushed)
{
    Sink sink;
    {
        KVTBufferOutputStream s(&sink, false, 8);
        s.write("abcde", 5);
        EXPECT_EQ(sink.writes, 0);
        s.write("fghij", 5); // does not fit: the 5 held go first, unflushed
        EXPECT_EQ(sink.data, "abcde");
        EXPECT_EQ(sink.flushes, 0);
        s.flush();
        EXPECT_EQ(sink.data, "abcdefghij");
        EXPECT_EQ(sink.flushes, 1);
        EXPECT_EQ(s.bytes(), 0u);
        s.write("klm", 3);
    }
    // Deleting does not flush.
    EXPECT_EQ(sink.data, "abcdefghij");

    // A chained stream that takes fewer bytes is a failure, not a loss.
    Sink short_;
    short_.limit = 2;
    // The sink's limit is below the 5 bytes held, so the flush cannot pass them all on.
    KVTBufferOutputStream s(&short_, false, 8);
    s.write("abcde", 5);
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { s.flush(); }, L"Failed to write buffered bytes"));
}

// A flush clears what it handed on, however the block was filled: held,
// drained when full, grown for a long write.
TEST(BufferOutputStream, AFlushLeavesNoByteOfWhatWasWritten)
{
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        // Not always the total written: in the second case 7 + 4 exceeds the block of 8, so the 7
        // bytes are drained and the next 4 start again at the front. Bytes 4 to 6 are then left
        // from the first write and must be cleared as well.
        std::size_t reached; // the furthest byte of the block written
    } cases[] = {
        {"held", {"abc"}, 3},
        {"drained when full", {"abcdefg", "hijk"}, 7},
        {"grown", {"abcdefghijklmnopqrst"}, 20},
        {"twice", {"abcdefgh", "", "ij"}, 8},
    };
    for (const Case& c : cases) {
        Sink sink;
        KVTBufferOutputStream s(&sink, false, 8);
        std::string all;
        for (const std::string& text : c.writes) {
            s.write(text.data(), text.size());
            all += text;
        }
        s.flush();
        EXPECT_EQ(sink.data, all) << c.name;
        ASSERT_NE(s.data(), nullptr) << c.name;
        // Built with an explicit length, so the comparison does not stop at the first zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), c.reached), std::string(c.reached, '\0'))
            << c.name;
        // And again after a second round that reaches less far.
        s.write("xy", 2);
        s.flush();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 2), std::string(2, '\0')) << c.name;
    }
}

TEST(MonitoredInputStream, NotifiesAndCopiesEveryRead)
{
    struct Recorder : KVTMonitoredInputStream::Monitor {
        // Takes only the bytes actually read, as the rest of the caller's buffer holds nothing
        // from this read.
        void notify(const void* buffer, std::size_t requested, std::size_t read) override
        {
            calls.push_back({requested, read});
            seen.append(static_cast<const char*>(buffer), read);
        }
        std::vector<std::pair<std::size_t, std::size_t>> calls;
        std::string seen;
    };

    const char text[] = "abcdefg";
    Recorder recorder;
    Sink copy;
    // The source is created here and handed over with true; the recorder and the sink are locals
    // and are passed with false.
    KVTMonitoredInputStream s(new KVTBufferInputStream(text, 7), true);
    s.setMonitor(&recorder, false);
    s.attach(&copy, false);
    EXPECT_EQ(s.available(), 7u);
    char buffer[8];
    EXPECT_EQ(s.read(buffer, 5), 5u);
    EXPECT_EQ(s.read(buffer, 5), 2u);
    EXPECT_EQ(s.read(buffer, 5), 0u);
    using Call = std::pair<std::size_t, std::size_t>;
    // The read at the end of the data is reported too, as 5 requested and 0 read. It also reaches
    // the copy, which is why three writes and three flushes are expected for two reads that gave
    // bytes.
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{5, 5}, {5, 2}, {5, 0}}));
    EXPECT_EQ(recorder.seen, "abcdefg");
    EXPECT_EQ(copy.data, "abcdefg");
    EXPECT_EQ(copy.writes, 3);
    EXPECT_EQ(copy.flushes, 3);
    EXPECT_EQ(s.seek(KVTSeekSet, 1), 7);

    // A copy target that takes fewer bytes than were read fails the read.
    Sink short_;
    short_.limit = 1;
    s.attach(&short_, false);
    // Returns to the start so that the read has 3 bytes to copy, more than the sink's limit of 1.
    s.seek(KVTSeekSet, 0);
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { s.read(buffer, 3); }, L"Failed to copy the bytes read"));
}

TEST(MonitoredInputStream, NeedsASource)
{
    // Building the stream without a source is allowed; the error comes with the first call that
    // needs one.
    KVTMonitoredInputStream s(nullptr, true);
    char byte;
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { s.read(&byte, 1); }, L"No underlying input stream"));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { s.available(); }, L"No underlying input stream"));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { s.seek(0, 0); }, L"No underlying input stream"));
}
