/*
 * Drives the print dialogs through their real template and compares what the controls show with
 * what the settings hold. The PrintDialogs fixture builds a dialog object and then a Host, whose
 * modeless window passes its messages to the shared hook. ModalPrintDialogs adds instant printers
 * and scripts the clicks in advance, so that DoModal can run to its end. Printers, message boxes,
 * locale items and the clock are shared by the whole process, so TearDown puts them back. Section
 * numbers typed into the dialog count from one, while selections and chosen sections count from
 * zero.
 */
#include "tests/printing/PreviewFixture.h"

#include "EnsembleViewer/printing/EnsemblePrintDlg.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "platform/kernel/Files.h"
#include "platform/locale/Locale.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/UpDown.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/spooler/HPInstantPrinting.h"
#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

using namespace PreviewTest;

namespace {

// The type decides what the scale controls may do: a dialog opened on the first type reports
// sectionKind 1, on the second 2.
constexpr const wchar_t* Sheet = L"com.orvane.kvt.lamina";
constexpr const wchar_t* Model = L"com.orvane.kvt.corpus";

// Builds the DEVNAMES block that a print dialog holds for its printer. The caller owns the handle
// and releases it with GlobalFree.
HGLOBAL DevNamesFor(const std::wstring& device)
{
    const std::wstring driver = L"WINSPOOL", port = L"PDF:";
    const std::size_t head = sizeof(DEVNAMES) / sizeof(wchar_t);
    // Each length counts the terminator, and the offsets count characters from the start of the
    // block, not bytes. For the printer Ensemble PDF the lengths are 9, 13 and 5, so the device
    // name stands at head + 9 and the port at head + 22.
    const std::size_t a = driver.size() + 1, b = device.size() + 1, c = port.size() + 1;
    // GHND gives a movable, zeroed block: it has to be locked for writing, and the DEVNAMES field
    // that is not set below stays zero.
    HGLOBAL block = GlobalAlloc(GHND, (head + a + b + c) * sizeof(wchar_t));
    auto* names = static_cast<DEVNAMES*>(GlobalLock(block));
    names->wDriverOffset = static_cast<WORD>(head);
    names->wDeviceOffset = static_cast<WORD>(head + a);
    names->wOutputOffset = static_cast<WORD>(head + a + b);
    auto* text = reinterpret_cast<wchar_t*>(names);
    std::wmemcpy(text + head, driver.c_str(), a);
    std::wmemcpy(text + head + a, device.c_str(), b);
    std::wmemcpy(text + head + a + b, port.c_str(), c);
    GlobalUnlock(block);
    return block;
}

// Returns the driver's default DEVMODE for the printer in a block the caller owns, or null when
// the printer can't be opened.
HGLOBAL DevModeFor(const std::wstring& device)
{
    HANDLE printer = nullptr;
    if (!OpenPrinterW(device.c_str(), &printer, nullptr))
        return nullptr;
    // With no buffer and a mode of zero the call only reports the size. That includes the driver's
    // private data behind the public structure, so sizeof(DEVMODEW) could be too small.
    const LONG bytes = DocumentPropertiesW(nullptr, printer, device.c_str(), nullptr, nullptr, 0);
    HGLOBAL block = GlobalAlloc(GHND, static_cast<SIZE_T>(bytes));
    DocumentPropertiesW(nullptr, printer, device.c_str(), static_cast<DEVMODEW*>(GlobalLock(block)), nullptr,
                        DM_OUT_BUFFER);
    GlobalUnlock(block);
    ClosePrinter(printer);
    return block;
}

// The base dialog alone, over the same template.
class PlainDialog : public CommonPrintDlg {
public:
    using CommonPrintDlg::CommonPrintDlg;
    int GetTemplateId() override { return 256; }
    // Nothing is drawn, so the tests of the base dialog need neither sections nor a preview
    // manager.
    void DrawPreviewPane(HDC) override {}
};

// The system dialog's part as the tests play it: the template made
// modeless around a PRINTDLGW of the named printer, every message through
// the hook.
class Host {
public:
    explicit Host(HMODULE module, HWND owner = nullptr, const std::wstring& printer = L"Ensemble PDF")
    {
        // Both blocks are made before the window, because the record is handed over while the
        // window is being created.
        record.hDevNames = DevNamesFor(printer);
        record.hDevMode = DevModeFor(printer);
        _module = module;
        _owner = owner;
    }
    ~Host()
    {
        // The window goes before the two blocks, as its last messages still reach the hook, which
        // was given the record that names them.
        if (window != nullptr)
            DestroyWindow(window);
        GlobalFree(record.hDevNames);
        GlobalFree(record.hDevMode);
    }
    HWND open()
    {
        // The record is the creation parameter, just as the system passes its PRINTDLGW to the
        // hook with WM_INITDIALOG. The dialog object under test must therefore exist before this
        // runs.
        window = CreateDialogParamW(_module, MAKEINTRESOURCEW(256), _owner, &Host::procedure,
                                    reinterpret_cast<LPARAM>(&record));
        return window;
    }
    void switchTo(const std::wstring& printer)
    {
        // The handles are replaced without a word to the dialog, as when the user picks another
        // printer. The dialog finds out at the next poll.
        GlobalFree(record.hDevNames);
        GlobalFree(record.hDevMode);
        record.hDevNames = DevNamesFor(printer);
        record.hDevMode = DevModeFor(printer);
    }
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) { return SendMessageW(window, message, wParam, lParam); }
    // The hook's answer (the window's would be DWLP_MSGRESULT).
    UINT_PTR command(int id, WORD code = BN_CLICKED)
    {
        // Zero lets the system go on with the command and nonzero stops it: for IDOK, 1 keeps the
        // dialog open and 0 accepts it.
        return CommonPrintDlg::PrintHookProc(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                                             reinterpret_cast<LPARAM>(item(id)));
    }
    // The dialog looks at its edit fields and at the printer when an edit control asks for its
    // colours, so tests send that message after a change.
    void poll() { send(WM_CTLCOLOREDIT); }
    void type(int id, const wchar_t* text) { SetDlgItemTextW(window, id, text); }
    HWND item(int id) const { return GetDlgItem(window, id); }
    std::wstring text(int id) const
    {
        wchar_t buffer[300] = {};
        GetDlgItemTextW(window, id, buffer, 300);
        return buffer;
    }
    bool checked(int id) const { return IsDlgButtonChecked(window, id) == BST_CHECKED; }
    bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
    // Gives CB_ERR, which is -1, when no entry is selected.
    int selected(int id) const { return static_cast<int>(SendDlgItemMessageW(window, id, CB_GETCURSEL, 0, 0)); }
    std::wstring title() const
    {
        wchar_t buffer[300] = {};
        GetWindowTextW(window, buffer, 300);
        return buffer;
    }

