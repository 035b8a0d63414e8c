/*
 * Checks the fax encoder and decoder against each other, against libtiff in both directions, and
 * against code words written out by hand. Images come from generators with fixed seeds, so a
 * failure repeats. The encode and decode helpers each set up a fresh coder for one image, and
 * clearPadding removes the unused bits of a row before images are compared. Decoder reports go to
 * a global warning sink, which CapturedMessages holds for as long as a test needs to see them or
 * to prove there were none.
 */
#include "tegula/codecs/CCITTCoder.h"

#include "tegula/Warnings.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Tegula;
using TegulaTest::Bytes;

namespace {

// Collects the decoder's reports while it lives.
class CapturedMessages {
public:
    // Registers this object's own address, so it must stay where it is until the destructor takes
    // the sink away.
    CapturedMessages() { setWarningSink(&CapturedMessages::append, this); }
    ~CapturedMessages() { resetWarningSink(); }
    std::string text;

private:
    // Joins reports with a newline between them and none at the ends, so a test can compare the
    // whole text. It is static because the sink is a plain function, and the object comes back
    // through the second argument.
    static void append(const char* message, void* self)
    {
        std::string& text = static_cast<CapturedMessages*>(self)->text;
        text += (text.empty() ? "" : "\n") + std::string(message);
    }
};

// Rounds up to whole bytes: 7 and 8 pixels take one byte, 9 take two, 1728 take 216.
int rowBytesOf(int width)
{
    return (width + 7) / 8;
}

// Rows of runs of random lengths (short and long) and some pure noise rows.
Bytes randomImage(int width, int height, std::mt19937& random)
{
    const int rowBytes = rowBytesOf(width);
    Bytes image(static_cast<std::size_t>(rowBytes * height), 0);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image.data() + static_cast<std::size_t>(y * rowBytes);
        // Picked anew for each row: runs of 1 to 3, 1 to 80 or 1 to 3000 pixels, or noise.
        // Neighbouring rows may differ in style, which also exercises the modes that code a row
        // against the one above.
        const int style = static_cast<int>(random() % 4);
        int colour = static_cast<int>(random() & 1);
        for (int x = 0; x < width;) {
            int run = style == 0 ? 1 + static_cast<int>(random() % 3)
                      : style == 1 ? 1 + static_cast<int>(random() % 80)
                      : style == 2 ? 1 + static_cast<int>(random() % 3000)
                                   : 1;
            // Noise draws a colour for each pixel, which overrides the flip made at the end of the
            // loop.
            if (style == 3)
                colour = static_cast<int>(random() & 1);
            // The first pixel is the highest bit: x = 10 sets 0x20 in byte 1. The test on x cuts a
            // long run at the row's edge.
            for (int i = 0; i < run && x < width; ++i, ++x)
                if (colour)
                    row[x >> 3] = static_cast<unsigned char>(row[x >> 3] | (0x80 >> (x & 7)));
            colour ^= 1;
        }
    }
    return image;
}

// Encodes by one of two routes that must both decode to the same image: a single encodeBlock call,
// or a row at a time followed by finishCode. The width must be above zero, as the row count is
// found by dividing by the row's bytes.
Bytes encode(int mode, int fillOrder, int width, const Bytes& image, bool streaming = false)
{
    Encoder encoder;
    EXPECT_TRUE(encoder.setup(mode, fillOrder, 0, width));
    // Room for one row more than the image has, at the worst case, which leaves space for the code
    // that closes the image.
    Bytes out(static_cast<std::size_t>(Encoder::worstCaseRowBytes(mode, width) * (image.size() / rowBytesOf(width) + 1)));
    int produced = 0;
    if (!streaming) {
        EXPECT_TRUE(encoder.encodeBlock(image.data(), static_cast<int>(image.size()), out.data(),
                                        static_cast<int>(out.size()), produced));
        out.resize(static_cast<std::size_t>(produced));
        return out;
    }
    encoder.attach(out.data(), static_cast<int>(out.size()));
    int total = 0;
    const int rowBytes = rowBytesOf(width);
    for (std::size_t at = 0; at < image.size(); at += static_cast<std::size_t>(rowBytes)) {
        // produced counts this call alone, so the calls are summed. Their output lies end to end
        // in the attached buffer.
        EXPECT_TRUE(encoder.encodeRows(image.data() + at, rowBytes, produced));
        total += produced;
    }
    // The closing code and any bits still held come out here. The return value is what is added,
    // not produced.
    total += encoder.finishCode(produced);
    out.resize(static_cast<std::size_t>(total));
    return out;
}

