#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/printing/PrintManager.h"

#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/commands/Commands.h"

namespace {

constexpr LRESULT NotImplementedAnswer = static_cast<LRESULT>(E_NOTIMPL);

bool IsSwallowedMouseMessage(UINT message) noexcept
{
    switch (message) {
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL:
    case WM_RBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        return true;
    default:
        return false;
    }
}

} // namespace

// The handlers of the window's rows each come with their own road; until
// then a row's handler answers as if there were nothing to act on, and a
// row that may decline declines.
bool COvEnsembleViewer::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             DWORD mapId)
{
    if (mapId != 0)
        return false;
    result = 0;
    switch (message) {
    case WM_CHANGECBCHAIN:
    case WM_DRAWCLIPBOARD:
    case WM_ERASEBKGND: // the canvas and the presenters paint everything
        return true;
    case WM_COMMAND: {
        bool handled = false;
        result = OnCommandMessage(wParam, lParam, handled);
        return handled;
    }
    case WM_DESTROY:
        result = _onDestroy();
        return true;
    case WM_DESTROYCLIPBOARD:
    case WM_SETFOCUS:
        result = NotImplementedAnswer;
        return true;
    case WM_DROPFILES: {
        bool handled = false;
        result = OnDropFiles(wParam, handled);
        return handled;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        result = OnKeyDown(message, wParam, lParam);
        return true;
    case WM_SETCURSOR:
        result = OnSetCursor();
        return true;
    case WM_KILLFOCUS:
        result = OnKillFocus();
        return true;
    case WM_SIZE:
        result = OnSize(wParam, lParam);
        return true;
    case WM_SYSCOLORCHANGE:
        result = OnSysColorChange();
        return true;
    case WM_TIMER:
        result = OnTimer(wParam);
        return true;
    case WM_WINDOWPOSCHANGING:
        result = OnWindowPosChanging();
        return true;
    case WM_RENDERFORMAT:
        result = OnRenderFormat(wParam);
        return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        m_acceleratorTranslated = false;
        result = NotImplementedAnswer;
        return true;
    default:
        break;
    }
    if (IsSwallowedMouseMessage(message)) {
        result = NotImplementedAnswer; // mouse input goes to the presenters' windows
        return true;
    }
    if (message == m_spaceMouseMessage && m_spaceMouseMessage != 0) {
        bool handled = false;
        result = OnSpaceMouseMessage(message, wParam, lParam, handled);
        return handled;
    }
    if (_processQueueMessage(message, wParam, lParam, result))
        return true;
    switch (message) {
    case WM_VIEWER_RESTORESELECTION:
        result = RestoreSelection();
        return true;
    case WM_USER + 8:
        if (m_currentPresenter != nullptr) {
            m_currentPresenter->notifyFirst();
            m_currentPresenter->notifySecond();
        }
        result = 1;
        return true;
    case WM_VIEWER_LOADSECTION: {
        // The section identifier is taken over. Met while a document's
        // begin item waits for its unload and init, that begin goes first.
        _fireHeldDocumentBegins(m_heldDocumentBegins);
        auto* slot = reinterpret_cast<BSTR*>(lParam);
        if (slot != nullptr) {
            KVTBstr id;
            id.attach(std::exchange(*slot, nullptr));
            try {
                if (id.get() != nullptr)
                    SwitchSection(KVTCore::KVTString(id.get()));
            } catch (...) {
                // The sender is on the loading thread: nothing leaves the handler.
            }
        }
        result = 0;
        return true;
    }
    case WM_VIEWER_RUNONUITHREAD:
        result = _onRunOnUiThread(lParam);
        return true;
    case WM_USER + 110:
        _releasePrintJob();
        result = 0;
        return true;
    case CEnsemblePrintManager::PrinterSupportMessage:
        // The printer-support run's decision on "HPIP", made beside this thread.
        try {
            _PrintManager()->ShowInstantPrintingCommand();
        } catch (const KVTCore::KVTException&) {
        }
        result = 0;
        return true;
    default:
        break;
    }
    // The control base's map: painting, focus and activation come with the
    // window; nothing else is taken.
    return false;
}

LRESULT COvEnsembleViewer::_releasePrintJob()
{
    try {
        _PrintManager()->ReleasePrintJob();
    } catch (const KVTCore::KVTException&) {
    }
    return 0;
}
