#pragma once

// Stand-ins for the host application's objects and the common components:
// small real objects whose answers a test sets and whose calls it reads
// back in order. Made with KVTComObject<...>::Create (one reference).

#include "EnsembleViewer/shell/DataChangeInterfaces.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/Ole.h"
#include "platform/com/Stream.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KVTCore {
class KVTWorkFile;
}

// The host window object of a viewer. Answers each service number with the
// value set for it (E_NOTIMPL for the others) and records the numbers
// asked, in order; as IOleWindow it answers `window`, the window that owns
// the viewer, while that window lives.
class OvServiceHandlerStandIn : public KVTComObject<IOvServiceHandler, IOleWindow> {
public:
    HRESULT RequestService(LONG service, VARIANT* data) override;
    HRESULT GetWindow(HWND* out) override;
    HWND window = nullptr;
    // The value copied out for a service.
    HRESULT answer(LONG service, const VARIANT& value);
    // IOvViewer is answered by `viewer` (the host's viewer of the control)
    // when one is set.
    HRESULT QueryInterface(REFIID iid, void** out) override;

    std::vector<LONG> requests;
    KVTComPtr<IUnknown> viewer;

private:
    std::map<LONG, KVTVariant> _answers;
};

// The host's view history; answers what a test sets.
class OvViewHistoryStandIn : public KVTComObject<IOvViewHistory> {
public:
    HRESULT get_AtFirst(VARIANT_BOOL* first) override;
    HRESULT get_AtLast(VARIANT_BOOL* last) override;
    VARIANT_BOOL atFirst = VARIANT_TRUE;
    VARIANT_BOOL atLast = VARIANT_TRUE;
    // "AtFirst", "AtLast" in call order.
    std::vector<std::wstring> calls;
};

// Property 12 is its view history (an OvViewHistoryStandIn, VT_UNKNOWN)
// until a test puts another value there. It is also the client site the
// host gives its settings object.
class OvKvtViewerStandIn : public KVTComObject<IOvKvtViewer, IOleClientSite> {
public:
    OvKvtViewerStandIn();
    ~OvKvtViewerStandIn() override;
    OvViewHistoryStandIn* history;

    HRESULT get_ProductName(BSTR* name) override;
    HRESULT put_SourcePath(BSTR path) override;
    HRESULT _GoBack() override;
    HRESULT _GoForward() override;
    HRESULT _SaveHistory() override;
    HRESULT _SetDirty(VARIANT_BOOL dirty) override;
    HRESULT get__FileName(BSTR* name) override;
    HRESULT put__FileName(BSTR name) override;
    HRESULT get_EmbedSourceDocument(VARIANT_BOOL* embed) override;
    HRESULT put_EmbedSourceDocument(VARIANT_BOOL embed) override;
    HRESULT GetProperty(LONG number, VARIANT* value) override;
    HRESULT PutProperty(LONG number, const VARIANT* value) override;
    HRESULT ExecuteCommand(LONG number) override;
    // "CommandEx <name> <value>".
    HRESULT ExecuteCommandEx(BSTR command, LONG value) override;
    // The host window object also answers IOvServiceHandler (the host
    // application's handler, set by it).
    HRESULT QueryInterface(REFIID iid, void** out) override;
    KVTComPtr<IOvServiceHandler> services;

    std::wstring productName = L"Orvane KVT Viewer";
    std::wstring sourcePath;
    std::wstring fileName;
    bool dirty = false;
    // Kept as given.
    VARIANT_BOOL embedSource = VARIANT_FALSE;
    // "_GoBack", "SourcePath <path>", "Command 27", ... in call order.
    std::vector<std::wstring> calls;

private:
    std::map<LONG, KVTVariant> _properties;
};

class OvHostApplicationStandIn : public KVTComObject<IOvHostApplication> {
public:
    OvHostApplicationStandIn();
    ~OvHostApplicationStandIn() override;
    // Records the viewer asked for in `served`.
    HRESULT ServiceHandler(IUnknown* viewer, IOvServiceHandler** out) override;
    HRESULT AttachViewer(IUnknown* viewer, IOvKvtViewer** host) override;
    HRESULT ObjectForViewer(IUnknown* viewer, IUnknown** out) override;
    HRESULT FocusLost() override;
    // Counts the requests; E_FAIL while `dockingRefused`.
    HRESULT DockNavigator(IUnknown* viewer, IUnknown** out) override;

