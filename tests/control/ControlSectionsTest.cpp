#include "support/ControlFixture.h"
#include "tests/control/support/SectionTypes.h"
#include "support/SectionLists.h"

#include "EnsembleViewer/control/ControlSections.h"
#include "kvt/package/SectionKinds.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using KVTTest::Sheet;
using KVTTest::Model;
using KVTTest::Data;

// Sheets named "S<first>", "S<first + 1>", ... in plot order 0, 1, ...
std::vector<RecordingSection*> AddSheets(Lists& lists, int count, int first)
{
    std::vector<RecordingSection*> sheets;
    for (int i = 0; i < count; ++i)
        sheets.push_back(lists.add("S" + std::to_string(first + i), Sheet, i));
    return sheets;
}

} // namespace

TEST(ControlSections, NavigationStates)
{
    // NEXT PREVIOUS LAST FIRST DATANEXT DATAPREVIOUS DATALAST DATAFIRST
    struct Case {
        std::int32_t graphics, data;
        bool graphic;
        std::int32_t index;
        const char* states;
    } cases[] = {
        {3, 2, true, -1, "10101010"},  // no current section: every forward command
        {1, 0, true, 0, "00000000"},   // the only section, current
        {0, 2, true, -1, "00001010"},  // data only, nothing current
        {0, 2, false, 0, "00001010"},  // the first data section current
        {0, 2, false, 1, "00000101"},  // the last one
        {3, 0, true, 1, "11110000"},   // a middle sheet
        {3, 0, true, 2, "01010000"},   // the last sheet
        {2, 1, false, 0, "10100000"},  // a data section current: sheets all forward
        {0, 0, true, -1, "00000000"},  // empty
    };
    for (const Case& c : cases) {
        const OvNavigationStates got = OvComputeNavigationStates(c.graphics, c.data, c.graphic, c.index);
        std::string states;
        for (bool on : got.enabled)
            states += on ? '1' : '0';
        EXPECT_EQ(states, c.states) << c.graphics << " " << c.data << " " << c.graphic << " " << c.index;
    }
}

TEST(ControlSections, LocateSection)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    {
        std::int32_t index = 5, graphics = 9, data = 9;
        EXPECT_TRUE(control->LocateSection(nullptr, index, graphics, data));
        EXPECT_EQ(index, -1);
        EXPECT_EQ(graphics, 0);
        EXPECT_EQ(data, 0);
    }
    Lists lists(control);
    RecordingSection* first = lists.add("S1", Sheet, 1);
    RecordingSection* grid = lists.add("D1", Data, 2);
    RecordingSection* second = lists.add("S2", Model, 3);
    RecordingSection* broken = lists.add("X", Sheet, 4);
    broken->fail("getType"); // skipped
    std::int32_t index = -1, graphics = 0, data = 0;
    EXPECT_TRUE(control->LocateSection(nullptr, index, graphics, data));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(graphics, 2);
    EXPECT_EQ(data, 1);
    EXPECT_TRUE(control->LocateSection(second, index, graphics, data));
    EXPECT_EQ(index, 1);
    index = -1;
    EXPECT_FALSE(control->LocateSection(grid, index, graphics, data));
    EXPECT_EQ(index, 0);
    index = -1;
    EXPECT_TRUE(control->LocateSection(first, index, graphics, data));
    EXPECT_EQ(index, 0);
    index = -1;
    EXPECT_TRUE(control->LocateSection(broken, index, graphics, data));
    EXPECT_EQ(index, -1);
    control->Release();
}

TEST(ControlSections, ForgetSectionAndPrintRestrictions)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    EXPECT_FALSE(control->AllSectionsPrintRestricted()); // empty
    Lists lists(control);
    RecordingSection* first = lists.add("S1", Sheet, 1);
    RecordingSection* second = lists.add("S2", Sheet, 1);
    first->printRestricted = true;
    EXPECT_FALSE(control->AllSectionsPrintRestricted());
    second->printRestricted = true;
    EXPECT_TRUE(control->AllSectionsPrintRestricted());
    const std::size_t entries = first->entryCount();
    ASSERT_EQ(COvControlHandlers::RegisterReadySectionHandlers(first, *control), S_OK);
    EXPECT_EQ(first->entryCount(), entries + 3);

    // While closing: 1, nothing changes.
    control->m_state->set(OvViewerClosing);
    EXPECT_EQ(control->ForgetSection(L"S1"), 1);
    EXPECT_EQ(control->GetSectionCount(), 2);
    control->m_state->clear(OvViewerClosing);

    EXPECT_EQ(control->ForgetSection(L"S9"), 0);
    EXPECT_EQ(control->GetSectionCount(), 2);
    EXPECT_EQ(control->ForgetSection(L"S1"), 0);
    EXPECT_EQ(control->GetSectionCount(), 1);
    EXPECT_EQ(control->GetSectionAt(0), second);
    EXPECT_EQ(control->FindSection(L"S1"), nullptr);
    // Its ready-section handlers are gone.
    EXPECT_EQ(first->entryCount(), entries);
    control->Release();
}

