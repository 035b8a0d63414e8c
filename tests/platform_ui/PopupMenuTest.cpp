/*
 * Loads a menu from a text resource and checks its structure, its lifetime and how a pick from it
 * is reported. No user is involved: a test scripts the picks first, then calls TrackPopupMenu,
 * then reads back a record of the call. Script and records are kept outside the fixture, which
 * therefore resets them before and after each test.
 */
#include "platform/kernel/Library.h"
#include "platform/ui/Menu.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/platform_ui/support/MessageLog.h"

#include <gtest/gtest.h>

using namespace KVTPlatform;

namespace {

// Menu 217 has two entries, the popup History and command 104. History has four, counting the
// separator and the nested popup More. That makes three menus in all.
constexpr const char* MenuModule = "KVTResources 1\n"
                               "menu 217\n"
                               "  popup \"History\"\n"
                               "    item 101 \"&Copy\"\n"
                               "    separator\n"
                               "    item 102 \"Select &All\"\n"
                               "    popup \"More\"\n"
                               "      item 103 \"Deeper\"\n"
                               "    end\n"
                               "  end\n"
                               "  item 104 \"Top\"\n"
                               "end\n";

struct PopupMenus : ::testing::Test {
    // As a member it is destroyed after TearDown, so the file remains until the module has been
    // freed.
    KVTTest::ScratchFolder folder;
    HMODULE module = nullptr;
    HWND owner = nullptr;
    // Taken as a baseline, so the tests count only the menus they make themselves.
    std::size_t menusBefore = 0;
    void SetUp() override
    {
        module = LoadLibraryW(folder.file("Res.dll", MenuModule).c_str());
        ASSERT_NE(module, nullptr);
        owner = KVTTest::makeLoggingWindow(0, 0, 100, 100);
        ResetPopupMenus();
        menusBefore = LiveMenus();
    }
    void TearDown() override
    {
        ResetPopupMenus();
        DestroyWindow(owner);
        KVTTest::takeLogged();
        FreeLibrary(module);
    }
};

} // namespace

TEST_F(PopupMenus, AMenuRecordLoadsWithItsSubmenus)
{
    HMENU menu = LoadMenuW(module, MAKEINTRESOURCEW(217));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(GetMenuItemID(menu, 1), 104u);
    EXPECT_EQ(GetSubMenu(menu, 1), nullptr); // a command
    HMENU history = GetSubMenu(menu, 0);
    ASSERT_NE(history, nullptr);
    // A popup has no command, so its ID is -1, the same answer as for a position past the end. A
    // separator gives 0 instead.
    EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuItemCount(history), 4);
    EXPECT_EQ(GetMenuItemID(history, 0), 101u);
    EXPECT_EQ(GetMenuItemID(history, 1), 0u); // the separator
    EXPECT_EQ(GetMenuItemID(history, 4), static_cast<UINT>(-1));
    EXPECT_NE(GetSubMenu(history, 3), nullptr);
    EXPECT_EQ(GetSubMenu(history, -1), nullptr);
    // The loaded menu, History and More.
    EXPECT_EQ(LiveMenus(), menusBefore + 3);

    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(IsMenu(history)); // went with its menu
    EXPECT_EQ(LiveMenus(), menusBefore);
    // A destroyed handle is recognised as dead: destroying it again fails, and counting its items
    // gives -1.
    EXPECT_FALSE(DestroyMenu(menu));
    EXPECT_EQ(GetMenuItemCount(menu), -1);

    // Cleared first, so that an error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(LoadMenuW(module, MAKEINTRESOURCEW(218)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(PopupMenus, TrackingAnswersTheScriptedPickWhenTheMenuHasIt)
{
    struct Case {
        std::vector<UINT> script;
        UINT answer;
    };
    const Case cases[] = {
        {{101}, 101}, {{102}, 102}, {{103}, 103}, // a command of a nested popup
        {{0}, 0},                                 // dismissed
        {{104}, 0},                               // not in this submenu
        {{}, 0},                                  // nothing scripted
    };
    HMENU menu = LoadMenuW(module, MAKEINTRESOURCEW(217));
    HMENU history = GetSubMenu(menu, 0);
    for (const Case& c : cases) {
        // Drops the previous case's call record and any unused pick, so exactly one call is found
        // below.
        ResetPopupMenus();
        ScriptPopupMenus(c.script);
        // With TPM_RETURNCMD the BOOL carries the picked command itself, such as 103, and 0 when
        // nothing was picked.
        EXPECT_EQ(TrackPopupMenu(history, TPM_RETURNCMD | TPM_RIGHTBUTTON, 30, 40, 0, owner, nullptr),
                  static_cast<BOOL>(c.answer));
        const auto calls = PopupMenuCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].owner, owner);
        EXPECT_EQ(calls[0].flags, TPM_RETURNCMD | TPM_RIGHTBUTTON);
        EXPECT_EQ(calls[0].point.x, 30);
        EXPECT_EQ(calls[0].point.y, 40);
        ASSERT_EQ(calls[0].entries.size(), 4u);
        // Position 2 follows Copy and the separator. The ampersand that marks the access key stays
        // in the text.
        EXPECT_EQ(calls[0].entries[2].text, L"Select &All");
        EXPECT_EQ(calls[0].picked, c.answer);
    }
    EXPECT_TRUE(KVTTest::takeLogged(WM_COMMAND).empty()); // answered, never posted
    DestroyMenu(menu);
}

TEST_F(PopupMenus, WithoutReturnCmdAPickReachesTheOwnerAsACommand)
{
    HMENU menu = LoadMenuW(module, MAKEINTRESOURCEW(217));
    HMENU history = GetSubMenu(menu, 0);
    // Each call uses up one entry: the first picks 102, the second is dismissed. Both return TRUE,
    // since without TPM_RETURNCMD the result does not tell whether anything was picked. Only the
    // log does, with its single command.
    ScriptPopupMenus({102, 0});
    EXPECT_EQ(TrackPopupMenu(history, TPM_RIGHTBUTTON, 0, 0, 0, owner, nullptr), TRUE);
    EXPECT_EQ(TrackPopupMenu(history, TPM_RIGHTBUTTON, 0, 0, 0, owner, nullptr), TRUE);
    const auto commands = KVTTest::takeLogged(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, MAKEWPARAM(102, 0));

    DestroyMenu(menu);
    // The handle of History died with the menu that held it.
    EXPECT_FALSE(TrackPopupMenu(history, TPM_RETURNCMD, 0, 0, 0, owner, nullptr)); // a dead menu
    HMENU again = LoadMenuW(module, MAKEINTRESOURCEW(217));
    EXPECT_FALSE(TrackPopupMenu(again, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr)); // no owner
    // Only the two earlier calls are on record; the refused ones left none.
    EXPECT_EQ(PopupMenuCalls().size(), 2u);
    DestroyMenu(again);
}