    // Starts zeroed apart from the two handles, so it carries no pointer to the dialog object; the
    // hook has to find that by itself.
    PRINTDLGW record{};
    HWND window = nullptr;

private:
    static INT_PTR procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The hook's result serves as the dialog procedure's answer, so a zero leaves the message
        // to the default handling.
        return static_cast<INT_PTR>(CommonPrintDlg::PrintHookProc(window, message, wParam, lParam));
    }
    HMODULE _module;
    HWND _owner;
};

class PrintDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The siblings and the printers must be in place before a test opens a dialog, since
        // opening uses both.
        OvPrintSiblings::Install(log, {});
        viewer = new Viewer;
        viewer->AddRef();
        module = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
        KVTPlatform::ResetMessageBoxes();
        KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
    }
    void TearDown() override
    {
        // The host goes first, so that its window is destroyed while the dialog object behind the
        // hook still exists. The dialogs then go before the viewer and the module they were given.
        host.reset();
        dialog.reset();
        plain.reset();
        viewer->Release();
        FreeLibrary(module);
        OvPrintSiblings::Uninstall();
        KVTPlatform::ClearUserLocaleItems();
        KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
        KVTPlatform::ResetMessageBoxes();
        KVTPlatform::UseManualClock(false);
    }
    RecordingSection& add(const std::string& id, const wchar_t* type, double order)
    {
        // The fixture owns the section and the viewer lists a bare pointer to it. The first one
        // added becomes the current section, so the order of the calls decides which kind of
        // section a dialog opens on.
        sections.push_back(std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(type), order));
        viewer->internal.sections.push_back(sections.back().get());
        if (viewer->internal.current == nullptr)
            viewer->internal.current = sections.back().get();
        return *sections.back();
    }
    void sheets(int count)
    {
        // Identifiers count from one and orders from zero: sheets(3) gives S1, S2 and S3 with the
        // orders 0, 1 and 2.
        for (int i = 0; i < count; ++i)
            add("S" + std::to_string(i + 1), Sheet, i);
    }
    Host& openPlain(const wchar_t* name = L"", const SIZE* paper = nullptr,
                    const CommonPrintProperties& settings = CommonPrintProperties(), HWND owner = nullptr)
    {
        // The dialog object comes first, because open() sends WM_INITDIALOG through the hook. The
        // next call replaces both, so a Host reference from an earlier call must not be used
        // again.
        plain = std::make_unique<PlainDialog>(module, owner, name, paper, &settings);
        host = std::make_unique<Host>(module);
        host->open();
        return *host;
    }
    Host& open(const CommonPrintProperties& settings = CommonPrintProperties(), bool batch = false)
    {
        // The same two steps with the composite dialog. It works on the viewer's sections, so a
        // test adds those before this call.
        dialog = std::make_unique<CEnsemblePrintDlg>(viewer, module, nullptr, &settings, nullptr, batch, L"Plan",
                                                     nullptr);
        host = std::make_unique<Host>(module);
        host->open();
        return *host;
    }
    // Gives the comparison a vector with the selection's element type; a bare braced list has no
    // type to compare with.
    static std::vector<std::uint32_t> indexes(std::initializer_list<std::uint32_t> list) { return list; }

    // Declared ahead of the sections that write to it, and so destroyed after them.
    OvCallLog log;
    Viewer* viewer = nullptr;
    HMODULE module = nullptr;
    std::vector<std::unique_ptr<RecordingSection>> sections;
    std::unique_ptr<PlainDialog> plain;
    std::unique_ptr<CEnsemblePrintDlg> dialog;
    std::unique_ptr<Host> host;
};

} // namespace

// ---- the common dialog ----

TEST_F(PrintDialogs, CopiesAreClampedAfterTheSixteenBitCut)
{
    Host& h = openPlain();
    // The number is cut to a signed 16-bit value and then held to 1..500. 65536 becomes 0, 65036
    // becomes -500 and 9999999 becomes -27009, so all three show 1. 65537 becomes 1, which is in
    // range, so the typed text stays as it is although one copy is meant.
    const struct {
        const wchar_t* typed;
        const wchar_t* shown;
        int copies;
    } cases[] = {
        {L"0", L"1", 1},         {L"600", L"500", 500},   {L"65536", L"1", 1}, {L"7", L"7", 7},
        {L"65537", L"65537", 1}, {L"9999999", L"1", 1},   {L"-3", L"1", 1},    {L"x", L"1", 1},
        {L"65036", L"1", 1},     {L"99999999999", L"1", 1},
    };
    for (const auto& c : cases) {
        h.type(1154, c.typed);
        h.poll();
        EXPECT_EQ(h.text(1154), c.shown) << c.typed;
        EXPECT_EQ(plain->copies(), c.copies) << c.typed;
    }
    h.type(1154, L"42");
    h.poll();
    // copies() already follows the poll; the settings are checked after ReadControls has taken the
    // values over from the controls.
    plain->ReadControls(false);
    EXPECT_EQ(plain->settings().copies, 42);
}

TEST_F(PrintDialogs, TheDocumentPaperChoosesTheOrientation)
{
    // A paper taller than wide gives portrait. A square one gives landscape, and so does an empty
    // one of 0 x 0.
    const struct {
        SIZE paper;
        bool landscape;
    } cases[] = {{{2790, 2159}, true}, {{2159, 2790}, false}, {{0, 0}, true}, {{2000, 2000}, true}};
    for (const auto& c : cases) {
        Host& h = openPlain(L"", &c.paper);
        EXPECT_EQ(h.checked(20014), c.landscape) << c.paper.cx;
        EXPECT_EQ(h.checked(20013), !c.landscape) << c.paper.cx;
        // These are the DEVMODE values: 2 is DMORIENT_LANDSCAPE and 1 is DMORIENT_PORTRAIT.
        EXPECT_EQ(plain->settings().orientation, c.landscape ? 2 : 1);
    }
}

