/*
 * Checks how URL parameters are parsed, changed and written back. Entries keep the order in which
 * their names first came, names match without regard to ASCII case, and escaping lets reserved
 * characters survive a round trip.
 */
#include "EnsembleViewer/shell/UrlParameters.h"

#include <gtest/gtest.h>

TEST(UrlParameters, ReservedCharactersRoundTrip)
{
    OvUrlParameters parameters;
    parameters.set(L"section", L"a&b=c%d");
    // Escaped as UTF-8 bytes: E4 gives %C3%A4, the space %20, and the pair one four-byte sequence.
    const wchar_t grin[] = {0xE4, L' ', 0xD83D, 0xDE00, 0}; // a surrogate pair
    parameters.set(L"name=odd&", grin);
    parameters.set(L"empty", L"");
    const std::wstring text = parameters.serialize();
    EXPECT_EQ(text, L"section=a%26b%3Dc%25d&name%3Dodd%26=%C3%A4%20%F0%9F%98%80&empty=");
    const OvUrlParameters back = OvUrlParameters::Parse(text);
    EXPECT_EQ(back.entries(), parameters.entries());
}

TEST(UrlParameters, ParsingRules)
{
    const OvUrlParameters p = OvUrlParameters::Parse(L"?Page=2&&select=x=y&flag&PAGE=3&bad=%zz%4");
    // Five pieces hold text, the empty one between the two & is skipped, and PAGE overwrites Page,
    // which leaves four.
    ASSERT_EQ(p.entries().size(), 4u);
    ASSERT_NE(p.find(L"page"), nullptr);
    EXPECT_EQ(*p.find(L"page"), L"3") << "a later value wins, names ignore ASCII case";
    EXPECT_EQ(p.entries()[0].first, L"Page");
    EXPECT_EQ(*p.find(L"select"), L"x=y") << "split at the first =";
    EXPECT_EQ(*p.find(L"flag"), L"");
    EXPECT_EQ(*p.find(L"bad"), L"%zz%4");
    EXPECT_EQ(p.find(L"missing"), nullptr);
    EXPECT_EQ(OvUrlParameters::Parse(L"a=1").entries(), OvUrlParameters::Parse(L"?a=1").entries());

    OvUrlParameters merged = OvUrlParameters::Parse(L"page=1&section=S1");
    merged.merge(OvUrlParameters::Parse(L"SECTION=S2&toolbarvisible=0"));
    EXPECT_EQ(merged.serialize(), L"page=1&section=S2&toolbarvisible=0");
    EXPECT_TRUE(merged.remove(L"Page"));
    // The first removal took the entry out, so there is nothing left to remove.
    EXPECT_FALSE(merged.remove(L"page"));
}

TEST(UrlParameters, RemovalKeepsTheOthersInTheirPlaces)
{
    OvUrlParameters p = OvUrlParameters::Parse(L"a=1&B=2&c=3&d=4");
    EXPECT_TRUE(p.remove(L"b"));
    ASSERT_NE(p.find(L"C"), nullptr);
    EXPECT_EQ(*p.find(L"C"), L"3");
    // Looks up a name behind the removed one, whose position has moved down by one.
    p.set(L"D", L"5");
    p.set(L"b", L"6");
    EXPECT_EQ(p.serialize(), L"a=1&c=3&d=5&b=6") << "a later name keeps its place and spelling; a removed one comes back last";
    EXPECT_TRUE(p.remove(L"a"));
    EXPECT_TRUE(p.remove(L"B"));
    EXPECT_EQ(p.serialize(), L"c=3&d=5");
}
