/*
 * Runs the warning and error dialogs from their real resource library, with a scripted user in
 * place of a person. A test queues its actions with ScriptUi() and then calls DoModal(), which
 * works through them until one closes the dialog; actions left over, answers to sent messages and
 * the result show what happened. Layout is measured on dialogs opened with Create() instead, which
 * the test destroys itself. The "don't show again" choices are written to and read back from the
 * registry under the product's name.
 */
#include "EnsembleViewer/control/CheckBoxWarningDialog.h"
#include "EnsembleViewer/control/ErrorDialog.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <optional>

using namespace KVTPlatform;

namespace {

constexpr const wchar_t* SuppressProduct = L"Orvane KVT Viewer";

// Each test makes one of these first: the dialogs need the module handle, and the registry has to
// be switched before a key is opened.
struct Resources {
    // The leading L"" makes the whole joined literal wide, including the folder macro.
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    Resources() { RegistryUseMemory(); }
    ~Resources()
    {
        // Drops actions a test left unused, so they can't reach a dialog of the next test.
        ScriptUi({});
        FreeLibrary(handle);
    }
};

// Gives nullopt for a missing key or value, which keeps "never written" apart from a stored 0.
std::optional<DWORD> Suppression(const wchar_t* name)
{
    OvRegistryKey key;
    DWORD value = 0;
    if (OpenSuppressWarningsKey(key, SuppressProduct) != 0 || key.QueryDWORDValue(name, value) != 0)
        return std::nullopt;
    return value;
}

// Its own visibility (a dialog made without WS_VISIBLE shows none).
bool Shown(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

// Returns void because the ASSERT macros leave the function with a plain return.
void Suppress(const wchar_t* name, DWORD value)
{
    OvRegistryKey key;
    ASSERT_EQ(OpenSuppressWarningsKey(key, SuppressProduct), 0);
    ASSERT_EQ(key.SetDWORDValue(name, value), 0);
}

INT_PTR RunWarning(HMODULE resources, const wchar_t* name, bool showCancel, std::vector<UiAction> script,
                   const wchar_t* product = SuppressProduct)
{
    CCheckBoxWarningDialog dialog(resources, name, L"The package is newer.", showCancel);
    // Has to come before DoModal(): the name selects the registry key, and a suppressed warning is
    // already decided while the dialog opens.
    dialog.setProductName(product);
    // Queued beforehand, as DoModal() doesn't return until the dialog has ended.
    ScriptUi(std::move(script));
    return dialog.DoModal();
}

} // namespace

TEST(CheckBoxWarningDialog, SuppressionIsKeptPerWarningInBitZero)
{
    Resources resources;
    // A suppressed warning ends while it opens: its script is never run.
    Suppress(L"Minor Kvt Version", 1);
    // The result 0 is the same as for OK, so the pending click is what proves that the dialog
    // never took input.
    EXPECT_EQ(RunWarning(resources.handle, L"Minor Kvt Version", false, {UiAction::click(2)}), 0);
    EXPECT_EQ(PendingUiActions(), 1u);
    // Ticked and OK: bit 0 joins the bits already there.
    Suppress(L"Major Kvt Version", 6);
    EXPECT_EQ(RunWarning(resources.handle, L"Major Kvt Version", false,
                         {UiAction::check(CCheckBoxWarningDialog::SuppressBox, true), UiAction::click(IDOK)}),
              0);
    // 6 | 1 = 7: the other bits of the value survive.
    EXPECT_EQ(Suppression(L"Major Kvt Version"), 7u);
    // A clear box writes nothing; another warning stays unsuppressed.
    EXPECT_EQ(RunWarning(resources.handle, L"Print Failed", false, {UiAction::click(IDOK)}), 0);
    EXPECT_EQ(Suppression(L"Print Failed"), std::nullopt);
}

TEST(CheckBoxWarningDialog, WithoutCancelEscapeDoesNothing)
{
    Resources resources;
    // Escape and Cancel must leave the dialog open, or the WM_NULL after them would find no window
    // to answer it. OK then ends it with 0.
    EXPECT_EQ(RunWarning(resources.handle, L"W", false,
                         {UiAction::press(VK_ESCAPE), UiAction::click(IDCANCEL), UiAction::send(WM_NULL, 0, 0),
                          UiAction::click(IDOK)}),
              0);
    EXPECT_EQ(UiSendAnswers().size(), 1u); // still open after Escape and Cancel
    // With the button shown, Cancel does close the dialog, and the result 2 is IDCANCEL itself.
    EXPECT_EQ(RunWarning(resources.handle, L"W", true, {UiAction::click(IDCANCEL)}), 2);

    // The layout: Cancel hidden, or OK moved left of it.
    for (bool showCancel : {false, true}) {
        CCheckBoxWarningDialog dialog(resources.handle, L"W", L"text", showCancel);
        HWND window = dialog.Create(nullptr);
        ASSERT_NE(window, nullptr);
        RECT ok{}, cancel{};
        GetWindowRect(GetDlgItem(window, IDOK), &ok);
        GetWindowRect(GetDlgItem(window, IDCANCEL), &cancel);
        EXPECT_EQ(Shown(GetDlgItem(window, IDCANCEL)), showCancel);
        if (showCancel)
            EXPECT_EQ(ok.right + CCheckBoxWarningDialog::ButtonGap, cancel.left);
        else
            EXPECT_EQ(ok.left, cancel.left);
        wchar_t text[64] = {};
        GetDlgItemTextW(window, CCheckBoxWarningDialog::MessageItem, text, 64);
        EXPECT_STREQ(text, L"text");
        DestroyWindow(window);
    }
}

TEST(CheckBoxWarningDialog, WithoutAProductNameTheRegistryIsNotTouched)
{
    Resources resources;
    EXPECT_EQ(RunWarning(resources.handle, L"W", false,
                         {UiAction::check(CCheckBoxWarningDialog::SuppressBox, true), UiAction::click(IDOK)}, L""),
              0);
    HKEY software = nullptr;
    // The open must fail: the key doesn't exist as long as nothing was written, even though the
    // box was ticked. No handle is opened, so none has to be closed.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software), 0);
    // Without a value name neither.
    EXPECT_EQ(RunWarning(resources.handle, L"", false,
                         {UiAction::check(CCheckBoxWarningDialog::SuppressBox, true), UiAction::click(IDOK)}),
              0);
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software), 0);
}