TEST_F(PrintDialogs, StoredOrientationAndPaperAreSelected)
{
    CommonPrintProperties settings;
    settings.defaultsApplied = true; // as a record the manager loaded
    settings.orientation = 1;
    settings.paperSizeId = DMPAPER_A4;
    settings.paperWidth = 2100;
    settings.paperHeight = 2970;
    Host& h = openPlain(L"", nullptr, settings);
    EXPECT_TRUE(h.checked(20013));
    EXPECT_FALSE(h.checked(20014));
    EXPECT_EQ(plain->settings().paperSizeId, DMPAPER_A4);
    EXPECT_EQ(h.text(20012), L"A4");
    EXPECT_EQ(plain->settings().paperWidth, 2100);
    // The name was not set above: it is the host's printer, taken from its DEVNAMES block.
    EXPECT_EQ(plain->settings().printerName.value_or(L""), L"Ensemble PDF");
}

TEST_F(PrintDialogs, TheTitleCarriesTheDocumentsLastNameWithoutItsQuery)
{
    // The name starts after the last slash or backslash and ends before the question mark, but
    // neither counts as the first character, so \plan.kvt and ?plan are kept whole. A path that
    // ends in a separator leaves no name, and the title then has no dash either.
    const struct {
        const wchar_t* name;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\plans\\level 2\\plan.kvt", L"Print - plan.kvt"},
        {L"https://host/files/plan.kvt?user=1&x=2", L"Print - plan.kvt"},
        {L"\\plan.kvt", L"Print - \\plan.kvt"},
        {L"/plan.kvt", L"Print - /plan.kvt"},
        {L"?plan", L"Print - ?plan"},
        {L"", L"Print"},
        {L"C:\\folder\\", L"Print"},
    };
    for (const auto& c : cases) {
        Host& h = openPlain(c.name);
        EXPECT_EQ(h.title(), c.title) << c.name;
    }
}

TEST_F(PrintDialogs, HelpIsSwallowedAndOtherMessagesPassOn)
{
    Host& h = openPlain();
    // One tells the system that the message was dealt with, so its own help stays closed; zero
    // leaves a message to the system.
    EXPECT_EQ(CommonPrintDlg::PrintHookProc(h.window, WM_HELP, 0, 0), 1u);
    EXPECT_EQ(CommonPrintDlg::PrintHookProc(h.window, WM_SETTEXT, 0, 0), 0u);
    EXPECT_EQ(CommonPrintDlg::PrintHookProc(h.window, WM_CTLCOLORLISTBOX, 0, 0), 0u);
}

TEST_F(PrintDialogs, AShorterIdentifierListLimitsThePapers)
{
    // A driver reports paper identifiers and paper sizes as separate lists. An entry needs both,
    // so the shorter list sets the count.
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& p) { p.idCount = 2; });
    Host& h = openPlain();
    EXPECT_EQ(plain->paperCount(), 2);
    EXPECT_EQ(SendDlgItemMessageW(h.window, 20012, CB_GETCOUNT, 0, 0), 2);
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& p) {
        p.idCount = -2;
        p.sizeCount = 1;
    });
    // The return value is the number of papers listed. The size passed in is taller than wide, so
    // portrait is the orientation checked afterwards.
    EXPECT_EQ(plain->FillPaperList(SIZE{10, 20}), 1);
    EXPECT_EQ(SendDlgItemMessageW(h.window, 20012, CB_GETCOUNT, 0, 0), 1);
    EXPECT_TRUE(h.checked(20013));
}

