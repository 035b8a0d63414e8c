/*
 * Draws two nested progress bars in a child window, driven by the viewer's events. Create hooks
 * the events and makes the window hidden; the show event then reveals or hides it, and the update
 * event stores two percentages and repaints. Painting on WM_PAINT first asks the viewer state
 * whether a load is running and hides the window if not. The event receiver holds a plain pointer
 * back to the window object, so it is deleted before that object goes.
 */
#include "EnsembleViewer/printing/ProgressWindow.h"

#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr const wchar_t* ClassName = L"OvProgressWindow";

} // namespace

// The viewer's two hooked events, handed to the window.
class CProgressWindow::Events final : public ViewerEventReceiver {
public:
    explicit Events(CProgressWindow* owner) : _owner(owner) {}
    HRESULT onShowUiItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override
    {
        return _owner->OnShowUiItem(item, state, data, handled);
    }
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override
    {
        return _owner->OnUpdateUiItem(item, state, data);
    }

private:
    CProgressWindow* _owner;
};

LRESULT CProgressWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CREATE) {
        self = reinterpret_cast<CProgressWindow*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
        self->m_hWnd = window;
    }
    LRESULT result = 0;
    // A null `self` covers messages that arrive before the pointer is stored or after the
    // destructor has cleared it; they get default handling.
    if (self != nullptr && self->ProcessWindowMessage(message, wParam, lParam, result))
        return result;
    // WM_NCDESTROY is the last message a window receives, so the handle is dropped here, also when
    // the parent destroyed the window.
    if (self != nullptr && message == WM_NCDESTROY)
        self->m_hWnd = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
}

CProgressWindow::~CProgressWindow()
{
    // Events are cut off first, so none can reach an object that is being torn down.
    unhook();
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        // Clearing the pointer keeps the messages sent during DestroyWindow away from this object.
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
    }
    m_hWnd = nullptr;
}

HRESULT CProgressWindow::Create(IOvEnsembleViewer* viewer, HWND parent)
{
    _viewer = viewer; // a reference added, a previous one released
    if (!_viewer)
        return E_FAIL;
    // Create may be called again: the earlier receiver goes before a new one is hooked, or each
    // event would be handled twice.
    unhook();
    _events = new (std::nothrow) Events(this);
    if (_events == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(_events->hookEvents(_viewer.get(), ViewerEventReceiver::ShowUiItem | ViewerEventReceiver::UpdateUiItem))) {
        unhook();
        return E_FAIL;
    }
    static std::once_flag registered;
    // The window class is registered once per process, however many of these objects exist.
    std::call_once(registered, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CProgressWindow::WindowProc;
        wc.hbrBackground = reinterpret_cast<void*>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
        wc.lpszClassName = ClassName;
        RegisterClassW(&wc);
    });
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) // made again: the old window goes
        DestroyWindow(m_hWnd);
    const RECT& r = Placement;
    // Made without WS_VISIBLE, so nothing appears until the progress item is shown.
    if (CreateWindowExW(0, ClassName, nullptr, WS_CHILD | WS_CLIPSIBLINGS, r.left, r.top, r.right - r.left,
                        r.bottom - r.top, parent, nullptr, nullptr, this) == nullptr) {
        unhook();
        return E_FAIL;
    }
    // This is a success code other than S_OK: test it with SUCCEEDED, not by comparing with S_OK.
    return 1;
}

void CProgressWindow::unhook()
{
    delete _events; // unhooks
    _events = nullptr;
}

HRESULT CProgressWindow::OnShowUiItem(BSTR item, VARIANT state, VARIANT, IUnknown* handled)
{
    if (!OvNameEquals(item, OvName_PROGRESS))
        return S_OK;
    KVTComPtr<IOvEventArgs> args;
    if (handled != nullptr && SUCCEEDED(handled->QueryInterface(IID_IOvEventArgs, args.outVoid()))) {
        VARIANT_BOOL already = VARIANT_FALSE;
        if (SUCCEEDED(args->get_Handled(&already)) && already != VARIANT_FALSE)
            return S_OK; // another listener took it
        // Marks the event as taken, so that other listeners honouring the flag leave it alone;
        // this happens even when there is no window to show.
        args->put_Handled(VARIANT_TRUE);
    }
    if (m_hWnd == nullptr)
        return S_OK;
    KVTVariant flag;
    // A state that cannot be converted to a boolean counts as a request to hide.
    const bool show = SUCCEEDED(VariantChangeType(&flag, &state, 0, VT_BOOL)) && flag.boolVal == VARIANT_TRUE;
    if (!show) {
        ShowWindow(m_hWnd, SW_HIDE);
        return S_OK;
    }
    ShowWindow(m_hWnd, SW_SHOW);
    // Drawn directly, so the bars appear without waiting for a WM_PAINT; this path also skips the
    // load check that onPaint makes.
    if (HDC dc = GetDC(m_hWnd)) {
        RECT client{};
        GetClientRect(m_hWnd, &client);
        paintBars(dc, client);
        ReleaseDC(m_hWnd, dc);
    }
    return S_OK;
}

