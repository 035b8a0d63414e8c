/*
 * Feeds the navigation page's helper functions fixed tables of inputs and compares the answers,
 * without creating a window. Texts are mapped to numbers or style names, a stored rectangle is
 * turned into one that can be shown, and a flag is written into an event argument object. In the
 * band and view tables the position of a row is itself the expected number, so reordering rows
 * changes what is tested. The tests share no state and can run in any order.
 */
#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/dialogs/DialogSupport.h"
#include "EnsembleViewer/control/dialogs/NavigationPage.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/NameConstants.h"

#include <gtest/gtest.h>

#include <climits>

using namespace OvNavigation;

namespace {

TEST(DocumentNames, CaptionsOfBothDialogs)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* missingFont; // base "-" name
        const wchar_t* navigation;  // base " - " name
    };
    // The flag decides whether a query is cut: for "plan.kvt?v=2" false keeps it whole and true
    // leaves "plan.kvt". A separator or question mark at index 0 cuts nothing, so "\plan.kvt" and
    // "?only" come back unchanged with either flag. A path ending in a slash gives the same empty
    // name as null.
    const Case cases[] = {
        {L"C:\\docs\\plan.kvt", L"plan.kvt", L"plan.kvt"},
        {L"http://h/x/plan.kvt?v=2", L"plan.kvt?v=2", L"plan.kvt"},
        {L"\\plan.kvt", L"\\plan.kvt", L"\\plan.kvt"},
        {L"http://h/x/", L"", L""},
        {L"C:\\a/b\\c/d.kvt", L"d.kvt", L"d.kvt"},
        {L"?only", L"?only", L"?only"},
        {nullptr, L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OvUtil::DocumentFileName(c.path, false), c.missingFont) << (c.path ? c.path : L"null");
        EXPECT_EQ(OvUtil::DocumentFileName(c.path, true), c.navigation) << (c.path ? c.path : L"null");
    }
}

TEST(NavigationPage, BandAndViewNumbers)
{
    // The index ties three things together: this list, the number BandNumber returns and the slot
    // in Bands. A band inserted in the middle shifts all those after it.
    const wchar_t* bands[] = {L"CONTENTBROWSERBAND", L"MODELBAND",  L"MARKUPSBAND",       L"PROPERTIESBAND",
                              L"LAYERSBAND",         L"VIEWSBAND",  L"CROSSSECTIONSBAND", L"ANIMATIONBAND"};
    for (int at = 0; at < 8; ++at) {
        KVTBstr name(bands[at]);
        EXPECT_EQ(BandNumber(name), at) << bands[at];
        EXPECT_STREQ(Bands[at].name, bands[at]);
    }
    // Matching is exact: lower case, one trailing space or a view's name gives -1.
    for (const wchar_t* other : {L"propertiesband", L"PROPERTIESBAND ", L"", L"LISTVIEW"}) {
        KVTBstr name(other);
        EXPECT_EQ(BandNumber(name), -1) << other;
    }
    EXPECT_EQ(BandNumber(nullptr), -1);

    const wchar_t* views[] = {L"LISTVIEW",          L"SMALLTHUMBNALS",   L"LARGETHUMBNALS",
                              L"SECTIONPROPERTIES", L"OBJECTPROPERTIES", L"MARKUPPROPERTIES"};
    for (int at = 0; at < 6; ++at) {
        KVTBstr name(views[at]);
        EXPECT_EQ(ViewModeNumber(name), std::optional<std::int32_t>(at)) << views[at];
    }
    // An unknown view gives an empty optional, not -1 as for bands. Only the spelling in the table
    // above counts, so SMALLTHUMBNALS is 1 and this one is nothing.
    KVTBstr spelled(L"SMALLTHUMBNAILS");
    EXPECT_FALSE(ViewModeNumber(spelled).has_value());
}

