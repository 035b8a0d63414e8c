// The handlers of the control window's private messages: they run on the
// user-interface thread and fire the queued events. Handlers deliver
// related pending messages first, so that a load's init event reaches the
// container before its begin event and a begin before an end.

#include "EnsembleViewer/control/ControlQueue.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include <cstddef>
#include <utility>
#include <vector>
#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/DocumentLoader.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "platform/com/ClassRegistry.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/SiblingModules.h"

#include <new>
#include <string_view>

namespace {

// The answer of a handler that let its message go without firing. It differs from the 1 that a
// fired event returns, so a sender can tell the two apart.
constexpr LRESULT Dropped = -1;

// Compares by the BSTR's stored length, so the whole string has to match, embedded nulls included.
// A null name matches nothing, not even an empty text.
bool NameIs(BSTR name, std::wstring_view text) noexcept
{
    return name != nullptr && std::wstring_view(name, SysStringLen(name)) == text;
}

// Releases a record that the handler owns (one that was posted).
void ReleaseOwned(WPARAM wParam, OvViewerEventRecord* record) noexcept
{
    // Deleting a null record does nothing, so handlers pass a missing record through here without
    // a test of their own.
    if (wParam != OvRecordSent)
        delete record;
}

} // namespace

// The five kinds listed here use their parameters for something other than a record; the rest are
// asked of OvMessageCarriesRecord. _processQueueMessage tests this first, so a new private message
// needs an answer here as well as a case there, or its case is never reached.
bool COvEnsembleViewer::_isQueueMessage(UINT message) noexcept
{
    switch (message) {
    case WM_VIEWER_PROGRESS:
    case WM_VIEWER_MISSINGFONTS:
    case WM_VIEWER_OPENCONVERTED:
    case WM_VIEWER_BEGINDRAW:
    case WM_VIEWER_ENDDRAW:
        return true;
    default:
        return OvMessageCarriesRecord(message);
    }
}

namespace {

// A drain running on this thread and the message it is handing out.
struct RunningDrain {
    // The range is inclusive at both ends and compared by message number, so the numeric order of
    // the WM_VIEWER_ constants decides what a drain takes.
    UINT first;
    UINT last;
    // Zero while the drain is between two messages.
    UINT message = 0;
    LPARAM lParam = 0;
};

// Used as a stack with the innermost drain last. It is kept per thread because a drain takes
// messages from its own thread's queue.
thread_local std::vector<RunningDrain> Draining;

// Past this many nested drains a long queue would cost stack: the drains
// already running take the rest in their loops.
constexpr std::size_t DrainDepthLimit = 32;

} // namespace

// Takes the queued messages numbered first to last and dispatches them at once, so their handlers
// run nested inside the caller and are finished when this returns. Those handlers may drain in
// turn, and sinks may call back into the control, so a caller must expect members to have changed
// afterwards.
void COvEnsembleViewer::_deliverPending(UINT first, UINT last)
{
    // The messages are not lost: they stay queued for a later drain or the ordinary message loop.
    if (Draining.size() >= DrainDepthLimit)
        return;
    // Pushed before the guard exists, so a push that throws is not followed by a pop of somebody
    // else's entry.
    Draining.push_back(RunningDrain{first, last});
    struct Done {
        ~Done() { Draining.pop_back(); }
    } done;
    MSG msg{};
    // The handle is read again on each pass because a dispatched event can lead to the window's
    // destruction. With a null handle PeekMessageW would take messages of the thread's other
    // windows too.
    while (m_hWnd != nullptr && PeekMessageW(&msg, m_hWnd, first, last, PM_REMOVE)) {
        // Reached through back() each time and not through a kept reference: a nested drain pushes
        // onto the vector and may move its storage. Nested drains have popped their entries by the
        // time the dispatch returns, so back() is this drain again.
        Draining.back().message = msg.message;
        Draining.back().lParam = msg.lParam;
        DispatchMessageW(&msg);
        // PeekMessageW can also run messages sent from other threads. With the entry cleared, a
        // record arriving that way is not mistaken for one this drain handed out.
        Draining.back().message = 0;
        Draining.back().lParam = 0;
    }
}