TEST_F(PrintDialogs, APrinterWithoutPapersSwitchesBackWithAMessage)
{
    auto printers = KVTPlatform::DefaultPrinterSetup();
    // Nothing but the name is set, which leaves this printer without papers.
    KVTPlatform::PrinterSetup bare;
    bare.name = L"Bare";
    printers.push_back(bare);
    KVTPlatform::ConfigurePrinters(printers);
    Host& h = openPlain();
    // The system would fill the printer list; here the test does it, which puts the previous
    // printer at index 0 and the bare one at 1.
    for (const wchar_t* name : {L"Ensemble PDF", L"Bare"})
        SendDlgItemMessageW(h.window, 1139, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // CB_SETCURSEL sends no notification, so the dialog learns of the new printer at the poll,
    // once the record names it too.
    SendDlgItemMessageW(h.window, 1139, CB_SETCURSEL, 1, 0);
    h.switchTo(L"Bare");
    h.poll();
    const auto boxes = KVTPlatform::MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Bare.\nThe printer is not available.");
    EXPECT_EQ(boxes[0].caption, L"Ensemble Viewer");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[0].owner, h.window);
    EXPECT_EQ(SendDlgItemMessageW(h.window, 20012, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(h.selected(1139), 0); // the previous printer again
    EXPECT_EQ(plain->paperCount(), 0);
}

TEST_F(PrintDialogs, PropertiesChangePaperOrientationAndCollate)
{
    Host& h = openPlain();
    h.command(1025); // writes the dialog's choices into the DEVMODE
    {
        // Plays the driver's property sheet, which edits this same block. The bits in dmFields
        // mark the three members as set; without them a reader may ignore the values.
        auto* mode = static_cast<DEVMODEW*>(GlobalLock(h.record.hDevMode));
        EXPECT_EQ(mode->dmOrientation, DMORIENT_LANDSCAPE);
        EXPECT_EQ(mode->dmCollate, DMCOLLATE_FALSE);
        mode->dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_COLLATE;
        mode->dmPaperSize = DMPAPER_A3;
        mode->dmOrientation = DMORIENT_PORTRAIT;
        mode->dmCollate = DMCOLLATE_TRUE;
        GlobalUnlock(h.record.hDevMode);
    }
    // On this message the dialog takes the DEVMODE back into its controls and its settings, as it
    // does after the property sheet has closed.
    h.send(WM_NEXTDLGCTL);
    EXPECT_EQ(h.text(20012), L"A3");
    EXPECT_TRUE(h.checked(20013));
    EXPECT_TRUE(h.checked(20034));
    EXPECT_EQ(plain->settings().paperSizeId, DMPAPER_A3);
    EXPECT_EQ(plain->settings().orientation, 1);
}

TEST_F(PrintDialogs, CenteredOverTheOwnersParentAndKeptOnScreen)
{
    // The parent spans x 100 to 900 and y 50 to 650, so its middle is (500, 350). The owner is a
    // small child in its corner with its middle at (105, 55), which tells the two apart.
    HWND top = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 100, 50, 800, 600, nullptr, nullptr, nullptr, nullptr);
    HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    Host& h = openPlain(L"", nullptr, CommonPrintProperties(), owner);
    RECT before{};
    GetWindowRect(h.window, &before);
    const LONG width = before.right - before.left, height = before.bottom - before.top;
    plain->CenterOverOwner(h.window);
    RECT after{};
    GetWindowRect(h.window, &after);
    // Half the dialog's size is taken off the middle, and a dialog too large for that starts at 1.
    EXPECT_EQ(after.left, std::max<LONG>(1, 500 - width / 2));
    EXPECT_EQ(after.top, std::max<LONG>(1, 350 - height / 2));
    EXPECT_EQ(after.right - after.left, width);
    // The parent's middle is now (-500, -400), so the centred place lies off the screen and both
    // coordinates are held at 1.
    SetWindowPos(top, nullptr, -900, -700, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    plain->CenterOverOwner(h.window);
    GetWindowRect(h.window, &after);
    EXPECT_EQ(after.left, 1);
    EXPECT_EQ(after.top, 1);
    // The dialog's window is closed before the windows it was placed over are destroyed.
    host.reset();
    DestroyWindow(top);
}

// ---- the composite dialog ----

TEST_F(PrintDialogs, ASingleSectionDisablesTheSectionOptionsAndCollate)
{
    sheets(1);
    CommonPrintProperties settings;
    settings.collate = 1;
    Host& h = open(settings);
    // All sections, the typed list, its text field and collating make no sense for one section.
    // The collate choice stored above is cleared as well as disabled.
    for (int id : {20026, 20028, 20029, 20034})
        EXPECT_FALSE(h.enabled(id)) << id;
    EXPECT_FALSE(h.checked(20034));
    EXPECT_TRUE(h.checked(20027));
}

TEST_F(PrintDialogs, OpensOnTheCurrentSectionWhateverWasStored)
{
    sheets(3);
    // In printRange, 1 is the current section and 2 the typed list. The current section goes with
    // an empty selection, so an empty one does not mean that nothing prints.
    const struct {
        int range;
        const wchar_t* text;
        int rangeAfter;
    } cases[] = {{0, L"", 1}, {2, L"1-2", 1}, {2, L"9", 1}, {0, L"9", 1}};
    for (const auto& c : cases) {
        CommonPrintProperties settings;
        settings.printRange = c.range;
        std::wcscpy(settings.printRangeText, c.text);
        Host& h = open(settings);
        EXPECT_TRUE(h.checked(20027)) << c.text;
        EXPECT_FALSE(h.checked(20026) || h.checked(20028)) << c.text;
        EXPECT_EQ(dialog->settings().printRange, c.rangeAfter) << c.text;
        EXPECT_TRUE(dialog->selection().empty());
        EXPECT_TRUE(h.enabled(20026) && h.enabled(20028));
        EXPECT_FALSE(h.enabled(20029));
    }
}

TEST_F(PrintDialogs, TheCurrentViewForcesTheCurrentSection)
{
    sheets(3);
    Host& h = open();
    h.command(20026);
    EXPECT_EQ(dialog->selection(), indexes({0, 1, 2}));
    // Entry 1 prints the current view. Setting the entry notifies nobody, so the change is sent by
    // hand, and the selection of all three sections is dropped.
    SendDlgItemMessageW(h.window, 20007, CB_SETCURSEL, 1, 0);
    h.command(20007, CBN_SELCHANGE);
    EXPECT_TRUE(h.checked(20027));
    EXPECT_FALSE(h.enabled(20026));
    EXPECT_FALSE(h.enabled(20028));
    EXPECT_TRUE(dialog->selection().empty());
    EXPECT_EQ(dialog->settings().printWhat, 1);
    SendDlgItemMessageW(h.window, 20007, CB_SETCURSEL, 0, 0);
    h.command(20007, CBN_SELCHANGE);
    EXPECT_TRUE(h.enabled(20026) && h.enabled(20028));
}

TEST_F(PrintDialogs, ScaleTextIsClampedAndReadWithoutThousandsSeparators)
{
    sheets(2);
    CommonPrintProperties settings;
    // With fit to paper on, the scale would be computed and not typed.
    settings.fitToPaper = 0;
    Host& h = open(settings);
    SetFocus(h.item(1));
    // The scale is held to 1..9999. The text 1,500 is read as 1500 but stays as typed, because the
    // field is rewritten when the value had to be changed, as from 12000 to 9999.
    const struct {
        const wchar_t* typed;
        const wchar_t* shown;
        int scale;
    } cases[] = {{L"12000", L"9999", 9999}, {L"1,500", L"1,500", 1500}, {L"0", L"1", 1}, {L"250", L"250", 250}};
    for (const auto& c : cases) {
        h.type(20008, c.typed);
        h.poll();
        EXPECT_EQ(h.text(20008), c.shown) << c.typed;
        EXPECT_EQ(dialog->settings().printScale, c.scale) << c.typed;
        EXPECT_EQ(dialog->settings().zoomFactor, c.scale) << c.typed;
    }
}

TEST_F(PrintDialogs, ASpinRefreshesAfterASecondOfQuiet)
{
    sheets(2);
    CommonPrintProperties settings;
    settings.fitToPaper = 0;
    // Switched on before the dialog opens, so that the dialog's timers don't run on real time.
    KVTPlatform::UseManualClock(true);
    Host& h = open(settings);
    // Timer ticks arrive as queued messages, so they have to be dispatched after each step of the
    // clock before a result can be checked.
    auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    };
    // Clears what opening the dialog has queued, so that it can't raise the count taken next.
    pump();
    const int before = dialog->refreshes();
    // This is what the up-down control sends for a new position: the value, 150, in the high word
    // and its own window as the lParam.
    h.send(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 150), reinterpret_cast<LPARAM>(h.item(20035)));
    EXPECT_EQ(h.text(20008), L"150");
    EXPECT_TRUE(dialog->zoomTimerActive());
    // The timer ticks every 500 ms; the refresh waits for 1000 ms of quiet.
    KVTPlatform::AdvanceClock(500);
    // The first tick, at 500 ms, finds only half a second of quiet. At 999 ms no tick is due. At
    // 1000 ms the second one finds the full second, refreshes once and stops the timer.
    pump();
    KVTPlatform::AdvanceClock(499);
    pump();
    EXPECT_EQ(dialog->refreshes(), before);
    EXPECT_TRUE(dialog->zoomTimerActive());
    KVTPlatform::AdvanceClock(1);
    pump();
    EXPECT_EQ(dialog->refreshes(), before + 1);
    EXPECT_FALSE(dialog->zoomTimerActive());
    KVTPlatform::AdvanceClock(5000);
    pump();
    EXPECT_EQ(dialog->refreshes(), before + 1);
}

