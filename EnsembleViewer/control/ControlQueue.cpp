// The control's posting operations: any thread hands an event to the
// user-interface thread through the control window's queue.

#include "EnsembleViewer/control/ControlQueue.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "platform/com/ClassRegistry.h"

#include <new>
#include <string_view>

bool OvMessageCarriesRecord(UINT message) noexcept
{
    switch (message) {
    case WM_VIEWER_UNLOADITEM:
    case WM_VIEWER_INITLOADITEM:
    case WM_VIEWER_BEGINLOADITEM:
    case WM_VIEWER_SHOWUIITEM:
    case WM_VIEWER_UPDATEUIITEM:
    case WM_VIEWER_APPLYPARAMETERS:
    case WM_VIEWER_ERROR:
    case WM_VIEWER_WARNING:
    case WM_VIEWER_EXECUTECOMMANDEX:
    case WM_VIEWER_EVENTGROUP:
    case WM_VIEWER_EXECUTECOMMAND:
    case WM_VIEWER_SETTITLE:
    case WM_VIEWER_ENDLOADITEM:
        return true;
    default:
        return false;
    }
}


bool COvEnsembleViewer::_windowDestroyed() const
{
    return m_state == nullptr || m_state->test(OvViewerShuttingDown);
}

bool COvEnsembleViewer::_windowExists() const { return m_hWnd != nullptr && IsWindow(m_hWnd); }

bool COvEnsembleViewer::CanPostPrivateMessage() { return !_windowDestroyed() && _windowExists(); }

bool COvEnsembleViewer::PostPrivateMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // What this thread announced before reaches the window before it.
    if (GetCurrentThreadId() != m_uiThread)
        FlushSectionAnnouncements();
    return _postPrivate(message, wParam, lParam);
}

bool COvEnsembleViewer::_postPrivate(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Checked and posted under the state lock that WM_DESTROY takes to set
    // its bit before purging: what a message carries is either queued
    // before the purge, which frees it, or refused, and then the caller
    // frees it. A check apart from the post would let a worker's post land
    // after the purge, and the window's end would drop it unfreed.
    if (m_state == nullptr)
        return false;
    // The window's thread is woken once the lock is released: woken under
    // it, it would first wait for it.
    KVTPlatform::PostWakeAfter wakeLater;
    std::lock_guard<std::recursive_mutex> hold(m_state->lock());
    return CanPostPrivateMessage() && PostMessageW(m_hWnd, message, wParam, lParam) != FALSE;
}

HRESULT COvEnsembleViewer::_postRecord(UINT message, OvViewerEventRecord* record)
{
    // One whose post fails is destroyed here.
    const bool posted = PostPrivateMessage(message, 0, reinterpret_cast<LPARAM>(record));
    if (!posted)
        delete record;
    return posted ? S_OK : S_FALSE;
}

OvViewerEventRecord* COvEnsembleViewer::_recordFor(const wchar_t* name, bool stopsWithDestroy, HRESULT& result)
{
    result = S_FALSE;
    if ((stopsWithDestroy && _windowDestroyed()) || !_windowExists())
        return nullptr;
    return OvViewerEventRecord::named(name, result);
}

HRESULT COvEnsembleViewer::_sendRecord(UINT message, OvViewerEventRecord* record)
{
    if (_windowExists())
        _sendToWindow(message, OvRecordSent, reinterpret_cast<LPARAM>(record));
    delete record;
    return S_OK;
}

LRESULT COvEnsembleViewer::_sendToWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (GetCurrentThreadId() != m_uiThread)
        FlushSectionAnnouncements();
    return SendMessageW(m_hWnd, message, wParam, lParam);
}

void COvEnsembleViewer::FlushSectionAnnouncements()
{
    // Woken after both locks are released.
    KVTPlatform::PostWakeAfter wakeLater;
    std::lock_guard<std::mutex> hold(m_announceLock);
    if (m_announceQueue.empty())
        return;
    // Refused as each section's own record would have been.
    if (_windowDestroyed() || !_windowExists()) {
        m_announceQueue.clear();
        return;
    }
    HRESULT made = S_OK;
    OvViewerEventRecord* record = _recordFor(L"SECTION", true, made);
    if (record == nullptr)
        return; // kept for the next try
    record->setState(OvPlainVariant(VT_I4, 0));
    record->sections.swap(m_announceQueue);
    if (!_postPrivate(WM_VIEWER_UPDATEUIITEM, 0, reinterpret_cast<LPARAM>(record)))
        delete record;
}

