#pragma once

// The view commands the control's handlers send through its data-change
// machinery: one step back or forward in the view history, and a new
// window of the host. Their shared base keeps the parameters and the view
// captured around an execution. The user-interface thread only.

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/shell/DataChangeInterfaces.h"

#include <map>
#include <memory>

// Parameter numbers.
enum : ULONG {
    ViewHistoryCmd_Param_Control = 1,
    ViewHistoryCmd_Param_Direction = 2,
    ViewNewCmd_Param_Control = 1,
};

class IDataChangeCommandBase : public KVTComObject<IDataChangeCommand> {
public:
    // Clears the capture and runs the action, whatever it meets: S_OK.
    HRESULT Execute(IUnknown* context) override;
    HRESULT Undo(IUnknown* context) override;
    HRESULT Redo(IUnknown* context) override;
    HRESULT CaptureViewState(IUnknown* context) override;
    // E_FAIL unless a capture followed the last Execute.
    HRESULT RestoreViewState(IUnknown* context) override;
    HRESULT get_Param(ULONG name, VARIANT* value) override;
    HRESULT put_Param(ULONG name, VARIANT* value) override;
    HRESULT get_Chatter(VARIANT_BOOL* chatter) override;
    HRESULT get_UndoKiller(VARIANT_BOOL* killer) override;
    HRESULT get_AffectedPages(VARIANT* pages) override;
    HRESULT get_IsDirtying(VARIANT_BOOL* dirtying) override;

    ~IDataChangeCommandBase() override;

protected:
    virtual void _action() = 0;
    virtual HRESULT _parameterChanged(ULONG) { return E_NOTIMPL; }
    // The control parameter (a bare VT_BYREF address) as an object with a
    // reference of its own; false when it is missing or mistyped.
    bool _readControl(ULONG name, KVTComPtr<IUnknown>& control);

private:
    std::map<ULONG, std::unique_ptr<VARIANT>> _parameters;
    BSTR _capturedDescription = nullptr;
    BSTR _capturedView = nullptr;
    bool _viewCaptured = false;
    OvModuleLock _lock;
};

// The flag values of the template the classes share (execute, undoable,
// dirtying): 1, 0, 0 for both view commands.
template <class T, int Executes, int Undoable, int Dirties>
class IDataChangeCommandImpl : public IDataChangeCommandBase {};

class CViewHistoryCmd : public IDataChangeCommandImpl<CViewHistoryCmd, 1, 0, 0> {
public:
    std::int32_t direction() const noexcept { return _direction; }

private:
    void _action() override;
    KVTComPtr<IUnknown> _control;
    std::int32_t _direction = 1;
};

class CViewNewWindowCmd : public IDataChangeCommandImpl<CViewNewWindowCmd, 1, 0, 0> {
private:
    void _action() override;
    KVTComPtr<IUnknown> _control;
};

HRESULT OvRegisterViewCommandClasses() noexcept;
