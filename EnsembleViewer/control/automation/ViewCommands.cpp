/*
 * Implements two commands that act on a control handed over as a parameter, together with the base
 * that stores parameters and a captured view. A caller first sets the parameters through
 * put_Param, then calls Execute, which runs the derived class's _action. The action reads its
 * parameters back, asks the control for its host services and drives the control by member name
 * through IDispatch. A missing or mistyped parameter or service ends the action quietly, and
 * Execute still answers S_OK.
 */
#include "EnsembleViewer/control/automation/ViewCommands.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/com/ClassRegistry.h"

namespace {

// A parameter copy: an ordinary one, except that a bare VT_BYREF, which
// VariantCopy refuses, keeps its address without a reference.
HRESULT CopyParameter(VARIANT* dest, const VARIANT* source)
{
    if (source->vt == VT_BYREF) {
        // The destination may own a string or an object, so it is cleared before the plain
        // structure copy overwrites it.
        VariantClear(dest);
        *dest = *source;
        return S_OK;
    }
    return VariantCopy(dest, source);
}


HRESULT CallByName(IUnknown* object, const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                   VARIANT* result)
{
    auto dispatch = KVTQuery<IDispatch>(object);
    if (!dispatch)
        return E_NOINTERFACE;
    return OvCallMember(dispatch.get(), name, access, arguments, count, result);
}

} // namespace

IDataChangeCommandBase::~IDataChangeCommandBase()
{
    // A bare VT_BYREF entry holds only an address that the command does not own, so just the other
    // values are cleared.
    for (auto& [name, value] : _parameters)
        if (value->vt != VT_BYREF)
            VariantClear(value.get());
    SysFreeString(_capturedDescription);
    SysFreeString(_capturedView);
}

HRESULT IDataChangeCommandBase::Execute(IUnknown*)
{
    // Only the flag drops here; the captured strings stay allocated until the next capture or the
    // destructor. A capture taken before Execute therefore cannot be restored after it.
    _viewCaptured = false;
    _action();
    return S_OK;
}

HRESULT IDataChangeCommandBase::Undo(IUnknown*) { return S_OK; }
HRESULT IDataChangeCommandBase::Redo(IUnknown*) { return S_OK; }

HRESULT IDataChangeCommandBase::CaptureViewState(IUnknown* context)
{
    auto view = KVTQuery<ICommandContext2>(context);
    if (!view)
        return E_FAIL;
    // The context is queried before this point, so an unsuitable one leaves the former capture
    // usable. The fields are set to null after freeing, so that the destructor cannot free a
    // string twice if the call below leaves them unset.
    SysFreeString(_capturedDescription);
    SysFreeString(_capturedView);
    _capturedDescription = nullptr;
    _capturedView = nullptr;
    view->CaptureViewState(&_capturedDescription, &_capturedView);
    _viewCaptured = true;
    return S_OK;
}

HRESULT IDataChangeCommandBase::RestoreViewState(IUnknown* context)
{
    if (!_viewCaptured)
        return E_FAIL;
    auto view = KVTQuery<ICommandContext2>(context);
    if (!view)
        return E_FAIL;
    // The flag and strings are kept, so the same capture can be restored repeatedly until the next
    // Execute.
    view->RestoreViewState(_capturedDescription, _capturedView);
    return S_OK;
}

HRESULT IDataChangeCommandBase::get_Param(ULONG name, VARIANT* value)
{
    const auto at = _parameters.find(name);
    if (at == _parameters.end())
        return E_FAIL;
    if (value == nullptr)
        return E_POINTER;
    // The copy clears its destination first, so the caller must pass an initialised VARIANT.
    return CopyParameter(value, at->second.get());
}

HRESULT IDataChangeCommandBase::put_Param(ULONG name, VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    auto copy = std::make_unique<VARIANT>();
    VariantInit(copy.get());
    // The copy is made before the map is touched, so a value that cannot be copied leaves the
    // former parameter in place.
    const HRESULT hr = CopyParameter(copy.get(), value);
    if (FAILED(hr))
        return hr;
    auto& slot = _parameters[name];
    if (slot && slot->vt != VT_BYREF)
        VariantClear(slot.get());
    slot = std::move(copy);
    // The hook runs with the new value already stored, and a failure it returns does not bring the
    // old one back. E_NOTIMPL, the base's default, means no interest and counts as success.
    const HRESULT changed = _parameterChanged(name);
    return FAILED(changed) && changed != E_NOTIMPL ? changed : S_OK;
}

HRESULT IDataChangeCommandBase::get_Chatter(VARIANT_BOOL* chatter)
{
    if (chatter == nullptr)
        return E_FAIL;
    *chatter = VARIANT_TRUE;
    return S_OK;
}