// standardOrder is 1 where encode was given fillOrder 1, and 0 for the reversed order. complete
// receives the decoder's answer and may be left null when a test does not care.
Bytes decode(int mode, int standardOrder, int width, int rows, const Bytes& code, bool* complete = nullptr)
{
    Decoder decoder;
    EXPECT_TRUE(decoder.setup(mode, standardOrder, width));
    Bytes image(static_cast<std::size_t>(rowBytesOf(width) * rows), 0);
    const bool done =
        decoder.decodeBlock(code.data(), static_cast<int>(code.size()), image.data(), static_cast<int>(image.size()));
    if (complete)
        *complete = done;
    return image;
}

// Bits past a row's last pixel are not part of the image.
void clearPadding(Bytes& image, int width)
{
    const int rowBytes = rowBytesOf(width);
    // Needed as well as quicker: with no remainder the mask below would come out as 0 and wipe the
    // last byte of each row.
    if (width % 8 == 0)
        return;
    // Keeps the top width % 8 bits. For width 7, 0xFF00 >> 7 is 0x1FE, whose low byte is 0xFE.
    const auto mask = static_cast<unsigned char>(0xFF00 >> (width % 8));
    for (std::size_t at = static_cast<std::size_t>(rowBytes - 1); at < image.size(); at += static_cast<std::size_t>(rowBytes))
        image[at] &= mask;
}

TEST(CCITTCoder, RandomImagesRoundTripInEveryModeAndBitOrder)
{
    CapturedMessages messages;
    std::mt19937 random(21);
    for (int mode : {CCITTGroup3OneD, CCITTGroup3TwoD, CCITTGroup4}) {
        for (int width : {1, 7, 8, 1728, 2550}) {
            Bytes image = randomImage(width, 24, random);
            clearPadding(image, width);
            for (int fillOrder : {1, 2}) {
                for (bool streaming : {false, true}) {
                    const Bytes code = encode(mode, fillOrder, width, image, streaming);
                    bool complete = false;
                    Bytes back = decode(mode, fillOrder == 1, width, 24, code, &complete);
                    clearPadding(back, width);
                    EXPECT_TRUE(complete) << mode << " " << width << " " << fillOrder;
                    EXPECT_EQ(back, image) << "mode " << mode << " width " << width << " order " << fillOrder;
                }
            }
        }
    }
    // Sound code must decode without a single report, even where the image comes out right.
    EXPECT_EQ(messages.text, "");
}

