/*
 * Runs handler records through a toolkit's accumulator, plain and zlib-compressed, and compares
 * the bytes at both ends. Reference bytes come from plain(), and readAll() rebuilds records from a
 * stream and rewrites them through the same function, so writer and reader are compared in one
 * plain form. Compression and expansion are started by explicit calls between records, while the
 * reader leaves expansion by itself where the compressed data ends. The other cases cover short
 * requests, damaged input and the opcode log.
 */
#include "kvt/presentation/q3d/Color.h"
#include "kvt/presentation/q3d/CuttingPlane.h"
#include "kvt/presentation/q3d/Matrix.h"
#include "kvt/presentation/q3d/Visibility.h"
#include "tests/kvt/support/Q3DDriver.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace KVTTest;
using Bytes = std::vector<unsigned char>;

namespace {

// A few records of every kind, and their bytes written plainly one by one.
std::vector<std::unique_ptr<BBaseOpcodeHandler>> scene()
{
    // The order matters to the round trip test, which takes index 2 (visibility) and index 1
    // (matrix) as the plain records around the compressed ones.
    std::vector<std::unique_ptr<BBaseOpcodeHandler>> handlers;
    auto colour = std::make_unique<TK_Color>();
    colour->setMask(0x10003);
    colour->setChannelRGB(TK_Color::Diffuse, 1, 0.5f, 0, 0);
    colour->setChannelName(TK_Color::Environment, "sky.png", 8);
    colour->setGloss(0.75f);
    handlers.push_back(std::move(colour));
    auto matrix = std::make_unique<TK_Matrix>(TK_Matrix::ModellingOpcode);
    float elements[16];
    for (int i = 0; i < 16; ++i)
        elements[i] = 0.5f * static_cast<float>(i);
    matrix->setMatrix(elements);
    handlers.push_back(std::move(matrix));
    auto visibility = std::make_unique<TK_Visibility>();
    visibility->setMask(0x181);
    visibility->setValue(0x101);
    handlers.push_back(std::move(visibility));
    auto planes = std::make_unique<TK_Cutting_Plane>();
    // Ten planes of four coefficients each, hence 40 floats, running from -3 to 36.
    std::vector<float> coefficients(40);
    for (std::size_t i = 0; i < coefficients.size(); ++i)
        coefficients[i] = static_cast<float>(i) - 3.0f;
    planes->setPlanes(10, coefficients.data());
    handlers.push_back(std::move(planes));
    return handlers;
}

Bytes plain(const BBaseOpcodeHandler& handler)
{
    Q3DStreamToolkit toolkit;
    Bytes out;
    // Writing finishes a handler, and a finished one refuses a second write, so a copy goes out
    // and the caller's handler stays usable.
    EXPECT_EQ(WriteThrough(toolkit, 4096, out, *CopyHandler(handler)), Q3DStatus::Done);
    return out;
}

Bytes inflated(const Bytes& compressed, std::size_t expected)
{
    // Sixteen spare bytes let output that is slightly too long come back whole and fail the
    // caller's comparison, where an exact buffer would give just an error code.
    Bytes out(expected + 16);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    out.resize(size);
    return out;
}

// Reads records one after another from the chunks, opcode by opcode.
std::vector<Bytes> readAll(Q3DStreamToolkit& toolkit, const Bytes& data, std::size_t chunk,
                           std::size_t records)
{
    std::vector<Bytes> rewritten;
    std::size_t at = 0;
    // Supplies the next chunk and returns its size. Zero means the data has run out, which ends
    // the retry loops below instead of letting them spin on NeedMore. Ten bytes in chunks of 4
    // give 4, 4, 2 and then 0.
    auto next = [&]() -> std::size_t {
        const std::size_t n = std::min(chunk, data.size() - at);
        toolkit.supply(data.data() + at, n);
        at += n;
        return n;
    };
    while (rewritten.size() < records) {
        unsigned char opcode = 0;
        int status;
        while ((status = toolkit.accumulator().GetBytes(&opcode, 1)) == Q3DStatus::NeedMore && next() != 0) {
        }
        if (status != Q3DStatus::Done)
            break;
        // The opcode is consumed here because Read expects the stream to stand just behind it. An
        // opcode without a handler ends the reading, so the caller sees too few records.
        auto handler = BlankHandler(opcode);
        if (handler == nullptr)
            break;
        // The same handler is called again after each supply, since it keeps its place in a
        // half-read record.
        while ((status = handler->Read(toolkit)) == Q3DStatus::NeedMore && next() != 0) {
        }
        if (status != Q3DStatus::Done)
            break;
        rewritten.push_back(plain(*handler));
    }
    return rewritten;
}

} // namespace

