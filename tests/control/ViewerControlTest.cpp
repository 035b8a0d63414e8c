/*
 * Builds viewer controls with MakeControl or CoCreateInstance and checks them from construction to
 * the last Release, mostly by reading their fields directly. Tests that make a control first put a
 * ControlEnvironment on the stack, so it outlasts the control, which is released by hand near the
 * end of the body. Where an editor is wanted, an EditorHook goes between the log and the control:
 * the control picks up its editor while it is being made, and the log must outlive both. The guard
 * and numeric string tests need no control.
 */
#include "support/ControlFixture.h"

#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/ProgressWindow.h"
#include "platform/ui/MessageLoop.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Polls with a zero timeout, so it never blocks. A successful wait would reset an auto-reset
// event; the events passed here are manual reset, so asking does not change them.
bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

std::vector<std::string> LinesOf(OvCallLog& log, const std::string& prefix)
{
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // test: "controlEditor" picks "controlEditor.release" but not "sheets.shutDown". The picked
    // lines keep their logged order.
    for (const std::string& line : log.lines())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// Makes the recording editor available for the length of a scope. It keeps a pointer to the log,
// so the log has to be declared before the hook, and the hook before the control.
struct EditorHook {
    explicit EditorHook(OvCallLog& log)
    {
        // The log is put in place before the editor is installed, so that it is there by the time
        // a control can make one. The destructor undoes the two steps in reverse.
        OvSiblingStandIns().log = &log;
        RecordingDocumentEditor::InstallControlEditor();
    }
    ~EditorHook()
    {
        RecordingDocumentEditor::UninstallControlEditor();
        OvSiblingStandIns().reset();
    }
};

} // namespace

TEST(ViewerControl, FieldsAfterConstruction)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    EXPECT_EQ(control->m_document, nullptr);
    EXPECT_EQ(control->m_currentSection, nullptr);
    EXPECT_FALSE(control->m_destroying.load());
    const bool openFlags[7] = {true, true, true, false, false, false, false};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(control->m_openFlags[i], openFlags[i]) << i;
    EXPECT_TRUE(control->m_parametersPending);
    EXPECT_FALSE(control->m_selectionSuppressed);
    EXPECT_NE(control->m_commandNames, nullptr);
    EXPECT_EQ(control->m_backColor, 0x787878u);
    EXPECT_EQ(control->m_hyperlinkHighlightColor, 0xFE8700u);
    EXPECT_EQ(control->m_objectHighlightColor, 0x0000FEu);
    EXPECT_EQ(control->m_objectSelectionColor, 0xFE0000u);
    EXPECT_EQ(control->m_panIncrement, 33);
    EXPECT_EQ(control->m_zoomIncrement, 43);
    // These two fields hold VARIANT_BOOL values, where true is -1, so they are compared with
    // VARIANT_TRUE and VARIANT_FALSE rather than with a C++ bool.
    EXPECT_EQ(control->m_paperTilesVisible, VARIANT_FALSE);
    EXPECT_EQ(control->m_notifyMissingFonts, VARIANT_TRUE);
    EXPECT_EQ(control->m_loadHandle, COvEnsembleViewer::InvalidLoadHandle);
    EXPECT_EQ(control->m_pendingTool.index, -1);
    EXPECT_TRUE(control->m_pageCacheEnabled);
    EXPECT_EQ(control->m_uiThread, GetCurrentThreadId());
    // A fatal check, because the next line reads through the pointer.
    ASSERT_NE(control->m_state, nullptr);
    EXPECT_EQ(control->m_state->word(), 0u);
    // The print manager is made on first use, once.
    EXPECT_EQ(control->m_printManager, nullptr);
    CEnsemblePrintManager* printing = control->_PrintManager();
    EXPECT_NE(printing, nullptr);
    EXPECT_EQ(control->_PrintManager(), printing);
    EXPECT_EQ(control->m_editor, nullptr); // no editor module
    control->Release();
}

