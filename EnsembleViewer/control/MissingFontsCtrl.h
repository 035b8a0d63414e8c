#pragma once

// The missing-fonts control: a small composite control over dialog
// template 207 of the locale resource module, holding the list (193) of the
// fonts a package uses and the system lacks. It is handed the viewer
// through SetViewer; filling the list belongs to the missing-fonts dialog's
// logic, which overrides the initialisation and key hooks.

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Variant.h"
#include "platform/ui/Dialog.h"

inline constexpr IID IID_IMissingFontsCtrl{0x7A3E1701, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x07, 0x01}};

struct IMissingFontsCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_IMissingFontsCtrl;
    // Dispatch identifier 100.
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;

protected:
    ~IMissingFontsCtrl() = default;
};

class CMissingFontsCtrl : public KVTComObject<IMissingFontsCtrl, ISupportErrorInfo>, public KVTPlatform::DialogImpl {
public:
    static constexpr WORD TemplateId = 207;
    static constexpr int FontListItem = 193;
    // The flags of the list's resize: no move, no z-order, shown, no owner z-order.
    static constexpr UINT ListResizeFlags = 0x246;

    // `resources`: the locale resource module holding the template.
    explicit CMissingFontsCtrl(HINSTANCE resources = nullptr) : DialogImpl(resources, TemplateId) {}
    ~CMissingFontsCtrl() override;

    // No type information; "SetViewer" is dispatch identifier 100.
    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT SetViewer(IDispatch* viewer) override;
    // S_OK for IMissingFontsCtrl only.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

    // Modeless, as a child of the container's window.
    using DialogImpl::Create;
    IDispatch* viewer() const noexcept { return _viewer; }
    // The window message map: true when the message was taken.
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    // The dialog's initialisation; clearing `handled` lets the rest of the map run.
    virtual LRESULT OnInitDialog(bool& handled);
    virtual LRESULT OnKeyDown(WPARAM key, LPARAM flags);

private:
    IDispatch* _viewer = nullptr;
    OvModuleLock _lock;
};

HRESULT OvRegisterMissingFontsClass() noexcept;