TEST_F(PrintDialogs, AModelSectionDisablesTheScaleControls)
{
    // Added first, so the model is the current section when the dialog opens.
    add("M", Model, 0);
    add("S", Sheet, 1);
    Host& h = open();
    EXPECT_EQ(dialog->sectionKind(), 2);
    for (int id : {20017, 20075, 20008, 20035, 20019, 20076, 20148, 5001})
        EXPECT_FALSE(h.enabled(id)) << id;
    EXPECT_EQ(h.text(20072), L"Not scaled for this section");
    EXPECT_EQ(h.text(20081), L"Not scaled for this section");
    // Fit to paper scales a model by 1.0.
    dialog->UpdateFitScale();
    EXPECT_EQ(SendDlgItemMessageW(h.window, 20035, UDM_GETPOS32, 0, 0), 100);
}

TEST_F(PrintDialogs, SheetGeometryAndFitToPaper)
{
    // SetUp has installed the siblings without any geometry. The set with sizes has to replace
    // them before the dialog opens and measures its section.
    OvPrintSiblings::Uninstall();
    OvPrintSiblings::Install(log, [](RecordingPreviewPresenter& p) {
        p.paperWidth = 17;
        p.paperHeight = 11;
        const double clip[4] = {1, 2, 8.5, 5.5};
        std::copy(clip, clip + 4, p.clip);
        const double view[4] = {1, 1, 3, 5};
        std::copy(view, view + 4, p.view);
    });
    sheets(1);
    Host& h = open();
    ASSERT_TRUE(h.checked(20017));
    EXPECT_EQ(dialog->sectionKind(), 1);
    // Inches: (17 - 8.5, 11 - 5.5); the clip from (1, 5.5) to (8.5, 2).
    EXPECT_EQ(dialog->documentPaperSize().cx, 2159);
    // In tenths of a millimetre the paper is 8.5 x 254 = 2159 by 5.5 x 254 = 1397, and the clip is
    // 7.5 x 254 = 1905 by 3.5 x 254 = 889.
    EXPECT_EQ(dialog->documentPaperSize().cy, 1397);
    EXPECT_EQ(dialog->clipSize().cx, 1905);
    EXPECT_EQ(dialog->clipSize().cy, 889);
    // The view runs from (1, 1) to (3, 5), so it is 2 x 254 = 508 by 4 x 254 = 1016.
    EXPECT_EQ(dialog->viewExtentSize().cx, 508);
    EXPECT_EQ(dialog->viewExtentSize().cy, 1016);
    h.command(20013);
    // The up-down control holds the scale in per cent, so its position shows what fitting has
    // computed for each orientation.
    const auto portrait = SendDlgItemMessageW(h.window, 20035, UDM_GETPOS32, 0, 0);
    h.command(20014);
    const auto landscape = SendDlgItemMessageW(h.window, 20035, UDM_GETPOS32, 0, 0);
    // A half-Letter sheet on Letter: the scale is the paper's over the
    // source's, less a half per cent.
    EXPECT_EQ(landscape, 128);
    // The smaller ratio counts. Landscape has 2794 / 2159 = 1.294 and 2159 / 1397 = 1.545; 1.294
    // less the half per cent is about 1.288, cut to 128. Portrait has 2159 / 2159 = 1, which
    // leaves 99.5, cut to 99.
    EXPECT_EQ(portrait, 99);
}

TEST_F(PrintDialogs, OkWithAllSectionsAtAScaleAsksFirst)
{
    sheets(3);
    CommonPrintProperties settings;
    settings.fitToPaper = 0;
    settings.printHow = 0;
    Host& h = open(settings);
    h.command(20026);
    // The answers are used up in order: Cancel for the first press of OK, then OK for the second.
    KVTPlatform::ScriptMessageBoxes({IDCANCEL, IDOK});
    EXPECT_EQ(h.command(IDOK), 1); // Cancel keeps the dialog
    // The preview manager tells whether the dialog is still at work: a refused OK keeps it and an
    // accepted one releases it.
    ASSERT_NE(dialog->previewManager(), nullptr);
    EXPECT_EQ(h.command(IDOK), 0);
    EXPECT_EQ(dialog->previewManager(), nullptr);
    const auto boxes = KVTPlatform::MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, LoadLocaleString(module, 20001));
    EXPECT_EQ(boxes[0].caption, L"Ensemble Viewer");
    EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_ICONEXCLAMATION);
    EXPECT_EQ(dialog->ChosenSections(), (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(dialog->settings().useHPIP, 0);
}

TEST_F(PrintDialogs, AnInvalidListShowsItsMessageAndRefusesOk)
{
    sheets(5);
    Host& h = open();
    h.command(20028);
    EXPECT_EQ(GetFocus(), h.item(20029));
    // There are five sections, so 7 is out of range and the whole text is refused, not just its
    // bad part.
    h.type(20029, L"1-3, 7");
    EXPECT_EQ(h.command(IDOK), 1);
    auto boxes = KVTPlatform::MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, LoadLocaleString(module, 20051));
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_NE(dialog->previewManager(), nullptr);
    h.type(20029, L"1-3, 5");
    EXPECT_EQ(h.command(IDOK), 0);
    // The numbers typed count from one and the result from zero, so 1-3 and 5 become 0, 1, 2 and
    // 4.
    EXPECT_EQ(dialog->ChosenSections(), (std::vector<std::int32_t>{0, 1, 2, 4}));
    // The text is kept as it was typed, with its blank.
    EXPECT_EQ(std::wstring(dialog->settings().printRangeText), L"1-3, 5");
    EXPECT_EQ(dialog->settings().printRange, 2);
}

TEST_F(PrintDialogs, LeavingTheListValidatesItUnlessForAnotherSectionOption)
{
    sheets(3);
    Host& h = open();
    h.command(20028);
    ASSERT_EQ(GetFocus(), h.item(20029));
    h.type(20029, L"9");
    // Moving the focus away is what starts the check, and there is no section 9 among three.
    SetFocus(h.item(1154));
    auto boxes = KVTPlatform::MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, LoadLocaleString(module, 20051));
    EXPECT_EQ(GetFocus(), h.item(20029)) << "back on the list";
    // A range may run backwards: 3-2 is valid and gives the indexes 2 and 1, in that order.
    h.type(20029, L"3-2");
    SetFocus(h.item(1154));
    // The calls add up over the test, so a count that is still one means that no new message came.
    EXPECT_EQ(KVTPlatform::MessageBoxCalls().size(), 1u);
    EXPECT_EQ(dialog->selection(), indexes({2, 1}));
    SetFocus(h.item(20029));
    h.type(20029, L"x");
    SetFocus(h.item(20027)); // on its way to another option: no message
    EXPECT_EQ(KVTPlatform::MessageBoxCalls().size(), 1u);
}