TEST(NavigationPage, SectionKindsOfTexts)
{
    // The kind is found by a word inside the text. "CorpusLamina" holds both words and gives 0, so
    // lamina wins over corpus.
    const std::pair<const wchar_t*, std::int32_t> cases[] = {
        {L"com.orvane.kvt.lamina", 0}, {L"com.orvane.kvt.corpus", 1}, {L"CorpusLamina", 0},
        {L"grid", -1},                 {L"", -1},                     {nullptr, -1},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(KindOfText(text), kind) << (text ? text : L"null");
}

TEST(NavigationPage, FocusClassesByElement)
{
    const Band& content = Bands[0];
    EXPECT_STREQ(FocusClassesOf(content, L"TFrameTitleBar").focused, L"PropBarCellFocus");
    EXPECT_STREQ(FocusClassesOf(content, L"TFrameButtonBar").unfocused, L"PropBarCellImg");
    EXPECT_STREQ(FocusClassesOf(content, L"PageNavigator1").focused, L"NavBarCellFocus");
    EXPECT_STREQ(FocusClassesOf(content, L"ThumbnailCell").focused, L"XContainerFocus");
    EXPECT_STREQ(FocusClassesOf(Bands[3], L"MarkupPropCell").unfocused, L"XContainer");
}

TEST(NavigationPage, StoredPlacementIsBoundedAndOnTheDesktop)
{
    // The two rectangles play different parts: the corner is tested against the desktop, while the
    // size is limited to the work area, which is 40 shorter.
    const RECT desktop{0, 0, 1280, 1024};
    const RECT area{0, 0, 1280, 984};
    struct Case {
        std::int32_t left, top, right, bottom;
        bool shown;
        RECT placed;
    };
    // The desktop's lower edge is exclusive: top 1023 is accepted, 1024 refused. Only the size is
    // clipped, not the position, so the last case ends at 1279 + 1280 = 2559 and 1023 + 984 =
    // 2007, beyond the desktop.
    const Case cases[] = {
        {100, 50, 350, 650, true, {100, 50, 350, 650}},
        {300, 50, 100, 650, true, {300, 50, 500, 650}},   // right left of left: the absolute width
        {100, 650, 350, 50, true, {100, 650, 350, 1250}}, // bottom above top: the absolute height
        {-5, 50, 200, 400, false, {}},                    // corner off the desktop
        {100, 1024, 300, 1100, false, {}},
        // The span of two extreme values overflows 32 bits; clipped to the work area.
        {0, 0, INT32_MIN, INT32_MAX, true, {0, 0, 1280, 984}},
        {1279, 1023, INT32_MIN, INT32_MIN, true, {1279, 1023, 2559, 2007}},
    };
    for (const Case& c : cases) {
        const auto placed = StoredPlacement(c.left, c.top, c.right, c.bottom, desktop, area);
        ASSERT_EQ(placed.has_value(), c.shown) << c.left << "," << c.top;
        if (!c.shown)
            continue;
        EXPECT_EQ(placed->left, c.placed.left);
        EXPECT_EQ(placed->top, c.placed.top);
        EXPECT_EQ(placed->right, c.placed.right);
        EXPECT_EQ(placed->bottom, c.placed.bottom);
    }
}

TEST(EventArguments, SetHandledByTheFlagsLowByte)
{
    auto* args = KVTComObject<IOvEventArgs>::Create<OvEventArgsStandIn>();
    const std::pair<std::uint32_t, VARIANT_BOOL> cases[] = {
        {1, VARIANT_TRUE}, {0x100, VARIANT_FALSE}, {0xFF, VARIANT_TRUE}, {0, VARIANT_FALSE}};
    for (const auto& [flag, expected] : cases) {
        // Start from the opposite value, so that a call that writes nothing fails the check.
        args->handled = expected == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
        EventArgsSetHandled(flag, static_cast<IOvEventArgs*>(args));
        EXPECT_EQ(args->handled, expected) << flag;
        EXPECT_EQ(EventArgsIsHandled(static_cast<IOvEventArgs*>(args)), expected == VARIANT_TRUE);
    }
    EventArgsSetHandled(1, nullptr); // nothing to mark
    args->Release();
}

} // namespace
