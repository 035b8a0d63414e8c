// The page viewer proxy: the older page viewer interface over a sheet
// viewer object.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/automation/Proxies.h"
#include "EnsembleViewer/control/automation/ViewerProxies.h"
#include "platform/com/ClassRegistry.h"

#include <new>


namespace {

using K = OvProxyKind;

// OV_SAME writes one row that goes to the inner viewer under its own name; OV_BOTH writes a get
// row followed by a put row. OV_BOTH("Page") gives {L"Page", OvGet, K::Inner, L"Page"} and then
// the same row with OvPut. The empty L"" in front turns the narrow literal into a wide one.
#define OV_SAME(name, access) {L"" name, access, K::Inner, L"" name}
#define OV_BOTH(name) OV_SAME(name, OvGet), OV_SAME(name, OvPut)

// Row order fixes the identifiers scripts receive: a name's identifier is the position of its
// first row. BackColor takes rows 1 and 2 and answers to 1, so ExecuteCommand answers to 3. A row
// inserted in the middle moves the identifiers of the names after it. Rows with a null target must
// stay K::NotImpl, the one kind _call answers before it uses the target.
const OvProxyMember PageViewerMembers[] = {
    OV_BOTH("BackColor"), OV_SAME("ExecuteCommand", OvMethod), OV_SAME("_SaveHistory", OvMethod),
    OV_SAME("Document", OvGet), OV_SAME("DocumentLoaded", OvGet), OV_SAME("DocumentName", OvGet),
    OV_BOTH("HighlightLinks"), OV_BOTH("HyperlinkColor"), OV_BOTH("HyperlinkTooltipsVisible"),
    OV_SAME("Layers", OvGet), OV_SAME("Links", OvGet), OV_BOTH("LinksEnabled"), OV_BOTH("MarkupsVisible"),
    OV_SAME("MissingFonts", OvGet), OV_SAME("NamedViews", OvGet), OV_BOTH("NotifyMissingFonts"),
    OV_BOTH("ObjectHighlightColor"), OV_SAME("ObjectNodes", OvGet), OV_BOTH("ObjectSelectedColor"), OV_BOTH("Page"),
    OV_SAME("Pages", OvGet), OV_SAME("PageLoaded", OvGet), OV_BOTH("PaperColor"), OV_BOTH("PaperVisible"),
    OV_BOTH("SingleClickHyperlink"), OV_BOTH("TilesVisible"), OV_BOTH("ToolbarVisible"),
    OV_BOTH("UserInterfaceEnabled"), OV_BOTH("View"),
    {L"PanIncrement", OvGet, K::Narrow, L"PanIncrement"},
    {L"PanIncrement", OvPut, K::Narrow, L"PanIncrement"},
    {L"ZoomIncrement", OvGet, K::Narrow, L"ZoomIncrement"},
    {L"ZoomIncrement", OvPut, K::Narrow, L"ZoomIncrement"},
    OV_SAME("RestoreColors", OvMethod), OV_SAME("SetBlackAndWhite", OvMethod), OV_SAME("SetClearScale", OvMethod),
    OV_SAME("SetView", OvMethod), OV_SAME("SwapColors", OvMethod), OV_SAME("TransformPoint", OvMethod),
    OV_SAME("WaitForPageLoaded", OvMethod), OV_SAME("PrintEx", OvMethod), OV_SAME("SimplePrint", OvMethod),
    OV_SAME("Select", OvMethod), OV_SAME("ShowCommand", OvMethod),
    {L"TransformPointC", OvMethod, K::Narrow, L"TransformPointC"},
    OV_SAME("_EnablePrint", OvPut), OV_SAME("_FrameWindow", OvGet), OV_BOTH("_LayersOff"), OV_BOTH("_LayersOn"),
    OV_SAME("_LocalizedResourceHandle", OvGet), OV_BOTH("_PageDescriptor"), OV_BOTH("_Params"),
    OV_BOTH("_SourcePath"), OV_BOTH("_StateManager"), OV_BOTH("_StreamWhenLoading"), OV_BOTH("_TilesEnabled"),
    OV_BOTH("_View"), OV_SAME("_IsPrinting", OvGet), OV_SAME("_IsGreeking", OvGet), OV_SAME("_DocumentName", OvPut),
    OV_SAME("_ConfigDir", OvGet), OV_SAME("_EnableOpen", OvPut), OV_SAME("_AbortPageLoad", OvMethod),
    OV_SAME("_AbortDocumentLoad", OvMethod), OV_SAME("_DisplayPage", OvMethod), OV_SAME("_LoadPage", OvMethod),
    OV_SAME("_PaperToScreen", OvMethod), OV_SAME("_ScreenToPaper", OvMethod),
    OV_SAME("_SetReaderThreadHandle", OvMethod),
    {L"Print", OvMethod, K::NotImpl, nullptr},
    {L"_Print", OvMethod, K::NotImpl, nullptr},
};

#undef OV_BOTH
#undef OV_SAME

constexpr std::size_t PageViewerMemberCount = sizeof(PageViewerMembers) / sizeof(PageViewerMembers[0]);

} // namespace

