/*
 * Runs dialogs from a text resource module and checks what they return, what their controls hold
 * and which windows survive. For a modal dialog the user's actions are queued with ScriptUi first,
 * because DialogBoxParamW does not return until the dialog ends; the dialog procedure then copies
 * the control contents into the shared answers, which the test compares. Modeless dialogs and
 * plain windows are driven by direct messages instead. The last test leaves dialogs aside and
 * covers subclassing, rectangles, painting and cursors.
 */
#include "platform/kernel/Library.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Dialog.h"

#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

// The callback finds the controls by these ids: 11 is the text, 12 the check box. Buttons 1 and 2
// carry the values of IDOK and IDCANCEL, so one comparison serves the buttons, the Return and
// Escape keys and closing.
constexpr const char* DialogModule = "KVTResources 1\n"
                               "dialog 300 0 0 200 80 0x80C80080 \"Ask\"\n"
                               "  control 10 \"STATIC\" 5 5 100 10 0x50000000 \"Name:\"\n"
                               "  control 11 \"EDIT\" 5 20 100 14 0x50810000 \"\"\n"
                               "  control 12 \"BUTTON\" 5 40 100 10 0x50010003 \"Remember\"\n"
                               "  control 1 \"BUTTON\" 100 60 40 14 0x50010001 \"OK\"\n"
                               "  control 2 \"BUTTON\" 150 60 40 14 0x50010000 \"Cancel\"\n"
                               "end\n";

struct Answers {
    std::wstring text;
    bool remembered = false;
    std::vector<UINT> commands;
};
// A dialog procedure is a plain function, so it reports through this global. SetUp and each
// scripted round reset it, or commands and text of an earlier dialog would remain.
Answers answers;

INT_PTR CALLBACK_ask(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    // TRUE leaves the initial focus to the dialog, which the modeless test checks by asking for
    // the focused control.
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND) {
        answers.commands.push_back(LOWORD(wParam));
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // The controls are read before EndDialog, while they still exist; once DialogBoxParamW
            // has returned, the dialog's windows are gone.
            wchar_t text[64];
            GetDlgItemTextW(dialog, 11, text, 64);
            answers.text = text;
            answers.remembered = SendMessageW(GetDlgItem(dialog, 12), BM_GETCHECK, 0, 0) == BST_CHECKED;
            EndDialog(dialog, LOWORD(wParam));
        }
        return TRUE;
    }
    return FALSE;
}

struct Fixture : ::testing::Test {
    KVTTest::ScratchFolder folder;
    HMODULE module = nullptr;
    void SetUp() override
    {
        module = LoadLibraryW(folder.file("Res.dll", DialogModule).c_str());
        ASSERT_NE(module, nullptr);
        answers = Answers{};
    }
    void TearDown() override
    {
        // An empty script discards actions that a failed test left queued, so that the next dialog
        // does not play them.
        ScriptUi({});
        FreeLibrary(module);
    }
};

using Dialogs = Fixture;

} // namespace

TEST_F(Dialogs, ScriptedModalRuns)
{
    struct Case {
        std::vector<UiAction> script;
        INT_PTR result;
        std::wstring text;
        bool remembered;
    };
    // In the second row the backspace takes out the b, so "ab", backspace, "cd" leaves "acd"; the
    // click ticks the box and Return acts as the OK button. Cancelling still records text and
    // check state, since the procedure reads them for both answers.
    const std::vector<Case> cases = {
        {{UiAction::click(1)}, IDOK, L"", false},
        {{UiAction::type(11, L"ab\bcd"), UiAction::click(12), UiAction::press(VK_RETURN)}, IDOK, L"acd", true},
        {{UiAction::type(11, L"x"), UiAction::press(VK_ESCAPE)}, IDCANCEL, L"x", false},
        {{UiAction::close()}, IDCANCEL, L"", false},
        {{UiAction::check(12, true), UiAction::click(2)}, IDCANCEL, L"", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        answers = Answers{};
        ScriptUi(cases[i].script);
        EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(300), nullptr, CALLBACK_ask, 0), cases[i].result);
        EXPECT_EQ(answers.text, cases[i].text);
        EXPECT_EQ(answers.remembered, cases[i].remembered);
        // A dialog that ended before its script was used up would leave actions behind here.
        EXPECT_EQ(PendingUiActions(), 0u);
    }
}