TEST(Q3DAccumulator, CompressedRecordsRoundTripThroughAnyBlockSize)
{
    const auto handlers = scene();
    Bytes expected;
    for (const auto& handler : handlers) {
        const Bytes bytes = plain(*handler);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    // Each size serves as the writer's window and as the reader's chunk: 1 cuts every item longer
    // than a byte, 4096 holds any of these records whole.
    for (const std::size_t window : {1, 2, 3, 7, 64, 4096}) {
        SCOPED_TRACE(window);
        Q3DStreamToolkit writer;
        Bytes compressed;
        // One plain record, then the others compressed, then a plain one.
        ASSERT_EQ(WriteThrough(writer, window, compressed, *CopyHandler(*handlers[2])), Q3DStatus::Done);
        ASSERT_EQ(WriteThrough(writer, window, compressed, [&] { return writer.accumulator().startCompression(); }),
                  Q3DStatus::Done);
        for (const auto& handler : handlers)
            ASSERT_EQ(WriteThrough(writer, window, compressed, *CopyHandler(*handler)), Q3DStatus::Done);
        // Finishing pushes out what zlib still holds, which can be more than one window, so it is
        // retried with fresh output just like a record.
        ASSERT_EQ(WriteThrough(writer, window, compressed, [&] { return writer.accumulator().finishCompression(); }),
                  Q3DStatus::Done);
        EXPECT_FALSE(writer.accumulator().compressing());
        ASSERT_EQ(WriteThrough(writer, window, compressed, *CopyHandler(*handlers[1])), Q3DStatus::Done);
        // The total counts the bytes that leave the accumulator, after compression, over plain and
        // compressed stretches alike.
        EXPECT_EQ(writer.accumulator().totalWritten(), compressed.size());

        const Bytes first = plain(*handlers[2]);
        const Bytes last = plain(*handlers[1]);
        // Guards the iterator arithmetic below, which would give an empty or reversed range if
        // nothing lay between the two plain records.
        ASSERT_GT(compressed.size(), first.size() + last.size());
        // The middle is zlib's standard format.
        const Bytes middle(compressed.begin() + static_cast<std::ptrdiff_t>(first.size()),
                           compressed.end() - static_cast<std::ptrdiff_t>(last.size()));
        EXPECT_EQ(inflated(middle, expected.size()), expected);

        Q3DStreamToolkit reader;
        const Bytes head(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(first.size()));
        EXPECT_EQ(readAll(reader, head, window, 1), std::vector<Bytes>{first});
        // Expansion must start once the plain head is used up and before the first compressed
        // byte, which would otherwise be taken for an opcode.
        ASSERT_EQ(reader.accumulator().startExpansion(), Q3DStatus::Done);
        const Bytes rest(compressed.begin() + static_cast<std::ptrdiff_t>(first.size()), compressed.end());
        // The four compressed records and the plain one behind them are read in one run. Nothing
        // tells the reader to stop expanding, so it has to find the end of the zlib data itself,
        // even when one chunk holds bytes from both sides.
        std::vector<Bytes> records = readAll(reader, rest, window, handlers.size() + 1);
        ASSERT_EQ(records.size(), handlers.size() + 1);
        EXPECT_FALSE(reader.accumulator().compressing());
        for (std::size_t i = 0; i < handlers.size(); ++i)
            EXPECT_EQ(records[i], plain(*handlers[i])) << i;
        EXPECT_EQ(records.back(), last);
    }
}

TEST(Q3DAccumulator, ARequestCutByTheEndOfCompressedDataTakesThePlainBytesBehindIt)
{
    TK_Matrix matrix(TK_Matrix::TextureOpcode);
    float elements[16];
    for (int i = 0; i < 16; ++i)
        elements[i] = static_cast<float>(i * i);
    matrix.setMatrix(elements);
    const Bytes record = plain(matrix);
    // The opcode and five bytes of the first row compressed, the rest plain.
    Bytes data(256);
    uLongf size = static_cast<uLongf>(data.size());
    // Six bytes are the opcode, the whole first float and one byte of the second, so the change to
    // plain data falls inside a number. The record has 1 + 12 * 4 = 49 bytes, which leaves 43
    // plain ones.
    ASSERT_EQ(compress(data.data(), &size, record.data(), 6), Z_OK);
    data.resize(size);
    data.insert(data.end(), record.begin() + 6, record.end());
    for (const std::size_t chunk : {1, 4, 1000}) {
        SCOPED_TRACE(chunk);
        Q3DStreamToolkit reader;
        ASSERT_EQ(reader.accumulator().startExpansion(), Q3DStatus::Done);
        EXPECT_EQ(readAll(reader, data, chunk, 1), std::vector<Bytes>{record});
        EXPECT_EQ(reader.unconsumed(), 0u);
    }
}

TEST(Q3DAccumulator, ShortPlainRequestsConsumeNothingAndSayWhatTheyNeed)
{
    Q3DStreamToolkit toolkit;
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    toolkit.supply(bytes, 2);
    unsigned char out[4] = {};
    EXPECT_EQ(toolkit.accumulator().GetBytes(out, 4), Q3DStatus::NeedMore);
    // The count names the whole request, not the two bytes still missing, because the two already
    // supplied stay unconsumed.
    EXPECT_EQ(toolkit.accumulator().neededCount(), 4u);
    EXPECT_EQ(toolkit.unconsumed(), 2u);
    // New input joins what was left over: 2 + 3 = 5 bytes are at hand, four are taken and one
    // remains.
    toolkit.supply(bytes + 2, 3);
    EXPECT_EQ(toolkit.accumulator().GetBytes(out, 4), Q3DStatus::Done);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(toolkit.unconsumed(), 1u);
}

TEST(Q3DAccumulator, DamagedCompressedDataFailsTheRecord)
{
    const Bytes cases[] = {
        {0x22, 0x01, 0x00},                   // no zlib header
        {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}, // a bad block type
        {0x78, 0xBB, 0, 0, 0, 1, 0x4B, 0x04}, // a preset dictionary nobody has
    };
    for (const Bytes& data : cases) {
        TK_Color colour;
        Q3DStreamToolkit toolkit;
        // Starting succeeds before any byte has been supplied, so damage can show up only while
        // the record is read.
        ASSERT_EQ(toolkit.accumulator().startExpansion(), Q3DStatus::Done);
        EXPECT_EQ(ReadInChunks(toolkit, colour, data, 1), Q3DStatus::Failed);
    }
}

TEST(Q3DAccumulator, OpcodesAreCountedAndLogged)
{
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    Q3DStreamToolkit toolkit;
    toolkit.setLogging(true);
    toolkit.setLogOptions(0x01);
    toolkit.setLogFile(log);
    TK_Color colour;
    TK_Visibility visibility;
    Bytes out;
    ASSERT_EQ(WriteThrough(toolkit, 2, out, colour), Q3DStatus::Done);
    // A visibility record has at least three bytes and cannot leave in one window of two, yet it
    // must be counted and logged once.
    ASSERT_EQ(WriteThrough(toolkit, 2, out, visibility), Q3DStatus::Done);
    EXPECT_EQ(toolkit.opcodeSequence(), 2);
    EXPECT_EQ(toolkit.objectCount(), 2);
    // An entry is 20 columns of number and opcode plus a name padded to 20. The line break comes
    // before the next entry, not after the last, so the column stays at 40.
    EXPECT_EQ(toolkit.logColumn(), 40);
    // A stream open for both needs a reposition between writing and reading.
    std::rewind(log);
    char text[256] = {};
    const std::size_t length = std::fread(text, 1, sizeof(text) - 1, log);
    // The toolkit was given this pointer, so nothing may be logged between the close and the call
    // that sets the file to null.
    std::fclose(log);
    EXPECT_EQ(std::string(text, length), "     1: 0x22 (\")    Color               \n"
                                         "     2: 0x56 (V)    Visibility          ");

    // Logging without a file reports it, and the record still goes out.
    toolkit.setLogFile(nullptr);
    TK_Matrix matrix(TK_Matrix::ModellingOpcode);
    EXPECT_EQ(WriteThrough(toolkit, 64, out, matrix), Q3DStatus::Done);
    EXPECT_EQ(toolkit.lastError(), "Log file not open");
    EXPECT_EQ(toolkit.opcodeSequence(), 3);
}
