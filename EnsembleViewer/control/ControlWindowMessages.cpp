#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/commands/Commands.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Paths.h"
#include "platform/ui/Shell.h"

#include <cmath>
#include <string>

LRESULT COvEnsembleViewer::OnCommandMessage(WPARAM wParam, LPARAM lParam, bool& handled)
{
    // Declined (for the base map) unless the container or a handler took it.
    handled = false;
    if (m_state != nullptr && m_state->test(OvViewerClosing | OvViewerAborting)) {
        handled = true;
        return 0;
    }
    {
        KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
        FireCommand(static_cast<INT>(WM_COMMAND), static_cast<LONG>(wParam), static_cast<LONG>(lParam), args.get());
        if (EventArgsIsHandled(args.get())) {
            handled = true;
            return 0;
        }
    }
    const WORD code = HIWORD(wParam);
    const WORD id = LOWORD(wParam);
    if (code > 2)
        return 0;
    const std::wstring* name = m_commandMap.nameOfId(id);
    if (name == nullptr)
        return 0;
    LRESULT answer = 0;
    // A handler may register the commands again (NULLSTATE merges the
    // presenters' commands): the map it replaces lives until the walk ends.
    struct Depth {
        COvEnsembleViewer& control;
        explicit Depth(COvEnsembleViewer& owner) : control(owner) { ++control.m_commandDepth; }
        ~Depth()
        {
            if (--control.m_commandDepth == 0)
                control.m_retiredCommands.clear();
        }
    } depth(*this);
    try {
        const MasterCommandMapEntry* entry = name->empty() ? nullptr : m_commandMap.find(name->c_str());
        if (entry == nullptr) {
            if (code == 2 && (id == 130 || id == 169)) {
                KVTBstr navigation(L"NAVIGATION");
                ExecuteCommandEx(navigation, 0x10001);
            }
        } else {
            // The walk keeps the first map's answer only for command 2032.
            handled = OvRunCommand(m_commandMap, m_gridDataPresenter != nullptr ? m_gridDataPresenter->commandMap() : nullptr,
                         static_cast<IOvEnsembleViewer*>(this), wParam, lParam, &answer);
        }
    } catch (...) {
        handled = true;
        answer = static_cast<LRESULT>(E_FAIL);
    }
    if (code == 0 && m_hWnd != nullptr)
        SetFocus(m_hWnd);
    return answer;
}

LRESULT COvEnsembleViewer::OnDropFiles(WPARAM wParam, bool& handled)
{
    auto drop = reinterpret_cast<HDROP>(wParam);
    if (drop == nullptr)
        return 0;
    // The whole path: its length is asked first, so a long path is never
    // cut into the name of another file.
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    if (length > 0) {
        std::wstring path(length + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, 0, path.data(), length + 1);
        path.resize(copied);
        if (copied == length && PathFileExistsW(path.c_str())) {
            if (m_hostViewer != nullptr) {
                KVTBstr text(path.c_str());
                m_hostViewer->put_SourcePath(text);
            }
            handled = true;
        }
    }
    DragFinish(drop);
    return 0;
}

LRESULT COvEnsembleViewer::OnSetCursor()
{
    if (m_cursors.empty())
        return 0;
    SetCursor(m_cursors.front());
    return TRUE;
}

LRESULT COvEnsembleViewer::OnKillFocus()
{
    KVTComPtr<IOvHostApplication> host;
    bool kept = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                                   host.outVoid())) &&
        host)
        kept = SUCCEEDED(host->FocusLost());
    if (!kept && GetFocus() == nullptr) {
        KVTBstr close(L"CLOSEPOPUPS");
        ExecuteCommandEx(close, 0);
    }
    return 0;
}

LRESULT COvEnsembleViewer::OnSize(WPARAM wParam, LPARAM lParam)
{
    for (auto& [type, presenter] : m_presenters) {
        if (presenter == nullptr)
            continue;
        try {
            if (HWND own = presenter->presenterWindow())
                SendMessageW(own, WM_SIZE, wParam, lParam);
            else
                presenter->resize(lParam);
        } catch (...) {
            // One presenter's failure does not keep the others from the size.
        }
    }
    return 0;
}

LRESULT COvEnsembleViewer::OnSysColorChange()
{
    VARIANT zero{};
    zero.vt = VT_I4;
    zero.lVal = 0;
    PostUiItemEvent(L"SYSCOLORCHANGE", zero, zero);
    return 0;
}

LRESULT COvEnsembleViewer::OnKeyDown(UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{};
    msg.hwnd = m_hWnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return TranslateAccelerator(&msg);
}

HRESULT COvEnsembleViewer::TranslateAccelerator(MSG* msg)
{
    if (m_acceleratorReentrancy || msg == nullptr)
        return S_FALSE;
    m_acceleratorReentrancy = true;
    const bool accelerator = TranslateAcceleratorW(m_hWnd, m_accelerators, msg) != 0;
    if (accelerator) {
        m_acceleratorTranslated = true;
        TranslateMessage(msg);
        DispatchMessageW(msg);
    }
    m_acceleratorReentrancy = false;
    return accelerator ? S_OK : S_FALSE;
}

LRESULT COvEnsembleViewer::OnTimer(WPARAM id)
{
    if (id == AnnounceTimer) {
        // Stops with the load; what came before is posted after the stop.
        if (m_state == nullptr || !m_state->test(OvViewerDocumentLoading)) {
            m_announceTimed.store(false);
            KillTimer(m_hWnd, AnnounceTimer);
        }
        FlushSectionAnnouncements();
        return 0;
    }
    if (id != ProgressTimer)
        return 0;
    std::int32_t toLoad = 0, ready = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(m_progressLock);
        toLoad = m_sectionsToLoad;
        ready = m_sectionsMadeReady;
    }
    // No division without sections to load.
    const std::int32_t percent =
        toLoad > 0 ? static_cast<std::int32_t>(std::ceil(static_cast<double>(ready) * 100.0 / toLoad)) : 0;
    _onProgress(MAKELPARAM(0xFFFF, static_cast<WORD>(percent)));
    if (percent < 100 && m_hWnd != nullptr)
        SetTimer(m_hWnd, ProgressTimer, 1000, nullptr);
    return 0;
}

LRESULT COvEnsembleViewer::OnWindowPosChanging()
{
    if (m_hWnd != nullptr && IsWindow(m_hWnd) && !IsWindowVisible(m_hWnd))
        ShowWindow(m_hWnd, SW_SHOW);
    return 0;
}