// Delivers the queued messages of the same kind after one has been handled. lParam serves only as
// an identity to compare and is never followed, because the caller may already have deleted the
// record.
void COvEnsembleViewer::_deliverFollowing(UINT message, LPARAM lParam)
{
    // Handed out by a drain of its own kind, the record leaves the rest to
    // that drain's loop, which takes them next all the same: a long queue
    // costs no stack depth. Any other drain running further out (waiting
    // in a send, or of another range) would take them only later.
    if (!Draining.empty()) {
        const RunningDrain& inner = Draining.back();
        // All four must match. A show item handed out by the drain from WM_VIEWER_BEGINLOADITEM
        // (+18) to WM_VIEWER_SHOWUIITEM (+19) fails on first, 18 against 19, and so starts a drain
        // of its own.
        if (inner.first == message && inner.last == message && inner.message == message && inner.lParam == lParam)
            return;
    }
    _deliverPending(message, message);
}

// Removes messages without dispatching them, so no event is fired. Whatever a message owns has to
// be freed here, as no handler will see it.
void COvEnsembleViewer::_dropPending(UINT message)
{
    MSG msg{};
    while (m_hWnd != nullptr && PeekMessageW(&msg, m_hWnd, message, message, PM_REMOVE))
        OvFreeMessagePayload(msg.message, msg.wParam, msg.lParam);
}

// The return value says whether the message was one of the queue's; result is written only when it
// is true. The handlers called from here fire through OvSwallowing, which keeps a sink's exception
// from unwinding into the window procedure.
bool COvEnsembleViewer::_processQueueMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    if (!_isQueueMessage(message))
        return false;
    // Once WM_DESTROY has begun nothing reaches the container, not even a
    // worker's send met while the window's messages are purged; what the
    // message carries is still freed (a sent record by its sender).
    if (_windowDestroyed()) {
        OvFreeMessagePayload(message, wParam, lParam);
        result = Dropped;
        return true;
    }
    // Meaningful only for the kinds that carry a record. Progress, missing fonts, converted open
    // and the two draw messages leave it unused and read wParam or lParam themselves.
    OvViewerEventRecord* record = OvRecordOf(lParam);
    switch (message) {
    case WM_VIEWER_UNLOADITEM:
    case WM_VIEWER_INITLOADITEM:
        result = _onLoadItemSent(message, wParam, record);
        return true;
    case WM_VIEWER_BEGINLOADITEM:
        result = _onBeginLoadItem(wParam, record);
        return true;
    case WM_VIEWER_ENDLOADITEM:
        result = _onEndLoadItem(wParam, record);
        return true;
    case WM_VIEWER_SHOWUIITEM:
        result = _onShowUiItem(wParam, record);
        return true;
    case WM_VIEWER_UPDATEUIITEM:
        result = _onUpdateUiItem(wParam, record);
        return true;
    case WM_VIEWER_EXECUTECOMMANDEX:
        result = _onExecuteCommandEx(record);
        return true;
    case WM_VIEWER_EVENTGROUP:
        result = _onEventGroup(wParam, record);
        return true;
    case WM_VIEWER_EXECUTECOMMAND:
        result = _onExecuteCommand(wParam, record);
        return true;
    case WM_VIEWER_SETTITLE:
        result = _onSetTitle(wParam, record);
        return true;
    case WM_VIEWER_ERROR:
    case WM_VIEWER_WARNING:
        result = _onReport(message, wParam, record);
        return true;
    case WM_VIEWER_APPLYPARAMETERS:
        result = _onApplyParameters(wParam, record);
        return true;
    case WM_VIEWER_PROGRESS:
        result = _onProgress(lParam);
        return true;
    case WM_VIEWER_MISSINGFONTS:
        result = _onMissingFonts(wParam);
        return true;
    case WM_VIEWER_OPENCONVERTED:
        result = _onOpenConverted(lParam);
        return true;
    case WM_VIEWER_BEGINDRAW:
        // The event goes out first and the rest is dropped afterwards, so begin-draws that are
        // still queued when the sinks return are folded into this one.
        OvSwallowing([&] { Fire_OnBeginDraw(static_cast<LONG>(wParam), reinterpret_cast<IUnknown*>(lParam)); });
        _dropPending(WM_VIEWER_BEGINDRAW);
        result = 1;
        return true;
    case WM_VIEWER_ENDDRAW: {
        // Only the first of a burst reaches the container.
        auto* value = reinterpret_cast<VARIANT*>(lParam);
        if (value != nullptr) {
            OvSwallowing([&] { Fire_OnEndDraw(static_cast<LONG>(wParam), *value); });
            // A plain VARIANT has no destructor, so its contents are cleared before the memory is
            // freed. This is reached even when a sink threw.
            VariantClear(value);
            delete value;
        }
        // Runs for a null value too, and after the container has been told that drawing ended.
        OvSwallowing([&] { _saveHistoryIfAsked(); });
        _dropPending(WM_VIEWER_ENDDRAW);
        result = 1;
        return true;
    }
    default:
        return false;
    }
}

