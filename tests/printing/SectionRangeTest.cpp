/*
 * Checks how a typed section list such as "1-3, 5" becomes zero-based indexes, which list
 * separator is used with a given range mark, and whether the parser used the whole text. Parsing
 * is lenient and passes over some leftovers, so a text can be valid without being whole.
 */
#include "EnsembleViewer/printing/SectionRange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Indexes = std::vector<std::uint32_t>;

// One typed text with the expected verdict and indexes; an invalid text must leave the list empty,
// even if its first numbers were good.
struct RangeCase {
    const wchar_t* text;
    bool valid;
    Indexes indexes;
};

TEST(SectionRange, FiveSectionsWithCommaAndDash)
{
    // Numbers run from 1 to the section count, here 5. "5-3" counts down to 4, 3, 2 and "2,2"
    // keeps the duplicate. In "1-2-5" the range ends at its second number and the rest is passed
    // over.
    const RangeCase cases[] = {
        {L"1-3, 5", true, {0, 1, 2, 4}},
        {L"5-3", true, {4, 3, 2}},
        {L"2,2", true, {1, 1}},
        {L"1 2", true, {0}},
        {L"1--3", true, {0, 1, 2}},
        {L"2,   3-5", true, {1, 2, 3, 4}},
        {L",", true, {}},
        {L",,1,,", true, {0}},
        {L"1-2-5", true, {0, 1}},
        {L"3 -5", true, {2, 3, 4}},
        {L"5-5", true, {4}},
        {L"0", false, {}},
        {L"6", false, {}},
        {L"3-", false, {}},
        {L"-3", false, {}},
        {L" -3", false, {}},
        {L"1-0", false, {}},
        {L"1-6", false, {}},
        {L"a", false, {}},
        {L"1;2", false, {}},
        {L"", false, {}},
        {L"   ", false, {}},
        {L"1, 2, 7", false, {}},
        {L"123456789012345678901234567890", false, {}},
        {L"1-123456789012345678901234567890", false, {}},
        {L"4294967297", false, {}},
    };
    for (const RangeCase& c : cases) {
        // The leftover 99 shows that the parser replaces the old contents, on failure as well.
        Indexes out{99};
        EXPECT_EQ(OvParseSectionRange(c.text, 5, L",", L"-", &out), c.valid) << c.text;
        EXPECT_EQ(out, c.indexes) << c.text;
        // The output is optional; without it the call only validates.
        EXPECT_EQ(OvParseSectionRange(c.text, 5, L",", L"-", nullptr), c.valid) << c.text;
    }
}

TEST(SectionRange, SeparatorsAndMarksOfSeveralCharacters)
{
    Indexes out;
    EXPECT_TRUE(OvParseSectionRange(L"1;3", 3, L";", L"-", &out));
    EXPECT_EQ(out, (Indexes{0, 2}));
    // Any character of either set counts; the second number stops at the
    // next one.
    EXPECT_TRUE(OvParseSectionRange(L"1~3;2.3 ", 4, L";.", L"-~", &out));
    EXPECT_EQ(out, (Indexes{0, 1, 2, 1, 2}));
    // A run of mark characters counts as one mark, so this is the range 4 to 1.
    EXPECT_TRUE(OvParseSectionRange(L"4~-~1", 4, L";", L"-~", &out));
    EXPECT_EQ(out, (Indexes{3, 2, 1, 0}));
    // Without sections every number is out of range.
    EXPECT_FALSE(OvParseSectionRange(L"1", 0, L",", L"-", &out));
    // A list with no number in it breaks no range, so it is valid even with zero sections.
    EXPECT_TRUE(OvParseSectionRange(L",", 0, L",", L"-", &out));
}

TEST(SectionRange, SeparatorFallsBackToCommaWhenItClashes)
{
    // The locale's separator gives way to a comma when it is empty, contains a digit as in "a0",
    // or shares a character with the range marks as in ";-".
    const struct {
        const wchar_t* locale;
        const wchar_t* expected;
    } cases[] = {
        {L";", L";"}, {L",", L","}, {L"; ", L"; "}, {L"", L","}, {L"-", L","}, {L";-", L","}, {L"7", L","},
        {L"a0", L","}, {L"~", L"~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OvSectionListSeparator(c.locale, L"-"), c.expected) << c.locale;
    EXPECT_EQ(OvSectionListSeparator(L"~", L"-~"), L",");
    EXPECT_EQ(OvSectionListSeparator(L";", L""), L";");
}

TEST(SectionRange, AListIsWholeWhenTheParserPassesNothingOver)
{
    // "1 3" and "1--3" both parse, yet the parser skips the 3 or the second dash, so neither is
    // whole.
    const struct {
        const wchar_t* text;
        bool whole;
    } cases[] = {
        {L"1", true},      {L"1-3, 5", true}, {L" 2 ,  3 - 5 ", true}, {L",", true},     {L"5-3", true},
        {L"1 3", false},   {L"1-2-3", false}, {L"1--3", false},        {L"-3", false},   {L"3-", false},
        {L"1,,a", false},  {L"1 - ", false},  {L"12 34-5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OvSectionRangeIsWhole(c.text, L",", L"-"), c.whole) << c.text;
    EXPECT_TRUE(OvSectionRangeIsWhole(L"1~3;2", L";", L"-~"));
}

} // namespace
