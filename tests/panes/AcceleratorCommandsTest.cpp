// The accelerator command ids run as viewer commands: the table, the ids
// outside it, a missing viewer, and "OPEN" gated by the host.

#include "EnsembleViewer/shell/AcceleratorCommands.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "platform/com/ClassRegistry.h"

#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

namespace {

using KVTTest::TestViewer;

// The constructor gets a viewer with one reference from Create, and the destructor gives it back
// before COM is closed.
struct Fixture : ::testing::Test {
    Fixture() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>()) { CoInitialize(nullptr); }
    ~Fixture() override
    {
        viewer->Release();
        CoUninitialize();
    }
    IUnknown* unknown() { return static_cast<IOvEnsembleViewer*>(viewer); }
    TestViewer* viewer;
};

// Besides the mapping from id to name, this checks that the command's own result comes back
// unchanged, here S_FALSE instead of S_OK.
TEST_F(Fixture, KnownIdsRunTheirCommandAndAnswerItsResult)
{
    const struct {
        std::uint32_t id;
        const wchar_t* name;
    } table[] = {{127, L"HELP"},       {900, L"EDITMENU"},  {902, L"PRINT"},    {903, L"FILEMENU"},
                 {904, L"HELPMENU"},   {905, L"TOOLSMENU"}, {906, L"VIEWMENU"}, {907, L"NAVIGATION"},
                 {914, L"FORMATMENU"}, {1553, L"IMPORT"}};
    for (const auto& entry : table) {
        EXPECT_STREQ(AcceleratorCommandName(entry.id), entry.name);
        // Cleared for each id, so the comparison below also catches an id that runs more than one
        // command.
        viewer->commands.clear();
        EXPECT_EQ(ExecuteAcceleratorCommand(unknown(), entry.id), S_OK);
        EXPECT_EQ(viewer->commands, (std::vector<std::wstring>{entry.name}));
    }
    viewer->commandAnswers[L"PRINT"] = S_FALSE;
    EXPECT_EQ(ExecuteAcceleratorCommand(unknown(), 902), S_FALSE);
}

TEST_F(Fixture, OtherIdsAndANullViewerRunNothingAndAnswerOne)
{
    // The answer 1 tells a caller that the id was not handled. It equals S_FALSE, so a command
    // that answers S_FALSE looks the same by value; the list of commands run tells them apart.
    for (std::uint32_t id : {0u, 172u, 178u, 184u, 901u + 1000u})
        EXPECT_EQ(ExecuteAcceleratorCommand(unknown(), id), 1) << id;
    // 902 is a known id, so the null viewer alone causes the refusal.
    EXPECT_EQ(ExecuteAcceleratorCommand(nullptr, 902), 1);
    EXPECT_TRUE(viewer->commands.empty());
}
TEST_F(Fixture, OpenRunsOnlyWhenTheHostGivesAWindowForTheViewer)
{
    ASSERT_EQ(OvRegisterHostUiObjectStandIn(), S_OK);
    // The script is shared by the process, so it is put to its defaults before use and again at
    // the end.
    OvHostUi() = OvHostUiScript{};
    EXPECT_EQ(ExecuteAcceleratorCommand(unknown(), 901), S_OK);
    EXPECT_EQ(viewer->commands, (std::vector<std::wstring>{L"OPEN"}));
    viewer->commandAnswers[L"OPEN"] = E_FAIL;
    EXPECT_EQ(ExecuteAcceleratorCommand(unknown(), 901), E_FAIL);
    viewer->commands.clear();
    OvHostUi().windowFails = E_FAIL;
    // The refused OPEN answers 0, the same value as S_OK. That is why the empty command list is
    // checked at the end: the return value cannot show that nothing ran.
    EXPECT_EQ(ExecuteAcceleratorCommand(unknown(), 901), 0);
    OvHostUi() = OvHostUiScript{};
    OvHostUi().refused = E_FAIL; // the host's object cannot be made
    EXPECT_EQ(ExecuteAcceleratorCommand(unknown(), 901), 0);
    EXPECT_TRUE(viewer->commands.empty());
    OvHostUi() = OvHostUiScript{};
}

} // namespace
