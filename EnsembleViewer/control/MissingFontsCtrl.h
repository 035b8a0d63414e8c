#pragma once

// The missing-fonts control: a small composite control over dialog
// template 207 of the locale resource module, holding the list (193) of the
// fonts a package uses and the system lacks. It is handed the viewer
// through SetViewer and keeps its rows from the viewer's events: filled by
// a "MISSINGFONTS" report, emptied when a section begins loading, left as
// they are when the viewer unloads. User-interface thread.

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/ViewerEventReceiver.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Variant.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/Dialog.h"

#include <string>

inline constexpr IID IID_IMissingFontsCtrl{0x7A3E1701, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x07, 0x01}};

struct IMissingFontsCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_IMissingFontsCtrl;
    // Dispatch identifier 100.
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;

protected:
    ~IMissingFontsCtrl() = default;
};

// One entry of a section's missing-font collection (an IOvCollection whose
// items are these): the font's name and what stands in for it.
inline constexpr IID IID_IOvNameValueItem{0x7A3E4601, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x46, 0x01}};
struct IOvNameValueItem : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvNameValueItem;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Value(BSTR* value) = 0;

protected:
    ~IOvNameValueItem() = default;
};

class CMissingFontsCtrl : public KVTComObject<IMissingFontsCtrl, ISupportErrorInfo, IKVTInPlaceControl>,
                          public KVTPlatform::DialogImpl,
                          private ViewerEventReceiver {
public:
    static constexpr WORD TemplateId = 207;
    static constexpr int FontListItem = 193;
    // The flags of the list's resize: no move, no z-order, shown, no owner z-order.
    static constexpr UINT ListResizeFlags = 0x246;

    // `resources`: the locale resource module holding the template (made by
    // its class: the module's current one).
    explicit CMissingFontsCtrl(HINSTANCE resources = OvModuleResourceHandle()) : DialogImpl(resources, TemplateId) {}
    ~CMissingFontsCtrl() override;

    // No type information; "SetViewer" is dispatch identifier 100.
    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    // Attaches to the control behind the viewer and shows its current
    // section's missing fonts; another viewer replaces the first, the same
    // one changes nothing. Always S_OK.
    HRESULT SetViewer(IDispatch* viewer) override;
    // S_OK for IMissingFontsCtrl only.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;
    // Hosted: the control's window as a child of its host, at `position`.
    HRESULT InPlaceActivate(HWND parent, const RECT& position, HWND* window) override;

    // Modeless, as a child of the container's window.
    using DialogImpl::Create;
    // The control behind the viewer, or null.
    IOvEnsembleViewer* viewer() const noexcept { return _viewer.get(); }
    IOvCollection* missingFonts() const noexcept { return _missingFonts.get(); }
    // A row: the font's name, four blanks, and its value in brackets.
    static std::wstring RowText(const wchar_t* name, const wchar_t* value);
    // The window message map: true when the message was taken.
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    // The dialog's initialisation; clearing `handled` lets the rest of the map run.
    virtual LRESULT OnInitDialog(bool& handled);
    virtual LRESULT OnKeyDown(WPARAM key, LPARAM flags);

private:
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override;
    HRESULT onBeginLoadItem(BSTR item, const VARIANT& data) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;
    void _detach() noexcept;
    void _fill();

    KVTComPtr<IOvEnsembleViewer> _viewer;
    KVTComPtr<IOvCollection> _missingFonts;
    OvModuleLock _lock;
};

HRESULT OvRegisterMissingFontsClass() noexcept;