TEST(ViewerControl, PoolEventsAndTheSpaceMouseMessage)
{
    ControlEnvironment environment;
    COvEnsembleViewer* first = MakeControl();
    COvEnsembleViewer* second = MakeControl();
    ASSERT_NE(first->m_threadPool, nullptr);
    EXPECT_EQ(first->m_threadPool->idleCount(), 7u);
    // Each event starts unset. The second of the two Signalled checks is the telling one: an
    // auto-reset event would have been consumed by the first.
    for (HANDLE event : {first->m_openIdle, first->m_documentLoaded, first->m_sectionLoaded}) {
        ASSERT_NE(event, nullptr);
        EXPECT_FALSE(Signalled(event));
        SetEvent(event);
        EXPECT_TRUE(Signalled(event)); // manual reset: it stays set
        EXPECT_TRUE(Signalled(event));
        ResetEvent(event);
    }
    // RegisterWindowMessageW hands out numbers from 0xC000 to 0xFFFF and gives the same number for
    // the same string, so both controls and a direct call must agree.
    EXPECT_GE(first->m_spaceMouseMessage, 0xC000u);
    EXPECT_EQ(first->m_spaceMouseMessage, second->m_spaceMouseMessage);
    EXPECT_EQ(first->m_spaceMouseMessage, RegisterWindowMessageW(L"SpaceWareMessage00"));
    second->Release();
    first->Release();
}

TEST(ViewerControl, FinalConstructNeedsTheTemporaryFileManagerAndTheUrlService)
{
    ControlEnvironment environment;
    struct Case {
        bool manager;
        bool urlService;
        HRESULT expected;
    };
    const Case cases[] = {{false, true, E_FAIL}, {true, false, E_FAIL}, {false, false, E_FAIL}, {true, true, S_OK}};
    for (const Case& c : cases) {
        // Labels a failure with the two flags as digits: "01" is the case with no temporary file
        // manager but with the URL service.
        SCOPED_TRACE(std::to_string(c.manager) + std::to_string(c.urlService));
        // Registered anew for each case, because the case before may have unregistered one or both
        // classes.
        OvRegisterHostStandIns();
        if (!c.manager)
            KVTUnregisterClass(CLSID_OvTempFileMgr);
        if (!c.urlService)
            KVTUnregisterClass(CLSID_OvUrlService);
        HRESULT hr = S_OK;
        COvEnsembleViewer* control = MakeControl(&hr);
        EXPECT_EQ(hr, c.expected);
        // MakeControl hands back an object even when FinalConstruct failed, so the release is due
        // in every case.
        control->Release();
        // The class factory's road: a failed FinalConstruct gives no control.
        IUnknown* made = reinterpret_cast<IUnknown*>(0x1);
        // The pointer starts as a non-null dummy, so finding null after a failed call proves that
        // the call itself cleared it. On success the caller owns one reference and gives it back.
        EXPECT_EQ(CoCreateInstance(CLSID_COvEnsembleViewer, nullptr, CLSCTX_INPROC_SERVER, IID_IOvEnsembleViewer,
                                   reinterpret_cast<void**>(&made)),
                  c.expected);
        if (SUCCEEDED(c.expected))
            made->Release();
        else
            EXPECT_EQ(made, nullptr);
    }
}

TEST(ViewerControl, AnInstalledEditorHearsTheViewersReports)
{
    ControlEnvironment environment;
    OvCallLog log;
    EditorHook hook(log);
    COvEnsembleViewer* control = MakeControl();
    ASSERT_EQ(RecordingDocumentEditor::made.size(), 1u);
    RecordingDocumentEditor* editor = RecordingDocumentEditor::made.back();
    EXPECT_EQ(control->m_editor, editor);
    // The control has many COM interfaces and so more than one IUnknown base. Going through
    // IOvEnsembleViewer says which of them the editor is expected to hold.
    EXPECT_EQ(editor->viewer, static_cast<IUnknown*>(static_cast<IOvEnsembleViewer*>(control)));
    EXPECT_EQ(editor->entryCount(), 2u); // the viewer error and warning handlers
    ViewerErrorMessage error(4, 1, 2, nullptr);
    editor->dispatch(error, nullptr);
    control->Release();
    EXPECT_TRUE(RecordingDocumentEditor::made.empty());
    // Neither the dispatched error nor the plain Release adds a controlEditor line apart from the
    // destruction, so the control did not call release on the editor here.
    EXPECT_EQ(LinesOf(log, "controlEditor"), std::vector<std::string>{"controlEditor.destroyed"});
}

