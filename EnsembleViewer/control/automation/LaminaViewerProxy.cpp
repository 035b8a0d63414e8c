// The sheet viewer proxy: the control under the sheet viewer's names.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/automation/Proxies.h"
#include "EnsembleViewer/control/automation/ViewerProxies.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/SafeArray.h"

#include <cstring>
#include <new>

namespace {

using K = OvProxyKind;

// In the interfaces' group order: the control's members of the same name,
// the control's properties of other names, the control's other
// operations, the current sheet, the proxy's own, and the members it does
// not provide.
const OvProxyMember LaminaViewerMembers[] = {
    {L"BackColor", OvGet, K::Control, L"BackColor"},
    {L"BackColor", OvPut, K::Control, L"BackColor"},
    {L"EmbedSourceDocument", OvGet, K::Control, L"EmbedSourceDocument"},
    {L"EmbedSourceDocument", OvPut, K::Control, L"EmbedSourceDocument"},
    {L"SourcePath", OvGet, K::Control, L"SourcePath"},
    {L"SourcePath", OvPut, K::Control, L"SourcePath"},
    {L"Viewer", OvGet, K::Control, L"Viewer"},
    {L"ShowPrintDialog", OvMethod, K::Control, L"ShowPrintDialog"},
    {L"NavigateToUrl", OvMethod, K::Control, L"NavigateToUrl"},
    {L"ExecuteCommand", OvMethod, K::Control, L"ExecuteCommand"},
    {L"DrawToDC", OvMethod, K::Control, L"DrawToDC"},
    {L"_ViewerParams", OvPut, K::Control, L"_ViewerParams"},
    {L"_ViewerParams", OvGet, K::Control, L"_ViewerParams"},
    {L"DocumentHandler", OvGet, K::Control, L"DocumentHandler"},
    {L"DocumentType", OvGet, K::Control, L"DocumentType"},
    {L"GradientBackgroundColor", OvGet, K::Control, L"GradientBackgroundColor"},
    {L"GradientBackgroundColor", OvPut, K::Control, L"GradientBackgroundColor"},
    {L"GradientBackgroundEnabled", OvGet, K::Control, L"GradientBackgroundEnabled"},
    {L"GradientBackgroundEnabled", OvPut, K::Control, L"GradientBackgroundEnabled"},
    {L"ContextMenu", OvGet, K::Control, L"ContextMenu"},
    {L"ContextMenu", OvPut, K::Control, L"ContextMenu"},
    {L"CanvasEmpty", OvGet, K::Control, L"CanvasEmpty"},
    {L"CanvasEmpty", OvPut, K::Control, L"CanvasEmpty"},

    {L"DocumentName", OvGet, K::Control, L"DocumentName"},
    {L"HighlightLinks", OvGet, K::Control, L"HyperlinksHighlightingEnabled"},
    {L"HighlightLinks", OvPut, K::Control, L"HyperlinksHighlightingEnabled"},
    {L"HyperlinkColor", OvGet, K::Control, L"HyperlinksHighlightColor"},
    {L"HyperlinkColor", OvPut, K::Control, L"HyperlinksHighlightColor"},
    {L"HyperlinkTooltipsVisible", OvGet, K::Control, L"HyperlinksTooltipsEnabled"},
    {L"HyperlinkTooltipsVisible", OvPut, K::Control, L"HyperlinksTooltipsEnabled"},
    {L"LinksEnabled", OvGet, K::Control, L"HyperlinksEnabled"},
    {L"LinksEnabled", OvPut, K::Control, L"HyperlinksEnabled"},
    {L"MarkupsVisible", OvGet, K::Control, L"MarkupsVisible"},
    {L"MarkupsVisible", OvPut, K::Control, L"MarkupsVisible"},
    {L"NotifyMissingFonts", OvGet, K::Control, L"NotifyMissingFonts"},
    {L"NotifyMissingFonts", OvPut, K::Control, L"NotifyMissingFonts"},
    {L"ObjectHighlightColor", OvGet, K::Control, L"ObjectHighlightColor"},
    {L"ObjectHighlightColor", OvPut, K::Control, L"ObjectHighlightColor"},
    {L"ObjectSelectedColor", OvGet, K::Control, L"ObjectSelectionColor"},
    {L"ObjectSelectedColor", OvPut, K::Control, L"ObjectSelectionColor"},
    {L"PanIncrement", OvGet, K::Control, L"PanIncrement"},
    {L"PanIncrement", OvPut, K::Control, L"PanIncrement"},
    {L"PaperColor", OvGet, K::Control, L"PaperColor"},
    {L"PaperColor", OvPut, K::Control, L"PaperColor"},
    {L"PaperVisible", OvGet, K::Control, L"PaperVisible"},
    {L"PaperVisible", OvPut, K::Control, L"PaperVisible"},
    {L"SingleClickHyperlink", OvGet, K::Control, L"HyperlinksSingleClickEnabled"},
    {L"SingleClickHyperlink", OvPut, K::Control, L"HyperlinksSingleClickEnabled"},
    {L"TilesVisible", OvGet, K::Control, L"PaperTilesVisible"},
    {L"TilesVisible", OvPut, K::Control, L"PaperTilesVisible"},
    {L"ToolbarVisible", OvGet, K::Control, L"ToolbarVisible"},
    {L"ToolbarVisible", OvPut, K::Control, L"ToolbarVisible"},
    {L"UserInterfaceEnabled", OvGet, K::Control, L"UserInterfaceEnabled"},
    {L"UserInterfaceEnabled", OvPut, K::Control, L"UserInterfaceEnabled"},
    {L"ZoomIncrement", OvGet, K::Control, L"ZoomIncrement"},
    {L"ZoomIncrement", OvPut, K::Control, L"ZoomIncrement"},
    {L"ObjectHighlightingEnabled", OvGet, K::Control, L"ObjectHighlightingEnabled"},
    {L"ObjectHighlightingEnabled", OvPut, K::Control, L"ObjectHighlightingEnabled"},

    {L"Document", OvGet, K::Operation, nullptr},
    {L"DocumentLoaded", OvGet, K::Operation, nullptr},
    {L"Page", OvGet, K::Operation, nullptr},
    {L"Pages", OvGet, K::Operation, nullptr},
    {L"PageLoaded", OvGet, K::Control, L"SectionLoaded"},
    {L"Print", OvMethod, K::Operation, nullptr},
    {L"PrintEx", OvMethod, K::Operation, nullptr},
    {L"SimplePrint", OvMethod, K::Operation, nullptr},
    {L"WaitForPageLoaded", OvMethod, K::Operation, nullptr},
    {L"EnableCommand", OvMethod, K::Operation, L"CommandEnabled"},
    {L"SetCommandToggle", OvMethod, K::Operation, L"SetCommandToggle"},
    {L"ExecuteCommandEx", OvMethod, K::Operation, L"ExecuteCommandEx"},
    {L"DoExecuteCommandEx", OvMethod, K::Operation, nullptr},
    {L"ShowCommand", OvMethod, K::Own, nullptr},

    {L"Layers", OvGet, K::Section, nullptr},
    {L"Links", OvGet, K::Section, nullptr},
    {L"MissingFonts", OvGet, K::Section, nullptr},
    {L"NamedViews", OvGet, K::Section, nullptr},
    {L"ObjectNodes", OvGet, K::Section, nullptr},
    {L"View", OvGet, K::Section, nullptr},
    {L"View", OvPut, K::Section, nullptr},
    {L"LayersExpression", OvGet, K::Section, nullptr},
    {L"LayersExpression", OvPut, K::Section, nullptr},
    {L"RestoreColors", OvMethod, K::Section, nullptr},
    {L"Select", OvMethod, K::Section, nullptr},
    {L"SetBlackAndWhite", OvMethod, K::Section, nullptr},
    {L"SetClearScale", OvMethod, K::Section, nullptr},
    {L"SetView", OvMethod, K::Section, nullptr},
    {L"SwapColors", OvMethod, K::Section, nullptr},
    {L"TransformPoint2", OvMethod, K::Section, nullptr},

    {L"Page", OvPut, K::Own, nullptr},
    {L"TransformPoint", OvMethod, K::Own, nullptr},
    {L"TransformPointC", OvMethod, K::Own, nullptr},

#define OV_NOT(name, access) {L"" name, access, K::NotImpl, nullptr}
    OV_NOT("_ActiveWindow", OvGet), OV_NOT("_ClientWindow", OvGet), OV_NOT("_DocumentParams", OvGet),
    OV_NOT("_HistoryParams", OvGet), OV_NOT("_LocalFilePath", OvGet), OV_NOT("_SourceStream", OvPut),
    OV_NOT("_GoBack", OvMethod), OV_NOT("_GoForward", OvMethod), OV_NOT("_SaveHistory", OvMethod),
    OV_NOT("_ShowHelp", OvMethod),
#define OV_RESERVED(n) OV_NOT("ReservedProperty" n, OvGet | OvPut)
    OV_RESERVED("05"), OV_RESERVED("06"), OV_RESERVED("07"), OV_RESERVED("08"), OV_RESERVED("09"),
    OV_RESERVED("10"), OV_RESERVED("11"), OV_RESERVED("12"), OV_RESERVED("13"), OV_RESERVED("14"),
    OV_RESERVED("15"), OV_RESERVED("16"), OV_RESERVED("17"), OV_RESERVED("18"), OV_RESERVED("19"),
    OV_RESERVED("20"),
#undef OV_RESERVED
#define OV_RESERVED(n) OV_NOT("ReservedMethod" n, OvMethod)
    OV_RESERVED("01"), OV_RESERVED("02"), OV_RESERVED("03"), OV_RESERVED("04"), OV_RESERVED("05"),
    OV_RESERVED("06"), OV_RESERVED("07"), OV_RESERVED("08"), OV_RESERVED("09"), OV_RESERVED("10"),
    OV_RESERVED("11"), OV_RESERVED("12"), OV_RESERVED("13"), OV_RESERVED("14"), OV_RESERVED("15"),
    OV_RESERVED("16"), OV_RESERVED("17"), OV_RESERVED("18"), OV_RESERVED("19"), OV_RESERVED("20"),
#undef OV_RESERVED
    OV_NOT("_ConfigDir", OvGet), OV_NOT("_DocumentName", OvPut), OV_NOT("_EnableOpen", OvPut),
    OV_NOT("_EnablePrint", OvPut), OV_NOT("_FrameWindow", OvGet), OV_NOT("_IsPrinting", OvGet),
    OV_NOT("_IsGreeking", OvGet), OV_NOT("_LayersOff", OvGet | OvPut), OV_NOT("_LayersOn", OvGet | OvPut),
    OV_NOT("_LocalizedResourceHandle", OvGet), OV_NOT("_PageDescriptor", OvGet | OvPut),
    OV_NOT("_Params", OvGet | OvPut), OV_NOT("_SourcePath", OvGet | OvPut), OV_NOT("_StateManager", OvGet | OvPut),
    OV_NOT("_StreamWhenLoading", OvGet | OvPut), OV_NOT("_TilesEnabled", OvGet | OvPut),
    OV_NOT("_View", OvGet | OvPut), OV_NOT("_AbortPageLoad", OvMethod), OV_NOT("_AbortDocumentLoad", OvMethod),
    OV_NOT("_DisplayPage", OvMethod), OV_NOT("_DoExecuteURL", OvMethod), OV_NOT("_DoSelectObject", OvMethod),
    OV_NOT("_DoLeaveObject", OvMethod), OV_NOT("_DoLeaveURL", OvMethod), OV_NOT("_DoOverObject", OvMethod),
    OV_NOT("_DoOverURL", OvMethod), OV_NOT("_LoadPage", OvMethod), OV_NOT("_PaperToScreen", OvMethod),
    OV_NOT("_Print", OvMethod), OV_NOT("_ScreenToPaper", OvMethod), OV_NOT("_SetReaderThreadHandle", OvMethod),
    OV_NOT("_Canvas", OvGet), OV_NOT("_FileName", OvPut), OV_NOT("_SelectedSheets", OvPut),
    OV_NOT("_CndUpdateUiItem", OvMethod), OV_NOT("_GetToolStack", OvMethod), OV_NOT("_InvalidateControl", OvMethod),
    OV_NOT("_GetPreferences", OvMethod), OV_NOT("_PutPreferences", OvMethod),
    OV_NOT("_RestoreDefaultPreferences", OvMethod), OV_NOT("_SetUICommandToggle", OvMethod),
    OV_NOT("_ShowErrorDialog", OvMethod), OV_NOT("_ShowWarningDialog", OvMethod), OV_NOT("_UIMapCommands", OvMethod),
    OV_NOT("_MarkupStatusHighlightVisible", OvGet | OvPut),
    OV_NOT("_CommandMap", OvGet), OV_NOT("_LiteralLayersOn", OvPut), OV_NOT("_LiteralLayersOff", OvPut),
    OV_NOT("_SetupMenu", OvMethod), OV_NOT("_DEPRECATED_CndUpdateUiItem", OvMethod),
    OV_NOT("_CndShowUiItem", OvMethod), OV_NOT("_ClearLayerExpressions", OvMethod),
    OV_NOT("_CommandEnabled", OvGet), OV_NOT("_CommandShown", OvGet), OV_NOT("_CommandToggled", OvGet),
    OV_NOT("_DoEventGroup", OvMethod), OV_NOT("_FireEventGroup", OvMethod), OV_NOT("_AddGroupShowUiItem", OvMethod),
    OV_NOT("_AddGroupEnableUiItem", OvMethod), OV_NOT("_AddGroupToggleUiItem", OvMethod),
    OV_NOT("_AddGroupContextMenuItem", OvMethod), OV_NOT("_AddGroupSetContextMenuLocation", OvMethod),
    OV_NOT("_AddGroupShowContextMenu", OvMethod), OV_NOT("_DisableToolSwitchingBetweenDocuments", OvMethod),
#undef OV_NOT
};

// Taken from the array itself, so a new row needs no count changed by hand.
constexpr std::size_t LaminaViewerMemberCount = sizeof(LaminaViewerMembers) / sizeof(LaminaViewerMembers[0]);

// Members that take no out value of their own through `result`.
bool GetsValue(const OvProxyMember& member) { return member.access == OvGet && member.kind != K::NotImpl; }

// Changes ASCII letters alone, so the result does not depend on the locale: 'a' (97) becomes 'A'
// (65), an accented letter stays. Null gives an empty string.
std::wstring UpperCopy(const wchar_t* text)
{
    std::wstring upper = text != nullptr ? text : L"";
    for (wchar_t& unit : upper)
        if (unit >= L'a' && unit <= L'z')
            unit = static_cast<wchar_t>(unit - 32);
    return upper;
}

} // namespace

