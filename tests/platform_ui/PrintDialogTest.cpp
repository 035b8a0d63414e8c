/*
 * Runs PrintDlgW with scripted user actions and checks what it leaves in the caller's PRINTDLGW.
 * The fixture sets up the printers, a module holding the template and a hook; a test then scripts
 * its actions, calls PrintDlgW and compares the outcome. The hook writes what it sees into the
 * file-wide hookLog and reads the caller's blocks through hookLog.pd, so that pointer must be set
 * before a dialog opens. Printers, scripts and hookLog outlive a single test, which is why the
 * fixture sets them anew and clears up after. The last test leaves the dialog out and checks how
 * its template is found and loaded.
 */
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/PrintDialog.h"
#include "platform/ui/UpDown.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/PictureFolder.h"
#include "platform/kernel/Files.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

// A template of a print dialog as a module carries one: the system
// dialog's own controls and some of its caller's (9999 spins the copies).
constexpr const char* PrintModule = "KVTResources 1\n"
                               "dialog 256 0 0 260 140 0x80C80080 \"Print\"\n"
                               "  control 1139 \"COMBOBOX\" 50 8 140 80 0x50010003 \"\"\n"
                               "  control 1025 \"BUTTON\" 196 8 56 14 0x50010000 \"Properties...\"\n"
                               "  control 1098 \"STATIC\" 50 26 200 10 0x50000000 \"\"\n"
                               "  control 1099 \"STATIC\" 50 38 200 10 0x50000000 \"\"\n"
                               "  control 1100 \"STATIC\" 50 50 200 10 0x50000000 \"\"\n"
                               "  control 1101 \"STATIC\" 50 62 200 10 0x50000000 \"\"\n"
                               "  control 1154 \"EDIT\" 80 80 30 12 0x50810000 \"\"\n"
                               "  control 9999 \"msctls_updown32\" 0 0 8 12 0x500000B6 \"\"\n"
                               "  control 1 \"BUTTON\" 140 118 50 14 0x50010001 \"OK\"\n"
                               "  control 2 \"BUTTON\" 200 118 50 14 0x50010000 \"Cancel\"\n"
                               "end\n";

// The buffer starts zeroed, so a window without text gives an empty string; text beyond 255
// characters is cut.
std::wstring textOf(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring deviceOf(HGLOBAL names)
{
    const auto* block = static_cast<const DEVNAMES*>(GlobalLock(names));
    if (block == nullptr)
        return L"<none>";
    // DEVNAMES offsets count characters, not bytes, so the block is cast to wchar_t before the
    // offset is added. The string is copied out before the unlock.
    std::wstring device = reinterpret_cast<const wchar_t*>(block) + block->wDeviceOffset;
    GlobalUnlock(names);
    return device;
}

// Returns a copy, so callers hold no lock. Without a block it returns a zeroed DEVMODEW, which the
// hook would log as "0/0". Driver data behind the structure is not copied.
DEVMODEW modeOf(HGLOBAL mode)
{
    DEVMODEW out{};
    if (const auto* m = static_cast<const DEVMODEW*>(GlobalLock(mode)))
        out = *m, GlobalUnlock(mode);
    return out;
}

// What the hook saw, and how it answers.
struct HookLog {
    PRINTDLGW* initParam = nullptr;
    // Stays -1 if WM_INITDIALOG never reaches the hook, which keeps that apart from an empty list.
    int printersAtInit = -1;
    std::vector<std::wstring> events;
    // Left empty, the hook returns 0 and the dialog handles the message itself; a nonzero result
    // keeps the message from it.
    std::function<UINT_PTR(HWND, UINT, WPARAM, LPARAM)> answer;
    // The hook dereferences this without a check when it logs a poll or a next record.
    PRINTDLGW* pd = nullptr;
};
HookLog hookLog;

// Records first and asks `answer` last, so a message that the answer refuses is still in the log.
UINT_PTR CALLBACK_hook(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    HookLog& log = hookLog;
    switch (message) {
    case WM_INITDIALOG:
        log.initParam = reinterpret_cast<PRINTDLGW*>(lParam);
        // Counted during init, so it shows that the printer list is filled before the hook is
        // told.
        log.printersAtInit = static_cast<int>(SendDlgItemMessageW(dialog, PD_IDC_PRINTERS, CB_GETCOUNT, 0, 0));
        log.events.push_back(L"init " + textOf(GetDlgItem(dialog, PD_IDC_TYPE)) + L" " +
                             textOf(GetDlgItem(dialog, PD_IDC_COPIES)));
        break;
    case WM_CTLCOLOREDIT:
        // The poll: which printer the caller's structure names now, and the copies.
        if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, PD_IDC_COPIES)) {
            const DEVMODEW m = modeOf(log.pd->hDevMode);
            std::wstring poll = L"poll " + deviceOf(log.pd->hDevNames) + L" " + textOf(reinterpret_cast<HWND>(lParam)) +
                                L" " + std::to_wstring(m.dmOrientation) + L"/" + std::to_wstring(m.dmPaperSize);
            // The edit asks again whenever it paints; a repeat says nothing new.
            if (log.events.empty() || log.events.back() != poll)
                log.events.push_back(std::move(poll));
        }
        break;
    case WM_NEXTDLGCTL: {
        // Read from the caller's own block while the dialog is still open: a change made in the
        // properties sheet must be there already when this notice comes.
        const DEVMODEW m = modeOf(log.pd->hDevMode);
        log.events.push_back(L"next " + std::to_wstring(m.dmOrientation) + L"/" + std::to_wstring(m.dmPaperSize) + L"/" +
                             std::to_wstring(m.dmCollate));
        break;
    }
    case WM_COMMAND:
        // Low word is the control, high word its notification: "1139:1" is a new selection in the
        // printer list, "1154:768" (EN_CHANGE) an edit of the copies, "1025:0" a button click.
        log.events.push_back(L"command " + std::to_wstring(LOWORD(wParam)) + L":" + std::to_wstring(HIWORD(wParam)));
        break;
    default: break;
    }
    return log.answer ? log.answer(dialog, message, wParam, lParam) : 0;
}