TEST(ViewerControl, ReleasedWithoutAWindowSkipsTheFinalCleanUp)
{
    ControlEnvironment environment;
    OvCallLog log;
    EditorHook hook(log);
    IOvEnsembleViewer* viewer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_COvEnsembleViewer, nullptr, CLSCTX_INPROC_SERVER, IID_IOvEnsembleViewer,
                               reinterpret_cast<void**>(&viewer)),
              S_OK);
    // A count of 0 after one Release shows that the installed editor, although it knows the
    // viewer, holds no counted reference that would keep the control alive.
    EXPECT_EQ(viewer->Release(), 0u);
    // No release of the editor: only the destructor's deletion.
    EXPECT_EQ(LinesOf(log, "controlEditor"), std::vector<std::string>{"controlEditor.destroyed"});
}

TEST(ViewerControl, TheFinalCleanUpRunsOnce)
{
    ControlEnvironment environment;
    OvCallLog log;
    EditorHook hook(log);
    COvEnsembleViewer* control = MakeControl();
    auto* presenter = new RecordingPresenter(log, "sheets");
    // The map receives a bare pointer and the test does not delete the presenter. Its shutDown
    // line shows whether the clean-up reached it.
    control->m_presenters.emplace(KVTCore::KVTString(L"com.orvane.kvt.lamina"), presenter);
    // Called by hand since there is no window to trigger it. The second call meets fields that are
    // already null and must not repeat any step.
    control->OnFinalMessage(nullptr);
    control->OnFinalMessage(nullptr);
    EXPECT_EQ(control->m_tempFileManager, nullptr);
    EXPECT_EQ(control->m_urlService, nullptr);
    EXPECT_EQ(control->m_editor, nullptr);
    control->Release();
    // The full log fixes the order as well as the count: presenters are shut down before the
    // editor is released, and each line appears once despite two clean-ups and the Release.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"sheets.shutDown", "controlEditor.release",
                                                     "controlEditor.destroyed"}));
}

TEST(ViewerControl, DestroyedWhileAPoolWorkerStillSignals)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    // A worker that keeps setting bits and signalling the events until it
    // has seen the control being destroyed, and a while after.
    class Signaller : public KVTCore::KVTThreadWorker {
    public:
        // Keeps a plain pointer and takes no reference, so the worker does not delay the control's
        // destruction.
        explicit Signaller(COvEnsembleViewer* control) : _control(control) {}
        void begin() override
        {
            // The state and the handles are copied before started is raised. The second loop then
            // works from these copies without going through the control, although what they refer
            // to must still exist.
            ViewerState* state = _control->m_state;
            HANDLE events[] = {_control->m_openIdle, _control->m_documentLoaded, _control->m_sectionLoaded};
            // The value is stored before the notification, so the waiting thread, which returns
            // once the value is no longer false, cannot miss the start.
            started.store(true);
            started.notify_all();
            // The bound turns a destruction that never begins into a failure:
            // the release below waits for this worker.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!_control->m_destroying.load()) {
                if (std::chrono::steady_clock::now() > until) {
                    ADD_FAILURE() << "the control's destruction never began";
                    break;
                }
                state->set(OvViewerSectionLoaded);
                for (HANDLE event : events)
                    SetEvent(event);
            }
            // Goes on for 2000 rounds after destruction has begun, so that setting bits and
            // signalling events overlaps the destructor. If the state or the events went before
            // the pool was joined, these calls would hit freed objects.
            for (int i = 0; i < 2000; ++i) {
                state->set(OvViewerSectionLoaded);
                state->clear(OvViewerSectionLoaded);
                for (HANDLE event : events)
                    SetEvent(event);
            }
            finished.store(true);
        }
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};

    private:
        COvEnsembleViewer* _control;
    };
    Signaller worker(control);
    // run returns an object that the caller owns. Deleting it at once gives up that object and
    // leaves the worker running.
    delete control->m_threadPool->run(&worker);
    // Without this wait the control could be released before the worker had read its fields. The
    // worker itself lives on this stack, so it also has to be done before the test returns.
    worker.started.wait(false);
    control->Release();
    EXPECT_TRUE(worker.finished.load()); // the pool was joined before anything it touched went
}