// The table is static storage; the caller reads it and must not free it.
const OvProxyMember* OvLaminaViewerMembers(std::size_t& count) noexcept
{
    count = LaminaViewerMemberCount;
    return LaminaViewerMembers;
}

// The proxy's ear on the control's events: OnUpdateUiItem only.
class OvLaminaViewerEventSink : public OvViewerEventSink {
public:
    explicit OvLaminaViewerEventSink(COvLaminaViewerProxy* proxy) : _proxy(proxy) {}
    // Cuts the way back to the proxy. The connection point or a delivery in progress may still
    // hold the sink after the proxy has gone, and an event arriving then is answered with S_OK.
    void detach() noexcept { _proxy = nullptr; }
    HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) override
    {
        return _proxy != nullptr ? _proxy->OnInnerUiItemEvent(item, state, data) : S_OK;
    }

private:
    // Held without a reference; a counted one would form a cycle, as the proxy owns the sink.
    COvLaminaViewerProxy* _proxy;
};

// Makes the proxy through its registered class, so that class must be registered first. The
// control is handed over by put_Parent before the dispatch interface is asked for, so the caller
// receives a proxy already connected to its control.
HRESULT COvLaminaViewerProxy::CreateLaminaViewerProxy(COvEnsembleViewer* control, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    IOvComProxy* plug = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_COvLaminaViewerProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IOvComProxy,
                                  reinterpret_cast<void**>(&plug));
    if (FAILED(hr))
        return hr;
    VARIANT parent{};
    // A bare VT_BYREF carries the control's raw address, which has a meaning within this process
    // only.
    parent.vt = VT_BYREF;
    parent.byref = control;
    hr = plug->put_Parent(parent);
    if (SUCCEEDED(hr))
        hr = plug->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    // Drops the creation reference on success and failure alike; on success the caller's reference
    // from the query keeps the proxy alive.
    plug->Release();
    return hr;
}