TEST_F(PrintDialogs, TheLocaleSeparatorAndItsFallback)
{
    sheets(4);
    // A hyphen or a digit could be read as part of a range, so it can't divide a list; a comma
    // takes its place, as it does for an empty separator.
    const struct {
        const wchar_t* locale;
        const wchar_t* used;
    } cases[] = {{L";", L";"}, {L"-", L","}, {L"1", L","}, {L"", L","}};
    for (const auto& c : cases) {
        // The separator is read when a dialog opens, so it is set first and each case opens a new
        // one.
        KVTPlatform::SetUserLocaleItem(LOCALE_SLIST, c.locale);
        open();
        EXPECT_EQ(dialog->listSeparator(), c.used) << c.locale;
        EXPECT_EQ(dialog->rangeMark(), L"-");
    }
    KVTPlatform::SetUserLocaleItem(LOCALE_SLIST, L";");
    open();
    std::vector<std::uint32_t> out;
    EXPECT_TRUE(dialog->ParseRange(L"4;1-2", &out));
    // The result keeps the order typed, with the range expanded in place. With the semicolon in
    // use a comma is not a separator, so the next text fails.
    EXPECT_EQ(out, indexes({3, 0, 1}));
    EXPECT_FALSE(dialog->ParseRange(L"4,1", &out));
}

TEST_F(PrintDialogs, BatchModeRestrictsTheDialog)
{
    sheets(3);
    CommonPrintProperties settings;
    settings.copies = 3;
    Host& h = open(settings, true);
    EXPECT_FALSE(IsWindowVisible(h.item(20010)));
    EXPECT_FALSE(IsWindowVisible(h.item(20054)));
    EXPECT_EQ(h.selected(20007), 0);
    EXPECT_FALSE(h.enabled(20007));
    EXPECT_EQ(h.text(1154), L"3");
    // The option for all sections is the one left to use, and the selection lists the three by
    // index. The number of copies can still be typed.
    EXPECT_TRUE(h.enabled(20026));
    EXPECT_TRUE(h.checked(20026));
    for (int id : {20027, 20028, 20029})
        EXPECT_FALSE(h.enabled(id)) << id;
    EXPECT_EQ(dialog->selection(), indexes({0, 1, 2}));
    h.type(1154, L"900");
    h.poll();
    // The batch count has the same upper limit as the ordinary one: 900 becomes 500.
    EXPECT_EQ(dialog->batchCopies(), 500);
}

// ---- through the system print dialog ----

namespace {

using KVTPlatform::UiAction;

class ModalPrintDialogs : public PrintDialogs {
protected:
    void SetUp() override
    {
        // The base puts the default printers in place, so it has to run before they are extended
        // below.
        PrintDialogs::SetUp();
        ::setenv("XDG_CACHE_HOME", (KVTTest::PictureFolder() + "/hpip-cache").c_str(), 1);
        auto printers = KVTPlatform::DefaultPrinterSetup();
        for (const wchar_t* name : {L"HP Instant", L"HP Other"}) {
            // A copy of the first default printer, so the new one has papers too. The name is what
            // ties it to its entry in the instant-printing library registered below.
            KVTPlatform::PrinterSetup setup = printers.front();
            setup.name = name;
            printers.push_back(setup);
        }
        KVTPlatform::ConfigurePrinters(printers, L"Ensemble PDF");
        // The media identifiers 0, 1 and 5 leave a gap, so that an identifier can be told from a
        // place in the list.
        KVTPlatform::RegisterInstantPrinting({{L"HP Instant", true, {{0, L"Plain"}, {1, L"Photo"}, {5, L"Card"}}},
                                              {L"HP Other", true, {{0, L"Plain"}}}});
    }
    void TearDown() override
    {
        // Drops the actions a failed test left unplayed, so that they can't act on a dialog of the
        // next one.
        KVTPlatform::ScriptUi({});
        instant.reset();
        // The base destroys the dialog, which was given the instant list too, so the library is
        // unregistered after it.
        PrintDialogs::TearDown();
        KVTPlatform::UnregisterInstantPrinting();
        ::unsetenv("XDG_CACHE_HOME");
    }
    std::shared_ptr<HPIPPrinterList> list(bool enumerate = true)
    {
        // With enumerate false the list is made without reading its printers, and something else
        // has to read them later.
        return std::make_shared<HPIPPrinterList>(OvHPIPLogPath(), 0x0409, enumerate);
    }
    CEnsemblePrintDlg& make(std::shared_ptr<HPIPPrinterList> printers = {})
    {
        // The fixture keeps a share of the list, because a test may build the instant-printing
        // dialog from the same one.
        instant = std::move(printers);
        dialog = std::make_unique<CEnsemblePrintDlg>(viewer, module, nullptr, nullptr, instant, false,
                                                     L"C:\\plans\\Plan.kvt", nullptr);
        return *dialog;
    }
    std::shared_ptr<HPIPPrinterList> instant;
};

} // namespace

TEST_F(ModalPrintDialogs, TheSystemDialogRunsItAndOkAccepts)
{
    sheets(3);
    CEnsemblePrintDlg& d = make();
    // The script must be ready before DoModal, which does not return until the dialog closes. The
    // actions play in order: the printer, all sections, then OK.
    KVTPlatform::ScriptUi({UiAction::select(1139, L"Ensemble PDF"), UiAction::click(20026), UiAction::click(1)});
    ASSERT_TRUE(d.DoModal());
    EXPECT_EQ(d.ChosenSections(), (std::vector<std::int32_t>{0, 1, 2}));
    const PRINTDLGW& record = d.Record();
    EXPECT_NE(record.hDC, nullptr);
    EXPECT_NE(record.hDevNames, nullptr);
    EXPECT_EQ(d.settings().printerName.value_or(L""), L"Ensemble PDF");
    EXPECT_EQ(d.previewManager(), nullptr);
    // The record is the caller's now.
    DeleteDC(record.hDC);
    GlobalFree(record.hDevMode);
    GlobalFree(record.hDevNames);
}