TEST(ViewerControl, GuardsActOnEveryWayOutUnlessDisarmed)
{
    struct Case {
        bool set;
        bool disarm;
        bool throws;
    };
    // Six of the eight flag combinations: set with disarm and throw, and clear with disarm and no
    // throw, are left out.
    for (const Case c : {Case{true, false, false}, Case{true, false, true}, Case{true, true, false},
                         Case{false, false, false}, Case{false, false, true}, Case{false, true, true}}) {
        SCOPED_TRACE(std::to_string(c.set) + std::to_string(c.disarm) + std::to_string(c.throws));
        ViewerState state;
        // State and event start opposite to what the guards aim for, so an action shows as a
        // change. A Set guard starts from 0 and an unset event, a Clear guard from 0x30 and a set
        // event.
        state.set(c.set ? 0 : 0x30);
        HANDLE event = CreateEventW(nullptr, TRUE, c.set ? FALSE : TRUE, nullptr);
        std::recursive_mutex section;
        auto body = [&] {
            section.lock();
            // The section is entered by hand beforehand and then handed to the guard. Being
            // declared first, this guard is destroyed last, after the bits and the event have been
            // dealt with.
            CriticalSectionGuard leave(section);
            ControlStateBitsGuard bits(&state, 0x10, c.set ? ControlStateBitsGuard::Set : ControlStateBitsGuard::Clear);
            EventStateGuard signal(event, c.set ? EventStateGuard::Set : EventStateGuard::Reset);
            if (c.disarm) {
                bits.disarm();
                signal.disarm();
            }
            if (c.throws)
                throw std::runtime_error("out");
        };
        if (c.throws)
            EXPECT_THROW(body(), std::runtime_error);
        else
            body();
        const bool acted = !c.disarm;
        // One comparison covers all cases. Clear that acted: false == true gives false, so the bit
        // is gone. Clear that was disarmed: false == false gives true, so the bit from 0x30 is
        // still there.
        EXPECT_EQ(state.test(0x10), c.set == acted);
        EXPECT_EQ(Signalled(event), c.set == acted);
        EXPECT_TRUE(section.try_lock()); // left on every way out
        section.unlock();
        CloseHandle(event);
    }
}

TEST(ViewerControl, TheLocaleResourceModuleIsLoadedOncePerControl)
{
    ControlEnvironment environment;
    // This control stays alive throughout, so the module remains loaded and its handle and user
    // count can be compared before, during and after the second control.
    COvEnsembleViewer* first = MakeControl();
    const HMODULE module = first->localeResourceModule();
    ASSERT_NE(module, nullptr);
    const unsigned before = KVTPlatform::ModuleUsers(module);
    COvEnsembleViewer* control = MakeControl();
    EXPECT_EQ(KVTPlatform::ModuleUsers(module), before); // its construction left none behind
    EXPECT_EQ(control->localeResourceModule(), module);
    EXPECT_EQ(control->localeResourceModule(), module);
    EXPECT_EQ(control->localeResourceModule(), module);
    // Three calls add one user, not three: the control keeps the module from its first request,
    // and its final Release gives that one use back.
    EXPECT_EQ(KVTPlatform::ModuleUsers(module), before + 1);
    control->Release();
    EXPECT_EQ(KVTPlatform::ModuleUsers(module), before);
    first->Release();
}

TEST(ViewerControl, NumericStrings)
{
    // A sign is accepted in front but not behind the digits, and both an empty string and null
    // count as numeric. The failure text below tests for null because wcslen cannot take it.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"", true}, {L"12", true}, {L"+1.5", true}, {L"-3", true}, {L"1-", false}, {L"a1", false}, {nullptr, true},
    };
    for (const auto& [text, numeric] : cases)
        EXPECT_EQ(IsNumericString(text), numeric) << (text != nullptr ? std::string(text, text + wcslen(text)) : "null");
}

