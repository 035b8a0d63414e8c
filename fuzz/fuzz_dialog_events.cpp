// Bytes drive the viewer's events into the missing-font dialog, the
// navigation dialog and a missing-fonts list: names from the name
// constants or any text, states and data of any VARIANT type, failing
// collections, event arguments already handled or refusing, document paths
// mixing "\", "/", "?" and ".", with timer ticks, keys, moves, WM_CLOSE,
// activation and scripted actions in the modal loop between them, some of
// them fired from inside it. Never two missing-font dialogs at once, the
// navigation caption follows the name rules, and every page command goes
// through "PageNavCell".

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/dialogs/DialogSupport.h"
#include "EnsembleViewer/control/dialogs/MissingFontDialog.h"
#include "EnsembleViewer/control/dialogs/NavigationDialog.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "platform/browser/Browser.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageLoop.h"

#include "FuzzBytes.h"
#include "tests/control/support/DialogFixtures.h"
#include "tests/support/TestViewer.h"

#include <cstdint>
#include <string>

using KVTTest::FontList;
using KVTTest::SectionScript;
using KVTTest::TestViewer;
using KVTPlatform::UiAction;

namespace {

// Counts the missing-font dialogs alive at once.
int openFontDialogs = 0;

// Watches the dialog's own messages rather than its object, because one dialog object can show its
// window many times. The counter is global, so it also carries over from one input to the next.
class CountedFontDialog final : public CMissingFontDialog {
public:
    using CMissingFontDialog::CMissingFontDialog;

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override
    {
        // Counted before the base class handles the message, so a second window fails the check
        // before its set-up runs. WM_NCDESTROY is the last message a window gets, so the count
        // covers the window's whole life.
        if (message == WM_INITDIALOG)
            FuzzCheck(++openFontDialogs == 1);
        if (message == WM_NCDESTROY)
            --openFontDialogs;
        return CMissingFontDialog::ProcessMessage(message, wParam, lParam, result);
    }
};

// An event-arguments object that refuses its interface.
class RefusingArgs final : public KVTComObject<IOvComProxy> {
public:
    HRESULT put_Parent(VARIANT) override { return S_OK; }
};

// A lower-case spelling stands beside the upper-case one, so name comparisons meet both.
const wchar_t* const Names[] = {L"MISSINGFONTS", L"NAVIGATION", L"COMMAND",     L"DOCUMENT",       L"SECTION",
                                L"VIEWER",       L"FOCUSBAND",  L"SHOWBAND",    L"OPENBAND",       L"LISTVIEW",
                                L"MODELBAND",    L"VIEWSBAND",  L"LARGETHUMBNALS", L"PROPERTIESBAND", L"missingfonts",
                                L"CONTENTBROWSERBAND", L""};
// Separators are parts of their own, so they can come doubled, first or last: "C:", "\" and "plan"
// in turn give "C:\plan".
const wchar_t* const PathParts[] = {L"\\", L"/", L"?", L".", L"plan", L"kvt", L"C:", L"http:", L"v=2", L"x"};

// Holds what the steps of one input share. Only fonts keeps a reference of its own; the other
// pointers are borrowed, so the entry point must keep those objects alive for as long as steps
// run.
struct Run {
    FuzzBytes& in;
    TestViewer* viewer;
    SectionScript* section;
    KVTComPtr<FontList> fonts;
    CountedFontDialog* fontDialog;
    CNavigationDialog* navigation;
    HWND parent;
    int depth = 0;