// Handed over rather than locked: a lock in the command map would not cover
// the sections and presenters a step reads, and it would be held across the
// announcement handlers and the commands the step runs, which send to this
// window; a user-interface thread blocked on the lock could not take that
// send. Here the loading thread holds nothing while it waits, and the
// user-interface thread, which waits for loads with a message loop, runs the
// step from that loop. The load's steps keep their order.
void COvEnsembleViewer::_onUiThread(const std::function<void()>& step)
{
    if (GetCurrentThreadId() == m_uiThread) {
        step();
        return;
    }
    if (_windowDestroyed())
        return;
    if (m_hWnd == nullptr) {
        step();
        return;
    }
    OvUiThreadStep carried;
    carried.run = &step;
    // A window gone meanwhile takes no send: nothing runs.
    _sendToWindow(WM_VIEWER_RUNONUITHREAD, 0, reinterpret_cast<LPARAM>(&carried));
    if (carried.failure)
        std::rethrow_exception(carried.failure);
}

LRESULT COvEnsembleViewer::_onRunOnUiThread(LPARAM lParam)
{
    auto* carried = reinterpret_cast<OvUiThreadStep*>(lParam);
    // Met while WM_DESTROY purges and waits for the load: the window's
    // state is being torn down, so the step is dropped.
    if (carried == nullptr || carried->run == nullptr || _windowDestroyed())
        return 0;
    // A load's step comes after the load's begin item.
    _fireHeldDocumentBegins(m_heldDocumentBegins);
    try {
        (*carried->run)();
    } catch (...) {
        carried->failure = std::current_exception();
    }
    return 1;
}

HRESULT COvEnsembleViewer::_sendLoadRecord(UINT message, const wchar_t* name, const VARIANT& data,
                                           const VARIANT& state, IUnknown* handled)
{
    HRESULT made = S_OK;
    OvViewerEventRecord* record = _recordFor(name, false, made);
    if (record == nullptr)
        return made;
    record->setData(data);
    record->setState(state);
    record->setHandledArgs(handled);
    return _sendRecord(message, record);
}

HRESULT COvEnsembleViewer::SendUnloadItemEvent(const wchar_t* name, const VARIANT& data, const VARIANT& state,
                                               IUnknown* handled)
{
    return _sendLoadRecord(WM_VIEWER_UNLOADITEM, name, data, state, handled);
}

HRESULT COvEnsembleViewer::SendInitLoadItemEvent(const wchar_t* name, const VARIANT& data, const VARIANT& state,
                                                 IUnknown* handled)
{
    return _sendLoadRecord(WM_VIEWER_INITLOADITEM, name, data, state, handled);
}

HRESULT COvEnsembleViewer::PostBeginLoadItemEvent(const wchar_t* name, const VARIANT& data)
{
    HRESULT made = S_OK;
    OvViewerEventRecord* record = _recordFor(name, false, made);
    if (record == nullptr)
        return made;
    record->setData(data);
    return _postRecord(WM_VIEWER_BEGINLOADITEM, record);
}

HRESULT COvEnsembleViewer::PostEndLoadItemEvent(const wchar_t* name, const VARIANT& data, const VARIANT& result)
{
    HRESULT made = S_OK;
    OvViewerEventRecord* record = _recordFor(name, false, made);
    if (record == nullptr)
        return made;
    record->setData(data);
    record->result = result.lVal;
    return _postRecord(WM_VIEWER_ENDLOADITEM, record);
}

HRESULT COvEnsembleViewer::_postItemRecord(UINT message, const wchar_t* name, const VARIANT& state,
                                           const VARIANT& data, bool withArgs, bool toggleOnDelivery)
{
    HRESULT made = S_OK;
    OvViewerEventRecord* record = _recordFor(name, true, made);
    if (record == nullptr)
        return made;
    record->setState(state);
    record->setData(data);
    record->toggleOnDelivery = toggleOnDelivery;
    if (withArgs) {
        IOvEventArgs* args = CreateHostEventArgs();
        record->setHandledArgs(args);
        if (args != nullptr)
            args->Release();
    }
    return _postRecord(message, record);
}

HRESULT COvEnsembleViewer::PostUiEvent(const wchar_t* name, const VARIANT& state, const VARIANT& data)
{
    // Showing or hiding an item also sets the checked mark of the command
    // of that name (an unknown command is ignored); from another thread
    // that waits for the user-interface thread.
    const bool toggles = name != nullptr && std::wstring_view(name) != L"COMMAND";
    const bool here = GetCurrentThreadId() == m_uiThread;
    const HRESULT hr = _postItemRecord(WM_VIEWER_SHOWUIITEM, name, state, data, true, toggles && !here);
    if (toggles && here)
        _toggleShownCommand(name, state);
    return hr;
}

