#pragma once

// The small two-bar indicator the viewer control shows in a corner of its
// window while a package or a section loads. It listens to the control's
// "PROGRESS" events: a show event shows or hides it, an update event
// carries the two percentages (inner bar in the low byte, outer bar in the
// second byte). User-interface thread only.

#include "EnsembleViewer/shell/ViewerEventReceiver.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/gdi/Gdi.h"

class CProgressWindow {
public:
    static constexpr RECT Placement{5, 5, 79, 19};
    static constexpr COLORREF OuterDone = RGB(176, 216, 255);
    static constexpr COLORREF OuterLeft = RGB(255, 255, 255);
    static constexpr COLORREF InnerDone = RGB(0, 51, 255);
    static constexpr COLORREF InnerLeft = RGB(204, 204, 204);

    CProgressWindow() = default;
    ~CProgressWindow();
    CProgressWindow(const CProgressWindow&) = delete;
    CProgressWindow& operator=(const CProgressWindow&) = delete;

    // Keeps the viewer, hooks its events and makes the hidden child window;
    // 1 when made, E_FAIL (and no window) without a viewer or when the
    // events cannot be hooked or the window made.
    HRESULT Create(IOvEnsembleViewer* viewer, HWND parent);

    HRESULT OnShowUiItem(BSTR item, VARIANT state, VARIANT data, IUnknown* handled);
    HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data);

    HWND m_hWnd = nullptr;
    int innerPercent() const noexcept { return _innerPercent; }
    int outerPercent() const noexcept { return _outerPercent; }

private:
    class Events;
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void onPaint();
    void paintBars(HDC dc, const RECT& client) const;
    bool loadInProgress() const;
    void unhook();

    KVTComPtr<IOvEnsembleViewer> _viewer;
    int _innerPercent = 0;
    int _outerPercent = 0;
    Events* _events = nullptr; // owned
};