TEST_F(Dialogs, MissingTemplateAnswersMinusOne)
{
    // A modal call reports failure as -1, because 0 and positive values can be results passed to
    // EndDialog. The modeless call reports it as a null handle.
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(301), nullptr, CALLBACK_ask, 0), -1);
    EXPECT_EQ(CreateDialogParamW(module, MAKEINTRESOURCEW(301), nullptr, CALLBACK_ask, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

namespace {

// Starts as TRUE, so the test fails if the probe never runs.
BOOL probeOwnerEnabled = TRUE;
HWND probeDialog = nullptr;

INT_PTR CALLBACK_probe(HWND d, UINT m, WPARAM w, LPARAM l)
{
    // The scripted WM_NULL arrives while the modal dialog is up, the one moment at which the owner
    // can be seen disabled. For an owned popup GetParent gives the owner.
    if (m == WM_NULL) {
        probeOwnerEnabled = IsWindowEnabled(GetParent(d));
        probeDialog = d;
    }
    return CALLBACK_ask(d, m, w, l);
}

} // namespace

TEST_F(Dialogs, ModalDisablesItsOwnerAndDestroysItsWindows)
{
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ScriptUi({UiAction::send(WM_NULL, 0, 0), UiAction::click(1)});
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(300), owner, CALLBACK_probe, 0), IDOK);
    EXPECT_FALSE(probeOwnerEnabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    ASSERT_NE(probeDialog, nullptr);
    EXPECT_FALSE(IsWindow(probeDialog));
    // The single scripted send is answered with 0, as CALLBACK_ask does not handle WM_NULL.
    EXPECT_EQ(UiSendAnswers(), (std::vector<LRESULT>{0}));
    DestroyWindow(owner);
}

TEST_F(Dialogs, ModelessDialogAndItsControls)
{
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, CALLBACK_ask, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 11)); // the first tab stop
    wchar_t text[32];
    GetWindowTextW(dialog, text, 32);
    EXPECT_EQ(std::wstring(text), L"Ask");
    RECT r;
    // The template's 200 by 80 are dialog units. Here they come to 300 by 160 pixels, a factor of
    // 1.5 across and 2 down.
    ASSERT_TRUE(GetClientRect(dialog, &r));
    EXPECT_EQ(r, (RECT{0, 0, 300, 160}));
    HWND edit = GetDlgItem(dialog, 11);
    // With a limit of 3 the characters a, b and c go in, d is refused, and the carriage return
    // adds nothing to a single-line edit.
    SendMessageW(edit, EM_LIMITTEXT, 3, 0);
    for (wchar_t c : std::wstring(L"abcd\r"))
        SendMessageW(edit, WM_CHAR, c, 0);
    EXPECT_EQ(GetWindowTextLengthW(edit), 3);
    HWND check = GetDlgItem(dialog, 12);
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    EnableWindow(check, FALSE);
    SendMessageW(check, BM_CLICK, 0, 0); // disabled: nothing
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
    // Three accepted characters report id 11 once each and the effective click reports 12. The
    // refused characters and the click on the disabled box send no command.
    EXPECT_EQ(answers.commands, (std::vector<UINT>{11, 11, 11, 12}));
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 15, 45, 100, 10,
                               dialog, nullptr, nullptr, nullptr);
    // The range packs the minimum in the low word and the maximum in the high word. PBM_SETPOS
    // answers with the previous position, hence 0 and then 2, while the 9 is stored as 3.
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 3));
    EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 2, 0), 0);
    EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 9, 0), 2);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 3); // kept in range
    // Destroying the dialog takes its children along, including the bar that was added later and
    // is not part of the template.
    DestroyWindow(dialog);
    EXPECT_FALSE(IsWindow(bar));
    EXPECT_FALSE(IsWindow(edit));
}

namespace {

// The procedure the edit had before subclassing. CALLBACK_upper hands every message on to it, so
// it must be set before the edit gets its next message.
WNDPROC original = nullptr;
int subclassed = 0;

LRESULT CALLBACK_upper(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CHAR && wParam >= 'a' && wParam <= 'z') {
        ++subclassed;
        // The difference is 32, so 'q' (113) goes on as 'Q' (81).
        wParam -= 'a' - 'A';
    }
    return CallWindowProcW(original, w, message, wParam, lParam);
}

} // namespace

TEST(Windows, SubclassingTextRectanglesAndPainting)
{
    subclassed = 0; // counted afresh in each round of a repeated run
    HWND parent = CreateWindowExW(0, L"STATIC", L"p", WS_VISIBLE, 10, 20, 200, 100, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 5, 5, 50, 10, parent,
                                reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(GetDlgItem(parent, 7), edit);
    original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_upper)));
    SendMessageW(edit, WM_CHAR, 'q', 0);
    wchar_t text[8];
    GetWindowTextW(edit, text, 8);
    EXPECT_EQ(std::wstring(text), L"Q");
    EXPECT_EQ(subclassed, 1);
    RECT r;
    // A child is placed relative to its parent: 10 + 5 and 20 + 5 give the corner 15, 25 on the
    // screen.
    GetWindowRect(edit, &r);
    EXPECT_EQ(r, (RECT{15, 25, 65, 35}));
    SetWindowPos(edit, nullptr, 0, 0, 80, 12, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(edit, &r);
    EXPECT_EQ(r, (RECT{15, 25, 95, 37}));
    // The edit keeps its own visible style, but IsWindowVisible also looks at the ancestors.
    ShowWindow(parent, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(edit));
    InvalidateRect(edit, nullptr, FALSE);
    // One invalidation is followed by two updates. The first paints and clears the pending region,
    // the second finds nothing to do, hence 2 updates and 1 paint.
    UpdateWindow(edit);
    UpdateWindow(edit);
    const PaintRecord painted = PaintRecordOf(edit);
    EXPECT_EQ(painted.invalidations, 1);
    EXPECT_EQ(painted.updates, 2);
    EXPECT_EQ(painted.paints, 1);
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    EXPECT_EQ(CurrentCursor(), LoadCursorW(nullptr, IDC_WAIT));
    SetCursor(old);
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(edit));
}
