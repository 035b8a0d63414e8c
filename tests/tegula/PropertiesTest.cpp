/*
 * Checks the codec property classes on their own: range limits, sets of properties, colours and
 * transparency tables. Two rules recur, that a set or clone holds its own copy of the values and
 * that a getter for the wrong kind of data returns false.
 */
#include "tegula/CodecProperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Tegula;

TEST(Properties, IntegerAndRealRanges)
{
    // The arguments are minimum, maximum and default, and both limits are accepted.
    FormatCodecIntProperty integer(0, 16, 8);
    struct IntRow {
        int value;
        bool accepted;
    } ints[] = {{-1, false}, {0, true}, {16, true}, {17, false}, {5, true}};
    for (const IntRow& row : ints)
        EXPECT_EQ(integer.setValue(row.value), row.accepted) << row.value;
    EXPECT_EQ(integer.value(), 5);
    int out = 0;
    // The default stays 8 although the value is now 5.
    EXPECT_EQ(integer.defaultValue(out), 8);

    // NaN compares false with everything, so a check that only looks for values below or above the
    // limits would let it in. Infinity is refused because it exceeds the largest finite double.
    FormatCodecDoubleProperty real(1e-7, std::numeric_limits<double>::max(), 0.45455);
    struct RealRow {
        double value;
        bool accepted;
    } reals[] = {{std::nan(""), false}, {0, false}, {1e-7, true}, {std::numeric_limits<double>::infinity(), false},
                 {2.2, true}};
    for (const RealRow& row : reals)
        EXPECT_EQ(real.setValue(row.value), row.accepted) << row.value;
    double value = 0;
    real.value(value);
    EXPECT_EQ(value, 2.2);
    const std::unique_ptr<FormatCodecPropertyInterface> copy(real.clone());
    static_cast<FormatCodecDoubleProperty*>(copy.get())->value(value);
    EXPECT_EQ(value, 2.2);
    EXPECT_EQ(copy->valueType(), 4);
    EXPECT_EQ(copy->secondInteger(), 1);

    FormatCodecStringProperty text(AsciiStringBuffer("Title"), 79);
    EXPECT_TRUE(text.setValue(AsciiStringBuffer("x")));
    EXPECT_FALSE(text.setValue(StringBuffer()));
    EXPECT_EQ(text.maxLength(), 79);
}

TEST(Properties, SetsOfMembersHoldCopies)
{
    // Room for two members at first, while count() reports only those filled in.
    FormatCodecInclusivePropertySetInterface set(2);
    FormatCodecIntProperty member(0, 10, 1);
    set.setMember(1, &member); // beyond the count: ignored
    EXPECT_EQ(set.count(), 0);
    // An index equal to the count appends, so this takes the count from 0 to 1.
    set.setMember(0, &member);
    EXPECT_EQ(set.count(), 1);
    set.add(&member);
    set.add(&member); // grows to 12
    EXPECT_EQ(set.count(), 3);
    // The set still reports 1, the value the member had when it was added.
    member.setValue(9);
    EXPECT_EQ(static_cast<FormatCodecIntProperty*>(set.member(0))->value(), 1);
    // Valid indices are 0 to 2; outside them the result is null rather than an error.
    EXPECT_EQ(set.member(3), nullptr);
    EXPECT_EQ(set.member(-1), nullptr);
    const std::unique_ptr<FormatCodecPropertyInterface> copy(set.clone());
    EXPECT_EQ(static_cast<FormatCodecInclusivePropertySetInterface*>(copy.get())->count(), 3);

    FormatCodecExclusivePropertySetInterface choices(3);
    // Choosing 2 leaves the default choice at 0.
    choices.setChoice(2);
    EXPECT_EQ(choices.choice(), 2);
    EXPECT_EQ(choices.defaultChoice(), 0);
    EXPECT_EQ(choices.valueType(), 7);

    FormatCodecColorProperty colour(2);
    ImagePixel pixel(8);
    pixel.value[0] = 7;
    EXPECT_TRUE(colour.setColor(pixel, 1));
    // Starts with type 0, so the 8 checked below must have come from the property.
    ImagePixel back(0);
    colour.color(back);
    EXPECT_EQ(back.type, 8);
    EXPECT_EQ(back.value[0], 7);
    EXPECT_EQ(colour.role(), 1);
    EXPECT_EQ(colour.id(), 8);
}

TEST(Properties, TransparencyKeysAndAlphas)
{
    FormatCodecTransparency keys(3);
    const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
    keys.setKeys24(2, rgb);
    EXPECT_EQ(keys.entryCount(), 2);
    EXPECT_EQ(keys.bitsPerEntry(), 24);
    std::uint32_t words[2] = {};
    EXPECT_TRUE(keys.keys24AsWords(words));
    // The first byte of a key becomes the lowest: 4, 5, 6 gives 0x060504.
    EXPECT_EQ(words[1], 0x060504u);
    std::uint32_t wide[2] = {};
    // Keys stored with 24 bits are not converted for the 32-bit getter.
    EXPECT_FALSE(keys.keys32(wide));
    unsigned char alphas[256] = {};
    keys.setPaletteAlphas(alphas); // another kind: nothing
    EXPECT_FALSE(keys.paletteAlphas(alphas));
    const std::unique_ptr<FormatCodecPropertyInterface> copy(keys.clone());
    unsigned char back[6] = {};
    EXPECT_TRUE(static_cast<FormatCodecTransparency*>(copy.get())->keys24(back));
    EXPECT_EQ(back[5], 6);

    // Kind 1 holds palette alphas, while kind 3 above holds colour keys.
    FormatCodecTransparency palette(1);
    unsigned char levels[256];
    for (int i = 0; i < 256; ++i)
        levels[i] = static_cast<unsigned char>(255 - i);
    palette.setPaletteAlphas(levels);
    unsigned char out[256] = {};
    EXPECT_TRUE(palette.paletteAlphas(out));
    // Level i is 255 - i, so entry 10 is 245.
    EXPECT_EQ(out[10], 245);
    // Grey alphas are a separate kind, so the stored palette alphas are not handed out as such.
    EXPECT_FALSE(palette.greyAlphas(out));
    EXPECT_EQ(palette.id(), 6);
    FormatCodecTransparency empty(3);
    // With a count of zero a null pointer is accepted, and there are then no 24-bit keys to
    // return.
    empty.setKeys32(0, nullptr);
    EXPECT_TRUE(empty.keys24AsWords(words) == false);
}
