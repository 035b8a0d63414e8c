#pragma once

// The missing-font dialog: a modal dialog over the viewer's client window
// that lists the current section's missing fonts (template 208 hosts the
// missing-fonts control as item 194) and offers the check box 202 that
// turns it off for good ("Suppress Missing Font Dialog"). The control makes
// one when it makes its window and binds it once; from then on the dialog
// follows the viewer only through its events. User-interface thread; the
// open dialog runs a nested loop inside the show event, and later events
// reach it re-entrantly.

#include "EnsembleViewer/control/MissingFontsCtrl.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/ViewerEventReceiver.h"
#include "platform/com/Bstr.h"
#include "platform/ui/Dialog.h"

#include <string>

// Whether "Suppress Missing Font Dialog" of the product's "User Interface"
// key is set (a missing key or value, or another type, is not).
bool OvMissingFontDialogSuppressed(LPCWSTR productName);

class CMissingFontDialog : public KVTPlatform::DialogImpl, private ViewerEventReceiver {
public:
    static constexpr WORD TemplateId = OvRes::DlgMissingFont;
    static constexpr int ListControlItem = OvRes::CtlMissingFontsHost;
    static constexpr int SuppressItem = OvRes::CtlSuppressMissingFont;

    // `resources`: the locale resource module holding the template.
    explicit CMissingFontDialog(HINSTANCE resources) : DialogImpl(resources, TemplateId) {}
    ~CMissingFontDialog() override;

    // Deletes a dialog made with new; one whose modal loop runs (its owner
    // went from inside it) is ended and deleted when the loop returns.
    static void Dispose(CMissingFontDialog* dialog) noexcept;

    // Binds the dialog to the control behind `viewer`: its client window,
    // the host's product name and the five events. Once.
    void SetViewer(IDispatch* viewer);

    bool attached() const noexcept { return eventsHooked(); }
    bool isOpen() const noexcept { return m_hWnd != nullptr; }
    bool enabled() const noexcept { return _enabled; }
    const std::wstring& documentName() const noexcept { return _documentName; }
    HWND clientWindow() const noexcept { return _clientWindow; }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    HRESULT onShowUiItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;
    HRESULT onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT& result) override;
    HRESULT onBeginLoadItem(BSTR item, const VARIANT& data) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override;

    void _onInitDialog();
    LRESULT _onClose(WPARAM store);
    // The viewer's end of the dialog: ended with 0, the focus back on the
    // client window, the hosted control let go.
    void _endByViewer();

    HWND _clientWindow = nullptr;
    KVTComPtr<IOvEnsembleViewer> _viewer;
    KVTComPtr<IMissingFontsCtrl> _listControl;
    std::wstring _baseCaption;
    std::wstring _documentName;
    bool _enabled = true;
    KVTBstr _hostProductName;
    // The modal loop runs: a second request opens none.
    bool _running = false;
    bool _disposeWhenEnded = false;
};
