#pragma once

// The viewer under the sheet viewer's names, for hosts and scripts written
// for a sheet viewer: COvLaminaViewerProxy over the control (its
// DocumentHandler) and COvPageViewerProxy over that one (its Viewer). Both
// answer their members by name through IDispatch, each from one table of
// (member, access, kind, target) rows in the interfaces' group order.
// Apartment objects: the container's thread only.

#include "EnsembleViewer/control/ControlInterfaces.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/com/Ole.h"

#include <cstddef>
#include <map>
#include <string>

class COvEnsembleViewer;

inline constexpr IID IID_IOvPageViewer{0x7A3E130C, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x0C}};

// The older page viewer interface: its members by name only.
struct IOvPageViewer : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvPageViewer;

protected:
    ~IOvPageViewer() = default;
};

// What a row of a viewer proxy's table does with a call.
enum class OvProxyKind : std::uint8_t {
    Control,   // the control's member named by the target
    Operation, // an operation of the control outside its interface
    Section,   // the current sheet section
    Own,       // the proxy's own algorithm
    NotImpl,   // E_NOTIMPL whatever the arguments
    Inner,     // (page viewer) the inner object's member named by the target
    Narrow,    // (page viewer) the inner 32-bit property, 16 bits here
};

struct OvProxyMember {
    const wchar_t* name;
    WORD access;
    OvProxyKind kind;
    const wchar_t* target;
};

const OvProxyMember* OvLaminaViewerMembers(std::size_t& count) noexcept;
// The row of a name with that access, or null.
const OvProxyMember* OvProxyFindRow(const OvProxyMember* rows, std::size_t count, const wchar_t* name, WORD access);
const OvProxyMember* OvPageViewerMembers(std::size_t& count) noexcept;

class OvLaminaViewerEventSink;

class COvLaminaViewerProxy : public KVTComObject<IOvLaminaViewer, IDispatch, IOvComProxy, IProvideClassInfo> {
public:
    // A proxy over the control, attached and subscribed to its events.
    static HRESULT CreateLaminaViewerProxy(COvEnsembleViewer* control, IDispatch** out);
    HRESULT FinalConstruct();
    ~COvLaminaViewerProxy() override;

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    // The member by name, arguments in declaration order.
    HRESULT Call(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count, VARIANT* result);

    // IOvLaminaViewer: the command of a sheet viewer name, as ExecuteCommandEx.
    HRESULT ExecuteCommandEx(BSTR command, LONG value) override;
    // Exactly VT_BYREF with the control's address attaches.
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT GetClassInfo(ITypeInfo** out) override;

    // The control's OnUpdateUiItem, told again in the sheet viewer's names.
    HRESULT OnInnerUiItemEvent(BSTR item, const VARIANT& state, const VARIANT& data);
    // The viewer command of a sheet viewer name (ASCII upper case looked
    // up), or the name exactly as given; `upper` receives the upper case.
    std::wstring TranslateName(const wchar_t* name, std::wstring* upper = nullptr) const;
    COvEnsembleViewer* parent() const noexcept { return _parent; }

private:
    HRESULT _call(const OvProxyMember& member, const OvArgs& args, VARIANT* result);
    HRESULT _operation(const OvProxyMember& member, const OvArgs& args, VARIANT* result);
    HRESULT _section(const OvProxyMember& member, const OvArgs& args, VARIANT* result);
    HRESULT _privateSection(IDispatch* current, const wchar_t* name, const OvArgs& args, VARIANT* result);
    HRESULT _translated(const OvArgs& args, const wchar_t* target, WORD access, VARIANT* result);
    HRESULT _showCommand(const OvArgs& args, VARIANT* result);
    HRESULT _putPage(const OvArgs& args);
    HRESULT _transformPoint(const OvArgs& args);
    HRESULT _transformPointC(const OvArgs& args);
    HRESULT _transformPoint2(LONG sourceType, double x, double y, double z, LONG destinationType, VARIANT* outX,
                             VARIANT* outY, VARIANT* outZ);
    void _advise();
    void _unadvise();

    COvEnsembleViewer* _parent = nullptr;
    OvLaminaViewerEventSink* _sink = nullptr;
    IConnectionPoint* _point = nullptr; // the control's, not counted
    DWORD _cookie = 0;
    std::map<std::wstring, std::wstring> _forward;
    std::map<std::wstring, std::wstring> _reverse;
};

class COvPageViewerProxy : public KVTComObject<IOvPageViewer, IOvComProxy, IProvideClassInfo> {
public:
    // A proxy over the control's document handler.
    static HRESULT CreatePageViewerProxy(COvEnsembleViewer* control, IDispatch** out);
    ~COvPageViewerProxy() override;

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT Call(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count, VARIANT* result);
    // VT_DISPATCH with an object answering IOvLaminaViewer attaches.
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT GetClassInfo(ITypeInfo** out) override;

private:
    HRESULT _call(const OvProxyMember& member, const VARIANT* arguments, UINT count, VARIANT* result);

    IOvLaminaViewer* _inner = nullptr;
};

// Registers the two viewer proxies' classes.
HRESULT OvRegisterViewerProxyClasses() noexcept;