// Shared by the unload and init events, which carry the same four arguments. A missing record
// still answers 1 here, where the begin and end handlers answer Dropped.
LRESULT COvEnsembleViewer::_onLoadItemSent(UINT message, WPARAM wParam, OvViewerEventRecord* record)
{
    // Fired even while the control goes: the sender waits for it.
    if (record != nullptr) {
        OvSwallowing([&] {
            if (message == WM_VIEWER_UNLOADITEM)
                Fire_OnUnloadItem(record->name, record->state, record->data, record->handledArgs);
            else
                Fire_OnInitLoadItemQueued(record->name, record->state, record->data, record->handledArgs);
        });
    }
    ReleaseOwned(wParam, record);
    return 1;
}

LRESULT COvEnsembleViewer::_onBeginLoadItem(WPARAM wParam, OvViewerEventRecord* record)
{
    if (m_destroying.load() || record == nullptr) {
        ReleaseOwned(wParam, record);
        return Dropped;
    }
    if (NameIs(record->name, L"DOCUMENT")) {
        // The document's begin waits on this stack frame while earlier events are delivered. The
        // entry is linked into m_heldDocumentBegins so that code running meanwhile can fire it
        // early through _fireHeldDocumentBegins, which marks it fired.
        HeldDocumentBegin held{record, false, m_heldDocumentBegins};
        m_heldDocumentBegins = &held;
        // Unlinks the entry on every way out; the list would otherwise keep pointing into a stack
        // frame that is gone.
        struct Done {
            HeldDocumentBegin*& innermost;
            HeldDocumentBegin* outer;
            ~Done() { innermost = outer; }
        } done{m_heldDocumentBegins, held.outer};
        // Covers unloads (+16) and inits (+17) but not begins (+18), so the old document's unload
        // and the new one's init come before this begin.
        _deliverPending(WM_VIEWER_UNLOADITEM, WM_VIEWER_INITLOADITEM);
        if (!held.fired)
            _fireDocumentBegin(*record);
        ReleaseOwned(wParam, record);
        return 1;
    }
    // Delivers the inits still queued, the section's own among them. Begins queued behind this one
    // fall in the same range and are fired ahead of it.
    if (NameIs(record->name, L"SECTION"))
        _deliverPending(WM_VIEWER_INITLOADITEM, WM_VIEWER_BEGINLOADITEM);
    OvSwallowing([&] { Fire_OnBeginLoadItem(record->name, record->data); });
    ReleaseOwned(wParam, record);
    return 1;
}

// The presenter hears of the load before the container does. Each call is swallowed on its own, so
// a presenter that throws does not cost the container its event.
void COvEnsembleViewer::_fireDocumentBegin(OvViewerEventRecord& record)
{
    if (m_currentPresenter != nullptr)
        OvSwallowing([&] { m_currentPresenter->documentLoadBeginning(); });
    OvSwallowing([&] { Fire_OnBeginLoadItem(record.name, record.data); });
}

