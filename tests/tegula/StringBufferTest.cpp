/*
 * Checks length-counted text buffers that carry an encoding number, the file specifiers built on
 * them, and conversion between UTF-8 and UTF-16. Byte lengths include the terminator. The
 * conversion tests begin with utf8ToUtf16 and utf16ToUtf8 on raw units and then go through
 * StringBuffer with toUtf8, toUtf16Text and Platform::convertText. Malformed input turns into
 * U+FFFD and does not stop a conversion.
 */
#include "tegula/StringBuffer.h"
#include "tegula/platform/PosixText.h"
#include "tests/support/Objects.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Tegula;

TEST(StringBuffer, AsciiTextCountsItsTerminator)
{
    AsciiStringBuffer abc("abc");
    EXPECT_EQ(abc.byteLength(), 4);
    EXPECT_EQ(abc.encoding(), EncodingAnsi);
    EXPECT_FALSE(abc.isEmpty());
    EXPECT_EQ(std::memcmp(abc.data(), "abc", 4), 0);
    abc.assign("xy");
    EXPECT_EQ(abc.byteLength(), 3);
}

TEST(StringBuffer, EmptinessAndEquality)
{
    const unsigned char zeros[3] = {};
    // Emptiness depends on the content, not the length: three zero bytes count as empty text.
    EXPECT_TRUE(StringBuffer(3, zeros, 0).isEmpty());
    EXPECT_TRUE(StringBuffer().isEmpty());
    EXPECT_EQ(StringBuffer().data(), nullptr);

    // A buffer without bytes equals no buffer.
    EXPECT_FALSE(StringBuffer() == StringBuffer());
    // The same bytes under different encodings are not equal.
    EXPECT_FALSE(StringBuffer(2, "a", 0) == StringBuffer(2, "a", 4));
    EXPECT_TRUE(StringBuffer(2, "a", 1) == StringBuffer(2, "a", 1));

    StringBuffer self(2, "a", 0);
    self = KVTTest::Itself(self);
    EXPECT_EQ(self.byteLength(), 2);
    // The source is the buffer's own storage, so set must take the bytes before it gives that
    // storage up. Length 2 covers the letter and its terminator.
    self.set(self.byteLength(), self.data(), 1);
    EXPECT_EQ(std::memcmp(self.data(), "a", 2), 0);
}

