/*
 * Tests the missing-fonts dialog against a test viewer that sends it events. SetViewer hooks the
 * dialog to the viewer, a request may open it, and it runs modally, so the request returns after
 * the dialog has closed. Whatever must happen while it is open therefore comes from a posted
 * trigger or a UI script set beforehand. Scripted clicks double as a probe: one still pending
 * afterwards shows that no dialog took it.
 */
#include "support/ControlFixture.h"
#include "support/DialogFixtures.h"
#include "support/DialogTrigger.h"

#include "EnsembleViewer/control/dialogs/MissingFontDialog.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ListBox.h"

#include "tests/support/TestViewer.h"
#include "tests/support/PictureFolder.h"
#include "platform/kernel/Files.h"

using KVTTest::FontList;
using KVTTest::SectionScript;
using KVTTest::TestViewer;
using KVTPlatform::UiAction;

namespace {

constexpr const wchar_t* Product = L"Ensemble Viewer";

// The suppression value as stored, or -1 when there is none.
long long StoredSuppression()
{
    // A stored DWORD widens to 0 or more, so -1 cannot be mistaken for a value, not even for
    // 0xFFFFFFFF.
    OvRegistryKey key;
    if (OpenUserInterfaceKey(key, Product) != 0)
        return -1;
    DWORD value = 0;
    return key.QueryDWORDValue(L"Suppress Missing Font Dialog", value) == 0 ? value : -1;
}

void StoreSuppression(DWORD value)
{
    OvRegistryKey key;
    ASSERT_EQ(OpenUserInterfaceKey(key, Product), 0);
    key.SetDWORDValue(L"Suppress Missing Font Dialog", value);
}

struct DialogFixture : ::testing::Test {
    ControlEnvironment environment;
    HMODULE resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    HMODULE previous = OvExchangeModuleResourceHandle(resources);
    TestViewer* viewer = KVTComObject<IOvEnsembleViewer>::Create<TestViewer>();
    SectionScript* section = KVTComObject<IOvSection>::Create<SectionScript>();
    // adopt takes over the reference from Create, so fonts releases itself; viewer and section are
    // raw pointers that the destructor releases.
    KVTComPtr<FontList> fonts = KVTComPtr<FontList>::adopt(KVTComObject<IDispatch, IOvCollection>::Create<FontList>());
    CMissingFontDialog dialog{resources};
    DialogTrigger trigger;