TEST_F(ModalPrintDialogs, CancelAndAMissingTemplateRefuse)
{
    sheets(2);
    KVTPlatform::ScriptUi({UiAction::click(2)});
    EXPECT_FALSE(make().DoModal());
    // No module is found in that folder, so there is no template 256 to show and DoModal reports
    // failure, just as it does for Cancel.
    HMODULE empty = LoadLibraryW(L"" OV_MODULE_FOLDER "/missing/EnsembleViewerRes.dll");
    CEnsemblePrintDlg bare(viewer, empty, nullptr, nullptr, nullptr, false, L"", nullptr);
    EXPECT_FALSE(bare.DoModal());
}

TEST_F(ModalPrintDialogs, TheInstantButtonShowsForAnInstantPrinter)
{
    sheets(2);
    make(list());
    // The last click is Cancel, so DoModal refuses, but the dialog still remembers which printer
    // was selected.
    KVTPlatform::ScriptUi({UiAction::select(1139, L"HP Instant"), UiAction::click(2)});
    // What the button shows is read after the dialog: the last printer seen.
    EXPECT_FALSE(dialog->DoModal());
    EXPECT_EQ(dialog->deviceName(), L"HP Instant");
}

TEST_F(ModalPrintDialogs, PrintInTheInstantDialogGivesItsJobAndEverySection)
{
    sheets(3);
    CEnsemblePrintDlg& d = make(list());
    // Button 20054 opens the instant dialog; there, 20101 is the list of media and 20109 prints.
    KVTPlatform::ScriptUi({UiAction::select(1139, L"HP Instant"), UiAction::click(20054),
                           UiAction::select(20101, L"Photo"), UiAction::click(20109)});
    ASSERT_TRUE(d.DoModal()) << "cancelled by the instant path, which reports success";
    EXPECT_EQ(d.settings().useHPIP, 1);
    ASSERT_NE(d.settings().hpipJob, nullptr);
    // The settings carry the job as a bare pointer that the caller has to free. Taking it into the
    // unique_ptr and clearing the field leaves it with one owner.
    std::unique_ptr<HPIPJobRecord> job(static_cast<HPIPJobRecord*>(d.settings().hpipJob));
    d.settings().hpipJob = nullptr;
    EXPECT_EQ(job->mediaId, 1);
    EXPECT_EQ(d.settings().HPIPMediaID, 1);
    EXPECT_EQ(d.settings().HPIPDevice.value_or(L""), L"HP Instant");
    // No section option was clicked: the instant path names every section by itself.
    EXPECT_EQ(d.ChosenSections(), (std::vector<std::int32_t>{0, 1, 2}));
    // The system dialog was not accepted with its own OK, so no device context comes with this
    // result; a caller has to look at useHPIP first.
    EXPECT_EQ(d.settings().printerDC.get(), nullptr);
}

TEST_F(ModalPrintDialogs, BackFromTheInstantDialogSelectsItsPrinter)
{
    sheets(2);
    CEnsemblePrintDlg& d = make(list());
    // The number 20054 is used by both dialogs: in the print dialog it opens the instant one, and
    // in the instant one it goes back. The script clicks it once in each and then cancels the
    // print dialog.
    KVTPlatform::ScriptUi({UiAction::select(1139, L"HP Instant"), UiAction::click(20054),
                           UiAction::select(20100, L"HP Other"), UiAction::click(20162), UiAction::click(20054),
                           UiAction::click(2)});
    EXPECT_FALSE(d.DoModal());
    EXPECT_EQ(d.deviceName(), L"HP Other");
    EXPECT_EQ(d.settings().HPIPExcludeCorpus, 0);
    EXPECT_EQ(d.settings().useHPIP, 0);
}

TEST_F(ModalPrintDialogs, CancelInTheInstantDialogCancelsBoth)
{
    sheets(2);
    CEnsemblePrintDlg& d = make(list());
    // One click on 20110 ends both dialogs; the script holds no click for the print dialog behind.
    KVTPlatform::ScriptUi({UiAction::select(1139, L"HP Instant"), UiAction::click(20054), UiAction::click(20110)});
    EXPECT_FALSE(d.DoModal());
    EXPECT_EQ(d.settings().hpipJob, nullptr);
}

// ---- the instant-printing dialog alone ----

TEST_F(ModalPrintDialogs, NoUsablePrinterListsNothingAndPrintsNoJob)
{
    // Registered anew before the list reads its printers, this time with its one printer marked as
    // not usable.
    KVTPlatform::RegisterInstantPrinting({{L"HP Instant", false, {{0, L"Plain"}}}});
    auto printers = list();
    CHPIPDlg hp(printers.get(), module);
    KVTPlatform::ScriptUi({UiAction::click(20109)});
    EXPECT_EQ(hp.DoModal(nullptr, 300), CHPIPDlg::ResultPrint);
    // ResultPrint does not promise a job, so a caller has to test the pointer.
    EXPECT_EQ(hp.job(), nullptr);
    // An entry of -1 stands for no printer, so it must not be used as an index into the list.
    for (int entry : hp.comboToPrinter())
        EXPECT_EQ(entry, -1);
}

TEST_F(ModalPrintDialogs, TheCloseBoxCancelsAndHidesThePrintDialog)
{
    // The dialog is given a bare pointer, so the list is declared first and outlives it.
    auto printers = list();
    CHPIPDlg hp(printers.get(), module);
    // Visible from the start, so that the hiding checked below can only come from the close box.
    HWND behind = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 40, 30, 600, 420, nullptr, nullptr,
                                  nullptr, nullptr);
    KVTPlatform::ScriptUi({UiAction::close()});
    EXPECT_EQ(hp.DoModal(behind, 300), CHPIPDlg::ResultCancel);
    EXPECT_FALSE(IsWindowVisible(behind));
    DestroyWindow(behind);
}

TEST_F(ModalPrintDialogs, BackBringsThePrintDialogAtItsSizeWhereThisDialogWas)
{
    auto printers = list();
    CHPIPDlg hp(printers.get(), module);
    // Created hidden, so the visibility checked below comes from going back.
    HWND behind = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 40, 30, 600, 420, nullptr, nullptr, nullptr, nullptr);
    KVTPlatform::ScriptUi({UiAction::click(20054)});
    EXPECT_EQ(hp.DoModal(behind, 300), CHPIPDlg::ResultBack);
    RECT r{};
    GetWindowRect(behind, &r);
    EXPECT_TRUE(IsWindowVisible(behind));
    // Nothing moved the instant dialog, so the window behind returns to the place where it stood.
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right - r.left, 600);
    EXPECT_EQ(r.bottom - r.top, 420);
    DestroyWindow(behind);
}

