/*
 * Runs the password dialog's real modal loop with input that is queued beforehand or posted from a
 * timer. DoModal blocks until the dialog closes, so whatever is to close it has to be arranged
 * before the call. Result 1 is the accepting answer and 2 the cancelling one.
 */
#include "EnsembleViewer/control/PasswordDialog.h"
#include "tests/control/support/ResourceModule.h"

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"

#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

using Module = KVTTest::ResourceModule;

} // namespace

TEST(PasswordDialog, ScriptedAnswers)
{
    Module resources;
    ASSERT_NE(resources.handle, nullptr);
    struct Case {
        std::vector<UiAction> script;
        INT_PTR result;
        std::wstring password;
        std::vector<LRESULT> sendAnswers;
    };
    // The password is kept only with result 1: typing "x" and then clicking 2 leaves it empty.
    // sendAnswers holds what a sent message returned: 0 for Escape, which closes the dialog, and
    // -1 for the letter A, which leaves it open and adds nothing to the text.
    const std::vector<Case> cases = {
        {{UiAction::click(1)}, 1, L"", {}},
        {{UiAction::type(196, L"s\u00e9cret"), UiAction::click(1)}, 1, L"s\u00e9cret", {}},
        {{UiAction::type(196, L"x"), UiAction::press(VK_RETURN)}, 1, L"x", {}},
        {{UiAction::type(196, L"x"), UiAction::click(2)}, 2, L"", {}},
        {{UiAction::press(VK_ESCAPE)}, 2, L"", {}},
        {{UiAction::send(WM_KEYDOWN, VK_ESCAPE, 0)}, 2, L"", {0}},
        {{UiAction::send(WM_KEYDOWN, 'A', 0), UiAction::type(196, L"y"), UiAction::click(1)}, 1, L"y", {-1}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ScriptUi(cases[i].script);
        CPasswordDialog dialog(resources.handle);
        EXPECT_EQ(dialog.DoModal(nullptr), cases[i].result);
        EXPECT_EQ(dialog.password(), cases[i].password);
        EXPECT_EQ(UiSendAnswers(), cases[i].sendAnswers);
        // An action left over would run in the next case's dialog.
        EXPECT_EQ(PendingUiActions(), 0u);
    }
}

TEST(PasswordDialog, TheEditBoxHasTheFocusAndAMissingTemplateIsNeitherAnswer)
{
    Module resources;
    CPasswordDialog dialog(resources.handle);
    HWND window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetFocus(), GetDlgItem(window, CPasswordDialog::PasswordItem));
    DestroyWindow(window);
    // With no module there is no template, and no input is queued. The result must differ from
    // both answers, so that a caller can tell a dialog that never showed from a cancelled one.
    ScriptUi({});
    CPasswordDialog unshown(nullptr);
    const INT_PTR result = unshown.DoModal(nullptr);
    EXPECT_NE(result, 1);
    EXPECT_NE(result, 2);
}

namespace {

// A timer procedure has no parameter for user data, so the outcome is passed back through this
// variable.
bool pictured = false;

// Runs inside the modal loop: once the typing is in, the dialog is written
// as a picture and cancelled.
void CALLBACK_picture(HWND, UINT, UINT_PTR timer, DWORD)
{
    // The dialog is found through the focused edit box. Until that holds the six characters of
    // "secret", the callback returns and waits for the next tick.
    HWND edit = GetFocus();
    HWND dialog = edit != nullptr ? GetParent(edit) : nullptr;
    if (dialog == nullptr || GetWindowTextLengthW(edit) < 6)
        return;
    KillTimer(nullptr, timer);
    pictured = WriteWindowPng(dialog, WidePath(KVTTest::PictureFolder() + "/password-dialog.png").c_str()) != FALSE;
    // Posted, not sent, so the callback returns before the dialog closes.
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
}

} // namespace

TEST(PasswordDialog, PaintsItsControls)
{
    Module resources;
    CPasswordDialog dialog(resources.handle);
    ScriptUi({UiAction::type(CPasswordDialog::PasswordItem, L"secret")});
    SetTimer(nullptr, 0, 1, CALLBACK_picture);
    EXPECT_EQ(dialog.DoModal(nullptr), 2);
    // Without this stop, a picture left by an earlier run could be read below.
    ASSERT_TRUE(pictured);
    const KVTTest::PngPixels png = KVTTest::ReadPng(KVTTest::PictureFolder() + "/password-dialog.png");
    // Template units scale by 3/2 across and 2 down, giving 279 by 124 pixels. The edit box at 7,
    // 20 thus starts at pixel 10, 40 (21 / 2 is cut to 10).
    ASSERT_EQ(png.width, 186 * 3 / 2);
    ASSERT_EQ(png.height, 62 * 2);
    const std::uint32_t face = 0xF0F0F0;
    EXPECT_EQ(png.at(2, 2), face);
    EXPECT_EQ(png.at(7 * 3 / 2 + 100, 20 * 2 + 14), 0xFFFFFFu) << "the edit's inside";
    EXPECT_EQ(png.at(7 * 3 / 2, 20 * 2), 0xA0A0A0u) << "its sunken edge";
}