HRESULT CProgressWindow::OnUpdateUiItem(BSTR item, VARIANT, VARIANT data)
{
    if (!OvNameEquals(item, OvName_PROGRESS))
        return S_OK;
    KVTVariant value;
    if (FAILED(VariantChangeType(&value, &data, 0, VT_UI4)))
        return S_OK; // no percentages to show
    // The low byte is the inner percentage and the next byte the outer one: 0x321E gives inner 30
    // and outer 50.
    const int inner = static_cast<int>(value.ulVal & 0xFF);
    const int outer = static_cast<int>((value.ulVal >> 8) & 0xFF);
    // Repeated values cause no repaint, which avoids flicker when updates come often.
    if (inner == _innerPercent && outer == _outerPercent)
        return S_OK;
    _innerPercent = inner;
    _outerPercent = outer;
    if (m_hWnd != nullptr) {
        InvalidateRect(m_hWnd, nullptr, TRUE);
        UpdateWindow(m_hWnd);
    }
    return S_OK;
}

bool CProgressWindow::ProcessWindowMessage(UINT message, WPARAM, LPARAM, LRESULT& result)
{
    if (message != WM_PAINT)
        return false;
    onPaint();
    result = 0;
    return true;
}

bool CProgressWindow::loadInProgress() const
{
    // Any failure on the way to the state record answers false, and onPaint then hides the window.
    KVTComPtr<IOvEnsembleViewerPrivate> viewer;
    if (!_viewer || FAILED(_viewer->QueryInterface(IID_IOvEnsembleViewerPrivate, viewer.outVoid())))
        return false;
    KVTVariant record;
    if (FAILED(viewer->ViewerState_CObject(&record)) || !(record.vt & VT_BYREF) || record.byref == nullptr)
        return false;
    return static_cast<ViewerState*>(record.byref)->test(OvViewerDocumentLoading | OvViewerSectionLoading);
}

void CProgressWindow::onPaint()
{
    if (!loadInProgress()) {
        // Hiding comes first: an invisible window gets no WM_PAINT, so the update below does not
        // lead back into this method.
        ShowWindow(m_hWnd, SW_HIDE);
        InvalidateRect(m_hWnd, nullptr, FALSE);
        UpdateWindow(m_hWnd);
        return;
    }
    PAINTSTRUCT ps;
    if (HDC dc = BeginPaint(m_hWnd, &ps)) {
        RECT client{};
        GetClientRect(m_hWnd, &client);
        paintBars(dc, client);
        EndPaint(m_hWnd, &ps);
    }
}

void CProgressWindow::paintBars(HDC dc, const RECT& r) const
{
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = nullptr;
    std::vector<HBRUSH> brushes;
    auto bar = [&](COLORREF color, LONG left, LONG top, LONG right, LONG bottom) {
        HBRUSH brush = CreateSolidBrush(color);
        HGDIOBJ previous = SelectObject(dc, brush);
        // Just the first selection returns the context's own brush; later ones return brushes made
        // here, so only the first is kept for restoring.
        if (brushes.empty())
            oldBrush = previous;
        brushes.push_back(brush);
        Rectangle(dc, left, top, right, bottom);
    };
    // Outer bar over the whole window: 74 pixels for 100%.
    const int outer = std::min(_outerPercent, 100);
    // At 25 percent this is 18.5, cut to 18 pixels from the left edge. The remaining part is drawn
    // first, and the done part reaches one pixel further, so both share a single black border
    // line. At 0 or 100 percent one of the two is left out.
    const LONG x = r.left + static_cast<LONG>(0.74 * outer);
    if (_outerPercent < 100)
        bar(OuterLeft, x, r.top, r.right, r.bottom);
    if (_outerPercent != 0)
        bar(OuterDone, r.left, r.top, _outerPercent < 100 ? x + 1 : x, r.bottom);
    // Inner bar, 6 pixels in from the sides and 4 from top and bottom: 61 pixels for 100%.
    const RECT in{r.left + 6, r.top + 4, r.right - 6, r.bottom - 4};
    // An update byte can hold up to 255, so the percentage is capped before it sets a width.
    const int inner = std::min(_innerPercent, 100);
    const LONG ix = in.left + static_cast<LONG>(0.61 * inner);
    if (_innerPercent < 100)
        bar(InnerLeft, ix, in.top, in.right, in.bottom);
    if (_innerPercent != 0)
        bar(InnerDone, in.left, in.top, _innerPercent < 100 ? ix + 1 : ix, in.bottom);
    // The context's own pen and brush go back before the deletions, because a GDI object must not
    // be deleted while it is selected.
    SelectObject(dc, oldPen);
    if (oldBrush != nullptr)
        SelectObject(dc, oldBrush);
    DeleteObject(pen);
    for (HBRUSH brush : brushes)
        DeleteObject(brush);
}
