#pragma once

// The floating navigation pane: a modeless dialog whose only content is a
// web browser (template 273, control 272) showing "navpane_exe.htm" from
// the module's folder. Once the page is ready it hands every embedded pane
// control the viewer; it shows, hides and places itself when the viewer
// asks, remembers its placement per user, turns five of the viewer's events
// into page commands and focus classes, and routes its accelerators (table
// 216) to the viewer's commands. User-interface thread.

#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/ViewerEventReceiver.h"
#include "platform/browser/Browser.h"
#include "platform/com/Bstr.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>
#include <utility>

class CNavigationDialog : public KVTPlatform::DialogImpl, private ViewerEventReceiver {
public:
    static constexpr WORD TemplateId = OvRes::DlgNavigation;
    static constexpr int BrowserItem = OvRes::CtlNavigationBrowser;
    static constexpr WORD AcceleratorTable = OvRes::AccControl;
    static constexpr UINT_PTR PollTimer = 0;
    static constexpr UINT PollPeriod = 100;
    static constexpr int PaneCount = 12;
    // WM_ACTIVATE: wParam 0 when the dialog loses activation.
    static constexpr UINT ActivateMessage = 0x0006;

    // `resources`: the locale resource module holding the template and the
    // accelerators; `moduleFolder`: the module's own folder, with its
    // trailing separator, where the page lies.
    CNavigationDialog(HINSTANCE resources, std::wstring moduleFolder)
        : DialogImpl(resources, TemplateId), _moduleFolder(std::move(moduleFolder))
    {
    }
    ~CNavigationDialog() override;

    // The modeless window in the control's window, for the control's viewer
    // (never null).
    HWND Create(HWND parent, IOvViewer* viewer);
    // Lets go of the viewer and destroys the window.
    void Detach() noexcept;
    // From now on the timer, the panes' attachment and the updates do
    // nothing; the end of a load answers E_FAIL. Destruction begins so.
    void Close() noexcept { _closing = true; }
    // The keyboard entry: 1 when re-entered, 0 when the key was an
    // accelerator, else the parent's answer.
    LRESULT TranslateAccelerator(MSG* message);
    // The page command mailbox: code, band (or 0), argument.
    void SendPageCommand(std::int32_t code, std::int32_t band, std::int32_t argument, bool widthOnly = false);

    bool navigationAvailable() const noexcept { return _navigationAvailable; }
    bool attached() const noexcept { return eventsHooked(); }
    IWebBrowser2* browser() const noexcept { return _browser.get(); }
    const std::wstring& pageUrl() const noexcept { return _pageUrl; }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    HRESULT onShowUiItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override;
    HRESULT onBeginLoadItem(BSTR item, const VARIANT& data) override;
    HRESULT onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT& result) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;

    void _onInitDialog();
    LRESULT _onTimer(UINT_PTR id);
    void _attachPanes();
    void _show();
    bool _loadPlacement(RECT& placed);
    void _savePlacement();
    void _centre();
    LRESULT _onActivate(WPARAM state);
    LRESULT _onKeyDown(WPARAM key, LPARAM flags);
    LRESULT _onCommand(WPARAM wParam, bool& handled);

    void _focusBand(BSTR band, std::int32_t state);
    void _sendPageRefresh();
    std::int32_t _sendSectionKind(const wchar_t* text);
    std::int32_t _currentSectionKind();
    KVTComPtr<IHTMLDocument3> _document();

    std::wstring _moduleFolder;
    HWND _clientWindow = nullptr;
    KVTComPtr<IOvViewer> _viewer;
    KVTComPtr<IUnknown> _panes[PaneCount];
    KVTComPtr<IHTMLElement> _pageNavCell;
    KVTComPtr<IWebBrowser2> _browser;
    std::wstring _pageUrl;
    std::wstring _baseCaption;
    bool _navigationAvailable = false;
    bool _closing = false;
    bool _sectionKindSent = false;
    HACCEL _accelerators = nullptr;
    bool _inTranslate = false;
    bool _viewerLoaded = false;
    bool _pageLoaded = false;
    bool _panesAttached = false;
    // Handed to the window's initialisation.
    IOvViewer* _creating = nullptr;
};