TEST(CCITTCoder, LibtiffStripsDecodeToLibtiffRows)
{
    CapturedMessages messages;
    TegulaTest::TempFolder folder;
    std::mt19937 random(4);
    struct Case {
        int compression;
        // As in TIFF's Group 3 options: 1 asks for two-dimensional coding, 4 for fill bits before
        // the EOLs, and 5 for both.
        unsigned options;
        int mode;
    };
    // Group 3 with and without fill bits before the EOLs, Group 4.
    const Case cases[] = {{3, 0, CCITTGroup3OneD}, {3, 4, CCITTGroup3OneD}, {3, 1, CCITTGroup3TwoD},
                          {3, 5, CCITTGroup3TwoD}, {4, 0, CCITTGroup4}};
    for (const Case& c : cases) {
        for (int width : {7, 1728, 2550}) {
            Bytes image = randomImage(width, 30, random);
            clearPadding(image, width);
            const std::string path = folder.path("strip.tif");
            ASSERT_TRUE(TegulaTest::writeFaxTiff(path, width, 30, c.compression, c.options, image));
            const TegulaTest::FaxStrip strip = TegulaTest::readFaxTiff(path);
            // Makes sure that libtiff read back its own strip correctly before its rows serve as
            // the yardstick.
            ASSERT_EQ(strip.rows, image);
            Bytes mine = decode(c.mode, 1, width, 30, strip.code);
            clearPadding(mine, width);
            EXPECT_EQ(mine, strip.rows) << c.compression << "/" << c.options << " width " << width;
            // And the other way: libtiff reads what the encoder wrote.
            if (c.compression == 4) {
                const Bytes code = encode(CCITTGroup4, 1, width, image);
                ASSERT_TRUE(TegulaTest::writeFaxTiff(path, width, 30, 4, 0, image, &code));
                EXPECT_EQ(TegulaTest::readFaxTiff(path).rows, image);
            }
        }
    }
    EXPECT_EQ(messages.text, "");
}

TEST(CCITTCoder, EveryRunLengthReadsBackThroughLibtiff)
{
    // One row per length, white run then black run of it: every code word.
    TegulaTest::TempFolder folder;
    // The longest row needs its white run, an equal black run and one white pixel after it, so the
    // black run ends inside the row.
    const int width = 2 * 2700 + 1;
    Bytes image;
    // Lengths up to 200 go one by one. The later step of 37 is under 64, so no block of 64 lengths
    // is skipped and each make-up code within reach is still used. A run of 0 gives an all-white
    // row.
    for (int run = 0; run <= 2700; run += (run < 200 ? 1 : 37)) {
        Bytes row(static_cast<std::size_t>(rowBytesOf(width)), 0);
        for (int x = run; x < 2 * run; ++x)
            row[static_cast<std::size_t>(x >> 3)] |= static_cast<unsigned char>(0x80 >> (x & 7));
        image.insert(image.end(), row.begin(), row.end());
    }
    const int rows = static_cast<int>(image.size()) / rowBytesOf(width);
    for (int mode : {CCITTGroup3OneD, CCITTGroup4}) {
        const Bytes code = encode(mode, 1, width, image);
        const std::string path = folder.path("runs.tif");
        ASSERT_TRUE(TegulaTest::writeFaxTiff(path, width, rows, mode == CCITTGroup4 ? 4 : 3, 0, image, &code));
        EXPECT_EQ(TegulaTest::readFaxTiff(path).rows, image) << mode;
        Bytes back = decode(mode, 1, width, rows, code);
        // Compared without clearPadding, so the decoder must also leave the seven unused bits of
        // each row at 0.
        EXPECT_EQ(back, image);
    }
}

TEST(CCITTCoder, EndOfFacsimileBlock)
{
    CapturedMessages messages;
    std::mt19937 random(9);
    const int width = 100;
    Bytes image = randomImage(width, 5, random);
    clearPadding(image, width);
    const Bytes code = encode(CCITTGroup4, 1, width, image);
    bool complete = false;
    // Exactly the rows the code holds, then fewer: true.
    EXPECT_EQ(decode(CCITTGroup4, 1, width, 5, code, &complete), image);
    EXPECT_TRUE(complete);
    // Stopping after three of five rows counts as complete, because the image asked for is full.
    decode(CCITTGroup4, 1, width, 3, code, &complete);
    EXPECT_TRUE(complete);
    // More rows than the code holds: EOFB ends it, the extra row is white.
    Bytes more = decode(CCITTGroup4, 1, width, 7, code, &complete);
    EXPECT_FALSE(complete);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), more.begin()));
    EXPECT_TRUE(std::all_of(more.begin() + static_cast<std::ptrdiff_t>(image.size()), more.end(),
                            [](unsigned char b) { return b == 0; }));
}