PrinterSetup office()
{
    PrinterSetup p;
    p.name = L"Office";
    p.driver = L"Office Driver";
    p.port = L"LPT1:";
    p.comment = L"By the door";
    p.location = L"Room 2";
    p.dpi = 100;
    // Paper sizes are in tenths of a millimetre: 2100 by 2970 is A4's 210 by 297 mm.
    p.papers = {{L"A4", 2100, 2970, DMPAPER_A4}, {L"Letter", 2159, 2794, DMPAPER_LETTER}};
    return p;
}

struct PrintDialog : ::testing::Test {
    KVTTest::ScratchFolder folder;
    HMODULE module = nullptr;
    PRINTDLGW pd{};
    void SetUp() override
    {
        auto printers = DefaultPrinterSetup();
        // Appended after the default setup, whose printer stays the default one; tests that pick
        // nothing get "Ensemble PDF".
        printers.push_back(office());
        ConfigurePrinters(printers);
        module = LoadLibraryW(folder.file("Res.dll", PrintModule).c_str());
        ASSERT_NE(module, nullptr);
        hookLog = HookLog{};
        // Comes after the reset above, which would otherwise clear it.
        hookLog.pd = &pd;
        pd.lStructSize = sizeof pd;
        pd.hInstance = module;
        pd.Flags = PD_RETURNDC | PD_ENABLEPRINTHOOK | PD_ENABLEPRINTTEMPLATEHANDLE;
        pd.nCopies = 1;
        pd.lpfnPrintHook = CALLBACK_hook;
        pd.hPrintTemplate = LoadResource(module, FindResourceW(module, L"#256", RT_DIALOG));
    }
    void TearDown() override
    {
        // Drops actions a test left unused, so that they cannot drive the next test's dialog.
        ScriptUi({});
        ScriptPrinterProperties({});
        if (pd.hDC != nullptr)
            DeleteDC(pd.hDC);
        // The blocks and the DC belong to the caller once PrintDlgW returns, even after a cancel.
        // Handles still null are harmless to GlobalFree.
        GlobalFree(pd.hDevMode);
        GlobalFree(pd.hDevNames);
        FreeLibrary(module);
        ConfigurePrinters(DefaultPrinterSetup());
    }
};

} // namespace