// The places and counts kept beside the lists follow every change: a
// section forgotten, one recorded before the others, the lists rebuilt.
TEST(ControlSections, PlacesFollowTheLists)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    Lists lists(control);
    RecordingSection* first = lists.add("S1", Sheet, 1);
    lists.add("D1", Data, 2);
    RecordingSection* third = lists.add("S3", Sheet, 3);
    std::int32_t index = -1, graphics = 0, data = 0;
    EXPECT_TRUE(control->LocateSection(third, index, graphics, data));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(control->m_sectionSupplier.count(), 2);

    ASSERT_EQ(control->ForgetSection(L"S1"), 0);
    index = -1;
    EXPECT_TRUE(control->LocateSection(third, index, graphics, data));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(graphics, 1);
    EXPECT_EQ(control->m_sectionSupplier.count(), 1);
    index = 7;
    EXPECT_TRUE(control->LocateSection(first, index, graphics, data));
    EXPECT_EQ(index, 7); // not listed any more

    // By position: forwards, back, and after a change in between.
    EXPECT_EQ(control->GetSectionAt(1), third);
    EXPECT_EQ(control->GetSectionAt(2), nullptr);
    EXPECT_EQ(control->GetSectionAt(-1), nullptr);

    // Recorded later, placed first.
    RecordingSection* front = lists.add("S0", Sheet, 0.5);
    EXPECT_EQ(control->GetSectionAt(0), front);
    EXPECT_EQ(control->GetSectionAt(2), third);
    EXPECT_EQ(control->GetSectionAt(0), front);
    index = -1;
    EXPECT_TRUE(control->LocateSection(third, index, graphics, data));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(control->LocateSection(front, index, graphics, data));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(graphics, 2);
    EXPECT_EQ(data, 1);
    EXPECT_EQ(control->m_sectionSupplier.count(), 2);

    {
        OvSectionMapLock<SectionMap> names(control->m_sectionsByName);
        OvSectionMapLock<OrderedSectionMap> order(control->m_sectionsInOrder);
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
    }
    EXPECT_EQ(control->m_sectionSupplier.count(), 0);
    index = 3;
    EXPECT_TRUE(control->LocateSection(front, index, graphics, data));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(graphics, 0);
    control->Release();
}

// A section that stands twice in display order answers its first place, in
// the places, by position and by index; one never placed answers none.
TEST(ControlSections, ASectionPlacedTwiceAnswersItsFirstPlace)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    Lists lists(control);
    // Many sections, so the first places are found among more than a few
    // and the repeated one is not next to its first place.
    const std::vector<RecordingSection*> sheets = AddSheets(lists, 40, 0);
    RecordingSection* twice = sheets[7];
    {
        OvSectionMapLock<OrderedSectionMap> order(control->m_sectionsInOrder);
        control->m_sectionsInOrder.emplace(100.0, twice);
        control->m_sectionsInOrder.emplace(3.5, twice);
    }
    // Display order: S0..S3, S7 again (3.5), S4.., S39, S7 (100).
    std::int32_t index = -1, graphics = 0, data = 0;
    EXPECT_TRUE(control->LocateSection(twice, index, graphics, data));
    EXPECT_EQ(index, 4);
    EXPECT_EQ(graphics, 42);
    EXPECT_EQ(control->GetSectionIndex(twice), 4);
    EXPECT_EQ(control->GetSectionAt(4), twice);
    EXPECT_EQ(control->GetSectionAt(8), twice);
    EXPECT_EQ(control->GetSectionAt(41), twice);
    for (int i = 0; i < 40; ++i) {
        const int expected = i < 4 ? i : i == 7 ? 4 : i + 1;
        index = -1;
        EXPECT_TRUE(control->LocateSection(sheets[static_cast<std::size_t>(i)], index, graphics, data)) << i;
        EXPECT_EQ(index, expected) << i;
        EXPECT_EQ(control->GetSectionIndex(sheets[static_cast<std::size_t>(i)]), expected) << i;
    }
    RecordingSection stranger(lists.log, "T", Sheet, 1);
    index = 9;
    EXPECT_TRUE(control->LocateSection(&stranger, index, graphics, data));
    EXPECT_EQ(index, 9);
    EXPECT_EQ(control->GetSectionIndex(&stranger), -1);
    control->Release();
}

// Identifiers looked up in any order find their own sections, also once
// the section found last or the one after it is forgotten, and nothing once
// the lists are emptied.
TEST(ControlSections, FindSectionInAnyOrder)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    Lists lists(control);
    const std::vector<RecordingSection*> sheets = AddSheets(lists, 12, 10);
    const auto named = [](int i) { return L"S" + std::to_wstring(10 + i); };
    // In order, then skipping, then backwards, then one twice.
    for (const int i : {0, 1, 2, 3, 5, 8, 7, 6, 11, 4, 4, 9, 10})
        EXPECT_EQ(control->FindSection(named(i).c_str()), sheets[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(control->FindSection(L"S99"), nullptr);
    EXPECT_EQ(control->FindSection(named(3).c_str()), sheets[3]);
    // The one found last goes, then the one after the next found.
    ASSERT_EQ(control->ForgetSection(named(3).c_str()), 0);
    EXPECT_EQ(control->FindSection(named(3).c_str()), nullptr);
    EXPECT_EQ(control->FindSection(named(4).c_str()), sheets[4]);
    EXPECT_EQ(control->FindSection(named(2).c_str()), sheets[2]);
    ASSERT_EQ(control->ForgetSection(named(4).c_str()), 0);
    EXPECT_EQ(control->FindSection(named(4).c_str()), nullptr);
    EXPECT_EQ(control->FindSection(named(5).c_str()), sheets[5]);
    EXPECT_EQ(control->FindSection(named(6).c_str()), sheets[6]);
    {
        OvSectionMapLock<SectionMap> names(control->m_sectionsByName);
        OvSectionMapLock<OrderedSectionMap> order(control->m_sectionsInOrder);
        control->m_sectionsByName.clear();
        control->m_sectionsInOrder.clear();
    }
    EXPECT_EQ(control->FindSection(named(7).c_str()), nullptr);
    RecordingSection* again = lists.add("S17", Sheet, 1);
    EXPECT_EQ(control->FindSection(named(7).c_str()), again);
    control->Release();
}