TEST(ViewerControl, OrderedSectionsKeepArrivalOrderAndPutNaNLast)
{
    ControlEnvironment environment;
    OvCallLog log;
    COvEnsembleViewer* control = MakeControl();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two sections share order 1 and two have NaN. A plain less-than finds NaN equivalent to every
    // number, which breaks a sorted map, so the map's ordering has to place NaN explicitly.
    const std::pair<const char*, double> arrivals[] = {{"n1", nan}, {"b", 2}, {"a1", 1}, {"n2", nan}, {"a2", 1}, {"c", 3}};
    std::vector<std::unique_ptr<RecordingSection>> sections;
    for (const auto& [id, order] : arrivals) {
        sections.push_back(std::make_unique<RecordingSection>(log, id, KVTCore::KVTString(L"com.orvane.kvt.lamina"), order));
        // The lock lasts for one round of the loop and covers the insertion. The map gets a raw
        // pointer; the vector owns the section and outlives the control's Release below.
        OvSectionMapLock<OrderedSectionMap> hold(control->m_sectionsInOrder);
        control->m_sectionsInOrder.emplace(order, sections.back().get());
    }
    ASSERT_EQ(control->GetSectionCount(), 6);
    std::vector<std::string> order;
    for (int at = 0; at < control->GetSectionCount(); ++at)
        order.push_back(static_cast<RecordingSection*>(control->GetSectionAt(at))->name());
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "b", "c", "n1", "n2"}));
    EXPECT_EQ(control->GetSectionAt(6), nullptr);
    EXPECT_EQ(control->GetSectionAt(-1), nullptr);
    // sections is in arrival order, so index 3 is n2. It sorts behind a1, a2, b, c and n1, which
    // makes its position 5.
    EXPECT_EQ(control->GetSectionIndex(sections[3].get()), 5);
    EXPECT_EQ(control->GetSectionIndex(nullptr), -1);
    control->Release();
}

TEST(ViewerControl, WindowMessageMapAnswers)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    // E_NOTIMPL is a negative 32-bit value. The cast widens it with its sign, which is the form a
    // handler's answer has in an LRESULT.
    const LRESULT notImplemented = static_cast<LRESULT>(E_NOTIMPL);
    struct Case {
        UINT message;
        bool handled;
        LRESULT answer;
    };
    const Case cases[] = {
        {WM_LBUTTONDBLCLK, true, notImplemented}, {WM_LBUTTONDOWN, true, notImplemented},
        {WM_LBUTTONUP, true, notImplemented},     {WM_MBUTTONDBLCLK, true, notImplemented},
        {WM_MBUTTONDOWN, true, notImplemented},   {WM_MBUTTONUP, true, notImplemented},
        {WM_MOUSEMOVE, true, notImplemented},     {WM_MOUSEWHEEL, true, notImplemented},
        {WM_RBUTTONDBLCLK, true, notImplemented}, {WM_RBUTTONDOWN, true, notImplemented},
        {WM_RBUTTONUP, true, notImplemented},     {WM_SETFOCUS, true, notImplemented},
        {WM_DESTROYCLIPBOARD, true, notImplemented}, {WM_ERASEBKGND, true, 0},
        {WM_CHANGECBCHAIN, true, 0},              {WM_DRAWCLIPBOARD, true, 0},
        {WM_KEYUP, true, notImplemented},         {WM_SYSKEYUP, true, notImplemented},
        {WM_USER + 110, true, 0},                 {WM_USER + 8, true, 1},
        {WM_USER + 9, true, 1},                   {WM_PAINT, false, 0},
        {WM_COMMAND, false, 0}, // no handler ran: declined to the base map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Raised again for each message, so that the key-up checks below see the flag being
        // cleared by that very message. The odd starting result likewise shows that a handled
        // message wrote its answer.
        control->m_acceleratorTranslated = true;
        LRESULT result = 12345;
        EXPECT_EQ(control->ProcessWindowMessage(nullptr, c.message, MAKEWPARAM(901, 0), 0, result), c.handled);
        if (c.handled) {
            EXPECT_EQ(result, c.answer);
        }
        if (c.message == WM_KEYUP || c.message == WM_SYSKEYUP) {
            EXPECT_FALSE(control->m_acceleratorTranslated);
        }
        // Any other map has no entries.
        EXPECT_FALSE(control->ProcessWindowMessage(nullptr, c.message, 0, 0, result, 1));
    }
    LRESULT result = 0;
    // Kept out of the table because it leaves the shutting-down bit set in the control, which
    // would colour the messages after it.
    EXPECT_TRUE(control->ProcessWindowMessage(nullptr, WM_DESTROY, 0, 0, result));
    EXPECT_TRUE(control->m_state->test(OvViewerShuttingDown));
    // The section identifier of WM_USER+37 is taken over.
    BSTR id = SysAllocString(L"S1");
    // lParam carries the address of the caller's BSTR. The handler takes the string and nulls the
    // variable, so the test must not free it afterwards.
    EXPECT_TRUE(control->ProcessWindowMessage(nullptr, WM_USER + 37, 0, reinterpret_cast<LPARAM>(&id), result));
    EXPECT_EQ(id, nullptr);
    control->Release();
}