TEST_F(PrintDialog, ScriptedRunThroughTheCallersTemplate)
{
    ASSERT_NE(pd.hPrintTemplate, nullptr);
    ScriptPrinterProperties({PrinterPropertiesChange{DMORIENT_LANDSCAPE, DMPAPER_A4, {}, {}, {}, DMCOLLATE_TRUE}});
    // The backspace deletes the preset "1" before the 3 is typed. These are two edits, hence two
    // 1154:768 records below. The properties click applies the change scripted above.
    ScriptUi({UiAction::select(PD_IDC_PRINTERS, L"Office"), UiAction::type(PD_IDC_COPIES, L"\b3"),
              UiAction::click(PD_IDC_PROPERTIES), UiAction::click(IDOK)});
    ASSERT_EQ(PrintDlgW(&pd), TRUE);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_EQ(hookLog.initParam, &pd);
    EXPECT_EQ(hookLog.printersAtInit, 2);
    // The whole sequence is compared, so order counts. In "1/1" the dialog stands at portrait and
    // Letter, in "2/9" at landscape and A4; the last 1 of "next 2/9/1" is collation.
    EXPECT_EQ(hookLog.events, (std::vector<std::wstring>{
                                  L"init Ensemble PDF Driver 1",
                                  L"poll Ensemble PDF 1 1/1", // as it opens
                                  L"command 1139:1",
                                  L"poll Office 1 1/1", // the pick switched both blocks
                                  L"command 1154:768",
                                  L"command 1154:768",
                                  L"poll Office 3 1/1",
                                  L"command 1025:0",
                                  L"next 2/9/1", // the scripted sheet's change, then the notice
                                  L"poll Office 3 2/9",
                                  L"command 1:0",
                              }));
    EXPECT_EQ(deviceOf(pd.hDevNames), L"Office");
    const DEVMODEW mode = modeOf(pd.hDevMode);
    EXPECT_EQ(mode.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(mode.dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(mode.dmCopies, 1); // the copies are the caller's to make
    EXPECT_EQ(pd.nCopies, 3);
    EXPECT_TRUE(pd.Flags & PD_COLLATE);
    ASSERT_NE(pd.hDC, nullptr);
    // The DC is the chosen printer's, on its A4 sheet turned landscape (100 dpi).
    EXPECT_EQ(GetDeviceCaps(pd.hDC, PHYSICALWIDTH), 1169);
    // At 100 dpi, 2970 tenths of a millimetre are 2970 / 254 * 100 = 1169.3 pixels and 2100 are
    // 826.8, so the turned sheet is 1169 wide and 827 high.
    EXPECT_EQ(GetDeviceCaps(pd.hDC, PHYSICALHEIGHT), 827);
}

namespace {

// Removes "command" and "poll" records, which the next tests do not look at.
std::vector<std::wstring> without(const std::vector<std::wstring>& events, const std::wstring& prefix)
{
    std::vector<std::wstring> out;
    // rfind from position 0 can match at the start alone: "poll Office 1 1/1" is dropped for the
    // prefix "poll", "command 1:0" is kept.
    for (const auto& e : events)
        if (e.rfind(prefix, 0) != 0)
            out.push_back(e);
    return out;
}

} // namespace

TEST_F(PrintDialog, HookKeepsTheDialogOpenAndCancelFreesNothingOfTheCaller)
{
    int refusals = 1;
    // The count goes down only for an OK command, as && stops earlier for others. The first OK
    // finds 1 and is refused; a second would find 0 and pass.
    hookLog.answer = [&](HWND, UINT message, WPARAM wParam, LPARAM) -> UINT_PTR {
        return message == WM_COMMAND && LOWORD(wParam) == IDOK && refusals-- > 0 ? 1 : 0;
    };
    ScriptUi({UiAction::click(IDOK), UiAction::select(PD_IDC_PRINTERS, L"Office"), UiAction::click(IDCANCEL)});
    EXPECT_EQ(PrintDlgW(&pd), FALSE);
    EXPECT_EQ(CommDlgExtendedError(), 0u); // cancelled, not failed
    EXPECT_EQ(pd.hDC, nullptr);
    EXPECT_EQ(PendingUiActions(), 0u) << "the refused OK left the dialog open for the rest";
    // Cancelling does not undo the pick: the block still names the printer selected last and
    // remains the caller's to free.
    EXPECT_EQ(deviceOf(pd.hDevNames), L"Office");
    EXPECT_EQ(without(hookLog.events, L"poll"),
              (std::vector<std::wstring>{L"init Ensemble PDF Driver 1", L"command 1:0", L"command 1139:1", L"command 2:0"}));
}

TEST_F(PrintDialog, CallersBlocksChooseThePrinterAndAreReplaced)
{
    DEVMODEW start{};
    std::wcscpy(start.dmDeviceName, L"Office");
    // dmFields tells which members hold a value; here orientation and copies.
    start.dmFields = DM_ORIENTATION | DM_COPIES;
    start.dmOrientation = DMORIENT_LANDSCAPE;
    start.dmCopies = 4;
    pd.hDevMode = GlobalAlloc(GHND, sizeof start);
    *static_cast<DEVMODEW*>(GlobalLock(pd.hDevMode)) = start;
    GlobalUnlock(pd.hDevMode);
    // Kept aside because the call puts another handle into pd.hDevMode.
    const HGLOBAL given = pd.hDevMode;
    // With this flag the copies travel in the DEVMODE: dmCopies keeps 4 and nCopies stays at 1.
    // Without it, as in the scripted run, nCopies gets the number and dmCopies is 1.
    pd.Flags |= PD_USEDEVMODECOPIESANDCOLLATE;
    ScriptUi({UiAction::click(IDOK)});
    ASSERT_EQ(PrintDlgW(&pd), TRUE);
    EXPECT_EQ(hookLog.events.front(), L"init Office Driver 4"); // copies from the DEVMODE
    EXPECT_EQ(GlobalSize(given), 0u) << "the caller's block was freed";
    EXPECT_EQ(deviceOf(pd.hDevNames), L"Office");
    const DEVMODEW mode = modeOf(pd.hDevMode);
    EXPECT_EQ(mode.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(mode.dmCopies, 4);
    EXPECT_EQ(pd.nCopies, 1);
}

TEST_F(PrintDialog, CopiesAsTyped)
{
    struct Case {
        const wchar_t* typed;
        WORD copies;
    };
    // Each text starts by deleting the preset "1". The result is held to 1..9999: 0 and an empty
    // field give 1, 12000 gives 9999, and twenty nines give 9999 too instead of wrapping round. In
    // "2a" the letter does not count.
    for (const Case& c : {Case{L"\b7", 7}, Case{L"\b0", 1}, Case{L"\b12000", 9999}, Case{L"\b", 1},
                          Case{L"\b99999999999999999999", 9999}, Case{L"\b2a", 2}}) {
        ScriptUi({UiAction::type(PD_IDC_COPIES, c.typed), UiAction::click(IDOK)});
        ASSERT_EQ(PrintDlgW(&pd), TRUE);
        EXPECT_EQ(pd.nCopies, c.copies) << c.typed;
        // Clearing the handle as it is deleted keeps TearDown from deleting it a second time.
        DeleteDC(std::exchange(pd.hDC, nullptr));
        // The next round's single backspace empties the field only if it opens with one digit;
        // after 9999 it would leave 999.
        pd.nCopies = 1;
    }
}

TEST_F(PrintDialog, FailuresAreTyped)
{
    struct Case {
        const char* what;
        std::function<void(PRINTDLGW&)> change;
        DWORD error;
    };
    const std::vector<Case> cases = {
        {"size", [](PRINTDLGW& p) { p.lStructSize = 64; }, CDERR_STRUCTSIZE},
        {"hook", [](PRINTDLGW& p) { p.lpfnPrintHook = nullptr; }, CDERR_NOHOOK},
        {"no handle", [](PRINTDLGW& p) { p.hPrintTemplate = nullptr; }, CDERR_NOTEMPLATE},
        {"bad handle", [](PRINTDLGW& p) { p.hPrintTemplate = reinterpret_cast<HGLOBAL>(std::uintptr_t{0x1234}); },
         CDERR_LOCKRESFAILURE},
        {"name",
         [](PRINTDLGW& p) {
             // The template is now looked up by name in the module, which holds dialog 256 but no
             // 257.
             p.Flags = (p.Flags & ~PD_ENABLEPRINTTEMPLATEHANDLE) | PD_ENABLEPRINTTEMPLATE;
             p.lpPrintTemplateName = L"#257";
         },
         CDERR_FINDRESFAILURE},
        {"printers", [](PRINTDLGW&) { ConfigurePrinters({}); }, PDERR_NODEVICES},
        {"default with blocks",
         [](PRINTDLGW& p) {
             // Asking for the defaults requires both block handles to be null, so one block is
             // enough to fail.
             p.Flags |= PD_RETURNDEFAULT;
             p.hDevNames = GlobalAlloc(GHND, 16);
         },
         PDERR_RETDEFFAILURE},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy, so one fault cannot hide behind another.
        PRINTDLGW copy = pd;
        c.change(copy);
        ScriptUi({UiAction::click(IDOK)});
        EXPECT_EQ(PrintDlgW(&copy), FALSE) << c.what;
        EXPECT_EQ(CommDlgExtendedError(), c.error) << c.what;
        EXPECT_EQ(copy.hDC, nullptr) << c.what;
        // An empty log means the call failed before any dialog reached the hook.
        EXPECT_TRUE(hookLog.events.empty()) << c.what;
        // After a failure the block is still the caller's; for cases that allocate none this frees
        // null.
        GlobalFree(copy.hDevNames);
        // Needed after the "printers" case, which leaves none configured and would make later
        // cases fail with PDERR_NODEVICES.
        auto printers = DefaultPrinterSetup();
        printers.push_back(office());
        ConfigurePrinters(printers);
    }
    EXPECT_EQ(PrintDlgW(nullptr), FALSE);
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(PrintDialog, DefaultsWithoutADialog)
{
    // Replaces the fixture's flags, so hook and template are off and the log must stay empty.
    pd.Flags = PD_RETURNDEFAULT | PD_RETURNIC;
    pd.lStructSize = PRINTDLGW_PACKED32_SIZE;
    ASSERT_EQ(PrintDlgW(&pd), TRUE);
    EXPECT_EQ(deviceOf(pd.hDevNames), L"Ensemble PDF");
    const auto* names = static_cast<const DEVNAMES*>(GlobalLock(pd.hDevNames));
    EXPECT_EQ(names->wDefault, DN_DEFAULTPRN);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(names) + names->wOutputOffset), L"PDF:");
    GlobalUnlock(pd.hDevNames);
    EXPECT_NE(pd.hDC, nullptr);
    EXPECT_TRUE(hookLog.events.empty());
}

TEST_F(PrintDialog, OwnDialogUnscriptedPressesOkAndClosesAsCancel)
{
    pd.Flags = PD_RETURNDC | PD_ENABLEPRINTHOOK; // the dialog's own template
    GdiRecordPtr painted;
    hookLog.answer = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> UINT_PTR {
        if (message == WM_APP) {
            EXPECT_TRUE(WriteWindowPng(dialog,
                KVTPlatform::WidePath(KVTTest::PictureFolder() + "/print-dialog.png").c_str()));
            // The first message notes the label's last paint; the second, sent later, expects the
            // very same record, so a repaint in between would fail the test.
            painted = LastPaintOf(GetDlgItem(dialog, PD_IDC_TYPE));
        }
        if (message == WM_APP + 1) { // a colour poll ran between: the label's paint is still its own
            EXPECT_NE(painted, nullptr);
            EXPECT_EQ(LastPaintOf(GetDlgItem(dialog, PD_IDC_TYPE)), painted);
        }
        return 0;
    };
    ScriptUi({UiAction::select(PD_IDC_PRINTERS, L"Office"), UiAction::send(WM_APP, 0, 0),
              UiAction::send(WM_APP + 1, 0, 0), UiAction::close()});
    EXPECT_EQ(PrintDlgW(&pd), FALSE);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // The closed dialog left blocks that name Office. Unless they are freed and nulled, the second
    // run would start from Office instead of the default printer.
    GlobalFree(std::exchange(pd.hDevMode, nullptr));
    GlobalFree(std::exchange(pd.hDevNames, nullptr));
    ScriptUi({});
    testing::internal::CaptureStderr();
    EXPECT_EQ(PrintDlgW(&pd), TRUE); // nobody there: its default button
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Print:"), std::string::npos) << said;
    EXPECT_NE(pd.hDC, nullptr);
    EXPECT_EQ(deviceOf(pd.hDevNames), L"Ensemble PDF");
}

TEST(ResourceHandles, DialogTemplatesByNumberOrName)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", PrintModule).c_str());
    ASSERT_NE(module, nullptr);
    HRSRC byName = FindResourceW(module, L"#256", RT_DIALOG);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(256), RT_DIALOG), byName);
    // None of these finds a dialog: a number the module lacks, no digits, a stray letter, a number
    // beyond 16 bits, and the caption, which is not a resource name.
    for (LPCWSTR name : {L"#257", L"#", L"#25x", L"#99999999", L"Print"}) {
        EXPECT_EQ(FindResourceW(module, name, RT_DIALOG), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    }
    // A type the module does not hold has its own error, apart from that of a missing name.
    EXPECT_EQ(FindResourceW(module, L"#256", MAKEINTRESOURCEW(2)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    HGLOBAL loaded = LoadResource(module, byName);
    const auto* t = static_cast<const DialogTemplate*>(LockResource(loaded));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->caption, L"Print");
    EXPECT_EQ(SizeofResource(module, byName), 10u);
    FreeLibrary(module);
    // The template outlives the module's last user.
    EXPECT_EQ(LockResource(loaded), t);
    EXPECT_EQ(t->controls.size(), 10u);
    // A handle that no LoadResource gave out locks to null.
    EXPECT_EQ(LockResource(reinterpret_cast<HGLOBAL>(std::uintptr_t{0x77})), nullptr);
}