TEST_F(ModalPrintDialogs, MediaByIdentifier)
{
    auto printers = list();
    CHPIPDlg hp(printers.get(), module);
    // The name is matched without regard to case.
    hp.SelectDeviceByName(L"hp instant");
    ASSERT_NE(hp.currentPrinterRecord(), nullptr);
    EXPECT_EQ(hp.currentPrinterRecord()->Name(), L"HP Instant");
    const int current = hp.currentPrinter();
    // Media identifiers 0, 1 and 5: three media.
    const struct {
        std::int32_t id;
        int entry;
    } cases[] = {{-1, 0}, {3, 0}, {5, 0}, {1, 1}, {0, 0}, {2, -1}};
    // An identifier below zero, or not below the number of media, selects the first entry; so 5
    // gives 0 although a medium carries it. One inside that range is looked up: 1 is found at
    // entry 1, while 2 belongs to no medium and gives -1.
    for (const auto& c : cases) {
        hp.SelectMediaById(c.id);
        EXPECT_EQ(hp.pendingMedia(), c.entry) << c.id;
    }
    // The name is cut to 259 characters, which with the terminator fill a buffer of MAX_PATH.
    hp.SetDocumentName(std::wstring(300, L'n').c_str());
    EXPECT_EQ(hp.documentName().size(), 259u);
    // An unknown name leaves the current printer alone, and so does an index past the end, even
    // with force.
    hp.SelectDeviceByName(L"nobody");
    EXPECT_EQ(hp.currentPrinter(), current);
    hp.SelectDeviceByIndex(7, true);
    EXPECT_EQ(hp.currentPrinter(), current);
    hp.SelectDeviceByName(nullptr); // the first printer
    EXPECT_EQ(hp.currentPrinter(), 0);
}

TEST_F(ModalPrintDialogs, TheCurrentPrinterByNameRefillsNothingByIndexWithForceItDoes)
{
    auto printers = list();
    CHPIPDlg hp(printers.get(), module);
    hp.SelectDeviceByName(L"HP Instant");
    ASSERT_NE(hp.Create(nullptr), nullptr);
    // Creating the window has filled the lists already, so the count is taken after it and the
    // checks compare with that.
    const int fills = hp.fills();
    EXPECT_EQ(SendDlgItemMessageW(hp.window(), 20101, CB_GETCOUNT, 0, 0), 3);
    hp.SelectDeviceByName(L"HP Instant");
    EXPECT_EQ(hp.fills(), fills);
    const int current = hp.currentPrinter();
    hp.SelectDeviceByIndex(current, false);
    EXPECT_EQ(hp.fills(), fills);
    // Force refills the media of the printer that is already current; without it the same index
    // does nothing.
    hp.SelectDeviceByIndex(current, true);
    EXPECT_EQ(hp.fills(), fills + 1);
    hp.SelectDeviceByName(L"HP Other");
    // The forced refill was one and the change of printer is the second, so a change fills the
    // media list once.
    EXPECT_EQ(hp.fills(), fills + 2);
    EXPECT_EQ(SendDlgItemMessageW(hp.window(), 20101, CB_GETCOUNT, 0, 0), 1);
    DestroyWindow(hp.window());
}

TEST_F(ModalPrintDialogs, PrintersReadAfterConstructionAreListed)
{
    // Built before the list read its printers: the maps follow the list.
    auto printers = list(false);
    CHPIPDlg hp(printers.get(), module);
    EXPECT_TRUE(hp.comboToPrinter().empty());
    ASSERT_NE(hp.Create(nullptr), nullptr);
    ASSERT_GE(printers->Count(), 2u);
    // Creating the window has brought the printers in. The map now has an entry for each printer
    // in the list, while the box shows the two that can print instantly.
    EXPECT_EQ(hp.comboToPrinter().size(), printers->Count());
    EXPECT_EQ(SendDlgItemMessageW(hp.window(), 20100, CB_GETCOUNT, 0, 0), 2);
    DestroyWindow(hp.window());
}

TEST_F(ModalPrintDialogs, PicturesOfBothDialogs)
{
    // The sheet comes first and is the current section, so the picture shows the scale controls in
    // use.
    add("S1", Sheet, 0);
    add("M1", Model, 1);
    make(list());
    // Made by hand and not with open(), because the host has to start on the instant printer for
    // button 20054 to show.
    host = std::make_unique<Host>(module, nullptr, L"HP Instant");
    ASSERT_NE(host->open(), nullptr);
    // The system dialog's printer list, as it fills it.
    SendDlgItemMessageW(host->window, 1139, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"HP Instant"));
    SendDlgItemMessageW(host->window, 1139, CB_SETCURSEL, 0, 0);
    ShowWindow(host->window, SW_SHOW);
    // Brings the preview up to date before the picture is taken.
    dialog->previewManager()->Refresh();
    const std::string print = KVTTest::PictureFolder() + "/print-composite-dialog.png";
    ASSERT_TRUE(KVTPlatform::WriteWindowPng(host->window, KVTPlatform::WidePath(print).c_str()));
    // Reading the file back proves that it is a whole picture and not just that a file was
    // written.
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(print);
    ASSERT_TRUE(pixels.ok());
    EXPECT_TRUE(IsWindowVisible(host->item(20054)));

    CHPIPDlg hp(instant.get(), module);
    // The title follows the rule of the print dialog: the last part of the path, without the
    // query.
    hp.SetDocumentName(L"https://host/plans/Plan.kvt?v=2");
    hp.SelectDeviceByName(L"HP Instant");
    ASSERT_NE(hp.Create(nullptr), nullptr);
    ShowWindow(hp.window(), SW_SHOW);
    wchar_t title[128] = {};
    GetWindowTextW(hp.window(), title, 128);
    EXPECT_EQ(std::wstring(title), L"HP Instant Printing - Plan.kvt");
    const std::string instantPicture = KVTTest::PictureFolder() + "/print-instant-dialog.png";
    EXPECT_TRUE(KVTPlatform::WriteWindowPng(hp.window(), KVTPlatform::WidePath(instantPicture).c_str()));
    DestroyWindow(hp.window());
}
