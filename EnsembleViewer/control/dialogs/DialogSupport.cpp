/*
 * Reads what the dialogs need from the viewer and its host. The window and the section are read by
 * member name, the state word through the private interface and the product name from the host's
 * window object; a failure reaches the caller as a code, false or null.
 */
#include "EnsembleViewer/control/dialogs/DialogSupport.h"

#include "EnsembleViewer/shell/AcceleratorCommands.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"

bool OvItemIs(BSTR received, const wchar_t* literal)
{
    KVTBstr text(literal);
    return OvNameEquals(received, text);
}

HRESULT OvViewerClientWindow(IUnknown* viewer, HWND& window)
{
    KVTVariant answer;
    HRESULT hr = OvCallObjectMember(viewer, L"_ClientWindow", OvGet, {}, &answer);
    if (FAILED(hr))
        return hr;
    // Widened to 64 bits whatever integer type the member answers, so a pointer-sized handle is
    // not cut.
    KVTVariant handle;
    if (FAILED(hr = VariantChangeType(&handle, &answer, 0, VT_UI8)))
        return hr;
    window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle.ullVal));
    return S_OK;
}

bool OvViewerStateWord(IUnknown* viewer, std::uint32_t& word)
{
    KVTComPtr<IOvEnsembleViewerPrivate> priv = KVTQuery<IOvEnsembleViewerPrivate>(viewer);
    if (!priv)
        return false;
    KVTVariant state;
    if (FAILED(priv->ViewerState_CObject(&state)) || state.vt != (VT_BYREF | VT_UI4) || state.byref == nullptr)
        return false;
    // The variant only points at the viewer's record, so the word is copied out here and no
    // pointer into it reaches the caller.
    word = static_cast<const ViewerState*>(state.byref)->word();
    return true;
}

KVTComPtr<IUnknown> OvViewerCurrentSection(IUnknown* viewer)
{
    KVTVariant section;
    if (FAILED(OvCallObjectMember(viewer, L"Section", OvGet, {}, &section)) ||
        (section.vt != VT_DISPATCH && section.vt != VT_UNKNOWN) || section.punkVal == nullptr)
        return {};
    KVTComPtr<IOvSection> script = KVTQuery<IOvSection>(section.punkVal);
    return KVTComPtr<IUnknown>(script.get());
}

KVTBstr OvHostProductName(IUnknown* viewer)
{
    KVTBstr name;
    // A failed read resets the name, so callers need only test for null.
    if (KVTComPtr<HostWindow> window = OvHostWindowOf(viewer, false))
        if (FAILED(window->productName(name.out())))
            name = KVTBstr();
    return name;
}