TEST(ViewerControl, TheProgressWindowHooksItsEvents)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    HWND parent = CreateWindowExW(0, L"STATIC", L"viewer", WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                  nullptr);
    {
        // The inner scope destroys the progress window while both its parent window and the
        // control still exist.
        CProgressWindow progress;
        EXPECT_EQ(progress.Create(control, parent), 1);
        EXPECT_NE(progress.m_hWnd, nullptr);
        KVTComPtr<IConnectionPoint> point;
        ASSERT_EQ(control->FindConnectionPoint(IID_IOvViewerEvents, point.out()), S_OK);
        IID iid{};
        point->GetConnectionInterface(&iid);
        EXPECT_EQ(iid, IID_IOvViewerEvents);
    }
    DestroyWindow(parent);
    control->Release();
}

TEST(ViewerControl, SmallInterfaces)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    // Each successful query adds a reference, which is given back at once; otherwise the last
    // Release would not destroy the control.
    for (const IID* iid : {&IID_IOvEnsembleViewer, &IID_IDispatch, &IID_IOvEnsembleViewerPrivate, &IID_IOvStreamLength,
                           &IID_IOvUiBandFocusMediator, &IID_IOvUiMediator, &IID_IOvOptionsTabs, &IID_IOleObject,
                           &IID_IOleInPlaceActiveObject, &IID_IConnectionPointContainer, &IID_IProvideClassInfo2,
                           &IID_IProvideClassInfo, &IID_ISupportErrorInfo, &IID_IEnsembleViewer}) {
        IUnknown* asked = nullptr;
        EXPECT_EQ(control->QueryInterface(*iid, reinterpret_cast<void**>(&asked)), S_OK);
        if (asked != nullptr)
            asked->Release();
    }
    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IOvEnsembleViewer), S_OK);
    EXPECT_EQ(control->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    GUID source{};
    EXPECT_EQ(control->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, IID_IOvViewerEvents);
    // Starts at 9 so that the 0 expected below must have been written by the call.
    UINT count = 9;
    EXPECT_EQ(control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // The stream length keeps the low 32 bits of any VARIANT and answers VT_UI4.
    VARIANT length{};
    // The tag says double while the bits are written as an integer. The setter ignores the tag and
    // cuts 0x1234567890 down to 0x34567890.
    length.vt = VT_R8;
    length.llVal = 0x1234567890LL;
    EXPECT_EQ(control->put__StreamLength(length), S_OK);
    KVTVariant answer;
    EXPECT_EQ(control->get__StreamLength(&answer), S_OK);
    EXPECT_EQ(answer.vt, VT_UI4);
    EXPECT_EQ(answer.ulVal, 0x34567890u);
    VARIANT state{};
    EXPECT_EQ(control->ViewerState_CObject(&state), S_OK);
    // The VARIANT carries the address of the control's own state, not a copy, so it is valid only
    // while the control lives.
    EXPECT_EQ(state.vt, VT_BYREF | VT_UI4);
    EXPECT_EQ(state.byref, control->viewerState());
    // Internal rows answered here.
    EXPECT_EQ(control->NotImplemented(nullptr), E_NOTIMPL);
    EXPECT_EQ(control->uiThreadId(), GetCurrentThreadId());
    EXPECT_EQ(control->sectionLoadFinishedCallback(), &control->m_sectionLoadFinished);
    EXPECT_EQ(control->presenterByName(KVTCore::KVTString(L"com.orvane.kvt.lamina")), nullptr);
    IUnknown* out = nullptr;
    EXPECT_EQ(control->dataChangeTransmitter(&out), S_OK); // made by FinalConstruct
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out, control->m_dataChangeTransmitter);
    out->Release();
    EXPECT_EQ(control->dataChangeReceiver(nullptr), E_POINTER);
    // The ready bit has to be set before the call, since nothing in this test loads a document
    // that could end a wait.
    control->m_state->set(OvViewerDocumentReady);
    EXPECT_EQ(control->WaitForDocumentLoaded(), S_OK); // ready: no wait
    control->Release();
}