    OvServiceHandlerStandIn* services;
    // A failure answered by ServiceHandler (with no handler) and by
    // ObjectForViewer (the take-over).
    HRESULT serviceHandlerAnswer = S_OK;
    // The viewers whose handler was asked for, in order, as given (no
    // references held).
    std::vector<IUnknown*> served;
    HRESULT takeOverAnswer = S_OK;
    int dockRequests = 0;
    bool dockingRefused = false;
    OvKvtViewerStandIn* viewer;
    // The viewers attached, in order; references held.
    std::vector<IUnknown*> attached;
    int focusLosses = 0;
    HRESULT focusLostAnswer = S_OK;
};

// The host's recent files and user-interface settings. Entries and
// answers are the host's, so every object of the process shares them
// (OvRecentFilesStandIn::store()).
class OvRecentFilesStandIn : public KVTComObject<IOvRecentFiles, IOleObject> {
public:
    struct Store {
        std::mutex mutex;
        std::vector<std::wstring> entries;
        VARIANT_BOOL toolbarHidden = VARIANT_FALSE;
        VARIANT_BOOL navigationBarHidden = VARIANT_FALSE;
        // "SetClientSite viewer" (or "null"), "ToolbarHidden", "Add <path>", ... by any object.
        std::vector<std::wstring> calls;
        void reset();
    };
    static Store& store();
    static constexpr std::size_t MaxEntries = 8;

    ~OvRecentFilesStandIn() override;
    HRESULT get_Count(LONG* count) override;
    HRESULT get_Item(LONG position, BSTR* path) override;
    HRESULT Add(BSTR path) override;
    HRESULT get_ToolbarHidden(VARIANT_BOOL* hidden) override;
    HRESULT get_NavigationBarHidden(VARIANT_BOOL* hidden) override;
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;

private:
    static HRESULT _answer(const wchar_t* call, VARIANT_BOOL Store::*field, VARIANT_BOOL* out);
    IOleClientSite* _site = nullptr;
};

class OvEventArgsStandIn : public KVTComObject<IOvEventArgs> {
public:
    HRESULT get_Handled(VARIANT_BOOL* handled) override;
    HRESULT put_Handled(VARIANT_BOOL handled) override;
    VARIANT_BOOL handled = VARIANT_FALSE;
};

class OvErrorArgsStandIn : public KVTComObject<IOvErrorArgs> {
public:
    HRESULT get_Message(BSTR* text) override;
    HRESULT put_Message(BSTR text) override;
    HRESULT get_Detail(BSTR* text) override;
    HRESULT put_Detail(BSTR text) override;
    std::wstring message;
    std::wstring detail;
};

class UnnamedApiCollectionItemSupplier;

// A list of its own, or, once Parent is set to a supplier (VT_BYREF), the
// supplier's items: count, items by position from 1 or by name, item
// names. Any other Parent value unbinds it.
class OvCollectionStandIn : public KVTComObject<IDispatch, IOvCollection, IOvComProxy> {
public:
    OV_NO_TYPE_INFO
    HRESULT get_Count(LONG* count) override;
    HRESULT Item(VARIANT index, VARIANT* value) override;
    HRESULT Reset() override;
    HRESULT Add(const VARIANT* value) override;
    HRESULT ItemName(LONG position, BSTR* name) override;
    HRESULT ResetList(VARIANT_BOOL keyed) override;
    HRESULT AddWithKey(const VARIANT* value, BSTR key) override;
    HRESULT Append(IOvCollection* other) override;
    HRESULT put_Parent(VARIANT parent) override;

    std::size_t size() const noexcept { return _items.size(); }
    UnnamedApiCollectionItemSupplier* supplier() const noexcept { return _supplier; }
    // The key of the entry at a 0-based position ("" for none).
    std::wstring keyAt(std::size_t position) const;
    // The flags of the ResetList calls, in order.
    std::vector<VARIANT_BOOL> resets;

private:
    HRESULT _add(const VARIANT* value, std::wstring key);