HRESULT IDataChangeCommandBase::get_UndoKiller(VARIANT_BOOL* killer)
{
    if (killer == nullptr)
        return E_FAIL;
    *killer = VARIANT_FALSE;
    return S_OK;
}

HRESULT IDataChangeCommandBase::get_AffectedPages(VARIANT*)
{
    VARIANT_BOOL dirtying = VARIANT_FALSE;
    get_IsDirtying(&dirtying);
    // The VARIANT is never written. The answer follows the virtual get_IsDirtying: S_OK with the
    // base's VARIANT_FALSE, E_NOTIMPL once a derived class reports VARIANT_TRUE.
    return dirtying == VARIANT_TRUE ? E_NOTIMPL : S_OK;
}

HRESULT IDataChangeCommandBase::get_IsDirtying(VARIANT_BOOL* dirtying)
{
    if (dirtying == nullptr)
        return E_FAIL;
    *dirtying = VARIANT_FALSE;
    return S_OK;
}

bool IDataChangeCommandBase::_readControl(ULONG name, KVTComPtr<IUnknown>& control)
{
    KVTVariant value;
    if (get_Param(name, &value) != S_OK || value.vt != VT_BYREF)
        return false;
    control = static_cast<IUnknown*>(value.byref);
    value.vt = VT_EMPTY; // the address carries no reference
    return true;
}

void CViewHistoryCmd::_action()
{
    if (!_readControl(ViewHistoryCmd_Param_Control, _control))
        return;
    {
        KVTVariant direction;
        // The type must be exactly VT_I4, as nothing is converted; a VT_I2, for example, ends the
        // action with _direction unchanged.
        if (get_Param(ViewHistoryCmd_Param_Direction, &direction) != S_OK || direction.vt != VT_I4)
            return;
        _direction = direction.lVal;
    }
    auto services = OvHostServiceHandler(_control.get());
    if (!services)
        return;
    KVTVariant answer;
    services->RequestService(12, &answer);
    KVTComPtr<IOvViewHistory> history;
    if (answer.vt == VT_UNKNOWN || answer.vt == VT_DISPATCH)
        history = KVTQuery<IOvViewHistory>(answer.punkVal);
    auto privateSide = KVTQuery<IOvEnsembleViewerPrivate>(_control.get());
    // Both interfaces serve only as a precondition: the steps below go through IDispatch, but none
    // is taken unless both are there.
    if (!history || !privateSide)
        return;
    VARIANT no{};
    no.vt = VT_BOOL;
    no.boolVal = VARIANT_FALSE;
    CallByName(_control.get(), L"SetSaveHistoryOnLoad", OvMethod, &no, 1, nullptr);
    // Direction 0 goes back and any other value, such as 1 or -1, goes forward. The results of
    // these calls are ignored, so a failed step does not stop the ones after it.
    CallByName(_control.get(), _direction == 0 ? L"_GoBack" : L"_GoForward", OvMethod, nullptr, 0, nullptr);
    // The path is read after the step. Without an IOvViewer or a readable path DocumentName stays
    // as it was, and the control is still invalidated.
    if (auto hostViewer = KVTQuery<IOvViewer>(services.get())) {
        KVTVariant path;
        if (SUCCEEDED(CallByName(hostViewer.get(), L"SourcePath", OvGet, nullptr, 0, &path)))
            CallByName(_control.get(), L"DocumentName", OvPut, &path, 1, nullptr);
    }
    CallByName(_control.get(), L"Invalidate", OvMethod, nullptr, 0, nullptr);
}

void CViewNewWindowCmd::_action()
{
    if (!_readControl(ViewNewCmd_Param_Control, _control))
        return;
    if (auto services = OvHostServiceHandler(_control.get()))
        services->RequestService(14, nullptr);
}

HRESULT OvRegisterViewCommandClasses() noexcept
{
    HRESULT hr = KVTRegisterClass(CLSID_CViewHistoryCmd, L"Revisor.ViewHistoryCmd.1", L"Revisor.ViewHistoryCmd",
                                  &OvCreateObject<CViewHistoryCmd, IDataChangeCommand>);
    // The second class is registered only when the first succeeded, so the result is that of the
    // last attempt.
    if (SUCCEEDED(hr))
        hr = KVTRegisterClass(CLSID_CViewNewWindowCmd, L"Revisor.ViewNewWindowCmd.1", L"Revisor.ViewNewWindowCmd",
                              &OvCreateObject<CViewNewWindowCmd, IDataChangeCommand>);
    return hr;
}
