/*
 * Exercises a viewer control through its C++ methods and through calls by member name, checking
 * result codes, recorded print requests and the lines that recording presenters and sections write
 * to a log. PrivateMembers puts a recording section and a presenter straight into the control's
 * fields, so most tests need no document, while OpenedPackage writes a two-sheet package and loads
 * it. Scripted print answers and the request list sit behind free functions outside the control,
 * so the fixture empties the list before and after a test. Calls made on the objects from
 * get_DocumentHandler and get_Viewer end at the same control, section and presenter.
 */
#include "support/OpenedPackage.h"
#include "tests/control/support/Variants.h"

#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/automation/ViewerProxies.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/shell/HostProperty.h"
#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "kvt/package/SectionKinds.h"
#include "platform/com/ErrorInfo.h"
#include "platform/kernel/Files.h"
#include "platform/spooler/HPInstantPrinting.h"
#include "platform/ui/MessageLoop.h"
#include "tests/kvtapp/support/PackageBuilder.h"

#include <fstream>
#include <string>
#include <vector>

using namespace KVTTest;
using Requests = std::vector<std::wstring>;

namespace {

using KVTTest::Int;
// A VT_R8 value owns nothing, so the tests can build these in temporary argument lists without
// clearing them.
VARIANT Real(double number)
{
    VARIANT value{};
    value.vt = VT_R8;
    value.dblVal = number;
    return value;
}
using KVTTest::Bool;

// The order of teardown matters here: the destructor body runs before the members and the
// WindowFixture base go, so the control lets go of the sections while they still exist.
struct PrivateMembers : WindowFixture {
    // Owns the sections that the control refers to by raw pointer. Holding them by unique_ptr
    // keeps their addresses fixed when a second section is added and the vector grows.
    std::vector<std::unique_ptr<RecordingSection>> shown;

    PrivateMembers() { OvClearPrintRequests(); }
    ~PrivateMembers() override
    {
        // A test may end before it has made a control, hence the null check. Both fields are
        // cleared because the sections die with this fixture and the control must not be left
        // pointing at them.
        if (control != nullptr) {
            control->m_currentSection = nullptr;
            control->m_currentPresenter = nullptr;
        }
        OvClearPrintRequests();
    }
    // Arguments go in the order they are written. The vector is a copy, but a VT_BYREF argument
    // still reaches the caller's variable, since what is copied is its address.
    HRESULT call(IDispatch* object, const wchar_t* name, WORD access, std::vector<VARIANT> arguments,
                 VARIANT* result = nullptr)
    {
        return OvCallMember(object, name, access, arguments.data(), static_cast<UINT>(arguments.size()), result);
    }
    RecordingPresenter* presenter(const wchar_t* kind)
    {
        // Gives null when the control has no presenter under that name or has one of another
        // class, so a test that depends on it should assert the result first.
        return dynamic_cast<RecordingPresenter*>(control->presenterByName(KVTCore::KVTString(kind)));
    }
    // A sheet shown by the sheet presenter.
    RecordingSection* showSheet()
    {
        // The id "sheet" becomes the prefix of the section's log lines, as in
        // "sheet.script.SwapColors", and the tests filter the log by it.
        shown.push_back(std::make_unique<RecordingSection>(log, "sheet",
                                                           KVTCore::KVTString(KVTToolkit::KVTLaminaSectionType)));
        // Section and presenter are set as a pair: printing is refused without a presenter, and
        // the colour members need the section.
        control->m_currentSection = shown.back().get();
        control->m_currentPresenter = presenter(L"com.orvane.kvt.lamina");
        return shown.back().get();
    }
};

// A package of two sheets opened in the control and loaded.
struct OpenedPackage : PrivateMembers {
    PackageScratch::ScratchFolder folder;
    std::string path;

    // A failed ASSERT ends this helper and not the test that called it, so the test checks the
    // document again before using it.
    void open()
    {
        path = folder.file("two.kvt");
        PackageBuilder().section("S1", LaminaType).section("S2", LaminaType).write(path);
        NameAndOpen(*this, path, L"two");
        ASSERT_NE(control, nullptr);
        SettleOpen(*this);
    }
};

} // namespace