TEST(CCITTCoder, OnePixelWhiteRowIsV0ThenEofb)
{
    const Bytes white{0};
    // V0 is the single bit 1, and EOFB is 000000000001 twice. The 25 bits set positions 0, 12 and
    // 24, giving 0x80, 0x08, 0x00, 0x80 with seven zeros to fill the last byte.
    EXPECT_EQ(encode(CCITTGroup4, 1, 1, white), (Bytes{0x80, 0x08, 0x00, 0x80}));
}

TEST(CCITTCoder, FillOrderReversesTheBytesOfEncodeRows)
{
    std::mt19937 random(3);
    const Bytes image = randomImage(64, 4, random);
    Encoder standard, reversed;
    Bytes a(512), b(512);
    standard.setup(CCITTGroup4, 1, 0, 64);
    reversed.setup(CCITTGroup4, 2, 0, 64);
    standard.attach(a.data(), 512);
    reversed.attach(b.data(), 512);
    int na = 0, nb = 0;
    // finishCode is not called, so this compares the bytes that encodeRows itself delivers.
    ASSERT_TRUE(standard.encodeRows(image.data(), static_cast<int>(image.size()), na));
    ASSERT_TRUE(reversed.encodeRows(image.data(), static_cast<int>(image.size()), nb));
    ASSERT_EQ(na, nb);
    ASSERT_GT(na, 0);
    for (int i = 0; i < na; ++i) {
        unsigned char r = 0;
        // Moves bit 0 to bit 7, bit 1 to bit 6 and so on: 0x01 becomes 0x80.
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<unsigned char>(r | (((a[static_cast<std::size_t>(i)] >> bit) & 1) << (7 - bit)));
        EXPECT_EQ(b[static_cast<std::size_t>(i)], r);
    }
}

TEST(CCITTCoder, EncoderOverflowAnswersFalseAndWritesNothingPast)
{
    std::mt19937 random(5);
    const Bytes image = randomImage(1728, 10, random);
    Encoder encoder;
    encoder.setup(CCITTGroup4, 1, 0, 1728);
    // The encoder is told of 16 bytes, and the four behind them hold a marker that an overrun
    // would change.
    Bytes out(20, 0xEE);
    // Starts at -1 so that the 0 checked below proves the failing call set it.
    int produced = -1;
    EXPECT_FALSE(encoder.encodeBlock(image.data(), static_cast<int>(image.size()), out.data(), 16, produced));
    EXPECT_EQ(out[16], 0xEE);
    EXPECT_EQ(produced, 0);
}

TEST(CCITTCoder, FillBitsBeforeEolDecodeTheSame)
{
    std::mt19937 random(8);
    Bytes image = randomImage(300, 6, random);
    clearPadding(image, 300);
    Encoder filled;
    // encode passes 0 as the third argument, so this 1 is the one difference between the two
    // codes.
    filled.setup(CCITTGroup3OneD, 1, 0x1, 300);
    Bytes code(4096);
    int produced = 0;
    ASSERT_TRUE(filled.encodeBlock(image.data(), static_cast<int>(image.size()), code.data(), 4096, produced));
    code.resize(static_cast<std::size_t>(produced));
    Bytes plain = encode(CCITTGroup3OneD, 1, 300, image);
    // Without this the test would prove nothing if the option had no effect.
    EXPECT_NE(code, plain);
    Bytes a = decode(CCITTGroup3OneD, 1, 300, 6, code);
    clearPadding(a, 300);
    EXPECT_EQ(a, image);
}

