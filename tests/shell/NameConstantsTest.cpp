/*
 * Checks the tables of name constants and pane class names by count, position and text, then how
 * OvNameEquals matches received names against the constants. Indices 0, 86, 87 and 120 are pinned,
 * so an entry inserted or moved across them shows up even when the texts stay distinct.
 */
#include "EnsembleViewer/shell/NameConstants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(NameConstants, AllDistinctAndInListOrder)
{
    ASSERT_EQ(OvNameConstantCount, 121u);
    std::set<std::wstring> texts;
    for (std::size_t i = 0; i < OvNameConstantCount; ++i) {
        const BSTR text = OvAllNameConstants[i]->get();
        ASSERT_NE(text, nullptr);
        // SysStringLen reports the stored length while wcslen stops at the first null character;
        // equal results mean that no constant has a null inside it.
        EXPECT_EQ(SysStringLen(text), std::wcslen(text));
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 121u);
    EXPECT_STREQ(OvAllNameConstants[0]->get(), L"MISSINGFONTS");
    EXPECT_STREQ(OvAllNameConstants[86]->get(), L"GRIDROLLOVER");
    EXPECT_STREQ(OvAllNameConstants[87]->get(), L"DOCUMENT");
    EXPECT_STREQ(OvAllNameConstants[120]->get(), L"FOCUSEDSECTION");
    EXPECT_STREQ(OvName_3DVIEWS, L"3DVIEWS");
    EXPECT_STREQ(OvName_CM_ROLLOVER, L"CM_ROLLOVER");

    ASSERT_EQ(OvPaneClassNameCount, 8u);
    std::set<std::wstring> panes;
    for (std::size_t i = 0; i < OvPaneClassNameCount; ++i)
        panes.insert(static_cast<const wchar_t*>(*OvAllPaneClassNames[i]));
    EXPECT_EQ(panes.size(), 8u);
    EXPECT_TRUE(OvPaneClass_CSheetListCtrl == KVTCore::KVTString(L"CSheetListCtrl"));
}

TEST(NameConstants, ReceivedNamesCompareExactly)
{
    struct Case {
        const wchar_t* received;
        int matches; // how many constants equal it
    } cases[] = {
        {L"OPEN", 1}, {L"Open", 0}, {L"open", 0}, {L"SMALLTHUMBNALS", 1}, {L"SMALLTHUMBNAILS", 0},
        {L"OPEM", 0}, {nullptr, 0},   {L"", 0},     {L"OPEN ", 0},
    };
    for (const Case& c : cases) {
        KVTBstr received(c.received);
        int matches = 0;
        // The loop runs through the whole table instead of stopping at a hit, so an expected 1
        // also shows that no second constant matches.
        for (std::size_t i = 0; i < OvNameConstantCount; ++i)
            matches += OvNameEquals(received, *OvAllNameConstants[i]) ? 1 : 0;
        EXPECT_EQ(matches, c.matches) << (c.received ? std::string(c.received, c.received + std::wcslen(c.received)) : "null");
    }
    KVTBstr empty(L"");
    EXPECT_TRUE(OvNameEquals(nullptr, empty)) << "null equals empty";
}