TEST_F(PrivateMembers, PrintDialogNeedsSomethingToPrint)
{
    ASSERT_NE(create(), nullptr);
    // With nothing in view the call fails before anything is recorded: the request list stays
    // empty, without even the "ShowPrintDialog" line that a refused job leaves further down.
    EXPECT_EQ(control->ShowPrintDialog(), E_FAIL) << "nothing in view";
    EXPECT_EQ(OvPrintRequests(), Requests{});

    // A data section in the grid prints without a presenter of its own.
    RecordingPresenter* grid = presenter(L"com.orvane.kvt.Data");
    ASSERT_NE(grid, nullptr);
    RecordingSection data(log, "D1", KVTCore::KVTString(KVTToolkit::KVTDataSectionType));
    // The data section is given to the grid presenter while the control's current section stays
    // unset, so the control has to find it through the grid.
    grid->current = &data;
    // Answers are keyed by the text of the request: the manager's "Print 0" will return S_OK.
    OvSetPrintAnswer(L"Print 0", S_OK);
    EXPECT_EQ(control->ShowPrintDialog(), S_OK);
    // The section is a local of this test and dies before the control does, so the grid must not
    // keep its address.
    grid->current = nullptr;
    EXPECT_EQ(OvPrintRequests(), (Requests{L"ShowPrintDialog", L"Print 0"}));
    EXPECT_FALSE(control->m_state->test(OvViewerPrintDialog | OvViewerPrintDialogRunning | OvViewerBusy));

    // A running job refuses the next; the dialog's bits go again.
    showSheet();
    OvClearPrintRequests();
    // Setting the busy bit by hand stands in for a running job. The call then records
    // "ShowPrintDialog" but no "Print 0", which shows that the refusal comes between the two.
    control->m_state->set(OvViewerBusy);
    EXPECT_EQ(control->ShowPrintDialog(), E_FAIL);
    EXPECT_EQ(OvPrintRequests(), Requests{L"ShowPrintDialog"});
    EXPECT_FALSE(control->m_state->test(OvViewerPrintDialog | OvViewerPrintDialogRunning));
    // The bit was set by hand, so no job will end and clear it; left on, it would refuse the proxy
    // call below as well.
    control->m_state->clear(OvViewerBusy);

    // Through the viewer proxies, the manager's answer comes back unchanged.
    OvSetPrintAnswer(L"Print 0", S_FALSE);
    KVTComPtr<IDispatch> pages;
    ASSERT_EQ(control->get_Viewer(pages.out()), S_OK);
    KVTComPtr<IDispatch> sheets;
    ASSERT_EQ(control->get_DocumentHandler(sheets.out()), S_OK);
    EXPECT_EQ(call(sheets.get(), L"ShowPrintDialog", OvMethod, {}), S_FALSE);
}