TEST(CCITTCoder, DamagedRowsAreRepairedAndReported)
{
    struct Case {
        const char* name;
        std::vector<bool> bits; // the code, first bit first
        int width;
        std::string message;
        Bytes row;
        bool complete;
    };
    // Skips anything but 0 and 1, so the tables can space the code words apart.
    auto bitsOf = [](const std::string& text) {
        std::vector<bool> bits;
        for (char c : text)
            if (c == '0' || c == '1')
                bits.push_back(c == '1');
        return bits;
    };
    // The x in a message is the column reached: 4 white and 66 black give 70, the lone white run
    // gives 2, and a failed first word leaves 0. A damaged row that is made up still counts as
    // complete, while code that runs out does not.
    const Case cases[] = {
        // EOL, white 4 (1011), black 64+2 (0000001111 11): past the width of
        // 8, so the black run goes and white makes up the row.
        {"overshoot", bitsOf("000000000001 1011 0000001111 11"), 8, "BadLength: (x 70) : 8", {0x00}, true},
        // EOL, white 2 (0111), then the code stops inside the black run.
        {"premature", bitsOf("000000000001 0111"), 8, "PrematureEOF:: 2\nBadLength: (x 2) : 8", {0x00}, false},
        // EOL then eight zeros and a one: no white code word.
        {"bad white", bitsOf("000000000001 0000000010000"), 8,
         "Bad code word in WhiteTable at scanline (x 0)\nBadLength: (x 0) : 8", {0x00}, true},
    };
    for (const Case& c : cases) {
        Bytes code((c.bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < c.bits.size(); ++i)
            if (c.bits[i])
                code[i / 8] = static_cast<unsigned char>(code[i / 8] | (0x80 >> (i % 8)));
        CapturedMessages messages;
        // Starts as the opposite of what is expected, so a flag left untouched fails.
        bool complete = !c.complete;
        const Bytes row = decode(CCITTGroup3OneD, 1, c.width, 1, code, &complete);
        // Compares the start of the text, so further reports after the expected ones are accepted.
        EXPECT_EQ(messages.text.substr(0, c.message.size()), c.message) << c.name;
        EXPECT_EQ(row, c.row) << c.name;
        EXPECT_EQ(complete, c.complete) << c.name;
    }
}

TEST(CCITTCoder, CodeThatEndsBeforeTheRowsGivesWhiteRows)
{
    CapturedMessages messages;
    const Bytes code = encode(CCITTGroup3OneD, 1, 16, Bytes{0xFF, 0x00});
    bool complete = true;
    const Bytes rows = decode(CCITTGroup3OneD, 1, 16, 3, code, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(rows, (Bytes{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Two rows are missing but a single report is made.
    EXPECT_EQ(messages.text, "BadLength: (x 0) : 16");
}

TEST(CCITTCoder, BlockStreamAndSetupLimits)
{
    const unsigned char data[3] = {1, 2, 3};
    // Serves bytes from memory once a mode is set, and the mode can be set one time. A read past
    // the end gives what is left, 3 of the 4 asked for, and then 0.
    DecodeBlockStream stream(data, 3);
    unsigned char out[4] = {};
    int got = -1;
    stream.read(2, out, got);
    EXPECT_EQ(got, 0); // no mode yet
    EXPECT_TRUE(stream.setMode(1));
    EXPECT_FALSE(stream.setMode(1));
    stream.read(4, out, got);
    EXPECT_EQ(got, 3);
    stream.read(1, out, got);
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(stream.rewind());
    EXPECT_FALSE(stream.write(1, data));
    stream.close();
    EXPECT_FALSE(stream.rewind());

    Decoder decoder;
    // A refused setup leaves the decoder unusable, so decodeRows must answer false as well.
    EXPECT_FALSE(decoder.setup(CCITTGroup4, 1, 0));
    unsigned char row[1] = {0x55};
    EXPECT_FALSE(decoder.decodeRows(row, 1));
    // The largest int: rounding it up to whole bytes with int arithmetic would overflow, so setup
    // has to refuse it.
    EXPECT_FALSE(decoder.setup(CCITTGroup4, 1, 0x7FFFFFFF));
    Encoder encoder;
    EXPECT_FALSE(encoder.setup(CCITTGroup4, 1, 0, -3));
}

} // namespace