void COvEnsembleViewer::_toggleShownCommand(const wchar_t* name, const VARIANT& state)
{
    SetCommandToggle(name, state.vt != VT_EMPTY && state.uiVal != 0 ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT COvEnsembleViewer::PostUiItemEvent(const wchar_t* name, const VARIANT& state, const VARIANT& data)
{
    return _postItemRecord(WM_VIEWER_UPDATEUIITEM, name, state, data, false, false);
}

HRESULT COvEnsembleViewer::PostCommandToggled(const wchar_t* command, VARIANT_BOOL checked)
{
    if (!_windowExists())
        return S_FALSE;
    OvViewerEventRecord* record = OvViewerEventRecord::make();
    if (record == nullptr)
        return S_FALSE;
    BSTR text = command != nullptr ? SysAllocString(command) : nullptr;
    if (FAILED(record->setName(L"COMMAND")) || (command != nullptr && text == nullptr)) {
        SysFreeString(text);
        delete record;
        return E_OUTOFMEMORY;
    }
    VariantClear(&record->state);
    record->state.vt = VT_I4;
    record->state.lVal = checked == VARIANT_TRUE ? 3 : 4;
    record->data.vt = VT_BSTR;
    record->data.bstrVal = text;
    return _postRecord(WM_VIEWER_UPDATEUIITEM, record);
}

HRESULT COvEnsembleViewer::PostEventGroup(VARIANT group, VARIANT_BOOL block)
{
    if (_windowDestroyed() || !_windowExists())
        return E_FAIL;
    OvViewerEventRecord* record = OvViewerEventRecord::make();
    BSTR empty = SysAllocString(L"");
    if (record == nullptr || empty == nullptr || FAILED(record->setName(L""))) {
        SysFreeString(empty);
        delete record;
        return E_OUTOFMEMORY;
    }
    record->setData(group);
    VariantClear(&record->state);
    record->state.vt = VT_BSTR;
    record->state.bstrVal = empty;
    // The sender's hold: dropped after a send, handed to the handler by a
    // post.
    record->refCount = 1;
    if (block == VARIANT_TRUE) {
        _sendToWindow(WM_VIEWER_EVENTGROUP, OvRecordSent, reinterpret_cast<LPARAM>(record));
        if (--record->refCount <= 0)
            delete record;
        return S_OK;
    }
    return _postRecord(WM_VIEWER_EVENTGROUP, record) == S_OK ? S_OK : E_FAIL;
}

HRESULT COvEnsembleViewer::SetCommandToggle(const wchar_t* command, VARIANT_BOOL on)
{
    MasterCommandMapEntry* entry = command != nullptr ? m_commandMap.find(command) : nullptr;
    if (entry == nullptr)
        return E_FAIL;
    const std::uint32_t state = on != 0 ? (entry->state | 2u) : (entry->state & ~2u);
    entry->SetState(state, true);
    return S_OK;
}

void OvFreeMessagePayload(UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    if (OvMessageCarriesRecord(message)) {
        if (wParam != OvRecordSent)
            delete OvRecordOf(lParam);
    } else if (message == WM_VIEWER_ENDDRAW) {
        if (auto* value = reinterpret_cast<VARIANT*>(lParam)) {
            VariantClear(value);
            delete value;
        }
    }
}

void COvEnsembleViewer::PurgePrivateMessages()
{
    {
        std::lock_guard<std::mutex> hold(m_announceLock);
        m_announceQueue.clear();
    }
    m_announcing.clear();
    if (m_hWnd == nullptr)
        return;
    constexpr std::pair<UINT, UINT> Ranges[] = {{WM_USER + 1, WM_VIEWER_WARNING},
                                                {WM_VIEWER_EVENTGROUP, WM_VIEWER_EVENTGROUP},
                                                {WM_VIEWER_SETTITLE, WM_VIEWER_SETTITLE},
                                                {WM_VIEWER_ENDLOADITEM, WM_VIEWER_ENDLOADITEM},
                                                {WM_VIEWER_ENDDRAW, WM_VIEWER_ENDDRAW}};
    for (const auto& [first, last] : Ranges) {
        MSG msg{};
        while (PeekMessageW(&msg, m_hWnd, first, last, PM_REMOVE))
            OvFreeMessagePayload(msg.message, msg.wParam, msg.lParam);
    }
}
