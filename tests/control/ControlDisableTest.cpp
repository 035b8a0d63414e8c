/*
 * Checks the disable passes that run over a control's sections, first through the adapter that
 * lists sections by position, then by their effect on the PRINT command. Recording sections stand
 * in for real ones, so a test sets their answers and reads back from the shared log which
 * questions were asked. Each run of the passes needs two scripted dialog clicks beforehand.
 */
#include "support/ControlFixture.h"
#include "tests/control/support/SectionTypes.h"
#include "support/SectionLists.h"
#include "support/WindowFixture.h"

#include "EnsembleViewer/control/ControlDisable.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "kvt/package/SectionKinds.h"
#include "platform/ui/Dialog.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace KVTPlatform;
using namespace KVTTest;

namespace {

using KVTTest::Sheet;

// A section with a title and the two answers.
RecordingSection* add(Lists& lists, const std::string& id, double order, bool printRestricted, bool measureLocked)
{
    RecordingSection* section = lists.add(id, Sheet, order);
    // Widens the identifier character by character, which is right only for ASCII ids such as
    // "S1".
    section->title = KVTCore::KVTString(std::wstring(id.begin(), id.end()).c_str());
    section->printRestricted = printRestricted;
    section->measureLocked = measureLocked;
    return section;
}

} // namespace

TEST(ControlDisable, TheViewersSectionsByPosition)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    Lists lists(control);
    RecordingSection* first = add(lists, "S1", 1, false, false);
    RecordingSection* second = add(lists, "S2", 2, false, false);
    OvViewerDisableSections sections(static_cast<IOvEnsembleViewer*>(control));
    EXPECT_EQ(sections.sectionCount(), 2);
    EXPECT_EQ(sections.sectionAt(0), first);
    EXPECT_EQ(sections.sectionAt(1), second);
    // A null viewer counts as -1, not 0, so a caller must not use the count as a size unchecked.
    OvViewerDisableSections none(nullptr);
    EXPECT_EQ(none.sectionCount(), -1);
    control->Release();
}

// A control with its window, as a load's end finds it.
struct LoadEnd : WindowFixture {
    // EXPECT_NE is used because gtest's fatal ASSERT macros cannot stand in a constructor; a
    // failed create therefore does not stop the test body.
    LoadEnd()
    {
        connect();
        EXPECT_NE(create(), nullptr);
        Pump();
    }
};

TEST_F(LoadEnd, PassesSteerPrint)
{
    Lists lists(control);
    RecordingSection* first = add(lists, "S1", 1, true, false);
    // Both sections refuse printing but only S2 locks measuring, so the two answers can be told
    // apart.
    add(lists, "S2", 2, true, true);
    // Every section refuses printing: PRINT is blocked; both passes show.
    ScriptUi({UiAction::click(IDOK), UiAction::click(IDOK)});
    control->RunDisablePasses();
    EXPECT_EQ(PendingUiActions(), 0u);
    EXPECT_FALSE(command(L"PRINT").enabled);
    EXPECT_TRUE(command(L"PRINT").locked);
    const std::vector<std::string> asked = lists.log.lines();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "S1.isPrintRestricted"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "S2.isMeasureLocked"), asked.end());

    // One printable section: PRINT is free again; pass 2 still lists S2.
    first->printRestricted = false;
    // The first run used up both clicks, so the second needs its own pair.
    ScriptUi({UiAction::click(IDOK), UiAction::click(IDOK)});
    control->RunDisablePasses();
    EXPECT_TRUE(command(L"PRINT").enabled);
    EXPECT_FALSE(command(L"PRINT").locked);
    EXPECT_EQ(PendingUiActions(), 0u) << "one dialog each pass";
    ScriptUi({});
}