    DialogFixture()
    {
        fonts->add(L"Sheetface", L"Bold").add(L"Courier", L"").add(L"Tahoma", L"Italic");
        section->href = L"sheet1.xml";
        section->setFonts(fonts.get());
        viewer->sectionObject = section;
        // The owner is shown, so the modal dialog over it is too.
        ShowWindow(viewer->client, SW_SHOW);
        dialog.SetViewer(static_cast<IDispatch*>(viewer));
    }
    // The order matters: leftover scripted actions are dropped, as some tests leave a click
    // pending; the viewer unloads so that the dialog lets go of it; and the section is detached
    // from the viewer before its release.
    ~DialogFixture() override
    {
        KVTPlatform::ScriptUi({});
        viewer->unload(L"VIEWER");
        viewer->sectionObject = nullptr;
        section->Release();
        viewer->Release();
        OvExchangeModuleResourceHandle(previous);
        FreeLibrary(resources);
    }
    // "MISSINGFONTS" asking to show; whether a receiver claimed it.
    bool request(VARIANT_BOOL show = VARIANT_TRUE, VARIANT_BOOL handled = VARIANT_FALSE)
    {
        return viewer->show(show, L"MISSINGFONTS", handled);
    }
    void sectionLoaded(const wchar_t* href, LONG result)
    {
        KVTBstr item(L"SECTION");
        KVTVariant data, answer;
        data.vt = VT_BSTR;
        data.bstrVal = SysAllocString(href);
        answer.vt = VT_I4;
        answer.lVal = result;
        viewer->events.fanOut(
            [&](IUnknown* sink) { static_cast<IOvViewerEvents*>(sink)->OnEndLoadItem(item, data, answer); });
    }
    // State 1 enables the command and 2 disables it; another number, such as 5, changes nothing.
    void commandState(LONG state)
    {
        KVTVariant value, data;
        value.vt = VT_I4;
        value.lVal = state;
        data.vt = VT_BSTR;
        data.bstrVal = SysAllocString(L"MISSINGFONTS");
        viewer->updateItem(L"COMMAND", value, data);
    }
    HWND listBox()
    {
        // The dialog item is a host window; the control's own window lies inside it and has the
        // list box as its child 193.
        HWND host = dialog.GetDlgItem(CMissingFontDialog::ListControlItem);
        return ::GetDlgItem(KVTPlatform::HostedControlWindow(host), 193);
    }
};

// A list without a window answers 0 and LB_ERR is negative, so both give an empty vector.
// LB_GETTEXT takes no buffer size, so a row has to fit in 127 characters and the terminator.
std::vector<std::wstring> RowsOf(HWND list)
{
    std::vector<std::wstring> rows;
    for (LRESULT at = 0, count = SendMessageW(list, LB_GETCOUNT, 0, 0); at < count; ++at) {
        wchar_t text[128] = {};
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
        rows.emplace_back(text);
    }
    return rows;
}

std::wstring Caption(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

TEST_F(DialogFixture, ThreeMissingFontsOpenTheDialogUntilTheUserTurnsItOff)
{
    ASSERT_TRUE(dialog.attached());
    viewer->beginLoad(L"DOCUMENT", L"C:\\docs\\plan.kvt");
    std::wstring caption;
    std::vector<std::wstring> rows;
    // Posted before the request, which does not return while the dialog runs. Caption and rows are
    // copied out because the window is gone by the time they are compared.
    trigger.post([&] {
        caption = Caption(dialog.window());
        rows = RowsOf(listBox());
        RedrawWindow(dialog.window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        EXPECT_TRUE(KVTPlatform::WriteWindowPng(dialog.window(),
            KVTPlatform::WidePath(KVTTest::PictureFolder() + "/missing-font-dialog.png").c_str()));
        KVTPlatform::ScriptUi({UiAction::check(CMissingFontDialog::SuppressItem, true), UiAction::click(IDOK)});
    });
    EXPECT_TRUE(request());
    EXPECT_TRUE(DialogTrigger::ran());
    EXPECT_FALSE(dialog.isOpen());
    EXPECT_EQ(caption, L"Missing fonts-plan.kvt");
    EXPECT_EQ(rows, (std::vector<std::wstring>{L"Sheetface    [Bold]", L"Courier    []", L"Tahoma    [Italic]"}));
    EXPECT_EQ(StoredSuppression(), 1);

    KVTPlatform::ScriptUi({UiAction::click(IDOK)});
    EXPECT_TRUE(request()); // claimed, but no dialog
    EXPECT_EQ(KVTPlatform::PendingUiActions(), 1u);
}

TEST_F(DialogFixture, WaysToEndTheDialog)
{
    struct Case {
        const char* what;
        std::vector<UiAction> actions;
        // -1 means that the case stores nothing; each case starts from 0, so the check then
        // expects 0.
        long long stored;
    };
    const Case cases[] = {
        {"OK alone", {UiAction::click(IDOK)}, -1},
        {"box and OK", {UiAction::check(CMissingFontDialog::SuppressItem, true), UiAction::click(IDOK)}, 1},
        {"box and Escape", {UiAction::check(CMissingFontDialog::SuppressItem, true), UiAction::press(VK_ESCAPE)}, -1},
        {"box and the close box", {UiAction::check(CMissingFontDialog::SuppressItem, true), UiAction::close()}, -1},
        {"Cancel", {UiAction::send(WM_COMMAND, IDCANCEL, 0)}, -1},
    };
    for (const Case& c : cases) {
        // Undoes the 1 that the case with the box and OK leaves behind, which would keep later
        // dialogs from opening.
        StoreSuppression(0);
        KVTPlatform::ScriptUi(c.actions);
        EXPECT_TRUE(request()) << c.what;
        EXPECT_EQ(KVTPlatform::PendingUiActions(), 0u) << c.what;
        EXPECT_FALSE(dialog.isOpen()) << c.what;
        EXPECT_EQ(StoredSuppression(), c.stored == -1 ? 0 : c.stored) << c.what;
    }
}

// The single click scripted here outlives each request that opens nothing, and the last request,
// with suppression at 0 and the command enabled, uses it up.
TEST_F(DialogFixture, RequestsThatOpenNothing)
{
    KVTPlatform::ScriptUi({UiAction::click(IDOK)});
    // Already handled: ignored, not even marked.
    EXPECT_TRUE(request(VARIANT_TRUE, VARIANT_TRUE));
    // Not wanted: marked, nothing opens.
    EXPECT_TRUE(request(VARIANT_FALSE));
    StoreSuppression(7);
    EXPECT_TRUE(request());
    StoreSuppression(0);
    commandState(2);
    EXPECT_FALSE(dialog.enabled());
    EXPECT_TRUE(request());
    EXPECT_EQ(KVTPlatform::PendingUiActions(), 1u);
    commandState(5); // no state of the command
    EXPECT_FALSE(dialog.enabled());
    commandState(1);
    EXPECT_TRUE(dialog.enabled());
    EXPECT_TRUE(request());
    EXPECT_EQ(KVTPlatform::PendingUiActions(), 0u);
}

TEST_F(DialogFixture, TheViewerEndsAnOpenDialog)
{
    struct Case {
        const char* what;
        std::function<void(DialogFixture&)> step;
        bool ends;
    };
    // A finished load closes the dialog when three things hold together: result 0, the href of the
    // current section, sheet1.xml, and an empty font list. The three cases before the last each
    // miss one of them.
    const Case cases[] = {
        {"a second request", [](DialogFixture& f) { f.request(); }, false},
        {"a request to hide", [](DialogFixture& f) { f.request(VARIANT_FALSE); }, true},
        {"suppressed", [](DialogFixture& f) { StoreSuppression(1), f.request(); }, true},
        {"the command disabled", [](DialogFixture& f) { f.commandState(2), f.request(); }, true},
        {"a failed section load", [](DialogFixture& f) { f.fonts->clear(), f.sectionLoaded(L"sheet1.xml", 1); },
         false},
        {"another section", [](DialogFixture& f) { f.fonts->clear(), f.sectionLoaded(L"sheet2.xml", 0); }, false},
        {"the current one with fonts", [](DialogFixture& f) { f.sectionLoaded(L"sheet1.xml", 0); }, false},
        {"the current one without", [](DialogFixture& f) { f.fonts->clear(), f.sectionLoaded(L"sheet1.xml", 0); },
         true},
    };
    for (const Case& c : cases) {
        StoreSuppression(0);
        commandState(1);
        if (fonts->items.empty())
            fonts->add(L"Sheetface", L"Bold");
        bool open = true;
        trigger.post([&] {
            c.step(*this);
            // Noted right after the step, inside the modal loop. If the dialog survived, a click
            // is scripted to end it, or the request() below would not return.
            open = dialog.isOpen();
            if (open)
                KVTPlatform::ScriptUi({UiAction::click(IDOK)});
        });
        request();
        EXPECT_TRUE(DialogTrigger::ran()) << c.what;
        EXPECT_EQ(open, !c.ends) << c.what;
        EXPECT_FALSE(dialog.isOpen()) << c.what;
        if (c.ends) {
            EXPECT_EQ(GetFocus(), viewer->client) << c.what;
        }
        fonts->clear();
    }
}

TEST_F(DialogFixture, CaptionsFromTheDocumentPath)
{
    // The name starts after the last slash or backslash: in the first path that is position 7,
    // which leaves plan.kvt. A query stays part of the name. A separator at position 0 does not
    // count, so the third path is kept whole, and a path that ends in a separator adds neither
    // name nor dash.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\docs\\plan.kvt", L"Missing fonts-plan.kvt"},
        {L"http://h/x/plan.kvt?v=2", L"Missing fonts-plan.kvt?v=2"},
        {L"\\plan.kvt", L"Missing fonts-\\plan.kvt"},
        {L"http://h/x/", L"Missing fonts"},
    };
    for (const auto& [path, expected] : cases) {
        viewer->beginLoad(L"DOCUMENT", path);
        // New for each path, so a dialog that failed to open leaves it empty and cannot pass with
        // the last caption.
        std::wstring caption;
        trigger.post([&] {
            caption = Caption(dialog.window());
            KVTPlatform::ScriptUi({UiAction::click(IDOK)});
        });
        request();
        EXPECT_EQ(caption, expected) << path;
    }
}

TEST_F(DialogFixture, AfterTheViewerUnloadsNothingOpens)
{
    viewer->unload(L"VIEWER");
    EXPECT_FALSE(dialog.attached());
    KVTPlatform::ScriptUi({UiAction::click(IDOK)});
    EXPECT_FALSE(request());
    EXPECT_EQ(KVTPlatform::PendingUiActions(), 1u);
}

TEST_F(DialogFixture, ADialogItsOwnerDisposesOfWhileItRunsGoesWhenItEnds)
{
    viewer->unload(L"VIEWER"); // the fixture's dialog lets go
    // Made with new because Dispose takes over its end. The trigger scripts no click, so Dispose
    // itself has to end the modal loop for request() to return.
    auto* running = new CMissingFontDialog(resources);
    running->SetViewer(static_cast<IDispatch*>(viewer));
    trigger.post([&] { CMissingFontDialog::Dispose(running); });
    EXPECT_TRUE(request());
    EXPECT_TRUE(DialogTrigger::ran());
    EXPECT_EQ(viewer->events.size(), 0u); // unhooked, and deleted after its loop
}

TEST_F(DialogFixture, AListControlThatCannotBeMadeLeavesNoDialog)
{
    // With the class gone, creating the dialog fails on its list control, and the last error keeps
    // the low 16 bits of CO_E_CLASSSTRING, 0x01F3 of 0x800401F3.
    KVTUnregisterClass(CLSID_CMissingFontsCtrl);
    KVTPlatform::ScriptUi({UiAction::click(IDOK)});
    EXPECT_TRUE(request());
    EXPECT_EQ(KVTPlatform::PendingUiActions(), 1u);
    EXPECT_FALSE(dialog.isOpen());
    // The template names the control by its ProgID, which went with the class.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CO_E_CLASSSTRING & 0xFFFF));
    // Puts back the class taken out above, so that tests run afterwards find it.
    OvRegisterMissingFontsClass();
}

} // namespace