TEST_F(PrivateMembers, ShellAndSimplePrintAndTheInstantPrintingCommand)
{
    ASSERT_NE(create(), nullptr);
    KVTBstr printer(L"HP 5");
    // The request text is the method followed by the printer name, so the answer applies to a job
    // for "HP 5" and not to one for the default printer.
    OvSetPrintAnswer(L"ShellPrint HP 5", S_OK);
    EXPECT_EQ(control->ShellPrint(printer), S_OK);
    EXPECT_FALSE(control->m_state->test(OvViewerPrintDialog | OvViewerPrintDialogRunning | OvViewerBusy));

    KVTComPtr<IDispatch> sheets;
    ASSERT_EQ(control->get_DocumentHandler(sheets.out()), S_OK);
    // SimplePrint takes no printer name and arrives as a shell print to "(default)". The E_ABORT
    // scripted for it must come back through the proxy as it is.
    OvSetPrintAnswer(L"ShellPrint (default)", E_ABORT);
    EXPECT_EQ(call(sheets.get(), L"SimplePrint", OvMethod, {Bool(VARIANT_TRUE), Bool(VARIANT_FALSE)}), E_ABORT);
    EXPECT_EQ(OvPrintRequests(), (Requests{L"ShellPrint HP 5", L"ShellPrint (default)"}));

    // HP Instant Printing: the container hears of it, the manager prints.
    OvClearPrintRequests();
    showSheet();
    VARIANT_BOOL handled = VARIANT_FALSE;
    const OvCommandHandlers& handlers = OvControlCommandHandlers();
    // The handler is taken from the table and called directly, so whether the command is enabled
    // or locked plays no part in the result.
    auto hpip = handlers.find(L"HPIP");
    ASSERT_NE(hpip, handlers.end());
    // E_FAIL together with an untouched handled flag is how the handler leaves the command to the
    // container, even though it has already asked the manager to print.
    EXPECT_EQ(hpip->second(static_cast<IOvEnsembleViewer*>(control), 0, 0, &handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE);
    // Neither a saved instant-printing device nor an instant default
    // printer: no job.
    EXPECT_EQ(OvPrintRequests(), (Requests{L"PrintHPIP"}));
    // The default printer is an instant printer: the instant-printing dialog.
    PackageScratch::ScratchFolder cache;
    ::setenv("XDG_CACHE_HOME", cache.file("cache").c_str(), 1);
    KVTPlatform::RegisterInstantPrinting({{L"Ensemble PDF", true, {{1, L"Plain"}}}});
    // Has to follow the registration, so that the manager meets the new default printer when it
    // looks at the printers.
    control->_PrintManager()->PrinterSupportBody(window);
    OvClearPrintRequests();
    // The instant-printing dialog is request "Print 2", where the ordinary one is "Print 0". Its
    // S_FALSE does not become the handler's result, which stays E_FAIL.
    OvSetPrintAnswer(L"Print 2", S_FALSE);
    EXPECT_EQ(hpip->second(static_cast<IOvEnsembleViewer*>(control), 0, 0, &handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE) << "the container still hears of it";
    EXPECT_EQ(OvPrintRequests(), (Requests{L"PrintHPIP", L"Print 2"}));
    // The registration lies outside the fixture, so it is undone here; otherwise later tests in
    // the same process would still find an instant default printer.
    KVTPlatform::UnregisterInstantPrinting();
    ::unsetenv("XDG_CACHE_HOME");

    // The end of a job posted to the window releases it.
    OvClearPrintRequests();
    // SendMessageW returns after the window has handled the message, so the release is on record
    // by the next line without pumping the queue.
    SendMessageW(window, WM_USER + 110, 0, 0);
    EXPECT_EQ(OvPrintRequests(), Requests{L"ReleasePrintJob"});
}

TEST_F(PrivateMembers, SheetViewerPrintsThroughThePresenter)
{
    ASSERT_NE(create(), nullptr);
    KVTComPtr<IDispatch> sheets;
    KVTComPtr<IDispatch> pages;
    ASSERT_EQ(control->get_DocumentHandler(sheets.out()), S_OK);
    ASSERT_EQ(control->get_Viewer(pages.out()), S_OK);
    // The four reals are the rectangle and the last flag picks the background: VARIANT_TRUE is
    // logged as "white", VARIANT_FALSE as "as-shown". Print has one more integer before the flag
    // than PrintEx has.
    const std::vector<VARIANT> print = {Int(0), Real(1), Real(2), Real(3), Real(4), Int(0), Bool(VARIANT_TRUE)};
    EXPECT_EQ(call(sheets.get(), L"Print", OvMethod, print), E_FAIL) << "no presenter";
    showSheet();
    EXPECT_EQ(call(sheets.get(), L"Print", OvMethod, print), S_OK);
    EXPECT_EQ(call(pages.get(), L"PrintEx", OvMethod, {Int(0), Real(5), Real(6), Real(7), Real(8), Bool(VARIANT_FALSE)}),
              S_OK);
    // The viewer object from get_Viewer knows Print by name but does not carry it out: the log
    // below holds two printToDC lines, none of them from this call.
    EXPECT_EQ(call(pages.get(), L"Print", OvMethod, print), E_NOTIMPL);
    const std::string sheetPresenter = presenter(L"com.orvane.kvt.lamina")->name();
    EXPECT_EQ(logged(".printToDC "), (std::vector<std::string>{sheetPresenter + ".printToDC 1 2 3 4 white",
                                                               sheetPresenter + ".printToDC 5 6 7 8 as-shown"}));
}

TEST_F(PrivateMembers, SheetColoursScaleAndSelection)
{
    ASSERT_NE(create(), nullptr);
    KVTComPtr<IDispatch> sheets;
    KVTComPtr<IDispatch> pages;
    ASSERT_EQ(control->get_DocumentHandler(sheets.out()), S_OK);
    ASSERT_EQ(control->get_Viewer(pages.out()), S_OK);
    // With no current section the answer is S_FALSE, a success code. E_FAIL is kept for a current
    // section that cannot do the work, as at the end of this test.
    EXPECT_EQ(call(sheets.get(), L"SwapColors", OvMethod, {Int(1), Int(2)}), S_FALSE) << "no current section";

    RecordingSection* sheet = showSheet();
    log.clear();
    // Colours are logged as six hexadecimal digits, so 0x00FF00 appears as "00FF00" with its
    // leading zeros.
    EXPECT_EQ(call(sheets.get(), L"SwapColors", OvMethod, {Int(0xFF0000), Int(0x00FF00)}), S_OK);
    // The calls alternate between the two proxies, and the single log below shows both reaching
    // the same section's script object.
    EXPECT_EQ(call(pages.get(), L"RestoreColors", OvMethod, {}), S_OK);
    EXPECT_EQ(call(sheets.get(), L"SetBlackAndWhite", OvMethod, {}), S_OK);
    EXPECT_EQ(call(pages.get(), L"SetClearScale", OvMethod, {}), S_OK);
    KVTVariant node;
    EXPECT_EQ(call(sheets.get(), L"Select", OvMethod, {Int(12), Int(34)}, &node), S_OK);
    EXPECT_EQ(node.vt, VT_DISPATCH);
    EXPECT_NE(node.pdispVal, nullptr);
    EXPECT_EQ(logged("sheet.script."), (std::vector<std::string>{"sheet.script.SwapColors FF0000 00FF00", "sheet.script.RestoreColors",
                                                     "sheet.script.SetBlackAndWhite", "sheet.script.SetClearScale",
                                                     "sheet.script.Select 12 34"}));

    // The node to the caller's own out argument, when it gives one.
    IDispatch* given = nullptr;
    VARIANT out{};
    out.vt = VT_BYREF | VT_DISPATCH;
    // The call writes the node through this address into the local variable, and no separate
    // result is asked for.
    out.ppdispVal = &given;
    EXPECT_EQ(call(pages.get(), L"Select", OvMethod, {Int(5), Int(6), out}), S_OK);
    ASSERT_NE(given, nullptr);
    // The node arrives with a reference that belongs to the caller, so the test gives it back.
    given->Release();

    // A sheet without the module's private interface, and a model.
    sheet->script()->privateInterfaces = false;
    // The sheet is still current and its presenter still set; what is gone is the interface the
    // members need, and that alone turns the result into E_FAIL.
    EXPECT_EQ(call(sheets.get(), L"RestoreColors", OvMethod, {}), E_FAIL);
    shown.push_back(std::make_unique<RecordingSection>(log, "model",
                                                       KVTCore::KVTString(KVTToolkit::KVTCorpusSectionType)));
    // Only the section changes while the sheet presenter stays in place, so the refusal depends on
    // the kind of section. The earlier sheet remains owned by the fixture's list.
    control->m_currentSection = shown.back().get();
    EXPECT_EQ(call(sheets.get(), L"SetClearScale", OvMethod, {}), E_FAIL);
}

TEST_F(PrivateMembers, PresenterViewMembers)
{
    control = MakeControl();
    // Without a presenter the command states fail, while Update and Invalidate count as done with
    // nothing to do.
    EXPECT_EQ(control->SetObjectCommandStates(), E_FAIL) << "no presenter";
    EXPECT_EQ(control->Update(), S_OK);
    EXPECT_EQ(control->Invalidate(), S_OK);
    ASSERT_NE(create(), nullptr);
    showSheet();
    log.clear();

    // The presenter hears the observer's selection.
    EXPECT_EQ(control->SetObjectCommandStates(), S_OK);
    // Two handles are picked, so the presenter should be told 2 after the message where it was
    // told 0 before it. The log shows the count, not the handles.
    ObjectFramework::ObjectHandleSet picked{0x1000, 0x2000};
    ObjectsPickedMessage pick(picked, ObjectFramework::AnyView, false);
    // The message goes straight to the observer, so the selection is in place when the next call
    // reads it.
    control->objectObserver()->handle(pick);
    EXPECT_EQ(control->SetObjectCommandStates(), S_OK);

    KVTComPtr<IDispatch> dispatch;
    ASSERT_EQ(control->QueryInterface(IID_IDispatch, dispatch.outVoid()), S_OK);
    EXPECT_EQ(call(dispatch.get(), L"Update", OvMethod, {}), S_OK);
    EXPECT_EQ(call(dispatch.get(), L"Invalidate", OvMethod, {}), S_OK);
    const std::string name = presenter(L"com.orvane.kvt.lamina")->name();
    EXPECT_EQ(logged(name + "."), (std::vector<std::string>{name + ".setObjectCommandStates 0",
                                                            name + ".setObjectCommandStates 2", name + ".update",
                                                            name + ".draw 0,0,320,200", name + ".invalidate"}))
        << "Invalidate paints the window at once, then tells the presenter";

    // A non-null value that is no real object: the getter must overwrite it with null without
    // releasing it first, as a Release on address 1 would crash.
    IDispatch* nodes = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(control->get_SelectedInstances(&nodes), E_NOTIMPL);
    EXPECT_EQ(nodes, nullptr);
    // A null output gets the same E_NOTIMPL and not an argument error, so the pointer has to be
    // checked before null is stored through it.
    EXPECT_EQ(control->get_SelectedInstances(nullptr), E_NOTIMPL);
    EXPECT_EQ(call(dispatch.get(), L"SelectedInstances", OvPut, {Int(0)}), E_NOTIMPL);
}

TEST_F(PrivateMembers, OuterViewerDocumentAndDirtyMark)
{
    control = MakeControl();
    VARIANT_BOOL embed = VARIANT_TRUE;
    EXPECT_EQ(control->get_EmbedSourceDocument(&embed), E_FAIL) << "no outer viewer";
    EXPECT_EQ(control->put_EmbedSourceDocument(VARIANT_TRUE), E_FAIL);
    ASSERT_NE(create(), nullptr);
    KVTComPtr<IDispatch> sheets;
    ASSERT_EQ(control->get_DocumentHandler(sheets.out()), S_OK);
    // The put goes through the proxy and the control to the outer viewer, where embedSource holds
    // the value; the control by itself had failed both calls above.
    EXPECT_EQ(call(sheets.get(), L"EmbedSourceDocument", OvPut, {Bool(VARIANT_TRUE)}), S_OK);
    KVTVariant value;
    EXPECT_EQ(call(sheets.get(), L"EmbedSourceDocument", OvGet, {}, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(host->viewer->embedSource, VARIANT_TRUE);

    // Dirty only once the document is ready and a section loaded, and not
    // while drawing off screen.
    host->viewer->calls.clear();
    // A call that does not pass the mark on still answers S_OK, so the test has to look at the
    // outer viewer's calls to tell the cases apart.
    EXPECT_EQ(control->_SetDirty(), S_OK);
    control->m_state->set(OvViewerDocumentReady | OvViewerSectionLoaded);
    // Both state bits are now set, which leaves the suppression flag as the one reason for
    // silence. The empty list below covers this call and the one before it.
    control->m_selectionSuppressed = true;
    EXPECT_EQ(control->_SetDirty(), S_OK);
    control->m_selectionSuppressed = false;
    EXPECT_EQ(host->viewer->calls, std::vector<std::wstring>{});
    EXPECT_EQ(control->_SetDirty(), S_OK);
    EXPECT_EQ(host->viewer->calls, std::vector<std::wstring>{L"_SetDirty true"});
    // The bits were set with no document behind them, so they are taken off before the control is
    // torn down.
    control->m_state->clear(OvViewerDocumentReady | OvViewerSectionLoaded);
}

TEST_F(PrivateMembers, WithoutADocument)
{
    control = MakeControl();
    PackageScratch::ScratchFolder folder;
    KVTBstr path(KVTPlatform::WidePath(folder.file("never.kvt")).c_str());
    EXPECT_EQ(control->SaveDocument(path), E_FAIL);
    EXPECT_TRUE(folder.list("").empty()) << "a save without a document wrote";
    VARIANT address{};
    EXPECT_EQ(control->OvSection_CObject(path, &address), E_FAIL);
    // The null output is reported although there is no document either, so the argument check
    // comes before the E_FAIL for the document.
    EXPECT_EQ(control->OvSection_CObject(path, nullptr), E_INVALIDARG);
    IDispatch* list = nullptr;
    EXPECT_EQ(control->PackageProperties(&list), E_FAIL);
    EXPECT_EQ(control->PackageProperties(nullptr), E_INVALIDARG);
    VARIANT page{};
    // S_FALSE passes a SUCCEEDED test, so a caller has to look at the variant's type, VT_EMPTY
    // here, before using the object.
    EXPECT_EQ(control->PageScriptObject(&page), S_FALSE) << "no section current";
    EXPECT_EQ(page.vt, VT_EMPTY);
    EXPECT_EQ(control->PageScriptObject(nullptr), E_INVALIDARG);

    // The password: the text held changes nothing, another replaces it.
    KVTBstr secret(L"secret");
    ASSERT_EQ(control->SetPackagePassword(secret), S_OK);
    // Passes the control its own string. If it freed the old text before copying the new, it would
    // read freed memory; the unchanged pointer afterwards shows that equal text is left alone.
    BSTR held = control->m_parameterStrings[4];
    EXPECT_EQ(control->SetPackagePassword(held), S_OK);
    EXPECT_EQ(control->m_parameterStrings[4], held);
    EXPECT_EQ(control->SetPackagePassword(nullptr), S_OK);
    EXPECT_EQ(control->m_parameterStrings[4], nullptr);
}

TEST_F(OpenedPackage, SectionAddressesSaveAndPackageProperties)
{
    open();
    ASSERT_NE(control->m_document, nullptr);
    VARIANT address{};
    KVTBstr second(L"S2");
    ASSERT_EQ(control->OvSection_CObject(second, &address), S_OK);
    // The variant carries a bare pointer with no element type. It equals what FindSection returns
    // and has meaning inside this process alone.
    EXPECT_EQ(address.vt, VT_BYREF);
    EXPECT_EQ(address.byref, control->FindSection(L"S2"));
    KVTBstr missing(L"S9");
    // An unknown section name in an open document is an argument error, unlike the E_FAIL given
    // when there is no document.
    EXPECT_EQ(control->OvSection_CObject(missing, &address), E_INVALIDARG);

    // The first sheet is shown: the internal interface's wait returns (S_FALSE
    // when it ended with messages still queued), and the page object is the
    // sheet's.
    const HRESULT waited = static_cast<IEnsembleViewer*>(control)->WaitForSectionLoaded();
    EXPECT_TRUE(waited == S_OK || waited == S_FALSE);
    KVTVariant page;
    ASSERT_EQ(control->PageScriptObject(&page), S_OK);
    ASSERT_EQ(page.vt, VT_DISPATCH);
    KVTComPtr<IOvPage> sheetPage;
    ASSERT_EQ(page.pdispVal->QueryInterface(IID_IOvPage, sheetPage.outVoid()), S_OK);

    // The list keyed by category and name, each entry a property object.
    KVTComPtr<IDispatch> list;
    ASSERT_EQ(control->PackageProperties(list.out()), S_OK);
    KVTComPtr<IDispatch> again;
    ASSERT_EQ(control->PackageProperties(again.out()), S_OK);
    EXPECT_EQ(list.get(), again.get()) << "made once";
    KVTComPtr<IOvCollection> entries;
    ASSERT_EQ(list->QueryInterface(IID_IOvCollection, entries.outVoid()), S_OK);
    KVTBstr key(L"builder");
    // Borrows the text owned by key. Clearing this variant would free a string that key frees
    // again.
    VARIANT byKey{};
    byKey.vt = VT_BSTR;
    byKey.bstrVal = key.get();
    KVTVariant entry;
    ASSERT_EQ(entries->Item(byKey, &entry), S_OK);
    // The entry comes back as a plain IUnknown, so the property interface has to be asked for
    // before its value can be read.
    ASSERT_EQ(entry.vt, VT_UNKNOWN);
    KVTComPtr<IOvPropertyObject> property;
    ASSERT_EQ(entry.punkVal->QueryInterface(IID_IOvPropertyObject, property.outVoid()), S_OK);
    KVTBstr value;
    ASSERT_EQ(property->get_Value(value.out()), S_OK);
    EXPECT_EQ(TextOf(value.get()), L"tests");

    // A save writes a package that opens again.
    const std::string copy = folder.file("copy.kvt");
    KVTBstr target(KVTPlatform::WidePath(copy).c_str());
    EXPECT_EQ(control->SaveDocument(target), S_OK);
    std::ifstream written(copy, std::ios::binary);
    std::string header(12, '\0');
    written.read(header.data(), 12);
    // Six characters are compared, enough to recognise a package; the rest of the header is left
    // open.
    EXPECT_EQ(header.substr(0, 6), "(KVT V");
    // A save that fails answers E_FAIL and says why.
    KVTBstr nowhere(L"/nonexistent-folder/x/copy.kvt");
    EXPECT_EQ(control->SaveDocument(nowhere), E_FAIL);
    KVTComPtr<IErrorInfo> why;
    // GetErrorInfo takes the error object of the calling thread and clears it, so it has to be
    // read on this thread, before other calls can replace it.
    ASSERT_EQ(GetErrorInfo(0, why.out()), S_OK);
    KVTBstr text;
    ASSERT_EQ(why->GetDescription(text.out()), S_OK);
    EXPECT_FALSE(TextOf(text.get()).empty());

    // The document goes: the property a script kept no longer reads it.
    control->ForgetPackageProperties();
    // The test still holds a reference, so the object itself is alive; it answers E_FAIL because
    // its link to the document has been cut.
    EXPECT_EQ(property->get_Value(value.out()), E_FAIL);
}