    std::wstring text()
    {
        // Joins zero to five parts, so the result can be empty.
        std::wstring out;
        for (unsigned n = in.next() % 6; n > 0; --n)
            out += PathParts[in.next() % std::size(PathParts)];
        return out;
    }
    std::wstring name()
    {
        // A pick below 200 wraps round the list of 17 names: 20 gives index 3, "DOCUMENT". Higher
        // picks build free text instead.
        const unsigned pick = in.next();
        return pick < 200 ? Names[pick % std::size(Names)] : text();
    }
    // A VARIANT of any kind the events carry.
    void value(KVTVariant& out)
    {
        // Expects an empty variant: the fields are written directly and nothing held before is
        // freed.
        switch (in.next() % 8) {
        case 0: break;
        case 1: out.vt = VT_BOOL, out.boolVal = in.next() % 2 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case 2: out.vt = VT_I2, out.iVal = static_cast<SHORT>(static_cast<int>(in.next()) - 128); break;
        // Gives -1 to 4. The cast comes before the subtraction, so a zero becomes -1 instead of
        // wrapping round as unsigned.
        case 3: out.vt = VT_I4, out.lVal = static_cast<LONG>(in.next() % 6) - 1; break;
        case 4: out.vt = VT_BSTR, out.bstrVal = SysAllocString(name().c_str()); break;
        case 5:
            out.vt = VT_DISPATCH;
            out.pdispVal = static_cast<IDispatch*>(fonts.get());
            // By COM rules a VARIANT owns a reference to the object it carries. Storing the raw
            // pointer takes none, so it is added by hand here and for the section below.
            fonts->AddRef();
            break;
        case 6:
            out.vt = VT_DISPATCH;
            out.pdispVal = section;
            section->AddRef();
            break;
        default: out.vt = VT_R8, out.dblVal = 1.5; break;
        }
    }
    // The handled object: none, fresh, already handled, or refusing.
    KVTComPtr<IUnknown> handled()
    {
        switch (in.next() % 4) {
        case 0: return {};
        case 1:
        case 2: {
            auto* args = KVTComObject<IOvEventArgs>::Create<OvEventArgsStandIn>();
            // Zero out of three marks the arguments as already handled before any sink sees them.
            args->handled = in.next() % 3 == 0 ? VARIANT_TRUE : VARIANT_FALSE;
            // The new object's creation reference passes to the returned pointer, so the caller's
            // variable frees it at the end of the step.
            return KVTComPtr<IUnknown>::adopt(static_cast<IOvEventArgs*>(args));
        }
        default: return KVTComPtr<IUnknown>::adopt(KVTComObject<IOvComProxy>::Create<RefusingArgs>());
        }
    }
    void fire(const std::function<void(IOvViewerEvents*, BSTR)>& call, const std::wstring& item)
    {
        // One string serves all sinks and lives until fanOut returns; a sink that wants the text
        // for longer needs its own copy.
        KVTBstr text(item.c_str());
        // The cast asks the object nothing, so it relies on the sinks in viewer->events having
        // been connected as IOvViewerEvents.
        viewer->events.fanOut([&](IUnknown* sink) { call(static_cast<IOvViewerEvents*>(sink), text); });
    }
    // Steps fired from inside the modal loop, once it dispatches.
    void nested()
    {
        if (depth > 0)
            return;
        ++depth;
        for (unsigned n = in.next() % 4; n > 0 && !in.empty(); --n)
            step();
        --depth;
    }
    void step()
    {
        // Fresh and empty for each step. A case that fills neither, such as the unload one, passes
        // them on empty.
        KVTVariant state, data;
        switch (in.next() % 16) {
        case 0:
        case 1: {
            const std::wstring item = name();
            value(state);
            value(data);
            KVTComPtr<IUnknown> args = handled();
            // Only some shows bring a script of their own. The others run with whatever actions
            // are still waiting from before.
            if (in.next() % 3 == 0) {
                std::vector<UiAction> actions;
                for (unsigned n = in.next() % 3; n > 0; --n)
                    switch (in.next() % 5) {
                    case 0: actions.push_back(UiAction::check(CMissingFontDialog::SuppressItem, in.next() % 2)); break;
                    case 1: actions.push_back(UiAction::click(IDOK)); break;
                    case 2: actions.push_back(UiAction::press(VK_ESCAPE)); break;
                    case 3: actions.push_back(UiAction::close()); break;
                    default: actions.push_back(UiAction::send(WM_COMMAND, IDCANCEL, 0)); break;
                    }
                // The script ends with a closing action (every kind but the
                // tick closes), so whatever part of it a show leaves to the
                // next one closes that one too: with actions waiting, the
                // modal loop presses no default button and would wait for ever.
                if (!actions.empty() && actions.back().kind == UiAction::Kind::Check)
                    actions.push_back(UiAction::click(IDOK));
                KVTPlatform::ScriptUi(actions);
            }
            if (depth == 0 && in.next() % 2)
                posted.push_back(this);
            // The arguments pointer can be null, as handled() may return nothing, so sinks also
            // meet a show without event arguments.
            fire([&](IOvViewerEvents* sink, BSTR text) { sink->OnShowUiItem(text, state, data, args.get()); }, item);
            break;
        }
        case 2:
        case 3: {
            const std::wstring item = name();
            value(state);
            value(data);
            fire([&](IOvViewerEvents* sink, BSTR text) { sink->OnUpdateUiItem(text, state, data); }, item);
            break;
        }
        // The item name is fixed and the data is always a string here, unlike in the other load
        // and update cases, because the caption can only be predicted for a document path. The
        // check follows at once, before another event can change the caption.
        case 4: {
            const std::wstring path = text();
            data.vt = VT_BSTR;
            data.bstrVal = SysAllocString(path.c_str());
            fire([&](IOvViewerEvents* sink, BSTR text) { sink->OnBeginLoadItem(text, data); }, L"DOCUMENT");
            checkCaption(path);
            break;
        }
        case 5: {
            const std::wstring item = name();
            // Data is filled before state, in the order OnEndLoadItem takes them.
            value(data);
            value(state);
            fire([&](IOvViewerEvents* sink, BSTR text) { sink->OnEndLoadItem(text, data, state); }, item);
            break;
        }
        case 6: {
            // "VIEWER" is also in the name list; the extra chance makes unloading of the viewer
            // itself come up more often.
            const std::wstring item = in.next() % 8 == 0 ? L"VIEWER" : name();
            KVTComPtr<IUnknown> args = handled();
            fire([&](IOvViewerEvents* sink, BSTR text) { sink->OnUnloadItem(text, state, data, args.get()); }, item);
            break;
        }
        case 7:
            // Moves time by 100 or by a value from the input. Dispatching right after lets timers
            // that have come due run within this step instead of a later one.
            KVTPlatform::AdvanceClock(in.next() % 2 ? 100 : in.next());
            KVTPlatform::DispatchPendingMessages();
            break;
        case 8:
            // The window may not exist at this point, so this case and the others that address it
            // ask first and otherwise do nothing.
            if (IsWindow(navigation->window()))
                SendMessageW(navigation->window(), WM_KEYDOWN, in.next(), in.next());
            break;
        case 9:
            if (IsWindow(navigation->window()))
                MoveWindow(navigation->window(), static_cast<int>(in.next()) * 8 - 1000,
                           static_cast<int>(in.next()) * 8 - 1000, static_cast<int>(in.next()) * 4,
                           static_cast<int>(in.next()) * 4, TRUE);
            break;
        case 10:
            if (IsWindow(navigation->window()))
                SendMessageW(navigation->window(), WM_CLOSE, 0, 0);
            break;
        case 11:
            if (IsWindow(navigation->window()))
                SendMessageW(navigation->window(), CNavigationDialog::ActivateMessage, in.next() % 3, 0);
            break;
        case 12:
            // The flag stays as set for the steps that follow, until this case comes up again.
            if (in.next() % 2)
                viewer->state.set(OvViewerAborting);
            else
                viewer->state.clear(OvViewerAborting);
            break;
        case 13:
            // Refills the same collection object that the section was given at the start, so
            // whoever still holds it sees the new content. It gets zero to three fonts.
            fonts->clear();
            // The strings passed to add are temporaries that last only until the call returns.
            for (unsigned n = in.next() % 4; n > 0; --n)
                fonts->add(name().c_str(), name().c_str(), in.next() % 5 == 0);
            // The two settings are drawn separately, so a collection can have both, one or
            // neither.
            fonts->failCount = in.next() % 7 == 0;
            fonts->extraCount = in.next() % 7 == 0 ? 2 : 0;
            break;
        case 14:
            // Changes the section object in place, so code that fetched it earlier sees the new
            // values.
            section->href = name();
            section->typeName = in.next() % 2 ? L"com.orvane.kvt.lamina" : name();
            break;
        default:
            // Sends the poll tick directly, so a poll can happen without the clock moving.
            if (IsWindow(navigation->window()))
                SendMessageW(navigation->window(), WM_TIMER, CNavigationDialog::PollTimer, 0);
            break;
        }
    }
    // The caption is the base alone, or with " - " and the bare name of
    // the host's display name of the path.
    void checkCaption(const std::wstring& path)
    {
        // Without a window there is no caption to compare.
        if (!IsWindow(navigation->window()))
            return;
        wchar_t caption[512] = {};
        // A path from text() has at most 25 characters (five times "http:"), far below the
        // buffer's 512.
        GetWindowTextW(navigation->window(), caption, 512);
        KVTComPtr<IOvPathNaming> naming;
        KVTBstr asked(path.c_str()), shown;
        // The expected name comes from the same kind of naming object the host registers. If it
        // can't be created, the second call is skipped; if either fails, the path itself stands in
        // for the display name.
        if (FAILED(CoCreateInstance(CLSID_OvPathNaming, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPathNaming,
                                    naming.outVoid())) ||
            FAILED(naming->DisplayName(asked, shown.out())))
            shown = KVTBstr(path.c_str());
        const std::wstring bare = OvUtil::DocumentFileName(shown.get(), true);
        // The separator appears only with a name: "plan" gives "Navigation - plan", while an empty
        // bare name gives "Navigation" alone.
        FuzzCheck(std::wstring(caption) == (bare.empty() ? L"Navigation" : L"Navigation - " + bare));
    }
    static inline std::vector<Run*> posted;
};

// The posted steps of a show run inside its modal loop.
LRESULT TriggerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER + 1 && !Run::posted.empty()) {
        Run* run = Run::posted.back();
        Run::posted.pop_back();
        run->nested();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Does the process-wide set-up, once, and returns the resource module that the dialogs are built
// from. COM is started before the classes are registered.
HMODULE Setup()
{
    CoInitialize(nullptr);
    // The empty wide literal joins the macro's narrow one, which makes the whole path a wide
    // string.
    KVTPlatform::SetModuleFolder(L"" OV_MODULE_FOLDER);
    OvRegisterHostStandIns();
    OvRegisterViewerClasses();
    KVTPlatform::RegisterWebBrowser();
    // With a manual clock, timers follow the input and not the real time, so a run can be
    // repeated.
    KVTPlatform::UseManualClock(true);
    HMODULE resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    // No dialog can be built without the resource library, so the process stops here rather than
    // run on with nothing to test.
    if (resources == nullptr)
        std::abort();
    OvExchangeModuleResourceHandle(resources);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &TriggerProcedure;
    windowClass.lpszClassName = L"FuzzDialogTrigger";
    RegisterClassW(&windowClass);
    return resources;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    // Both statics are made on the first call only and in this order, because Setup registers the
    // window class that the second one names.
    static HMODULE resources = Setup();
    static HWND trigger =
        CreateWindowExW(0, L"FuzzDialogTrigger", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    KVTPlatform::RegistryUseMemory();
    // Emptied here and again at the end, so that actions left over from one input do not answer a
    // dialog of the next.
    KVTPlatform::ScriptUi({});
    FuzzBytes in(bytes, size);
    // The viewer and the section are held by raw pointers with their creation references, so both
    // need the Release calls at the end.
    auto* viewer = KVTComObject<IOvEnsembleViewer>::Create<TestViewer>();
    auto* section = KVTComObject<IOvSection>::Create<SectionScript>();
    KVTComPtr<FontList> fonts = KVTComPtr<FontList>::adopt(KVTComObject<IDispatch, IOvCollection>::Create<FontList>());
    // One font and an address are in place before any dialog is attached, so even the first event
    // finds a section with content.
    fonts->add(L"Sheetface", L"Bold");
    section->setFonts(fonts.get());
    section->href = L"sheet";
    viewer->sectionObject = section;
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    {
        // The dialogs live in this inner block so that they are destroyed before the parent window
        // is and before the viewer and section are released.
        CountedFontDialog fontDialog(resources);
        CNavigationDialog navigation(resources, L"" OV_MODULE_FOLDER "/");
        // Not a local object like the two dialogs: it is reference counted and needs its own
        // Release before the block ends.
        auto* list = KVTComObject<IMissingFontsCtrl>::Create<CMissingFontsCtrl>(resources);
        list->Create(parent);
        list->SetViewer(static_cast<IDispatch*>(viewer));
        fontDialog.SetViewer(static_cast<IDispatch*>(viewer));
        navigation.Create(parent, static_cast<IOvViewer*>(viewer));
        Run run{in, viewer, section, fonts, &fontDialog, &navigation, parent};
        // Stops after 64 steps even if bytes remain, which bounds the time one input can take.
        for (int steps = 0; steps < 64 && !in.empty(); ++steps) {
            if (!Run::posted.empty())
                PostMessageW(trigger, WM_USER + 1, 0, 0);
            run.step();
            Run::posted.clear();
        }
        // Delivers messages the last steps left in the queue, so their effects are included in the
        // checks below.
        KVTPlatform::DispatchPendingMessages();
        // If the navigation dialog has no browser, there are no page commands to check.
        if (IWebBrowser2* browser = navigation.browser())
            for (const KVTPlatform::PageCommand& command : KVTPlatform::PageCommandsOf(browser))
                FuzzCheck(command.element == L"PageNavCell");
        // Zero means that each window counted at WM_INITDIALOG has also reached WM_NCDESTROY. A
        // leftover count would also upset the next input.
        FuzzCheck(openFontDialogs == 0);
        // The unload is announced while the dialogs and the list still exist, so they go through
        // their handling of it before they are destroyed.
        viewer->unload(L"VIEWER");
        list->Release();
    }
    DestroyWindow(parent);
    // Cleared before the section is released, so the viewer does not go on pointing at it.
    viewer->sectionObject = nullptr;
    section->Release();
    viewer->Release();
    KVTPlatform::ScriptUi({});
    return 0;
}