// Builds the two name maps, sheet viewer name to command name and back. TranslateName looks up
// upper-case keys, so the sheet names in the table must be upper case to be found.
HRESULT COvLaminaViewerProxy::FinalConstruct()
{
    _parent = nullptr;
    std::size_t rows = 0;
    const OvElementNameRow* table = OvElementNameTable(rows);
    for (std::size_t i = 0; i < rows; ++i)
        _forward.emplace(table[i].sheetViewerName, table[i].commandName);
    // Two sheet names with the same command name meet on one key here, and OnInnerUiItemEvent
    // looks up just one of them.
    for (const auto& [sheetName, commandName] : _forward)
        _reverse.emplace(commandName, sheetName);
    return S_OK;
}

COvLaminaViewerProxy::~COvLaminaViewerProxy()
{
    // The sink must be disconnected before the proxy's memory goes, because it holds a plain
    // pointer to it.
    if (_parent != nullptr)
        _unadvise();
    _parent = nullptr;
    _forward.clear();
    _reverse.clear();
}

// Connects the proxy to a control, or disconnects it when given anything other than a non-null
// VT_BYREF; both answer S_OK. After a disconnect, members that need the control answer E_FAIL.
HRESULT COvLaminaViewerProxy::put_Parent(VARIANT parent)
{
    // The old connection is ended while the old control is still known; otherwise its events would
    // go on arriving after the change.
    if (_parent != nullptr)
        _unadvise();
    _parent = nullptr;
    if (parent.vt == VT_BYREF && parent.byref != nullptr) {
        // The address is taken without a type check, so the caller must pass a COvEnsembleViewer.
        _parent = static_cast<COvEnsembleViewer*>(parent.byref);
        _advise();
    }
    return S_OK;
}

// The connection point is the control's own and lives as long as it; the
// proxy keeps it without a reference (one would keep the control alive)
// and is detached before the control goes, also from its destructor.
void COvLaminaViewerProxy::_advise()
{
    IConnectionPoint* point = nullptr;
    if (FAILED(_parent->FindConnectionPoint(IID_IOvViewerEvents, &point)) || point == nullptr)
        return;
    point->Release();
    _sink = KVTComObject<IOvViewerEvents>::Create<OvLaminaViewerEventSink>(this);
    if (_sink == nullptr)
        return;
    // If the connection is refused, the sink is undone completely and the proxy carries on without
    // events; its members still work, as _parent stays set.
    if (FAILED(point->Advise(static_cast<IOvViewerEvents*>(_sink), &_cookie))) {
        _sink->detach();
        _sink->Release();
        _sink = nullptr;
        _cookie = 0;
        return;
    }
    // Stored last, so a non-null _sink after this method means a valid point and cookie for
    // _unadvise.
    _point = point;
}