TEST(StringBuffer, SetWithoutBytesLeavesThemToTheCaller)
{
    StringBuffer buffer;
    // A null source still sets length and encoding and provides 10 writable bytes. Their content
    // is not checked until memset has filled them.
    buffer.set(10, nullptr, 2);
    EXPECT_EQ(buffer.byteLength(), 10);
    EXPECT_EQ(buffer.encoding(), 2);
    ASSERT_NE(buffer.mutableData(), nullptr);
    std::memset(buffer.mutableData(), 0, 10);
    EXPECT_TRUE(buffer.isEmpty());
    // Length 0 wins over a source that is not null, and no storage remains.
    buffer.set(0, "x", 1);
    EXPECT_EQ(buffer.byteLength(), 0);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(StringBuffer, ByteLengthByEncoding)
{
    const char16_t ab[] = u"ab";
    // Encodings 0, 1 and 4 count bytes plus one for the terminator, while 2 and 3 count 16-bit
    // units: (2 + 1) * 2 = 6. The accented text has two characters but three bytes, hence 4.
    // Encoding 7 answers 0.
    struct Row {
        const void* text;
        int encoding;
        int expected;
    } rows[] = {
        {"abc", 0, 4}, {"abc", 1, 4}, {ab, 2, 6}, {ab, 3, 6}, {"h\xC3\xA9", 4, 4}, {ab, 7, 0}, {"", 0, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(StringBuffer::byteLength(row.text, row.encoding), row.expected) << row.encoding;
}

TEST(FileSpecifier, EqualityComparesKindAndPathBytes)
{
    const AsciiStringBuffer path("/tmp/x");
    EXPECT_NE(FileSpecifier(path, 0), FileSpecifier(path, 1));
    // Two specifiers without a path are equal, unlike two StringBuffers without bytes.
    EXPECT_EQ(FileSpecifier(), FileSpecifier());
    EXPECT_EQ(FileSpecifier().kind(), 1);
    EXPECT_EQ(FileSpecifier(path, 0), FileSpecifier(AsciiStringBuffer("/tmp/x"), 0));
    EXPECT_NE(FileSpecifier(path, 0), FileSpecifier(AsciiStringBuffer("/tmp/y"), 0));

    FileSpecifier copy;
    copy.set(path, 0);
    EXPECT_EQ(copy, FileSpecifier(path, 0));
}

TEST(Text, Utf8AndUtf16ConvertExactly)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a, e acute, euro, an emoji
    const std::u16string wide = utf8ToUtf16(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The emoji is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits 0x3D give 0xD83D and
    // whose lower ten bits 0x200 give 0xDE00.
    EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16ToUtf8(wide.data(), wide.size()), text);
}

TEST(Text, InvalidSequencesBecomeReplacementCharacters)
{
    // The number of replacements matters. C0 cannot start a sequence, so C0 and AF are replaced
    // one by one, while a complete but forbidden sequence such as ED A0 80 is replaced as a whole.
    // The x after a cut sequence is kept.
    struct Row {
        std::string bytes;
        std::u16string expected;
    } rows[] = {
        {"\x80x", u"\uFFFDx"},              // a lone continuation byte
        {"\xC3x", u"\uFFFDx"},              // a cut sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},      // an overlong lead is never valid
        {"\xED\xA0\x80", u"\uFFFD"},        // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},    // beyond U+10FFFF
        {"\xE2\x82", u"\uFFFD"},            // cut at the end
    };
    for (const Row& row : rows)
        EXPECT_EQ(utf8ToUtf16(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size()),
                  row.expected);
    const char16_t lone[] = {0xD800, u'x'};
    EXPECT_EQ(utf16ToUtf8(lone, 2), "\xEF\xBF\xBDx");
    // A surrogate pair cut by the length is not completed from beyond it.
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(utf16ToUtf8(pair, 1), "\xEF\xBF\xBD");
}

// Each length's first and last code point, noncharacters as they are, and
// every surrogate that is not half of a pair as U+FFFD.
TEST(Text, Utf16ToUtf8KeepsNoncharactersAndReplacesLoneSurrogates)
{
    // A high surrogate pairs only with the unit right after it. In D800 D800 DC00 the first is
    // replaced and the other two give U+10000, the bytes F0 90 80 80. D83F DFFE is U+1FFFE, a
    // noncharacter that is kept.
    struct Row {
        std::u16string units;
        std::string bytes;
    } rows[] = {
        {u"\u0001\u007F", "\x01\x7F"},
        {u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
        {u"\u0800\uFFFD", "\xE0\xA0\x80\xEF\xBF\xBD"},
        {{0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {{0xFDD0, 0xFDEF, 0xFFFE, 0xFFFF}, "\xEF\xB7\x90\xEF\xB7\xAF\xEF\xBF\xBE\xEF\xBF\xBF"},
        {{0xD83F, 0xDFFE}, "\xF0\x9F\xBF\xBE"},
        {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {{0xDFFF, u'x'}, "\xEF\xBF\xBDx"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(utf16ToUtf8(row.units.data(), row.units.size()), row.bytes) << row.bytes;
}

TEST(Text, NothingIsReadPastTheGivenLength)
{
    const unsigned char unterminated[3] = {'a', 'b', 'c'};
    // The last counted byte is taken as the terminator's place whatever it holds, so the c is
    // dropped.
    EXPECT_EQ(toUtf8(StringBuffer(2, unterminated, 0)), "ab");
    const unsigned char wide[4] = {'a', 0, 'b', 0};
    // Three bytes hold one whole 16-bit unit and half of the next, so the b is not completed from
    // the byte beyond the length.
    EXPECT_EQ(toUtf16Text(StringBuffer(3, wide, 2)), u"a");
}

TEST(Text, ConversionByEncodings)
{
    StringBuffer target;
    // Encoding 0 is asked for, but the result is UTF-8 labelled 4. Empty text still has its
    // terminator byte.
    Platform::convertText(utf16Buffer(u""), target, 0);
    EXPECT_EQ(target.byteLength(), 1);
    EXPECT_EQ(target.encoding(), 4);

    Platform::convertText(utf16Buffer(u"\u00E9t\u00E9"), target, 0);
    EXPECT_EQ(target.encoding(), 4);
    EXPECT_EQ(toUtf8(target), "\xC3\xA9t\xC3\xA9");

    const AsciiStringBuffer utf8("\xE2\x82\xAC");
    // The source is labelled EncodingAnsi, yet its bytes are decoded as UTF-8: three bytes become
    // one unit, and with the terminator that makes 4 bytes.
    Platform::convertText(utf8, target, 2);
    EXPECT_EQ(target.encoding(), 2);
    EXPECT_EQ(target.byteLength(), 4);
    EXPECT_EQ(toUtf16Text(target), u"\u20AC");

    // Text already in the wanted form is copied; other encodings are left alone.
    const StringBuffer wide = utf16Buffer(u"ab");
    Platform::convertText(wide, target, 2);
    EXPECT_TRUE(target == wide);
    StringBuffer untouched(2, "q", 0);
    Platform::convertText(wide, untouched, 7);
    EXPECT_EQ(toUtf8(untouched), "q");
    EXPECT_EQ(Platform::multibyteByteLength(""), 1);
}

TEST(Text, SystemPathsNeedKindZeroAndAPath)
{
    std::string path;
    EXPECT_TRUE(systemPath(localFile("/tmp/\xC3\xA9.bmp"), path));
    EXPECT_EQ(path, "/tmp/\xC3\xA9.bmp");
    // Kind 1 fails even with a path, and kind 0 fails with an empty one. A relative path passes
    // and comes back unchanged.
    EXPECT_FALSE(systemPath(FileSpecifier(utf16Buffer("/tmp/a"), 1), path));
    EXPECT_FALSE(systemPath(FileSpecifier(AsciiStringBuffer(""), 0), path));
    EXPECT_TRUE(systemPath(FileSpecifier(AsciiStringBuffer("rel/a"), 0), path));
    EXPECT_EQ(path, "rel/a");
}