// Recurses to the outermost entry before firing, which gives the order in which the begins were
// taken up: with A held and B held inside it, A is fired and then B.
void COvEnsembleViewer::_fireHeldDocumentBegins(HeldDocumentBegin* held)
{
    if (held == nullptr)
        return;
    _fireHeldDocumentBegins(held->outer);
    // Marked before firing, so a sink that leads back here, or the handler that holds the entry,
    // does not fire it a second time.
    if (!std::exchange(held->fired, true))
        _fireDocumentBegin(*held->record);
}

LRESULT COvEnsembleViewer::_onEndLoadItem(WPARAM wParam, OvViewerEventRecord* record)
{
    if (m_destroying.load() || record == nullptr) {
        ReleaseOwned(wParam, record);
        return Dropped;
    }
    // Takes every queued message from +17 to +24, so inits, begins and shows come before this end.
    // Unloads (+16) and further ends (+100) lie outside and wait their turn.
    _deliverPending(WM_VIEWER_INITLOADITEM, WM_USER + 24);
    OvSwallowing([&] {
        KVTVariant result;
        result.vt = VT_I4;
        result.lVal = record->result;
        Fire_OnEndLoadItem(record->name, record->data, result);
    });
    // A document's end also puts its path among the recent files. Data that cannot be turned into
    // text skips that step without affecting the event already fired.
    if (NameIs(record->name, L"DOCUMENT")) {
        KVTVariant path;
        if (SUCCEEDED(VariantChangeType(&path, &record->data, 0, VT_BSTR)) && path.bstrVal != nullptr)
            OvSwallowing([&] { AddRecentFile(path.bstrVal); });
    } else if (NameIs(record->name, L"SECTION") && m_currentPresenter != nullptr) {
        OvSwallowing([&] { m_currentPresenter->sectionLoadEnded(2); });
    }
    ReleaseOwned(wParam, record);
    return 1;
}

LRESULT COvEnsembleViewer::_onShowUiItem(WPARAM wParam, OvViewerEventRecord* record)
{
    if (m_destroying.load() || record == nullptr) {
        ReleaseOwned(wParam, record);
        return Dropped;
    }
    // Three drains of one kind each, not one range, which would hand messages out in the order
    // they were posted. Begins go first, and those of a document or section take the pending inits
    // before themselves; then come the remaining inits and the updates.
    _deliverPending(WM_VIEWER_BEGINLOADITEM, WM_VIEWER_BEGINLOADITEM);
    _deliverPending(WM_VIEWER_INITLOADITEM, WM_VIEWER_INITLOADITEM);
    _deliverPending(WM_VIEWER_UPDATEUIITEM, WM_VIEWER_UPDATEUIITEM);
    // The toggle waits until the earlier items have been delivered and comes just before the event
    // carrying the same name and state.
    if (record->toggleOnDelivery)
        OvSwallowing([&] { _toggleShownCommand(record->name, record->state); });
    OvSwallowing([&] { Fire_OnShowUiItem(record->name, record->state, record->data, record->handledArgs); });
    // The address is taken before the record may be deleted; _deliverFollowing only compares it.
    const LPARAM handled = reinterpret_cast<LPARAM>(record);
    ReleaseOwned(wParam, record);
    _deliverFollowing(WM_VIEWER_SHOWUIITEM, handled);
    return 1;
}

LRESULT COvEnsembleViewer::_onUpdateUiItem(WPARAM wParam, OvViewerEventRecord* record)
{
    if (m_destroying.load() || record == nullptr) {
        ReleaseOwned(wParam, record);
        return Dropped;
    }
    // A record with a section list stands for several events, one per section. Without a list it
    // is a single event with its own data.
    if (!record->sections.empty()) {
        _announceSections(*record);
    } else {
        _deliverPending(WM_VIEWER_INITLOADITEM, WM_VIEWER_BEGINLOADITEM);
        OvSwallowing([&] { Fire_OnUpdateUiItem(record->name, record->state, record->data); });
    }
    const LPARAM handled = reinterpret_cast<LPARAM>(record);
    ReleaseOwned(wParam, record);
    _deliverFollowing(WM_VIEWER_UPDATEUIITEM, handled);
    return 1;
}