    struct Entry {
        std::wstring key;
        KVTVariant value;
    };
    std::vector<std::unique_ptr<Entry>> _items;
    UnnamedApiCollectionItemSupplier* _supplier = nullptr;
};

// The paper proxy: plugged onto a paper object (Parent with a VT_DISPATCH
// answering IOvPaper), it answers its width, height, units and colour;
// E_FAIL unplugged.
class OvPaperProxyStandIn : public KVTComObject<IOvPaper, IOvComProxy> {
public:
    ~OvPaperProxyStandIn() override;
    OV_NO_TYPE_INFO
    HRESULT get_Width(double* width) override;
    HRESULT get_Height(double* height) override;
    HRESULT get_Units(LONG* units) override;
    HRESULT get_Color(LONG* color) override;
    HRESULT put_Parent(VARIANT parent) override;
    IOvPaper* paper() const noexcept { return _paper; }

private:
    IOvPaper* _paper = nullptr;
};

// A paper object of fixed values.
class OvPaperStandIn : public KVTComObject<IOvPaper> {
public:
    OV_NO_TYPE_INFO
    HRESULT get_Width(double* out) override;
    HRESULT get_Height(double* out) override;
    HRESULT get_Units(LONG* out) override;
    HRESULT get_Color(LONG* out) override;
    double width = 210;
    double height = 297;
    LONG units = 0;
    LONG color = 0xFFFFFF;
};

// Navigation is recorded; the rest works on the texts.
class OvUrlServiceStandIn : public KVTComObject<IOvUrlService> {
public:
    HRESULT Resolve(BSTR base, BSTR url, BSTR* resolved) override;
    HRESULT Navigate(IUnknown* site, IUnknown* viewer, BSTR url) override;
    HRESULT Combine(BSTR url, BSTR parameters, BSTR* combined) override;
    HRESULT DisplayName(BSTR url, BSTR* name) override;
    HRESULT AddParameter(BSTR parameters, BSTR name, BSTR value, BSTR* result) override;
    HRESULT RemoveParameter(BSTR parameters, BSTR name, BSTR* result) override;
    std::vector<std::wstring> navigated;
};

// A download over bytes mapped to URLs (never the network): Start finds
// the URL's bytes (an unmapped URL fails there, with
// INET_E_RESOURCE_NOT_FOUND unless startResult says otherwise), the object
// reads them as its IStream, and every read is written on to the file
// attached. The map is the process's; a test fills and clears it.
class OvDownloadStandIn : public KVTComObject<IOvDownload, IStream> {
public:
    OvDownloadStandIn();
    ~OvDownloadStandIn() override;
    HRESULT Start(BSTR url) override;
    HRESULT AttachFile(BSTR path, LONG* bytes) override;
    HRESULT Finish() override;
    HRESULT get_StreamLength(ULONGLONG* bytes) override;
    HRESULT StreamLength(IOvStreamLength* receiver) override;

    HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT Stat(STATSTG* statistics, DWORD flags) override;
    HRESULT Clone(IStream** out) override;

    static void Map(const std::wstring& url, std::string bytes);
    static void ClearMap();

    // S_OK: the map decides.
    HRESULT startResult = S_OK;
    // "Start <url>", "AttachFile <path>", "Read <n>", "Finish",
    // "StreamLength <n>" in call order.
    std::vector<std::wstring> calls;

protected:
    void* _extraInterface(REFIID iid) override;

private:
    KVTMemoryStream* _bytes = nullptr;
    // The attached file, a work file put in place by Finish (when every
    // write went through).
    std::unique_ptr<KVTCore::KVTWorkFile> _work;
    int _failure = 0; // the first write's error
};

// Unique names in the temporary folder ("<folder>/<prefix>XXXX.TMP[.ext]",
// "ovt" without a prefix),
// deleted when released or when the manager goes.
class OvTempFileMgrStandIn : public KVTComObject<IOvTempFileMgr> {
public:
    ~OvTempFileMgrStandIn() override;
    HRESULT CreateTempFile(BSTR prefix, BSTR extension, BSTR* path) override;
    // E_INVALIDARG for a path this manager did not make.
    HRESULT ReleaseTempFile(BSTR path) override;
    std::size_t held() const noexcept { return _files.size(); }

private:
    // Path handed out -> the file that reserves its name.
    std::map<std::wstring, std::wstring> _files;
};