const OvProxyMember* OvPageViewerMembers(std::size_t& count) noexcept
{
    count = PageViewerMemberCount;
    return PageViewerMembers;
}

// Builds a page proxy over the control's document handler. A handler without IID_IOvLaminaViewer
// still yields a proxy, because put_Parent answers S_OK either way; its forwarded members then
// answer E_FAIL.
HRESULT COvPageViewerProxy::CreatePageViewerProxy(COvEnsembleViewer* control, IDispatch** out)
{
    if (control == nullptr || out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    KVTComPtr<IDispatch> handler;
    HRESULT hr = control->get_DocumentHandler(handler.out());
    if (FAILED(hr))
        return hr;
    IOvComProxy* plug = nullptr;
    hr = CoCreateInstance(CLSID_COvPageViewerProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IOvComProxy,
                          reinterpret_cast<void**>(&plug));
    if (FAILED(hr))
        return hr;
    // A plain VARIANT that borrows the handler's pointer: it is not cleared here, and put_Parent
    // takes a reference of its own through QueryInterface.
    VARIANT parent{};
    parent.vt = VT_DISPATCH;
    parent.pdispVal = handler.get();
    hr = plug->put_Parent(parent);
    if (SUCCEEDED(hr))
        hr = plug->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    // Drops the creation reference. After success the caller's IDispatch keeps the proxy alive;
    // after a failure nothing else holds it and it goes away here.
    plug->Release();
    return hr;
}

COvPageViewerProxy::~COvPageViewerProxy()
{
    if (_inner != nullptr)
        _inner->Release();
}

// Plugs in a new sheet viewer or, for a value that is not a non-null VT_DISPATCH, detaches the
// proxy. The reference gained by QueryInterface is the one the destructor or the next call gives
// back.
HRESULT COvPageViewerProxy::put_Parent(VARIANT parent)
{
    // The old viewer is set aside and released only after the new one is held, so plugging in the
    // same object again cannot let its count reach zero in between.
    IOvLaminaViewer* previous = _inner;
    _inner = nullptr;
    if (parent.vt == VT_DISPATCH && parent.pdispVal != nullptr &&
        FAILED(parent.pdispVal->QueryInterface(IID_IOvLaminaViewer, reinterpret_cast<void**>(&_inner))))
        _inner = nullptr;
    if (previous != nullptr)
        previous->Release();
    return S_OK;
}

HRESULT COvPageViewerProxy::GetClassInfo(ITypeInfo** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

// Invoke turns an identifier back into a name, and Call then searches by name and access. The
// second search is needed because an identifier points at a name's first row: a put of BackColor
// arrives as 1, the get row, and must end at row 2.
OV_DISPATCH_BY_TABLE(COvPageViewerProxy, PageViewerMembers, PageViewerMemberCount, Call)

HRESULT COvPageViewerProxy::Call(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                                 VARIANT* result)
{
    const OvProxyMember* member = OvProxyFindRow(PageViewerMembers, PageViewerMemberCount, name, access);
    if (member == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    return OvGuardedCall([&] { return _call(*member, arguments, count, result); });
}

// Carries out one row. The order of the checks decides the answer: a K::NotImpl member gives
// E_NOTIMPL even on a detached proxy, and a narrow get without a result gives E_INVALIDARG before
// the missing viewer gives E_FAIL.
HRESULT COvPageViewerProxy::_call(const OvProxyMember& member, const VARIANT* arguments, UINT count, VARIANT* result)
{
    if (member.kind == K::NotImpl)
        return E_NOTIMPL;
    const bool narrowGet = member.kind == K::Narrow && member.access == OvGet;
    if (narrowGet && result == nullptr)
        return E_INVALIDARG;
    if (_inner == nullptr)
        return E_FAIL;
    KVTComPtr<IDispatch> inner;
    if (FAILED(_inner->QueryInterface(IID_IDispatch, inner.outVoid())) || !inner)
        return E_FAIL;
    if (member.kind == K::Inner)
        return OvCallMember(inner.get(), member.target, member.access, arguments, count, result);
    // The 16-bit forms: the low 16 bits of the inner 32-bit value out,
    // values in widened without sign.
    if (narrowGet) {
        // The inner answer goes into a local variant first, so the caller's result is replaced
        // only once the inner call is over.
        KVTVariant wide;
        const HRESULT hr = OvCallMember(inner.get(), member.target, OvGet, nullptr, 0, &wide);
        std::int32_t value = 0;
        if (SUCCEEDED(hr))
            OvArgs(&wide, 1).int32(0, value);
        // Frees whatever the result held, so it must arrive as an initialised VARIANT. It is
        // written even when the inner call failed: the caller then gets VT_UI2 with 0 together
        // with the failure code.
        VariantClear(result);
        result->vt = VT_UI2;
        // Keeps the low 16 bits: 70000 comes out as 4464 (70000 - 65536), and -1 as 65535.
        result->uiVal = static_cast<std::uint16_t>(value);
        return hr;
    }
    // Shallow copies: strings and objects in them still belong to the caller's arguments, which is
    // why replaced elements are overwritten and never cleared.
    std::vector<VARIANT> widened(arguments, arguments + count);
    const OvArgs given(arguments, count);
    // A method row has its first and third arguments widened and the others passed as given. A put
    // has only its last argument widened, which is the new value in declaration order; earlier
    // ones stay untouched. With no arguments the loop does not run, so count - 1 is never computed
    // from zero.
    const bool transform = member.access == OvMethod;
    for (UINT i = 0; i < count; ++i) {
        if (transform && i != 0 && i != 2)
            continue;
        if (!transform && i != count - 1)
            continue;
        std::uint16_t narrow = 0;
        if (const HRESULT hr = given.uint16(i, narrow); FAILED(hr))
            return hr;
        widened[i] = VARIANT{};
        widened[i].vt = VT_I4;
        // Widening from an unsigned type keeps the value positive: 0xFFFF arrives as 65535, not
        // -1.
        widened[i].lVal = narrow;
    }
    return OvCallMember(inner.get(), member.target, member.access, widened.data(), count, result);
}

HRESULT OvRegisterViewerProxyClasses() noexcept
{
    // A failure here returns before the page viewer class is registered; a failure of the second
    // registration leaves the first in place.
    const HRESULT sheet = KVTRegisterClass(CLSID_COvLaminaViewerProxy, L"Revisor.OvLaminaViewerProxy.1",
                                           L"Revisor.OvLaminaViewerProxy",
                                           OvCreateProxy<COvLaminaViewerProxy, IOvLaminaViewer>);
    if (FAILED(sheet))
        return sheet;
    return KVTRegisterClass(CLSID_COvPageViewerProxy, L"Revisor.OvPageViewerProxy.1", L"Revisor.OvPageViewerProxy",
                            OvCreateProxy<COvPageViewerProxy, IOvPageViewer>);
}