void COvEnsembleViewer::_announceSections(OvViewerEventRecord& group)
{
    // Each section as its own record would have gone. A group a sink's
    // pumping takes meanwhile joins the end, so the sections keep their
    // order; a purge drops what is left.
    OvSwallowing([&] {
        // The identifiers are moved out of the record, so the group is used up even if an
        // exception ends the loop early.
        for (KVTCore::KVTString& id : group.sections)
            m_announcing.push_back(std::move(id));
    });
    // A walk further out is already emptying m_announcing and will reach the sections just added.
    // It fires them with the name and state of its own group, since this record is released when
    // its handler returns.
    if (m_announcingRuns)
        return;
    m_announcingRuns = true;
    struct Done {
        bool& runs;
        ~Done() { runs = false; }
    } done{m_announcingRuns};
    while (!m_announcing.empty()) {
        // Tested before each section, because the previous one's sinks may have begun the
        // teardown.
        if (m_destroying.load() || _windowDestroyed()) {
            m_announcing.clear();
            return;
        }
        // Taken out of the queue before anything is delivered: nested groups append to
        // m_announcing and a purge may clear it, while this copy stays valid.
        const KVTCore::KVTString id = std::move(m_announcing.front());
        m_announcing.pop_front();
        _deliverPending(WM_VIEWER_INITLOADITEM, WM_VIEWER_BEGINLOADITEM);
        KVTVariant data;
        data.vt = VT_BSTR;
        data.bstrVal = SysAllocStringLen(static_cast<const wchar_t*>(id), id.unitCount());
        // The group's name and state stay with it until it is released after
        // this walk, and the text is this event's own: no copies.
        OvSwallowing([&] {
            FireEventToSinks([&](IOvViewerEvents* s) { return s->OnUpdateUiItem(group.name, group.state, data); });
        });
    }
}

LRESULT COvEnsembleViewer::_onExecuteCommandEx(OvViewerEventRecord* record)
{
    // The record stays with its sender, which reads the handled mark.
    if (m_destroying.load() || record == nullptr)
        return Dropped;
    // Begins and show items still queued reach the container before the command. Inits are outside
    // this range, though a document's or section's begin brings them along.
    _deliverPending(WM_VIEWER_BEGINLOADITEM, WM_VIEWER_SHOWUIITEM);
    OvSwallowing([&] { Fire_OnExecuteCommandEx(record->name, record->state, record->data, record->handledArgs); });
    _deliverFollowing(WM_VIEWER_EXECUTECOMMANDEX, reinterpret_cast<LPARAM>(record));
    return 1;
}

LRESULT COvEnsembleViewer::_onEventGroup(WPARAM wParam, OvViewerEventRecord* record)
{
    if (record == nullptr)
        return Dropped;
    // A posted record came with its sender's hold.
    const bool posted = wParam != OvRecordSent;
    const auto dropHold = [&] {
        // A posted record with a count of 1 goes to 2 for the firing, back to 1 after it, and to 0
        // here, where it is deleted. A sent record is never deleted here, whatever its count.
        if (posted && --record->refCount <= 0)
            delete record;
    };
    if (m_destroying.load()) {
        dropHold();
        return Dropped;
    }
    _deliverPending(WM_VIEWER_BEGINLOADITEM, WM_VIEWER_SHOWUIITEM);
    // A hold for the length of the firing, so the record outlives its sinks even if other holds
    // are dropped meanwhile. Giving it back needs no test for zero, because dropHold makes that
    // test for posted records.
    ++record->refCount;
    OvSwallowing([&] { Fire_OnEventGroup(record->data); });
    --record->refCount;
    dropHold();
    return 1;
}

// Runs without asking m_destroying. Data that is not a non-empty BSTR runs nothing, and the record
// is released either way.
LRESULT COvEnsembleViewer::_onExecuteCommand(WPARAM wParam, OvViewerEventRecord* record)
{
    if (record != nullptr && record->data.vt == VT_BSTR && SysStringLen(record->data.bstrVal) > 0)
        OvSwallowing([&] { ExecuteCommand(record->data.bstrVal); });
    ReleaseOwned(wParam, record);
    return 0;
}