// The save-as service: records each save's five arguments ("title|filter|
// viewer|suggested|path", "null" for a null text or viewer). Process-wide,
// as the class is; `refused` makes its creation fail.
class OvSaveAsServiceStandIn : public KVTComObject<IOvSaveAsService> {
public:
    HRESULT Save(BSTR title, BSTR filter, IUnknown* viewer, BSTR suggested, BSTR localPath) override;
    static std::vector<std::wstring>& saves();
    static inline HRESULT refused = S_OK;
};

// The host's display names: a "file:" URL is shown as its local path (a
// drive or server path in backslashes), another URL with its escapes
// decoded except those of "/", "\", "?", "#" and control characters (and
// of bytes that are no UTF-8), anything else as it is. Process-wide, as the
// class is: `refused` makes its creation fail, `failure` its answer; the
// paths asked are recorded.
class OvPathNamingStandIn : public KVTComObject<IOvPathNaming> {
public:
    HRESULT DisplayName(BSTR path, BSTR* name) override;
    static std::vector<std::wstring>& asked();
    static inline HRESULT refused = S_OK;
    static inline HRESULT failure = S_OK;
};

// An option tab whose title is its ProgID's middle part; a ProgID listed in
// `failing()` is not created (its answer is the listed one).
class OvOptionsTabStandIn : public KVTComObject<IOvOptionsTab> {
public:
    explicit OvOptionsTabStandIn(std::wstring title) : title(std::move(title)) {}
    OV_NO_TYPE_INFO
    HRESULT get_Title(BSTR* out) override;
    std::wstring title;
    static std::map<std::wstring, HRESULT>& failing();
};

// The host's user-interface object ("OvCommon.OvHostUiObject.1") and the
// window object it answers. What they answer is process-wide, as the class
// is: `refused` fails the object's creation, `windowFails` both window
// calls, `productFails` the product name. Each call is recorded in order
// ("windowForViewer", "windowForControl" with "null" for a null argument,
// "productName").
struct OvHostUiScript {
    HRESULT refused = S_OK;
    HRESULT windowFails = S_OK;
    HRESULT productFails = S_OK;
    std::wstring productName = L"Ensemble Viewer";
    std::vector<std::wstring> calls;
};
OvHostUiScript& OvHostUi();

// Also an IDispatch without members: a page's external object.
class OvHostWindowStandIn : public KVTComObject<HostWindow, IDispatch> {
public:
    OV_NO_TYPE_INFO
    HRESULT productName(BSTR* name) override;
};

class OvHostUiObjectStandIn : public KVTComObject<HostUiObject> {
public:
    HRESULT windowForViewer(IUnknown* viewer, HostWindow** window) override;
    HRESULT windowForControl(IUnknown* control, HostWindow** window) override;
};

HRESULT OvRegisterHostUiObjectStandIn() noexcept;

// Registers the manager as "OvCommon.OvTempFileMgr.1" for CoCreateInstance.
HRESULT OvRegisterTempFileMgrStandIn() noexcept;
// Each registers its stand-in under its class identifier (and an
// "OvCommon." ProgID); the unregistering forms take it back out, so a test
// sees a class missing.
HRESULT OvRegisterUrlServiceStandIn() noexcept;
HRESULT OvRegisterEventArgsStandIn() noexcept;
HRESULT OvRegisterErrorArgsStandIn() noexcept;
HRESULT OvRegisterCollectionStandIn() noexcept;
HRESULT OvRegisterDownloadStandIn() noexcept;
HRESULT OvRegisterPaperProxyStandIn() noexcept;
HRESULT OvRegisterHostApplicationStandIn() noexcept;
HRESULT OvRegisterRecentFilesStandIn() noexcept;
HRESULT OvRegisterSaveAsServiceStandIn() noexcept;
HRESULT OvRegisterPathNamingStandIn() noexcept;
// The six option tabs by their ProgIDs.
HRESULT OvRegisterOptionsTabStandIns() noexcept;
// All of the above and the temporary-file manager.
HRESULT OvRegisterHostStandIns() noexcept;
// One host application object that every creation of its class hands out
// from now on, whose viewer names the document (its property 13, without
// which the control makes no document); the caller holds one reference.
OvHostApplicationStandIn* OvInstallHostApplication(const wchar_t* documentName);
void OvUnregisterHostStandIns() noexcept;