void COvLaminaViewerProxy::_unadvise()
{
    // A null sink means not connected, which lets the destructor and put_Parent call this even
    // when _advise had failed.
    if (_sink == nullptr)
        return;
    if (_point != nullptr)
        _point->Unadvise(_cookie);
    _point = nullptr;
    // Detached before the release, since that release need not be the last one.
    _sink->detach();
    _sink->Release();
    _sink = nullptr;
    _cookie = 0;
}

HRESULT COvLaminaViewerProxy::GetClassInfo(ITypeInfo** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

OV_DISPATCH_BY_TABLE(COvLaminaViewerProxy, LaminaViewerMembers, LaminaViewerMemberCount, Call)

const OvProxyMember* OvProxyFindRow(const OvProxyMember* rows, std::size_t count, const wchar_t* name, WORD access)
{
    // The access bits must overlap as well as the name. Reading Page thus finds the Operation row
    // and writing it the Own row, while a row marked OvGet | OvPut answers both.
    for (std::size_t i = 0; i < count; ++i)
        if ((rows[i].access & access) != 0 && OvSameMemberName(rows[i].name, name))
            return &rows[i];
    return nullptr;
}

// The entry by member name. Arguments come in the order of the signature, not in the reversed
// order of DISPPARAMS. A known name with an access it has no row for, such as a put of Viewer, is
// reported as not found.
HRESULT COvLaminaViewerProxy::Call(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                                   VARIANT* result)
{
    const OvProxyMember* member = OvProxyFindRow(LaminaViewerMembers, LaminaViewerMemberCount, name, access);
    if (member == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    return OvGuardedCall([&] { return _call(*member, OvArgs(arguments, count), result); });
}

HRESULT COvLaminaViewerProxy::ExecuteCommandEx(BSTR command, LONG value)
{
    // Goes through Call to get the same name translation as a script's call. The variants merely
    // borrow the string, so they are not cleared here.
    VARIANT arguments[2] = {OvBorrowedText(command), OvPlainVariant(VT_I4, value)};
    return Call(L"ExecuteCommandEx", OvMethod, arguments, 2, nullptr);
}

// Checks in a fixed order before it hands on: unsupported member, missing out value, missing point
// arguments, missing control. The order decides which error a caller sees when several apply; an
// unsupported member, for one, answers E_NOTIMPL even without a control.
HRESULT COvLaminaViewerProxy::_call(const OvProxyMember& member, const OvArgs& args, VARIANT* result)
{
    if (member.kind == K::NotImpl)
        return E_NOTIMPL;
    // Null out values first (CanvasEmpty get and Select excepted), then the parent.
    const bool checksOut = GetsValue(member) && !OvSameMemberName(member.name, L"CanvasEmpty");
    // Later branches write through `result` for these members without testing it again.
    if (checksOut && result == nullptr)
        return E_INVALIDARG;
    // The two pointer arguments of the point transformations.
    auto missing = [&args](UINT index) {
        const VARIANT* given = args.at(index);
        return given == nullptr || (given->vt & VT_BYREF) == 0 || given->byref == nullptr;
    };
    // TransformPoint takes two arrays, at 0 and 1. TransformPointC takes type, pointer, type,
    // pointer, so its pointers are at 1 and 3.
    if (OvSameMemberName(member.name, L"TransformPoint") && (missing(0) || missing(1)))
        return E_INVALIDARG;
    if (OvSameMemberName(member.name, L"TransformPointC") && (missing(1) || missing(3)))
        return E_INVALIDARG;
    if (_parent == nullptr)
        return E_FAIL;
    switch (member.kind) {
    case K::Control:
        // Uses the control's name and the row's access: a put of HighlightLinks becomes a put of
        // HyperlinksHighlightingEnabled with the arguments unchanged.
        return _parent->InvokeMember(member.target, member.access, args.at(0), args.count(), result);
    case K::Operation:
        return _operation(member, args, result);
    case K::Section:
        return _section(member, args, result);
    case K::Own:
        if (OvSameMemberName(member.name, L"ShowCommand"))
            return _showCommand(args, result);
        if (OvSameMemberName(member.name, L"Page"))
            return _putPage(args);
        if (OvSameMemberName(member.name, L"TransformPoint"))
            return _transformPoint(args);
        // Reached by elimination, so a further Own row needs its own test above this line.
        return _transformPointC(args);
    default:
        return E_NOTIMPL;
    }
}

// Looks the name up without regard to ASCII case. A name that is not in the table comes back as
// given, in its own spelling, and null comes back empty. `upper` receives the upper-case form of
// the given name, not of its translation.
std::wstring COvLaminaViewerProxy::TranslateName(const wchar_t* name, std::wstring* upper) const
{
    std::wstring key = UpperCopy(name);
    auto at = _forward.find(key);
    if (upper != nullptr)
        *upper = key;
    if (at != _forward.end())
        return at->second;
    return name != nullptr ? name : L"";
}

// A command name first, translated; the rest as given.
HRESULT COvLaminaViewerProxy::_translated(const OvArgs& args, const wchar_t* target, WORD access, VARIANT* result)
{
    BSTR given = nullptr;
    HRESULT hr = args.text(0, given);
    if (FAILED(hr))
        return hr;
    KVTBstr name(given != nullptr ? TranslateName(given).c_str() : nullptr);
    // A null name is passed on as null; a null copy of a real name means the allocation failed,
    // and this test tells the two apart.
    if (given != nullptr && name.get() == nullptr)
        return E_OUTOFMEMORY;
    // Shallow copies: the strings and objects still belong to the caller's arguments and to
    // `name`, so nothing in the vector is cleared, and `name` has to outlive the call below.
    std::vector<VARIANT> passed;
    passed.push_back(OvBorrowedText(name.get()));
    for (UINT i = 1; i < args.count(); ++i)
        passed.push_back(*args.at(i));
    return _parent->InvokeMember(target, access, passed.data(), static_cast<UINT>(passed.size()), result);
}

HRESULT COvLaminaViewerProxy::_operation(const OvProxyMember& member, const OvArgs& args, VARIANT* result)
{
    const wchar_t* name = member.name;
    // A method here is a property put on the control: EnableCommand(name, flag) becomes
    // CommandEnabled(name) = flag. The arguments keep their places, since the new value of a put
    // comes last.
    if (OvSameMemberName(name, L"EnableCommand"))
        return _translated(args, L"CommandEnabled", OvPut, nullptr);
    if (OvSameMemberName(name, L"SetCommandToggle") || OvSameMemberName(name, L"ExecuteCommandEx"))
        return _translated(args, member.target, OvMethod, nullptr);
    // Calls the control's FireExecuteCommandEx directly instead of going through InvokeMember.
    if (OvSameMemberName(name, L"DoExecuteCommandEx")) {
        BSTR given = nullptr;
        std::int32_t value = 0;
        HRESULT hr = args.text(0, given);
        if (SUCCEEDED(hr))
            hr = args.int32(1, value);
        if (FAILED(hr))
            return hr;
        // The third argument is optional. Anything but a by-reference VT_I4 counts as not given
        // and is no error.
        const VARIANT* out = args.at(2);
        std::int32_t* handled = out != nullptr && out->vt == (VT_BYREF | VT_I4) ? reinterpret_cast<std::int32_t*>(out->plVal)
                                                                             : nullptr;
        // A null command becomes an empty string here, while _translated would pass null on.
        KVTBstr command(TranslateName(given).c_str());
        return _parent->FireExecuteCommandEx(command.get(), value, handled);
    }
    if (OvSameMemberName(name, L"Document")) {
        IDispatch* document = nullptr;
        const HRESULT hr = COvDocumentProxy::CreateDocumentProxy(_parent->m_document, _parent, &document);
        // Frees whatever the result held before the new value goes in. The reference in `document`
        // moves to the result, so it is not released here; on failure the result holds what the
        // creation left in the pointer, which starts as null.
        VariantClear(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = document;
        return hr;
    }
    if (OvSameMemberName(name, L"DocumentLoaded")) {
        const std::uint32_t word = _parent->m_state != nullptr ? _parent->m_state->word() : 0;
        // The loading bit must be clear, the ready bit set and a document present. A word with
        // both bits set answers false, and so does a control without a state object, whose word is
        // taken as 0.
        const bool loaded = (word & OvViewerDocumentLoading) == 0 && (word & OvViewerDocumentReady) != 0 &&
                            _parent->m_document != nullptr;
        return OvAnswerBool(result, loaded ? VARIANT_TRUE : VARIANT_FALSE);
    }
    if (OvSameMemberName(name, L"Pages")) {
        IDispatch* pages = nullptr;
        const HRESULT hr = _parent->PagesCollection(&pages);
        VariantClear(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = pages;
        return hr;
    }
    // Reading only; a put of Page has an Own row and goes to _putPage.
    if (OvSameMemberName(name, L"Page"))
        return _parent->PageScriptObject(result);
    if (OvSameMemberName(name, L"WaitForPageLoaded"))
        return _parent->WaitForSectionLoaded();
    if (OvSameMemberName(name, L"SimplePrint")) {
        VARIANT_BOOL flags[2] = {VARIANT_FALSE, VARIANT_FALSE};
        for (UINT i = 0; i < 2; ++i)
            if (const HRESULT hr = args.boolean(i, flags[i]); FAILED(hr))
                return hr;
        return _parent->SimplePrint(flags[0], flags[1]);
    }
    // Print (context, left, bottom, right, top, client rectangle, white) and
    // PrintEx (the same without the rectangle): the rectangle is not passed on.
    const bool extended = OvSameMemberName(name, L"PrintEx");
    std::int32_t context = 0;
    double page[4] = {};
    VARIANT_BOOL white = VARIANT_FALSE;
    HRESULT hr = args.int32(0, context);
    for (UINT i = 0; i < 4 && SUCCEEDED(hr); ++i)
        hr = args.real(i + 1, page[i]);
    if (SUCCEEDED(hr))
        hr = args.boolean(extended ? 5 : 6, white);
    if (FAILED(hr))
        return hr;
    // The script passes the device context as a 32-bit number. Windows handles have 32 significant
    // bits and are sign-extended on 64-bit systems, which the cast through std::intptr_t does:
    // -2147418111 becomes 0xFFFFFFFF80010001.
    return _parent->PrintToDC(reinterpret_cast<HDC>(static_cast<std::intptr_t>(context)), page[0], page[1], page[2],
                              page[3], white);
}

// The current sheet's own operations; a model or data section answers
// E_FAIL, no section the Section query's answer with a null value.
HRESULT COvLaminaViewerProxy::_section(const OvProxyMember& member, const OvArgs& args, VARIANT* result)
{
    // The section is asked for anew on every call, so a change of sheet between two calls needs no
    // notice to the proxy.
    KVTVariant current;
    const HRESULT asked = _parent->get_Section(&current);
    if (FAILED(asked))
        return asked;
    if (current.vt != VT_DISPATCH || current.pdispVal == nullptr) {
        if (member.access == OvGet && result != nullptr) {
            VariantClear(result);
            result->vt = VT_DISPATCH;
            result->pdispVal = nullptr;
        }
        return asked;
    }
    const wchar_t* name = member.name;
    // Moves the object's reference into the result and passes the call's own code through.
    // `result` is not null here, because the members that use it are gets, checked in _call.
    auto answerObject = [result](HRESULT hr, IDispatch* object) {
        VariantClear(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = object;
        return hr;
    };
    // These two need the general IOvSection and are answered before the sheet interface is asked
    // for, so a section without that interface can still provide them.
    if (OvSameMemberName(name, L"Links") || OvSameMemberName(name, L"MissingFonts")) {
        KVTComPtr<IOvSection> section;
        if (FAILED(current.pdispVal->QueryInterface(IID_IOvSection, section.outVoid())) || !section)
            return E_FAIL;
        IDispatch* object = nullptr;
        const HRESULT hr = OvSameMemberName(name, L"Links") ? section->get_Hyperlinks(&object)
                                                            : section->get_MissingFonts(&object);
        return answerObject(hr, object);
    }
    // Names listed here are served by the private interface. _privateSection takes the last of
    // them by elimination, so a name added to this list needs a branch there too.
    for (const wchar_t* own : {L"ObjectNodes", L"RestoreColors", L"Select", L"SetBlackAndWhite", L"SetClearScale",
                               L"SwapColors"})
        if (OvSameMemberName(name, own))
            return _privateSection(current.pdispVal, name, args, result);
    // What remains needs a sheet; another kind of section stops here with E_FAIL.
    KVTComPtr<IOvLaminaSection> sheet;
    if (FAILED(current.pdispVal->QueryInterface(IID_IOvLaminaSection, sheet.outVoid())) || !sheet)
        return E_FAIL;
    if (OvSameMemberName(name, L"Layers") || OvSameMemberName(name, L"NamedViews") ||
        (OvSameMemberName(name, L"View") && member.access == OvGet)) {
        IDispatch* object = nullptr;
        const HRESULT hr = OvSameMemberName(name, L"Layers")       ? sheet->get_Layers(&object)
                           : OvSameMemberName(name, L"NamedViews") ? sheet->get_NamedViews(&object)
                                                                   : sheet->get_View(&object);
        return answerObject(hr, object);
    }
    if (OvSameMemberName(name, L"View")) {
        IUnknown* view = nullptr;
        // The value of a property put is the last argument. With no arguments the index stays 0
        // instead of wrapping below zero, and args.object reports the lack.
        const HRESULT hr = args.object(args.count() == 0 ? 0 : args.count() - 1, view);
        if (FAILED(hr))
            return hr;
        KVTComPtr<IDispatch> dispatch;
        // A null view skips the query and is passed on as null.
        if (view != nullptr && FAILED(view->QueryInterface(IID_IDispatch, dispatch.outVoid())))
            return DISP_E_TYPEMISMATCH;
        return sheet->put_View(dispatch.get());
    }
    // The proxy's LayersExpression is the sheet's LayerExpression. On a get the result takes over
    // the string; on a put the string stays with the arguments and is not freed here.
    if (OvSameMemberName(name, L"LayersExpression")) {
        if (member.access == OvGet) {
            BSTR expression = nullptr;
            const HRESULT hr = sheet->get_LayerExpression(&expression);
            VariantClear(result);
            result->vt = VT_BSTR;
            result->bstrVal = expression;
            return hr;
        }
        BSTR expression = nullptr;
        const HRESULT hr = args.text(args.count() == 0 ? 0 : args.count() - 1, expression);
        return FAILED(hr) ? hr : sheet->put_LayerExpression(expression);
    }
    if (OvSameMemberName(name, L"SetView")) {
        // All four numbers are read first, so a bad one leaves the view as it was.
        double values[4] = {};
        for (UINT i = 0; i < 4; ++i)
            if (const HRESULT hr = args.real(i, values[i]); FAILED(hr))
                return hr;
        return sheet->SetView(values[0], values[1], values[2], values[3]);
    }
    // Arguments: source type at 0, coordinates at 1 to 3, destination type at 4, out values at 5
    // to 7. The outs have to be by-reference VARIANTs, the form in which script engines pass
    // variables.
    if (OvSameMemberName(name, L"TransformPoint2")) {
        std::int32_t types[2] = {};
        double point[3] = {};
        HRESULT hr = args.int32(0, types[0]);
        for (UINT i = 0; i < 3 && SUCCEEDED(hr); ++i)
            hr = args.real(i + 1, point[i]);
        if (SUCCEEDED(hr))
            hr = args.int32(4, types[1]);
        if (FAILED(hr))
            return hr;
        VARIANT* outs[3] = {};
        for (UINT i = 0; i < 3; ++i) {
            const VARIANT* out = args.at(5 + i);
            if (out == nullptr || out->vt != (VT_BYREF | VT_VARIANT))
                return E_INVALIDARG;
            outs[i] = out->pvarVal;
        }
        return _transformPoint2(types[0], point[0], point[1], point[2], types[1], outs[0], outs[1], outs[2]);
    }
    // Met by a Section row that has no branch above.
    return E_NOTIMPL;
}

// The sheet module's private colour, scale and selection operations.
HRESULT COvLaminaViewerProxy::_privateSection(IDispatch* current, const wchar_t* name, const OvArgs& args,
                                              VARIANT* result)
{
    // The private interface is asked for separately from IOvLaminaSection, so a section lacking it
    // fails these operations alone.
    KVTComPtr<IOvLaminaSectionPrivate> section;
    if (FAILED(current->QueryInterface(IID_IOvLaminaSectionPrivate, section.outVoid())) || !section)
        return E_FAIL;
    if (OvSameMemberName(name, L"ObjectNodes") || OvSameMemberName(name, L"Select")) {
        IDispatch* object = nullptr;
        HRESULT hr = S_OK;
        if (OvSameMemberName(name, L"ObjectNodes")) {
            hr = section->get_ObjectNodes(&object);
        } else {
            std::int32_t point[2] = {};
            for (UINT i = 0; i < 2 && SUCCEEDED(hr); ++i)
                hr = args.int32(i, point[i]);
            if (FAILED(hr))
                return hr;
            // The node goes to the caller's out argument, else to the result.
            const VARIANT* out = args.at(2);
            // An argument of another type is ignored, and the node then goes to the local pointer
            // and from there to the result.
            IDispatch** node = out != nullptr && out->vt == (VT_BYREF | VT_DISPATCH) && out->ppdispVal != nullptr
                                   ? out->ppdispVal
                                   : &object;
            hr = section->Select(point[0], point[1], node);
            // Nothing more to hand over when the caller's argument got the node or when no result
            // is wanted. In the second case the local reference has to be dropped here, or the
            // node would leak.
            if (node != &object || result == nullptr) {
                if (object != nullptr)
                    object->Release();
                return hr;
            }
        }
        VariantClear(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = object;
        return hr;
    }
    if (OvSameMemberName(name, L"RestoreColors"))
        return section->RestoreColors();
    if (OvSameMemberName(name, L"SetBlackAndWhite"))
        return section->SetBlackAndWhite();
    if (OvSameMemberName(name, L"SetClearScale"))
        return section->SetClearScale();
    // SwapColors, the one name left. Both colours are read before the sheet is touched.
    std::int32_t colors[2] = {};
    for (UINT i = 0; i < 2; ++i)
        if (const HRESULT hr = args.int32(i, colors[i]); FAILED(hr))
            return hr;
    return section->SwapColors(colors[0], colors[1]);
}

// The common end of the three point transformations: it finds the current sheet and wraps the
// coordinates as the VT_R8 variants the sheet takes. Doubles own nothing, so the variants need no
// clearing.
HRESULT COvLaminaViewerProxy::_transformPoint2(LONG sourceType, double x, double y, double z, LONG destinationType,
                                               VARIANT* outX, VARIANT* outY, VARIANT* outZ)
{
    KVTVariant current;
    const HRESULT asked = _parent->get_Section(&current);
    // Without a current section the query's own code goes back, which may be a success, and the
    // out values are not written.
    if (FAILED(asked) || current.vt != VT_DISPATCH || current.pdispVal == nullptr)
        return asked;
    KVTComPtr<IOvLaminaSection> sheet;
    if (FAILED(current.pdispVal->QueryInterface(IID_IOvLaminaSection, sheet.outVoid())) || !sheet)
        return E_FAIL;
    VARIANT values[3] = {};
    const double given[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        values[i].vt = VT_R8;
        values[i].dblVal = given[i];
    }
    return sheet->TransformPoint(sourceType, values[0], values[1], values[2], destinationType, outX, outY, outZ);
}

// Three names, LAYERS, PROPERTIES and VIEWS, are shown and hidden by running commands; every other
// name sets the control's CommandVisible property.
HRESULT COvLaminaViewerProxy::_showCommand(const OvArgs& args, VARIANT*)
{
    BSTR given = nullptr;
    VARIANT_BOOL show = VARIANT_FALSE;
    HRESULT hr = args.text(0, given);
    if (SUCCEEDED(hr))
        hr = args.boolean(1, show);
    if (FAILED(hr))
        return hr;
    std::wstring upper;
    KVTBstr command(TranslateName(given, &upper).c_str());
    // Compared by the sheet viewer's name, in upper case, because the translated command may be
    // called something else.
    if (upper == L"LAYERS" || upper == L"PROPERTIES" || upper == L"VIEWS") {
        KVTComPtr<IOvHostApplication> host;
        KVTComPtr<IUnknown> object;
        // If the host application has an object for this viewer, the call stops with S_FALSE and
        // runs no command. A host that cannot be created counts as having none.
        if (SUCCEEDED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                                       host.outVoid())) &&
            host && SUCCEEDED(host->ObjectForViewer(_parent->identity(), object.out())))
            return S_FALSE;
        if (show == VARIANT_TRUE) {
            VARIANT name = OvBorrowedText(command.get());
            // The name is already translated, and the ExecuteCommand row passes it to the control
            // unchanged.
            return Call(L"ExecuteCommand", OvMethod, &name, 1, nullptr);
        }
        // Hiding uses the same command for all three names. The ExecuteCommandEx row translates
        // its first argument, so NAVIGATION is looked up in the table as well.
        KVTBstr navigation(L"NAVIGATION");
        VARIANT arguments[2] = {OvBorrowedText(navigation.get()), OvPlainVariant(VT_I4, 0x10000)};
        return Call(L"ExecuteCommandEx", OvMethod, arguments, 2, nullptr);
    }
    // The flag travels as VT_I2 with the VARIANT_BOOL values, so shown is -1 and hidden is 0.
    VARIANT arguments[2] = {OvBorrowedText(command.get()), OvPlainVariant(VT_I2, show)};
    return _parent->InvokeMember(L"CommandVisible", OvPut, arguments, 2, nullptr);
}

// The page's descriptor selects the section.
HRESULT COvLaminaViewerProxy::_putPage(const OvArgs& args)
{
    // Accepts a descriptor string, a page object or a page number and turns it into a descriptor,
    // with which the control's Section property is set. The value of a put is the last argument.
    const VARIANT* page = args.count() == 0 ? nullptr : args.at(args.count() - 1);
    if (page == nullptr)
        return DISP_E_BADPARAMCOUNT;
    KVTBstr descriptor;
    // On failure the descriptor is left null and the check further down refuses the call. On
    // success attach takes over the string, so it is not freed separately.
    auto fromPage = [&descriptor](IUnknown* object) {
        KVTComPtr<IOvPage> found;
        BSTR text = nullptr;
        if (object != nullptr && SUCCEEDED(object->QueryInterface(IID_IOvPage, found.outVoid())) && found &&
            SUCCEEDED(found->get_Descriptor(&text)))
            descriptor.attach(text);
    };
    if (page->vt == VT_BSTR) {
        descriptor = KVTBstr(page->bstrVal);
    } else if (page->vt == (VT_BYREF | VT_VARIANT) && page->pvarVal != nullptr && page->pvarVal->vt == VT_BSTR) {
        descriptor = KVTBstr(page->pvarVal->bstrVal);
    } else if (page->vt == VT_DISPATCH) {
        fromPage(page->pdispVal);
    } else {
        // Anything else is tried as a number: a VT_R8 of 2.0 becomes 2 and picks Item(2) of the
        // pages collection. If conversion or lookup fails, the descriptor stays null.
        VARIANT number;
        VariantInit(&number);
        if (SUCCEEDED(VariantChangeType(&number, page, 0, VT_I4))) {
            KVTComPtr<IDispatch> pages;
            KVTComPtr<IOvCollection> collection;
            KVTVariant item;
            if (SUCCEEDED(_parent->PagesCollection(pages.out())) && pages &&
                SUCCEEDED(pages->QueryInterface(IID_IOvCollection, collection.outVoid())) && collection &&
                SUCCEEDED(collection->Item(number, &item)) && (item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN))
                fromPage(item.punkVal);
        }
        VariantClear(&number);
    }
    // Refused before the control is called, so a bad page leaves the current section in place.
    if (descriptor.get() == nullptr || SysStringLen(descriptor.get()) == 0)
        return E_INVALIDARG;
    KVTVariant section;
    section.vt = VT_BSTR;
    // Ownership of the string passes to the variant, so that it is not freed by both.
    section.bstrVal = descriptor.detach();
    return _parent->InvokeMember(L"Section", OvPut, &section, 1, nullptr);
}

namespace {

// A one-dimensional array of VARIANTs by reference, with its element count.
SAFEARRAY* PointArray(const VARIANT* value, LONG& elements)
{
    // Accepts nothing but a reference to a one-dimensional array whose elements are VARIANTs;
    // everything else gives null. The array remains the caller's.
    if (value == nullptr || value->vt != (VT_BYREF | VT_ARRAY | VT_VARIANT) || value->pparray == nullptr ||
        *value->pparray == nullptr)
        return nullptr;
    SAFEARRAY* array = *value->pparray;
    VARTYPE type = VT_EMPTY;
    LONG lower = 0;
    LONG upper = -1;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_VARIANT ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return nullptr;
    // Arrays may start at any index: bounds 0 to 3 give 4 elements, bounds 1 to 3 give 3.
    elements = upper - lower + 1;
    return array;
}

} // namespace

// An array holds the type at element 0, then x, y and, where present, z. The destination's type is
// read from its own element 0 and the new coordinates are written into its other elements.
HRESULT COvLaminaViewerProxy::_transformPoint(const OvArgs& args)
{
    LONG sourceCount = 0;
    LONG destinationCount = 0;
    SAFEARRAY* source = PointArray(args.at(0), sourceCount);
    SAFEARRAY* destination = PointArray(args.at(1), destinationCount);
    if (source == nullptr || destination == nullptr || sourceCount < 3 || destinationCount < 3)
        return E_INVALIDARG;
    VARIANT* from = nullptr;
    VARIANT* to = nullptr;
    // Access locks the array and gives a direct pointer to its elements. From here on every way
    // out must end the access of both arrays, or the caller could not resize or destroy them.
    HRESULT hr = SafeArrayAccessData(source, reinterpret_cast<void**>(&from));
    if (FAILED(hr))
        return hr;
    hr = SafeArrayAccessData(destination, reinterpret_cast<void**>(&to));
    if (FAILED(hr)) {
        SafeArrayUnaccessData(source);
        return hr;
    }
    // One array may serve as source and destination. Its type element then needs one conversion
    // and serves for both types, but the two accesses still need two ends.
    const bool sameArray = source == destination;
    // Converted in place, so the caller's type element becomes a VT_INT.
    hr = VariantChangeType(&from[0], &from[0], 0, VT_INT);
    if (SUCCEEDED(hr) && !sameArray)
        hr = VariantChangeType(&to[0], &to[0], 0, VT_INT);
    const LONG sourceType = SUCCEEDED(hr) ? from[0].intVal : -1;
    const LONG destinationType = SUCCEEDED(hr) ? to[0].intVal : -1;
    // Types run from 0 to 3, and type 0 uses z and so needs four elements. A three-element source
    // of type 1 passes, the same array with type 0 is refused. A failed conversion left -1, which
    // is out of range too.
    if (FAILED(hr) || sourceType < 0 || sourceType > 3 || destinationType < 0 || destinationType > 3 ||
        (sourceType == 0 && sourceCount < 4) || (destinationType == 0 && destinationCount < 4)) {
        SafeArrayUnaccessData(destination);
        SafeArrayUnaccessData(source);
        return E_INVALIDARG;
    }
    double point[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Without type 0 the source's z is not read and stays 0.0, even if a fourth element
        // exists.
        if (i == 2 && sourceType != 0)
            break;
        VARIANT converted;
        VariantInit(&converted);
        // A coordinate that cannot be converted counts as 0.0 and does not fail the call. The copy
        // in `point` also keeps the input intact when the results overwrite the same array.
        if (SUCCEEDED(VariantChangeType(&converted, &from[i + 1], 0, VT_R8)))
            point[i] = converted.dblVal;
        VariantClear(&converted);
    }
    // A destination of two coordinates has no fourth element: z goes to a
    // scratch value.
    KVTVariant scratch;
    VARIANT* outZ = destinationCount >= 4 ? &to[3] : &scratch;
    // The out pointers lead straight into the locked destination array, so the access may end only
    // after this call.
    hr = _transformPoint2(static_cast<LONG>(static_cast<std::uint16_t>(sourceType)), point[0], point[1], point[2],
                          static_cast<LONG>(static_cast<std::uint16_t>(destinationType)), &to[1], &to[2], outZ);
    SafeArrayUnaccessData(destination);
    SafeArrayUnaccessData(source);
    return hr;
}

// The form for callers with plain doubles: source type, pointer to x, y and z, destination type,
// pointer for the results. _call has already made sure that both pointer arguments exist, so they
// are used here without a null test.
HRESULT COvLaminaViewerProxy::_transformPointC(const OvArgs& args)
{
    std::int32_t types[2] = {};
    HRESULT hr = args.int32(0, types[0]);
    if (SUCCEEDED(hr))
        hr = args.int32(2, types[1]);
    if (FAILED(hr))
        return hr;
    const VARIANT* source = args.at(1);
    const VARIANT* destination = args.at(3);
    if (source->vt != (VT_BYREF | VT_R8) || destination->vt != (VT_BYREF | VT_R8) || source->pdblVal == nullptr ||
        destination->pdblVal == nullptr)
        return E_INVALIDARG;
    // No length comes with the pointers: each must lead to three doubles in a row.
    const double* from = source->pdblVal;
    KVTVariant results[3];
    hr = _transformPoint2(types[0], from[0], from[1], from[2], types[1], &results[0], &results[1], &results[2]);
    // Results are gathered apart and copied after success, so a failure leaves the destination
    // unchanged and one buffer may serve for both points. A result that is not VT_R8, such as one
    // left empty because there is no current section, is written as 0.0.
    if (SUCCEEDED(hr))
        for (int i = 0; i < 3; ++i)
            destination->pdblVal[i] = results[i].vt == VT_R8 ? results[i].dblVal : 0.0;
    return hr;
}

// Translates the control's command events back into the sheet viewer's names and posts them again
// through the control. Events that do not concern a command in the name table are passed over with
// S_OK.
HRESULT COvLaminaViewerProxy::OnInnerUiItemEvent(BSTR item, const VARIANT& state, const VARIANT& data)
{
    if (_parent == nullptr)
        return S_FALSE;
    if (item == nullptr || std::wcscmp(item, L"COMMAND") != 0 || data.vt != VT_BSTR || state.vt != VT_I4 ||
        data.bstrVal == nullptr)
        return S_OK;
    // The lookup uses the name as the event carries it, with no change of case, unlike
    // TranslateName.
    auto at = _reverse.find(data.bstrVal);
    if (at == _reverse.end())
        return S_OK;
    const std::wstring& sheetName = at->second;
    // Must live until the post calls below have returned, because nameValue borrows its string.
    KVTBstr name(sheetName.c_str());
    const VARIANT nameValue = OvBorrowedText(name.get());
    switch (state.lVal) {
    case 1:
    case 2:
        // With equal names the control's own event already carries the right one, and posting
        // again would only repeat it.
        if (sheetName == at->first)
            return S_OK;
        _parent->PostUiItemEvent(L"COMMAND", OvPlainVariant(VT_BOOL, state.lVal == 1), nameValue);
        return S_OK;
    // States 3 and 4 go out by PostUiEvent, also when the two names are equal. The odd state of
    // each pair posts true and the even one false: 3 gives true, 4 gives false.
    case 3:
    case 4:
        _parent->PostUiEvent(L"COMMAND", OvPlainVariant(VT_BOOL, state.lVal == 3), nameValue);
        return S_OK;
    default:
        return S_OK;
    }
}