LRESULT COvEnsembleViewer::_onApplyParameters(WPARAM wParam, OvViewerEventRecord* record)
{
    if (record != nullptr && record->data.vt == VT_BSTR && SysStringLen(record->data.bstrVal) > 0)
        OvSwallowing([&] { ApplyParameters(0, record->data.bstrVal); });
    ReleaseOwned(wParam, record);
    return 1;
}

LRESULT COvEnsembleViewer::_onMissingFonts(WPARAM wParam)
{
    // Without a collection there are no missing fonts: the command is
    // disabled, the list emptied, and nothing is shown.
    KVTComPtr<IDispatch> fonts;
    // A nonzero wParam skips the query, so fonts stays null and the message works as a reset: an
    // empty item is posted and the command is disabled.
    if (wParam == 0)
        CurrentSectionMissingFonts(fonts.out());
    KVTComPtr<IOvCollection> list = KVTQuery<IOvCollection>(fonts.get());
    KVTVariant item;
    if (list) {
        item.vt = VT_DISPATCH;
        item.pdispVal = fonts.get();
        // The VARIANT needs a reference of its own beside the one the fonts pointer gives up at
        // the end.
        item.pdispVal->AddRef();
    }
    KVTVariant none;
    PostUiItemEvent(L"MISSINGFONTS", none, item);
    LONG count = 0;
    // A count that cannot be read is taken as zero, which disables the command and ends the work
    // below.
    if (list && FAILED(list->get_Count(&count)))
        count = 0;
    EnableCommand(L"MISSINGFONTS", count > 0 ? VARIANT_TRUE : VARIANT_FALSE);
    if (count <= 0)
        return 1;
    KVTVariant show;
    show.vt = VT_I2;
    // Sent as a 16-bit integer, not as VT_BOOL: -1 when notification is on, 0 for any other
    // setting.
    show.iVal = m_notifyMissingFonts == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
    PostUiEvent(L"MISSINGFONTS", show, item);
    return 1;
}

namespace {

// The window a host service answers: a handle carried as an integer.
HWND WindowOf(const VARIANT& value) noexcept
{
    // Signed kinds are read through the unsigned members too, so a 32-bit value is widened with
    // zeros. Any other type gives a null window, at which _onSetTitle stops.
    switch (value.vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value.ulVal));
    case VT_I8:
    case VT_UI8:
        return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value.ullVal));
    default:
        return nullptr;
    }
}

} // namespace

// The result carries a reference that the caller must release, as _onSetTitle does by adopting it.
// The one held by the local pointer ends with this function.
IOvServiceHandler* COvEnsembleViewer::_hostServices()
{
    KVTComPtr<IOvServiceHandler> services = OvHostServiceHandler(static_cast<IOvEnsembleViewer*>(this));
    if (services)
        services->AddRef();
    return services.get();
}