TEST(ErrorDialog, TitlesOpensFoldedAndClosesOnlyByOkOrEscape)
{
    Resources resources;
    struct Case {
        bool coded;
        bool wording;
        const wchar_t* title;
        std::int32_t code;
        std::int32_t icon;
        std::wstring shownTitle;
    };
    // A title is shown as given; an empty one falls back to a general sentence with the code, here
    // 0. A coded message builds its title from the code, so 42 gives "Error 42".
    const Case cases[] = {
        {false, false, L"The file is damaged.", 0, 1, L"The file is damaged."},
        {false, false, L"", 0, 1, L"The viewer reported a problem (0)."},
        {true, true, nullptr, 42, 0, L"Error 42"},
    };
    for (const Case& one : cases) {
        CErrorDialog dialog(resources.handle);
        if (one.coded)
            dialog.SetCodedMessage(one.wording, one.code, L"details here", L"Orvane KVT Viewer", one.icon);
        else
            dialog.SetTitledMessage(one.wording, one.title, L"details here", L"Orvane KVT Viewer", one.icon);
        HWND window = dialog.Create(nullptr);
        ASSERT_NE(window, nullptr);
        wchar_t text[128] = {};
        GetDlgItemTextW(window, CErrorDialog::TitleItem, text, 128);
        EXPECT_EQ(std::wstring(text), one.shownTitle);
        GetWindowTextW(window, text, 128);
        EXPECT_STREQ(text, L"Orvane KVT Viewer");
        EXPECT_FALSE(Shown(GetDlgItem(window, CErrorDialog::DetailsItem)));
        // Exactly one of the two icons shows: 0 selects the error icon, any other value the notice
        // icon.
        EXPECT_EQ(Shown(GetDlgItem(window, CErrorDialog::ErrorIcon)), one.icon == 0);
        EXPECT_EQ(Shown(GetDlgItem(window, CErrorDialog::NoticeIcon)), one.icon != 0);
        // Folded just below OK; the details command unfolds and folds.
        RECT frame{}, ok{};
        GetWindowRect(window, &frame);
        GetWindowRect(GetDlgItem(window, IDOK), &ok);
        EXPECT_EQ(frame.bottom, ok.bottom + CErrorDialog::FoldMargin);
        EXPECT_EQ(dialog.fullHeight(), 120 * 2);
        // Sent to the dialog itself, so it works although the details item isn't visible yet. The
        // first command unfolds to the full height, the second returns to the collapsed one.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(CErrorDialog::DetailsItem, BN_CLICKED), 0);
        GetWindowRect(window, &frame);
        EXPECT_EQ(frame.bottom - frame.top, dialog.fullHeight());
        EXPECT_TRUE(dialog.expanded());
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(CErrorDialog::DetailsItem, BN_CLICKED), 0);
        GetWindowRect(window, &frame);
        EXPECT_EQ(frame.bottom - frame.top, dialog.collapsedHeight());
        DestroyWindow(window);
    }
    // Cancel without Escape held leaves it open; OK ends it with 1, and so
    // does Escape.
    CErrorDialog dialog(resources.handle);
    dialog.SetCodedMessage(true, 3, L"m", L"", 0);
    ScriptUi({UiAction::click(IDCANCEL), UiAction::send(WM_NULL, 0, 0), UiAction::click(IDOK)});
    EXPECT_EQ(dialog.DoModal(nullptr), 1);
    // The one answer comes from the WM_NULL, which shows that the dialog was still open after
    // Cancel.
    EXPECT_EQ(UiSendAnswers().size(), 1u);
    // The same dialog object is run again; its message was set once and needn't be set anew.
    ScriptUi({UiAction::send(WM_KEYDOWN, VK_ESCAPE, 0)});
    EXPECT_EQ(dialog.DoModal(nullptr), 1);
    // Unscripted, it answers as nobody is there: with OK.
    ScriptUi({});
    EXPECT_EQ(dialog.DoModal(nullptr), 1);
}