class OvRectStandIn : public KVTComObject<IOvRect> {
public:
    OvRectStandIn(double x1, double y1, double x2, double y2) noexcept : _c{x1, y1, x2, y2} {}
    HRESULT Coordinates(double* x1, double* y1, double* x2, double* y2) override;

private:
    double _c[4];
};

// ---- data-change commands of the issuing applications ----

// A command that records its calls ("Execute a", "Undo a", "Redo a",
// "Capture a", "Restore a", "Release a") in a shared log. With a kind of 0
// to 3 it also answers the request interface.
class OvScriptedCommandStandIn : public KVTComObject<IDataChangeCommand> {
public:
    OvScriptedCommandStandIn(std::wstring name, std::vector<std::wstring>* log);
    ~OvScriptedCommandStandIn() override;
    HRESULT Execute(IUnknown* context) override;
    HRESULT Undo(IUnknown* context) override;
    HRESULT Redo(IUnknown* context) override;
    HRESULT CaptureViewState(IUnknown* context) override;
    HRESULT RestoreViewState(IUnknown* context) override;
    HRESULT get_Param(ULONG name, VARIANT* value) override;
    HRESULT put_Param(ULONG name, VARIANT* value) override;
    HRESULT get_Chatter(VARIANT_BOOL* chatter) override;
    HRESULT get_UndoKiller(VARIANT_BOOL* killer) override;
    HRESULT get_AffectedPages(VARIANT* pages) override;
    HRESULT get_IsDirtying(VARIANT_BOOL* dirtying) override;

    std::wstring name;
    std::vector<std::wstring>* log;
    VARIANT_BOOL chatter = VARIANT_FALSE;
    VARIANT_BOOL undoKiller = VARIANT_FALSE;
    LONG kind = -1; // no request interface
    // The affected pages a request was handed, in order (VT_I4 values).
    std::vector<LONG> pagesHanded;

protected:
    void* _extraInterface(REFIID iid) override;

private:
    struct Request;
    void _record(const wchar_t* what);
    std::unique_ptr<Request> _request;
};

// "Scriptor.ResetCommand.1": an ordinary command that kills the undo
// history. Counts the objects made by the class.
inline constexpr CLSID CLSID_ScriptorResetCommand{0x7A3E2010, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x90}};
HRESULT OvRegisterResetCommandStandIn() noexcept;
void OvUnregisterResetCommandStandIn() noexcept;
std::vector<std::wstring>& OvResetCommandLog();

// A context whose capture hands out two set texts; restores are recorded.
class OvCommandContextStandIn : public KVTComObject<ICommandContext2> {
public:
    HRESULT Complete() override;
    HRESULT CaptureViewState(BSTR* description, BSTR* view) override;
    HRESULT RestoreViewState(BSTR description, BSTR view) override;
    std::wstring description = L"description";
    std::wstring view = L"view";
    // "Complete", "Capture", "Restore <description>|<view>".
    std::vector<std::wstring> calls;
};

class OvCommandContextVendorStandIn : public KVTComObject<ICommandContextVendor2> {
public:
    HRESULT Vend(ICommandContext2** context) override;
    HRESULT Complete(ICommandContext2* context) override;
    HRESULT get_ContextId(BSTR* id) override;
    HRESULT put_ContextId(BSTR id) override;
    int vended = 0;
    int completed = 0;
    std::wstring id;
};

class OvReceiverEventsStandIn : public KVTComObject<IDataChangeCommandReceiverEvents> {
public:
    HRESULT OnUndoStateChange(VARIANT_BOOL undoable) override;
    HRESULT OnRedoStateChange(VARIANT_BOOL redoable) override;
    HRESULT answer = S_OK;
    // "Undo -1", "Redo 0", ...
    std::vector<std::wstring> calls;
};