LRESULT COvEnsembleViewer::_onSetTitle(WPARAM wParam, OvViewerEventRecord* record)
{
    // The early returns leave just this lambda, so the record is released below on every path.
    OvSwallowing([&] {
        if (record == nullptr)
            return;
        KVTComPtr<IOvServiceHandler> services = KVTComPtr<IOvServiceHandler>::adopt(_hostServices());
        if (!services)
            return;
        KVTVariant answer;
        if (FAILED(services->RequestService(16, &answer)))
            return;
        HWND main = WindowOf(answer);
        if (main == nullptr || !IsWindow(main))
            return;
        wchar_t title[1025] = {};
        GetWindowTextW(main, title, 1025);
        const std::wstring application = LoadLocaleString(localeResourceModule(), 261);
        // The window is retitled only if its title already contains the application's name. An
        // empty name would be found in any title, so it is ruled out first.
        if (application.empty() || std::wstring_view(title).find(application) == std::wstring_view::npos)
            return;
        KVTVariant file;
        if (FAILED(VariantChangeType(&file, &record->data, 0, VT_BSTR)))
            return;
        std::wstring name;
        KVTComPtr<IOvUrlService> urls;
        KVTBstr display;
        // Prefers the display name from the URL service and falls back to the path as it came when
        // the service or the name is not to be had.
        if (SUCCEEDED(CoCreateInstance(CLSID_OvUrlService, nullptr, CLSCTX_INPROC_SERVER, IID_IOvUrlService,
                                       urls.outVoid())) &&
            urls && SUCCEEDED(urls->DisplayName(file.bstrVal, display.out())) && display.get() != nullptr)
            name.assign(display.get(), SysStringLen(display.get()));
        else if (file.bstrVal != nullptr)
            name.assign(file.bstrVal, SysStringLen(file.bstrVal));
        if (name.empty())
            name = LoadLocaleString(localeResourceModule(), 942);
        SetWindowTextW(main, (application + L" - " + name).c_str());
    });
    ReleaseOwned(wParam, record);
    return 1;
}

// Replaces a classic document by one built from the temporary package it made, then starts loading
// it. The new document is built first, while the old one can still supply its package and path.
LRESULT COvEnsembleViewer::_onOpenConverted(LPARAM onUserInterfaceThread)
{
    // An abort under way: whoever waits for the load is let go.
    if (m_state == nullptr || m_state->test(OvViewerAborting)) {
        if (m_documentLoaded != nullptr)
            SetEvent(m_documentLoaded);
        return 1;
    }
    auto* current = dynamic_cast<OvBaseDocumentImp*>(m_document);
    if (current == nullptr || !current->isClassic())
        return 1;
    // The temporary package outlives the classic document that made it.
    KVTCore::KVTTempFile* package = current->temporaryPackage();
    current->setOwnsTemporaryPackage(false);
    KVTBstr path;
    current->getPath(path.out());
    OvDocumentImp* next = nullptr;
    try {
        next = package != nullptr ? DocumentFactory::build(package, this) : nullptr;
        if (next != nullptr && SysStringLen(path.get()) > 0)
            next->setPath(path.get());
    } catch (...) {
        delete next;
        next = nullptr;
    }
    // The loader goes first because it works on the document about to be deleted. Handlers,
    // sections and the editor are detached while the old object still exists, and the delete comes
    // last.
    _stopDocumentLoader();
    UnregisterDocumentHandlers(*this, current);
    ForgetDocumentSections();
    m_currentSection = nullptr;
    if (m_editor != nullptr)
        m_editor->documentReplaced(current);
    ForgetPackageProperties();
    delete m_document;
    m_document = nullptr;
    // By now the old document is gone, so a failed build leaves the control with no document and
    // an error report.
    if (next == nullptr) {
        ReportError(4, 1, 8, new (std::nothrow) ErrorDetail(L"1 : 8"));
        return 1;
    }
    m_document = next;
    if (m_editor != nullptr)
        m_editor->documentOpened(next);
    RegisterDocumentHandlers(*this, next);
    auto* loader = new (std::nothrow) DocumentLoader(next);
    if (loader == nullptr) {
        ReportError(4, 1, 8, new (std::nothrow) ErrorDetail(L"1 : 8"));
        return 1;
    }
    loader->setCompletionCallback(&m_documentLoadFinished);
    m_openWorker = loader;
    // Reset before the load starts. Done afterwards, it could wipe out the signal of a load that
    // finished quickly and leave a waiter hanging.
    if (m_documentLoaded != nullptr)
        ResetEvent(m_documentLoaded);
    m_state->set(OvViewerDocumentLoading);
    // An lParam of 1, or the lack of a thread pool, runs the loader right here on the calling
    // thread; otherwise it becomes a pool job.
    if (onUserInterfaceThread == 1 || m_threadPool == nullptr)
        loader->begin();
    else
        m_openJob = m_threadPool->run(loader);
    m_classicPackage = true;
    return 1;
}

void COvEnsembleViewer::_stopDocumentLoader()
{
    // The cast yields null for a null worker or one of another type, so only a DocumentLoader is
    // told to cancel. Both pointers end up null, which makes a second call harmless.
    if (auto* loader = dynamic_cast<DocumentLoader*>(m_openWorker))
        loader->setCancel(true);
    delete m_openWorker;
    m_openWorker = nullptr;
    delete m_openJob;
    m_openJob = nullptr;
}

LRESULT COvEnsembleViewer::_onDestroy()
{
    // From here on nothing more is queued (the bit is set under the lock
    // the posts take).
    if (m_state != nullptr)
        m_state->set(OvViewerShuttingDown);
    OvSwallowing([&] {
        KVTVariant state, data;
        state.vt = VT_I4;
        state.lVal = 0xDEAD;
        IDispatch* document = nullptr;
        // Without a document, or when its proxy cannot be had, the event still goes out with the
        // integer 0 as data.
        if (m_document != nullptr && SUCCEEDED(DocumentProxy(&document)) && document != nullptr) {
            data.vt = VT_DISPATCH;
            data.pdispVal = document;
        } else {
            data.vt = VT_I4;
            data.lVal = 0;
        }
        KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
        const KVTBstr item(L"DOCUMENT");
        Fire_OnUnloadItem(item, state, data, args.get());
    });
    // Swallowed separately from the document's unload, so a failure there does not cost the
    // container the viewer's own.
    OvSwallowing([&] {
        KVTVariant state, data;
        state.vt = VT_I4;
        state.lVal = 0;
        data.vt = VT_I4;
        data.lVal = 0;
        KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
        const KVTBstr item(L"VIEWER");
        Fire_OnUnloadItem(item, state, data, args.get());
    });
    AbortLoading(false);
    // Comes after the abort, so messages the load had queued by then are purged with the rest.
    PurgePrivateMessages();
    return 0;
}

LRESULT COvEnsembleViewer::_onProgress(LPARAM words)
{
    // The document's progress in the high word, the section's in the low
    // one; a negative word leaves its value.
    const auto document = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(words)));
    // For MAKELPARAM(0xFFFF, 40) the low word reads as -1 and the high one as 40: the section's
    // value stays and the document's becomes 40.
    const auto section = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(words)));
    std::uint16_t values[2];
    {
        std::lock_guard<std::recursive_mutex> hold(m_progressLock);
        const bool changed = (document >= 0 && m_progressWords[0] != static_cast<std::uint16_t>(document)) ||
                             (section >= 0 && m_progressWords[1] != static_cast<std::uint16_t>(section));
        if (!changed)
            return 1;
        if (document >= 0)
            m_progressWords[0] = static_cast<std::uint16_t>(document);
        if (section >= 0)
            m_progressWords[1] = static_cast<std::uint16_t>(section);
        // Copied under the lock so that the item below is built from a matching pair and posted
        // with the lock released.
        values[0] = m_progressWords[0];
        values[1] = m_progressWords[1];
    }
    if (_windowExists()) {
        KVTVariant state, data;
        state.vt = VT_I2;
        state.iVal = -1;
        data.vt = VT_I2;
        // One byte each, the document's on top: 40 (0x28) and 75 (0x4B) give 0x284B.
        data.iVal = static_cast<SHORT>(((values[0] & 0xFF) << 8) | (values[1] & 0xFF));
        PostUiItemEvent(L"PROGRESS", state, data);
    }
    return 1;
}

void COvEnsembleViewer::progress(std::int32_t percent)
{
    // Posted only when the percentage moved since the last post.
    if (m_postedDocumentProgress.exchange(percent) == percent)
        return;
    PostPrivateMessage(WM_VIEWER_PROGRESS, 0, MAKELPARAM(0xFFFF, static_cast<WORD>(percent)));
}

// Repeats are not filtered here as they are in progress(); _onProgress drops a value that changes
// nothing.
void COvEnsembleViewer::sectionProgress(std::int32_t percent)
{
    PostPrivateMessage(WM_VIEWER_PROGRESS, 0, MAKELPARAM(static_cast<WORD>(percent), 0xFFFF));
}
