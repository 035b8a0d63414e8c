/*
 * Implements the host side that a viewer control talks to, in process: the application, its viewer
 * and service handler, and helpers for collections, downloads, temporary files, URLs, recent files
 * and undo commands. Many of the objects log the calls they get and answer from public fields, so
 * a caller can set an outcome first and read the log afterwards. The host application owns one
 * service handler and one viewer, and links them so that a query on the viewer reaches the
 * handler. A table near the end ties class identifiers to makers, and the registration functions
 * pick its rows by position. Some state, such as the recent files store and the download map,
 * belongs to the process and outlives the objects using it.
 */
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/HostPropertyList.h"
#include "EnsembleViewer/shell/HostProperty.h"

#include "EnsembleViewer/shell/ApiSuppliers.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/xml/DomDocument.h"
#include "platform/com/ClassRegistry.h"
#include "platform/Text.h"
#include "platform/kernel/Files.h"
#include "platform/ui/Window.h"

#include "kvtcore/Exception.h"
#include "kvtcore/NamedFiles.h"
#include "kvtcore/WorkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <iterator>
#include <new>
#include <utility>

#include <unistd.h>

namespace {

// The length comes from the BSTR itself, so embedded nulls survive. A null BSTR reads as empty
// text; callers that must tell the two apart have to test the pointer first.
std::wstring Text(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

HRESULT CopyOut(const std::wstring& text, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CopyValue(const std::map<LONG, KVTVariant>& values, LONG key, VARIANT* out)
{
    if (out == nullptr)
        return E_POINTER;
    // A lookup with find does not create an entry for an unknown key, and on a miss the caller's
    // variant is left untouched.
    auto at = values.find(key);
    if (at == values.end())
        return DISP_E_MEMBERNOTFOUND;
    // The target is initialised and not cleared, so the caller must pass a variant that owns
    // nothing; a string or object already in it would not be freed.
    VariantInit(out);
    return VariantCopy(out, &at->second);
}

HRESULT StoreValue(std::map<LONG, KVTVariant>& values, LONG key, const VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    try {
        // try_emplace returns the existing slot when the key is known, so a second store replaces
        // the value instead of being ignored. Growing the map may throw, which must not cross the
        // COM boundary.
        KVTVariant& slot = values.try_emplace(key).first->second;
        VariantClear(&slot);
        return VariantCopy(&slot, value);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// "scheme:" of two or more letters; one letter is a drive, not a scheme.
bool HasScheme(const std::wstring& url)
{
    // In "file:/a" the colon is at 4 after letters alone, so it is a scheme. "C:\a" has it at 1
    // and is refused, and so is "d/b:c", because the slash before the colon is not a letter.
    const std::size_t colon = url.find(L':');
    if (colon == std::wstring::npos || colon < 2)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!((url[i] >= L'a' && url[i] <= L'z') || (url[i] >= L'A' && url[i] <= L'Z')))
            return false;
    }
    return true;
}

} // namespace

HRESULT OvServiceHandlerStandIn::RequestService(LONG service, VARIANT* data)
{
    // Recorded before the lookup, so requests that have no answer show up in the list too.
    requests.push_back(service);
    if (_answers.count(service) == 0)
        return E_NOTIMPL;
    // A request without an argument only asks the host to act.
    return data != nullptr ? CopyValue(_answers, service, data) : S_OK;
}

HRESULT OvServiceHandlerStandIn::QueryInterface(REFIID iid, void** out)
{
    // When a viewer is set it answers this one interface itself, so the reference is taken on the
    // viewer and not on the handler.
    if (viewer && out != nullptr && IsEqualIID(iid, IID_IOvViewer))
        return viewer->QueryInterface(iid, out);
    return KVTComObject::QueryInterface(iid, out);
}

HRESULT OvServiceHandlerStandIn::GetWindow(HWND* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = window != nullptr && IsWindow(window) ? window : nullptr;
    return *out != nullptr ? S_OK : E_FAIL;
}

HRESULT OvServiceHandlerStandIn::answer(LONG service, const VARIANT& value) { return StoreValue(_answers, service, &value); }

HRESULT OvViewHistoryStandIn::get_AtFirst(VARIANT_BOOL* first)
{
    // A call with a null pointer is refused before it is logged, so calls lists just the questions
    // that got an answer.
    if (first == nullptr)
        return E_POINTER;
    calls.emplace_back(L"AtFirst");
    *first = atFirst;
    return S_OK;
}

HRESULT OvViewHistoryStandIn::get_AtLast(VARIANT_BOOL* last)
{
    if (last == nullptr)
        return E_POINTER;
    calls.emplace_back(L"AtLast");
    *last = atLast;
    return S_OK;
}

OvKvtViewerStandIn::OvKvtViewerStandIn() : history(KVTComObject<IOvViewHistory>::Create<OvViewHistoryStandIn>())
{
    if (history == nullptr)
        throw std::bad_alloc();
    // Property 12 answers the history object. AddRef gives the local variant a reference of its
    // own and the copy inside StoreValue takes another, so the one from creation stays with the
    // history member until the destructor releases it.
    KVTVariant value;
    value.vt = VT_UNKNOWN;
    value.punkVal = history;
    history->AddRef();
    StoreValue(_properties, 12, &value);
}

OvKvtViewerStandIn::~OvKvtViewerStandIn() { history->Release(); }

HRESULT OvKvtViewerStandIn::get_ProductName(BSTR* name) { return CopyOut(productName, name); }

HRESULT OvKvtViewerStandIn::put_SourcePath(BSTR path)
{
    sourcePath = Text(path);
    calls.push_back(L"SourcePath " + sourcePath);
    return S_OK;
}

HRESULT OvKvtViewerStandIn::_GoBack() { return calls.push_back(L"_GoBack"), S_OK; }
HRESULT OvKvtViewerStandIn::_GoForward() { return calls.push_back(L"_GoForward"), S_OK; }
HRESULT OvKvtViewerStandIn::_SaveHistory() { return calls.push_back(L"_SaveHistory"), S_OK; }

HRESULT OvKvtViewerStandIn::_SetDirty(VARIANT_BOOL on)
{
    // The comparison is with VARIANT_TRUE, which is -1; another nonzero value such as 1 counts as
    // not dirty.
    dirty = on == VARIANT_TRUE;
    calls.push_back(dirty ? L"_SetDirty true" : L"_SetDirty false");
    return S_OK;
}

HRESULT OvKvtViewerStandIn::get__FileName(BSTR* name) { return CopyOut(fileName, name); }

HRESULT OvKvtViewerStandIn::put__FileName(BSTR name)
{
    // SysStringLen of a null BSTR is 0, so a null name empties the field, and a name with embedded
    // nulls is kept whole.
    fileName.assign(name != nullptr ? name : L"", SysStringLen(name));
    return S_OK;
}

HRESULT OvKvtViewerStandIn::get_EmbedSourceDocument(VARIANT_BOOL* embed)
{
    if (embed == nullptr)
        return E_POINTER;
    *embed = embedSource;
    return S_OK;
}

HRESULT OvKvtViewerStandIn::put_EmbedSourceDocument(VARIANT_BOOL embed)
{
    embedSource = embed;
    calls.push_back(embed == VARIANT_TRUE ? L"EmbedSourceDocument true" : L"EmbedSourceDocument false");
    return S_OK;
}

HRESULT OvKvtViewerStandIn::GetProperty(LONG number, VARIANT* value) { return CopyValue(_properties, number, value); }

HRESULT OvKvtViewerStandIn::PutProperty(LONG number, const VARIANT* value)
{
    // The log entry comes before the store, so a put that fails on a null value is still visible
    // as "Property" with its number.
    calls.push_back(L"Property " + std::to_wstring(number));
    return StoreValue(_properties, number, value);
}

HRESULT OvKvtViewerStandIn::ExecuteCommandEx(BSTR command, LONG value)
{
    calls.push_back(L"CommandEx " + Text(command) + L" " + std::to_wstring(value));
    return S_OK;
}

HRESULT OvKvtViewerStandIn::QueryInterface(REFIID iid, void** out)
{
    // Callers that hold just the viewer reach the host's services through this query. The handler
    // is a separate object with its own reference count.
    if (services && out != nullptr && IsEqualIID(iid, IID_IOvServiceHandler))
        return services->QueryInterface(iid, out);
    return KVTComObject::QueryInterface(iid, out);
}

HRESULT OvSaveAsServiceStandIn::Save(BSTR title, BSTR filter, IUnknown* viewer, BSTR suggested, BSTR localPath)
{
    // A null argument is written as "null" so that it differs from an empty text. Title "Save", no
    // filter, a viewer, name "a.kvt" and no local path are logged as
    // "Save|null|viewer|a.kvt|null".
    auto text = [](BSTR value) { return value != nullptr ? Text(value) : std::wstring(L"null"); };
    saves().push_back(text(title) + L"|" + text(filter) + L"|" + (viewer != nullptr ? L"viewer" : L"null") + L"|" +
                      text(suggested) + L"|" + text(localPath));
    return S_OK;
}

std::vector<std::wstring>& OvSaveAsServiceStandIn::saves()
{
    // Shared by all instances, so the log can still be read after the object that saved has been
    // released.
    static std::vector<std::wstring> made;
    return made;
}

namespace {

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Escapes that would change what a reader of the name takes for a folder,
// a query or a fragment, and control characters, stay escaped.
bool KeptInDisplay(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\' || byte == '?' || byte == '#';
}

// "file:[//authority]path" as a local path: "C:\d\a.kvt", "\\server\share\a.kvt",
// "/home/a.kvt".
std::wstring FileUrlPath(const std::wstring& url)
{
    std::wstring rest = url.substr(5);
    std::wstring server;
    if (rest.starts_with(L"//")) {
        // The search starts after the two slashes. In "//server/share/a.kvt" it finds index 8, so
        // the server is the 6 characters from index 2 and the rest is "/share/a.kvt".
        const std::size_t slash = rest.find(L'/', 2);
        server = rest.substr(2, slash == std::wstring::npos ? std::wstring::npos : slash - 2);
        rest = slash == std::wstring::npos ? std::wstring() : rest.substr(slash);
        // "localhost" names this machine, so the path is treated as one without a server and may
        // still turn out to be a drive path.
        if (KVTPlatform::AsciiEqualNoCase(server, L"localhost"))
            server.clear();
    }
    // rest is captured by reference, so the same test first looks behind the leading slash and
    // then, once that slash is erased, at the start.
    auto isDrive = [&](std::size_t at) {
        return rest.size() >= at + 2 && IsAsciiLetter(rest[at]) && (rest[at + 1] == L':' || rest[at + 1] == L'|');
    };
    bool drive = false;
    if (server.empty() && rest.starts_with(L"/") && isDrive(1))
        rest.erase(0, 1);
    if (server.empty() && isDrive(0)) {
        drive = true;
        rest[1] = L':';
    }
    // Unescaping waits until the server and drive have been found, so an escape cannot alter that
    // split: "C%3A/a" is not taken for a drive. The server name itself is not unescaped.
    std::wstring path = OvUrlUnescape(rest, KeptInDisplay, true);
    if (!server.empty())
        path = L"//" + server + path;
    // Drive and server paths get backslashes; a path such as "/home/a.kvt" keeps its slashes.
    if (drive || !server.empty())
        std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

std::wstring DisplayNameOf(const std::wstring& path)
{
    if (!HasScheme(path))
        return path; // a plain path names itself ("a%20b.kvt" is a name too)
    if (KVTPlatform::AsciiEqualNoCase(path.substr(0, 5), L"file:"))
        return FileUrlPath(path);
    return OvUrlUnescape(path, KeptInDisplay, true);
}

} // namespace

HRESULT OvPathNamingStandIn::DisplayName(BSTR path, BSTR* name)
{
    if (name == nullptr)
        return E_POINTER;
    *name = nullptr;
    try {
        const std::wstring text = Text(path);
        // The path is noted before the preset failure is looked at, so a refused request is listed
        // as well.
        asked().push_back(text);
        if (FAILED(failure))
            return failure;
        return CopyOut(DisplayNameOf(text), name);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

std::vector<std::wstring>& OvPathNamingStandIn::asked()
{
    static std::vector<std::wstring> paths;
    return paths;
}

HRESULT OvOptionsTabStandIn::get_Title(BSTR* out) { return CopyOut(title, out); }

std::map<std::wstring, HRESULT>& OvOptionsTabStandIn::failing()
{
    // Maps a tab's versioned ProgID to the result its creation should give. The tab factories look
    // here each time, so entries can be added or removed after registration.
    static std::map<std::wstring, HRESULT> listed;
    return listed;
}

HRESULT OvKvtViewerStandIn::ExecuteCommand(LONG number)
{
    calls.push_back(L"Command " + std::to_wstring(number));
    return S_OK;
}

OvHostApplicationStandIn::OvHostApplicationStandIn()
    : services(Create<OvServiceHandlerStandIn>()), viewer(KVTComObject<IOvKvtViewer>::Create<OvKvtViewerStandIn>())
{
    // The destructor does not run when a constructor throws, so whichever of the two objects was
    // made has to be released here.
    if (services == nullptr || viewer == nullptr) {
        if (services != nullptr)
            services->Release();
        if (viewer != nullptr)
            viewer->Release();
        throw std::bad_alloc();
    }
    // From now on a query on the viewer for IOvServiceHandler is answered by this host's own
    // handler.
    viewer->services = KVTComPtr<IOvServiceHandler>(static_cast<IOvServiceHandler*>(services));
}

OvHostApplicationStandIn::~OvHostApplicationStandIn()
{
    for (IUnknown* one : attached)
        one->Release();
    services->Release();
    viewer->Release();
}

HRESULT OvHostApplicationStandIn::ServiceHandler(IUnknown* asked, IOvServiceHandler** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    served.push_back(asked);
    // A preset failure is returned after the asking object has been recorded, and *out is already
    // null by then.
    if (FAILED(serviceHandlerAnswer))
        return serviceHandlerAnswer;
    *out = services;
    services->AddRef();
    return S_OK;
}

HRESULT OvHostApplicationStandIn::AttachViewer(IUnknown* control, IOvKvtViewer** host)
{
    if (control == nullptr || host == nullptr)
        return E_POINTER;
    // The host keeps a reference on each attached control until its destructor runs. A control
    // attached twice is listed twice and released twice.
    attached.push_back(control);
    control->AddRef();
    *host = viewer;
    viewer->AddRef();
    return S_OK;
}

HRESULT OvHostApplicationStandIn::ObjectForViewer(IUnknown* control, IUnknown** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (FAILED(takeOverAnswer))
        return takeOverAnswer;
    // The match is by raw pointer, so the caller must pass the same IUnknown it gave to
    // AttachViewer; a control that was not attached gets E_FAIL.
    for (IUnknown* one : attached) {
        if (one == control)
            return viewer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    return E_FAIL;
}

HRESULT OvHostApplicationStandIn::FocusLost() { return ++focusLosses, focusLostAnswer; }

HRESULT OvHostApplicationStandIn::DockNavigator(IUnknown*, IUnknown** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // Counted before the refusal is considered, so dockRequests includes the refused requests but
    // not those with a null out pointer.
    ++dockRequests;
    if (dockingRefused)
        return E_FAIL;
    return viewer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

void OvRecentFilesStandIn::Store::reset()
{
    std::lock_guard<std::mutex> hold(mutex);
    entries.clear();
    toolbarHidden = VARIANT_FALSE;
    navigationBarHidden = VARIANT_FALSE;
    calls.clear();
}

OvRecentFilesStandIn::Store& OvRecentFilesStandIn::store()
{
    // The store is created on first use and never deleted, so it stays usable while other statics
    // are being destroyed at exit.
    static Store* one = new Store();
    return *one;
}

OvRecentFilesStandIn::~OvRecentFilesStandIn()
{
    if (_site != nullptr)
        _site->Release();
}

HRESULT OvRecentFilesStandIn::get_Count(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.emplace_back(L"Count");
    *count = static_cast<LONG>(s.entries.size());
    return S_OK;
}

HRESULT OvRecentFilesStandIn::get_Item(LONG position, BSTR* path)
{
    if (path == nullptr)
        return E_POINTER;
    *path = nullptr;
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.push_back(L"Item " + std::to_wstring(position));
    // Positions start at 1, and testing for that first keeps a negative one from turning into a
    // huge unsigned index. With two entries, 0 and 3 both give E_INVALIDARG and a null path.
    if (position < 1 || static_cast<std::size_t>(position) > s.entries.size())
        return E_INVALIDARG;
    return CopyOut(s.entries[static_cast<std::size_t>(position) - 1], path);
}

HRESULT OvRecentFilesStandIn::Add(BSTR path)
{
    const std::wstring text = Text(path);
    if (text.empty())
        return E_INVALIDARG;
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.push_back(L"Add " + text);
    // Removing the path before inserting it moves a known file to the front instead of listing it
    // twice: adding b to a, b gives b, a. The comparison is exact, so two spellings of one file
    // are two entries.
    std::erase(s.entries, text);
    s.entries.insert(s.entries.begin(), text);
    // The newest entry is in front, so cutting the tail drops the ones used longest ago.
    if (s.entries.size() > MaxEntries)
        s.entries.resize(MaxEntries);
    return S_OK;
}

// The pointer to member lets both flag getters share the null check, the lock and the logging. The
// flag is read under the lock that reset takes when it clears it.
HRESULT OvRecentFilesStandIn::_answer(const wchar_t* call, VARIANT_BOOL Store::*field, VARIANT_BOOL* out)
{
    if (out == nullptr)
        return E_POINTER;
    Store& s = store();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.calls.emplace_back(call);
    *out = s.*field;
    return S_OK;
}

HRESULT OvRecentFilesStandIn::get_ToolbarHidden(VARIANT_BOOL* hidden)
{
    return _answer(L"ToolbarHidden", &Store::toolbarHidden, hidden);
}

HRESULT OvRecentFilesStandIn::get_NavigationBarHidden(VARIANT_BOOL* hidden)
{
    return _answer(L"NavigationBarHidden", &Store::navigationBarHidden, hidden);
}

HRESULT OvRecentFilesStandIn::SetClientSite(IOleClientSite* site)
{
    // The site is queried before the lock is taken, because its code might call back into this
    // object and std::mutex must not be locked twice by one thread. The answer serves the log
    // alone and is released below.
    IOvKvtViewer* viewer = nullptr;
    if (site != nullptr)
        site->QueryInterface(IID_IOvKvtViewer, reinterpret_cast<void**>(&viewer));
    {
        Store& s = store();
        std::lock_guard<std::mutex> hold(s.mutex);
        s.calls.push_back(site == nullptr ? L"SetClientSite null" : viewer != nullptr ? L"SetClientSite viewer"
                                                                                       : L"SetClientSite site");
    }
    if (viewer != nullptr)
        viewer->Release();
    // The new site gains its reference before the old one loses its own, so setting the same site
    // again cannot destroy it in between.
    if (site != nullptr)
        site->AddRef();
    if (_site != nullptr)
        _site->Release();
    _site = site;
    return S_OK;
}

HRESULT OvRecentFilesStandIn::GetClientSite(IOleClientSite** site)
{
    if (site == nullptr)
        return E_POINTER;
    *site = _site;
    if (_site != nullptr)
        _site->AddRef();
    return S_OK;
}

HRESULT OvEventArgsStandIn::get_Handled(VARIANT_BOOL* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = handled;
    return S_OK;
}

HRESULT OvEventArgsStandIn::put_Handled(VARIANT_BOOL on) { return handled = on, S_OK; }

HRESULT OvErrorArgsStandIn::get_Message(BSTR* text) { return CopyOut(message, text); }
HRESULT OvErrorArgsStandIn::put_Message(BSTR text) { return message = Text(text), S_OK; }
HRESULT OvErrorArgsStandIn::get_Detail(BSTR* text) { return CopyOut(detail, text); }
HRESULT OvErrorArgsStandIn::put_Detail(BSTR text) { return detail = Text(text), S_OK; }

HRESULT OvCollectionStandIn::get_Count(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = _supplier != nullptr ? static_cast<LONG>(_supplier->count()) : static_cast<LONG>(_items.size());
    return S_OK;
}

HRESULT OvCollectionStandIn::Item(VARIANT index, VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    const VARIANT* key = &index;
    // Scripts may pass the index as a reference to another variant. One level is followed, and the
    // checks below then look at the inner value.
    if (key->vt == (VT_BYREF | VT_VARIANT) && key->pvarVal != nullptr)
        key = key->pvarVal;
    if (key->vt == VT_BSTR) {
        if (_supplier != nullptr) {
            // This test must come before the cast, which is valid for a named supplier alone.
            if (!_supplier->isNamed())
                return E_FAIL;
            IDispatch* found = nullptr;
            const HRESULT hr = static_cast<NamedApiCollectionItemSupplier*>(_supplier)->itemByName(key->bstrVal, &found);
            if (FAILED(hr))
                return hr;
            VariantInit(value);
            value->vt = VT_DISPATCH;
            // The supplier's reference passes to the caller's variant as it is; a further AddRef
            // here would keep the object alive for good.
            value->pdispVal = found;
            return hr;
        }
        const std::wstring wanted = Text(key->bstrVal);
        for (const auto& entry : _items) {
            // Items added without a key hold an empty one, and skipping those means that a lookup
            // with an empty text cannot hit one by accident.
            if (!entry->key.empty() && entry->key == wanted) {
                VariantInit(value);
                return VariantCopy(value, &entry->value);
            }
        }
        return DISP_E_BADINDEX;
    }
    // A script walking the collection gives each position as a number:
    // that one is taken as it is, the rest converted.
    LONG at = 0;
    if (key->vt == VT_I4) {
        at = key->lVal;
    } else {
        // A short integer or a double such as 2.0 becomes the position 2 here; a value that cannot
        // be converted is a type mismatch, not a bad index.
        KVTVariant position;
        if (FAILED(VariantChangeType(&position, key, 0, VT_I4)))
            return DISP_E_TYPEMISMATCH;
        at = position.lVal;
    }
    if (_supplier != nullptr) {
        if (at < 1)
            return DISP_E_BADINDEX;
        IDispatch* found = nullptr;
        // Scripts count from 1 and the supplier from 0, so position 1 asks for item 0. The upper
        // bound is left for the supplier to judge.
        const HRESULT hr = _supplier->item(at - 1, &found);
        if (FAILED(hr))
            return hr;
        VariantInit(value);
        value->vt = VT_DISPATCH;
        value->pdispVal = found;
        return hr;
    }
    if (at < 1 || static_cast<std::size_t>(at) > _items.size())
        return DISP_E_BADINDEX;
    VariantInit(value);
    return VariantCopy(value, &_items.at(static_cast<std::size_t>(at) - 1)->value);
}

HRESULT OvCollectionStandIn::Reset() { return _items.clear(), S_OK; }

HRESULT OvCollectionStandIn::ResetList(VARIANT_BOOL keyed)
{
    try {
        // The record is made first, so if it cannot be stored the items are still there when the
        // call fails.
        resets.push_back(keyed);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    _items.clear();
    return S_OK;
}

HRESULT OvCollectionStandIn::_add(const VARIANT* value, std::wstring key)
{
    if (value == nullptr)
        return E_POINTER;
    try {
        // The entry is completed before it joins the list, so a failed copy leaves the collection
        // as it was.
        auto entry = std::make_unique<Entry>();
        entry->key = std::move(key);
        const HRESULT hr = VariantCopy(&entry->value, value);
        if (FAILED(hr))
            return hr;
        _items.push_back(std::move(entry));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT OvCollectionStandIn::Add(const VARIANT* value) { return _add(value, std::wstring()); }

HRESULT OvCollectionStandIn::AddWithKey(const VARIANT* value, BSTR key) { return _add(value, Text(key)); }

// Copies through the public interface, so the other collection may be of any class. The count is
// read once, which lets a collection be appended to itself. Items copied before a failure stay.
HRESULT OvCollectionStandIn::Append(IOvCollection* other)
{
    if (other == nullptr)
        return E_POINTER;
    LONG count = 0;
    HRESULT hr = other->get_Count(&count);
    for (LONG at = 1; SUCCEEDED(hr) && at <= count; ++at) {
        KVTVariant position;
        position.vt = VT_I4;
        position.lVal = at;
        KVTVariant value;
        hr = other->Item(position, &value);
        BSTR name = nullptr;
        // A missing name is not an error: the value is then added without a key. Just a failure of
        // the item or of the add ends the loop.
        if (SUCCEEDED(hr) && SUCCEEDED(other->ItemName(at, &name))) {
            hr = _add(&value, Text(name));
            SysFreeString(name);
        } else if (SUCCEEDED(hr)) {
            hr = _add(&value, std::wstring());
        }
    }
    return hr;
}

HRESULT OvCollectionStandIn::ItemName(LONG position, BSTR* name)
{
    if (name == nullptr)
        return E_POINTER;
    *name = nullptr;
    if (position < 1)
        return DISP_E_BADINDEX;
    if (_supplier != nullptr) {
        if (!_supplier->isNamed())
            return E_FAIL;
        return static_cast<NamedApiCollectionItemSupplier*>(_supplier)->itemName(position - 1, name);
    }
    if (static_cast<std::size_t>(position) > _items.size())
        return DISP_E_BADINDEX;
    return CopyOut(_items[static_cast<std::size_t>(position) - 1]->key, name);
}

// The supplier is neither owned nor counted, so it must outlive the binding. The address has to be
// that of the UnnamedApiCollectionItemSupplier part itself, since a cast from void* cannot adjust
// a pointer to some other base. Unbinding brings the collection's own items back into view.
HRESULT OvCollectionStandIn::put_Parent(VARIANT parent)
{
    // Only the exact by-reference form with an address binds: the address is
    // the in-process caller's supplier.
    _supplier = parent.vt == VT_BYREF && parent.byref != nullptr
                    ? static_cast<UnnamedApiCollectionItemSupplier*>(parent.byref)
                    : nullptr;
    return S_OK;
}

std::wstring OvCollectionStandIn::keyAt(std::size_t position) const
{
    // Counts from 0, unlike ItemName, and a position past the end gives the same empty text as an
    // item without a key.
    return position < _items.size() ? _items[position]->key : std::wstring();
}

OvPaperProxyStandIn::~OvPaperProxyStandIn()
{
    if (_paper != nullptr)
        _paper->Release();
}

HRESULT OvPaperProxyStandIn::put_Parent(VARIANT parent)
{
    // The field is emptied before the release, so code running during that release does not meet a
    // dying paper, and it stays null when nothing new is bound.
    IOvPaper* held = std::exchange(_paper, nullptr);
    if (held != nullptr)
        held->Release();
    // An object that is not a paper is no error here; the proxy stays unbound and its getters
    // answer E_FAIL.
    if (parent.vt == VT_DISPATCH && parent.pdispVal != nullptr)
        parent.pdispVal->QueryInterface(IID_IOvPaper, reinterpret_cast<void**>(&_paper));
    return S_OK;
}

HRESULT OvPaperProxyStandIn::get_Width(double* out)
{
    return out == nullptr ? E_POINTER : _paper == nullptr ? E_FAIL : _paper->get_Width(out);
}
HRESULT OvPaperProxyStandIn::get_Height(double* out)
{
    return out == nullptr ? E_POINTER : _paper == nullptr ? E_FAIL : _paper->get_Height(out);
}
HRESULT OvPaperProxyStandIn::get_Units(LONG* out)
{
    return out == nullptr ? E_POINTER : _paper == nullptr ? E_FAIL : _paper->get_Units(out);
}
HRESULT OvPaperProxyStandIn::get_Color(LONG* out)
{
    return out == nullptr ? E_POINTER : _paper == nullptr ? E_FAIL : _paper->get_Color(out);
}

HRESULT OvPaperStandIn::get_Width(double* out) { return out == nullptr ? E_POINTER : (*out = width, S_OK); }
HRESULT OvPaperStandIn::get_Height(double* out) { return out == nullptr ? E_POINTER : (*out = height, S_OK); }
HRESULT OvPaperStandIn::get_Units(LONG* out) { return out == nullptr ? E_POINTER : (*out = units, S_OK); }
HRESULT OvPaperStandIn::get_Color(LONG* out) { return out == nullptr ? E_POINTER : (*out = color, S_OK); }

HRESULT OvUrlServiceStandIn::Resolve(BSTR base, BSTR url, BSTR* resolved)
{
    const std::wstring target = Text(url);
    if (HasScheme(target))
        return CopyOut(target, resolved);
    if (!target.empty() && target[0] == L'/')
        return CopyOut(L"file://" + target, resolved);
    std::wstring folder = Text(base);
    if (!HasScheme(folder) && !folder.empty() && folder[0] == L'/')
        folder = L"file://" + folder;
    const std::size_t slash = folder.rfind(L'/');
    // The part up to and including the last slash is the folder; a base without a slash adds
    // nothing.
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
    return CopyOut(folder + target, resolved);
}

HRESULT OvUrlServiceStandIn::Navigate(IUnknown*, IUnknown*, BSTR url)
{
    navigated.push_back(Text(url));
    return S_OK;
}

HRESULT OvUrlServiceStandIn::Combine(BSTR url, BSTR parameters, BSTR* combined)
{
    std::wstring text = Text(url);
    const std::wstring extra = Text(parameters);
    // The separator depends on whether the URL already has a query: "a.htm?x=1" with "?y=2" gives
    // "a.htm?x=1&y=2", and "a.htm" with "y=2" gives "a.htm?y=2". A leading question mark in the
    // parameters is dropped so it cannot appear twice.
    if (!extra.empty())
        text += (text.find(L'?') == std::wstring::npos ? L"?" : L"&") + (extra[0] == L'?' ? extra.substr(1) : extra);
    return CopyOut(text, combined);
}

HRESULT OvUrlServiceStandIn::DisplayName(BSTR url, BSTR* name)
{
    std::wstring text = Text(url);
    // Query and fragment are cut off before the last slash is sought, since they may contain
    // slashes: "d/a.kvt?p=/x" is named "a.kvt".
    text = text.substr(0, text.find_first_of(L"?#"));
    const std::size_t slash = text.rfind(L'/');
    return CopyOut(slash == std::wstring::npos ? text : text.substr(slash + 1), name);
}

HRESULT OvUrlServiceStandIn::AddParameter(BSTR parameters, BSTR name, BSTR value, BSTR* result)
{
    OvUrlParameters list = OvUrlParameters::Parse(Text(parameters));
    list.set(Text(name), Text(value));
    return CopyOut(list.serialize(), result);
}

HRESULT OvUrlServiceStandIn::RemoveParameter(BSTR parameters, BSTR name, BSTR* result)
{
    OvUrlParameters list = OvUrlParameters::Parse(Text(parameters));
    list.remove(Text(name));
    return CopyOut(list.serialize(), result);
}

namespace {

// URL -> bytes, for every download of the process.
std::mutex DownloadMapLock;
// Callers must hold DownloadMapLock for as long as they use the returned map, as Map, ClearMap and
// Start do.
std::map<std::wstring, std::string>& DownloadMap()
{
    static std::map<std::wstring, std::string> map;
    return map;
}

constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = KVTMakeHResult(0x800C0005u);

} // namespace

void OvDownloadStandIn::Map(const std::wstring& url, std::string bytes)
{
    std::lock_guard<std::mutex> hold(DownloadMapLock);
    DownloadMap()[url] = std::move(bytes);
}

void OvDownloadStandIn::ClearMap()
{
    std::lock_guard<std::mutex> hold(DownloadMapLock);
    DownloadMap().clear();
}

OvDownloadStandIn::OvDownloadStandIn() = default;

OvDownloadStandIn::~OvDownloadStandIn()
{
    // An attached file never finished is not put in place.
    _work.reset();
    if (_bytes != nullptr)
        _bytes->Release();
}

void* OvDownloadStandIn::_extraInterface(REFIID iid)
{
    // The cast goes through IStream to name the base that the pointer must come from. The result
    // travels as void*, so it has to be the exact interface address already.
    return IsEqualIID(iid, IID_ISequentialStream) ? static_cast<ISequentialStream*>(static_cast<IStream*>(this))
                                                  : nullptr;
}

HRESULT OvDownloadStandIn::Start(BSTR url)
{
    calls.push_back(L"Start " + Text(url));
    // A preset failure is returned before the map is consulted. A preset success is also what a
    // completed start returns, so a code such as S_FALSE reaches the caller.
    if (FAILED(startResult))
        return startResult;
    std::string bytes;
    {
        std::lock_guard<std::mutex> hold(DownloadMapLock);
        auto at = DownloadMap().find(Text(url));
        if (at == DownloadMap().end())
            return INET_E_RESOURCE_NOT_FOUND;
        // The bytes are copied under the lock, so a later Map or ClearMap does not affect a
        // download that has started.
        bytes = at->second;
    }
    auto* stream = KVTComObject<IStream>::Create<KVTMemoryStream>(std::move(bytes));
    if (stream == nullptr)
        return E_OUTOFMEMORY;
    // The earlier stream is given up once its successor exists, so a failed Start leaves the
    // previous download readable.
    if (_bytes != nullptr)
        _bytes->Release();
    _bytes = stream;
    return startResult;
}

HRESULT OvDownloadStandIn::AttachFile(BSTR path, LONG* bytes)
{
    calls.push_back(L"AttachFile " + Text(path));
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = 0;
    // Start must have succeeded before a file can be attached. From then on it is Read that fills
    // the file, so bytes read earlier are not in it.
    if (_bytes == nullptr)
        return E_UNEXPECTED;
    // Attaching again abandons an unfinished file and clears the remembered write error, which
    // would otherwise fail every later Read.
    _work.reset();
    _failure = 0;
    try {
        _work = std::make_unique<KVTCore::KVTWorkFile>(KVTCore::KVTFile(KVTCore::KVTString(Text(path).c_str())),
                                                       KVTCore::KVTWorkFile::Existing::Replace);
    } catch (const KVTCore::KVTException&) {
        return STG_E_ACCESSDENIED;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Reports what is still unread and not the full size: 100 bytes with 40 already read give 60.
    // The cap keeps the number within a LONG.
    const std::size_t left = _bytes->size() - _bytes->position();
    *bytes = static_cast<LONG>(std::min<std::size_t>(left, 0x7FFFFFFF));
    return S_OK;
}

HRESULT OvDownloadStandIn::Finish()
{
    if (!_work)
        return S_OK;
    calls.push_back(L"Finish");
    // The file is moved to a local, so whatever the outcome it is no longer attached, and a second
    // Finish does nothing. Leaving without commit means it is not put in place.
    const std::unique_ptr<KVTCore::KVTWorkFile> work = std::move(_work);
    if (_failure != 0)
        return STG_E_MEDIUMFULL;
    try {
        work->commit();
    } catch (const KVTCore::KVTException&) {
        return STG_E_MEDIUMFULL;
    }
    return S_OK;
}

HRESULT OvDownloadStandIn::get_StreamLength(ULONGLONG* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = _bytes != nullptr ? _bytes->size() : 0;
    return S_OK;
}

HRESULT OvDownloadStandIn::StreamLength(IOvStreamLength* receiver)
{
    if (receiver == nullptr)
        return E_POINTER;
    // The length stays 0 when no download has started, and the receiver's own result is what the
    // caller gets.
    ULONGLONG length = 0;
    get_StreamLength(&length);
    calls.push_back(L"StreamLength " + std::to_wstring(length));
    KVTVariant value;
    value.vt = VT_UI4;
    value.ulVal = static_cast<ULONG>(length);
    return receiver->put__StreamLength(value);
}

HRESULT OvDownloadStandIn::Read(void* buffer, ULONG bytes, ULONG* read)
{
    if (_bytes == nullptr)
        return E_UNEXPECTED;
    ULONG got = 0;
    const HRESULT hr = _bytes->Read(buffer, bytes, &got);
    calls.push_back(L"Read " + std::to_wstring(got));
    if (read != nullptr)
        *read = got;
    if (FAILED(hr))
        return hr;
    // Each chunk handed to the caller is also written to the attached file, in the order of
    // reading; a Seek in between does not move the file's write position.
    if (_work && got != 0 && _failure == 0) {
        const char* at = static_cast<const char*>(buffer);
        // write may take less than it is given: of 10 bytes it may accept 6, and the next round
        // offers the other 4. An interrupted call is repeated, and a result of 0 is treated as a
        // full disk so the loop cannot spin.
        for (ULONG done = 0; done < got;) {
            const ssize_t put = ::write(_work->descriptor(), at + done, got - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                _failure = put < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<ULONG>(put);
        }
    }
    // The error is sticky: the caller has the bytes and their count, but this and later reads
    // report a full medium until AttachFile is called again.
    if (_failure != 0)
        return STG_E_MEDIUMFULL;
    return hr;
}

HRESULT OvDownloadStandIn::Write(const void*, ULONG, ULONG* written)
{
    if (written != nullptr)
        *written = 0;
    return STG_E_ACCESSDENIED;
}

HRESULT OvDownloadStandIn::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position)
{
    return _bytes != nullptr ? _bytes->Seek(move, origin, position) : E_UNEXPECTED;
}

HRESULT OvDownloadStandIn::SetSize(ULARGE_INTEGER) { return STG_E_ACCESSDENIED; }
HRESULT OvDownloadStandIn::Commit(DWORD) { return S_OK; }
HRESULT OvDownloadStandIn::Revert() { return S_OK; }

HRESULT OvDownloadStandIn::Stat(STATSTG* statistics, DWORD flags)
{
    return _bytes != nullptr ? _bytes->Stat(statistics, flags) : E_UNEXPECTED;
}

HRESULT OvDownloadStandIn::Clone(IStream** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

OvTempFileMgrStandIn::~OvTempFileMgrStandIn()
{
    // Removes whatever was not released, the derived file and its reservation both. Without an
    // extension they are the same name, and the second deletion finds nothing to do.
    for (const auto& [file, reservation] : _files) {
        DeleteFileW(file.c_str());
        DeleteFileW(reservation.c_str());
    }
}

HRESULT OvTempFileMgrStandIn::CreateTempFile(BSTR prefix, BSTR extension, BSTR* path)
{
    if (path == nullptr)
        return E_POINTER;
    *path = nullptr;
    // Held across the reservation and the derived name's registration, so
    // that a signal ending the process removes both or finds neither made.
    const KVTCore::KVTNamedFiles::Making making;
    if (!making)
        return E_FAIL;
    // SysStringLen accepts null, so a null prefix and an empty one both fall back to the default.
    const std::wstring name = KVTPlatform::TemporaryFileName(KVTPlatform::TemporaryFolderPath(),
                                                             SysStringLen(prefix) != 0 ? prefix : L"ovt");
    if (name.empty())
        return E_FAIL;
    try {
        // The file made for the name reserves it; a name with an extension
        // is derived from it, so it is as unique, and the two go together.
        std::wstring file = name;
        const std::wstring wanted = Text(extension);
        if (!wanted.empty())
            file += (wanted[0] == L'.' ? L"" : L".") + wanted;
        // Maps the name given to the caller to the file that reserves it. With reservation X, the
        // extensions "htm" and ".htm" both give "X.htm"; without one the two names are equal.
        _files.emplace(file, name);
        // Whoever writes it, it is a temporary file of the process's.
        if (!wanted.empty())
            KVTCore::KVTNamedFiles::Arm(KVTPlatform::NativePath(file));
        // If the copy fails the entry remains, so the destructor still deletes the files although
        // the caller never learnt the name.
        return CopyOut(file, path);
    } catch (...) {
        DeleteFileW(name.c_str());
        return E_OUTOFMEMORY;
    }
}

HRESULT OvTempFileMgrStandIn::ReleaseTempFile(BSTR path)
{
    // Files not made by this manager are refused with E_INVALIDARG and left alone. The path must
    // be spelled exactly as CreateTempFile returned it.
    auto at = _files.find(Text(path));
    if (at == _files.end())
        return E_INVALIDARG;
    // Both names live inside the map entry, so the files are deleted before the entry is erased.
    DeleteFileW(at->first.c_str());
    DeleteFileW(at->second.c_str());
    _files.erase(at);
    return S_OK;
}

namespace {

// A class whose objects are made by `make` (one reference), refusing
// aggregation. A failure in `*refusal` (when given) is the creation's answer.
template <class Make>
HRESULT RegisterStandIn(REFCLSID clsid, LPCOLESTR progId, LPCOLESTR independentProgId, Make make,
                        const HRESULT* refusal) noexcept
{
    return KVTRegisterClass(clsid, progId, independentProgId,
                            [make, refusal](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
        if (out != nullptr)
            *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The refusal is held by pointer and read at each creation, so changing the variable takes
        // effect without registering again. It must live as long as the registration.
        if (refusal != nullptr && FAILED(*refusal))
            return *refusal;
        IUnknown* object = nullptr;
        // Constructors such as that of the host application throw when memory runs out. The
        // exception is caught here and reported as E_OUTOFMEMORY.
        try {
            object = make();
        } catch (...) {
            object = nullptr;
        }
        if (object == nullptr)
            return E_OUTOFMEMORY;
        // The caller's reference comes from the query; releasing the maker's afterwards leaves the
        // caller as owner, or destroys the object if the interface is not supported.
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    });
}

// Gives every class a maker of the same plain function type, so that the table can hold them all
// as simple pointers.
template <class I, class T>
IUnknown* MakeHostStandIn()
{
    T* made = KVTComObject<I>::template Create<T>();
    return made != nullptr ? made->identity() : nullptr;
}

IUnknown* MakeResetCommand()
{
    // The command writes to the process-wide log, which therefore shows its whole life: "Made
    // reset", then entries such as "Execute reset", and "Release reset" when it is destroyed.
    auto* made = KVTComObject<IDataChangeCommand>::Create<OvScriptedCommandStandIn>(L"reset", &OvResetCommandLog());
    if (made == nullptr)
        return nullptr;
    made->undoKiller = VARIANT_TRUE;
    OvResetCommandLog().push_back(L"Made reset");
    return made->identity();
}

// Each stand-in's class: its identifier, ProgID stem and maker.
struct StandInClass {
    const CLSID* clsid;
    const wchar_t* progId;
    const wchar_t* independentProgId;
    IUnknown* (*make)();
    // Null means that creation is never refused in advance.
    const HRESULT* refusal = nullptr;
};

// The order matters: the registration functions below name their rows by number, from 0 for
// temporary files to 11 for path naming. A new row belongs at the end, because one put in the
// middle would make the later functions register the wrong class.
const StandInClass StandInClasses[] = {
    {&CLSID_OvTempFileMgr, L"OvCommon.OvTempFileMgr.1", L"OvCommon.OvTempFileMgr",
     MakeHostStandIn<IOvTempFileMgr, OvTempFileMgrStandIn>},
    {&CLSID_OvUrlService, L"OvCommon.OvUrlService.1", L"OvCommon.OvUrlService",
     MakeHostStandIn<IOvUrlService, OvUrlServiceStandIn>},
    {&CLSID_OvEventArgs, L"OvCommon.OvEventArgs.1", L"OvCommon.OvEventArgs",
     MakeHostStandIn<IOvEventArgs, OvEventArgsStandIn>},
    {&CLSID_OvErrorArgs, L"OvCommon.OvErrorArgs.1", L"OvCommon.OvErrorArgs",
     MakeHostStandIn<IOvErrorArgs, OvErrorArgsStandIn>},
    {&CLSID_OvCollection, L"OvCommon.OvCollection.1", L"OvCommon.OvCollection",
     MakeHostStandIn<IOvCollection, OvCollectionStandIn>},
    {&CLSID_OvDownload, L"OvCommon.OvDownload.1", L"OvCommon.OvDownload", MakeHostStandIn<IOvDownload, OvDownloadStandIn>},
    {&CLSID_OvPaperProxy, L"OvCommon.OvPaperProxy.1", L"OvCommon.OvPaperProxy",
     MakeHostStandIn<IOvPaper, OvPaperProxyStandIn>},
    {&CLSID_OvHostApplication, L"OvCommon.OvHostApplication.1", L"OvCommon.OvHostApplication",
     MakeHostStandIn<IOvHostApplication, OvHostApplicationStandIn>},
    {&CLSID_OvRecentFiles, L"OvCommon.OvRecentFiles.1", L"OvCommon.OvRecentFiles",
     MakeHostStandIn<IOvRecentFiles, OvRecentFilesStandIn>},
    {&CLSID_ScriptorResetCommand, L"Scriptor.ResetCommand.1", L"Scriptor.ResetCommand", MakeResetCommand},
    {&CLSID_OvSaveAsService, L"OvCommon.OvSaveAsService.1", L"OvCommon.OvSaveAsService",
     MakeHostStandIn<IOvSaveAsService, OvSaveAsServiceStandIn>, &OvSaveAsServiceStandIn::refused},
    {&CLSID_OvPathNaming, L"OvCommon.OvPathNaming.1", L"OvCommon.OvPathNaming",
     MakeHostStandIn<IOvPathNaming, OvPathNamingStandIn>, &OvPathNamingStandIn::refused},
};

// The option tabs' classes, in the order of OvOptionsTabProgIds.
constexpr CLSID OptionsTabClasses[6] = {
    {0x7A3E2011, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x91}},
    {0x7A3E2012, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x92}},
    {0x7A3E2013, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x93}},
    {0x7A3E2014, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x94}},
    {0x7A3E2015, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x95}},
    {0x7A3E2016, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x96}},
};

HRESULT RegisterStandInAt(std::size_t at) noexcept
{
    const StandInClass& one = StandInClasses[at];
    return RegisterStandIn(*one.clsid, one.progId, one.independentProgId, one.make, one.refusal);
}

} // namespace

HRESULT OvRegisterTempFileMgrStandIn() noexcept { return RegisterStandInAt(0); }
HRESULT OvRegisterUrlServiceStandIn() noexcept { return RegisterStandInAt(1); }
HRESULT OvRegisterEventArgsStandIn() noexcept { return RegisterStandInAt(2); }
HRESULT OvRegisterErrorArgsStandIn() noexcept { return RegisterStandInAt(3); }
HRESULT OvRegisterCollectionStandIn() noexcept { return RegisterStandInAt(4); }
HRESULT OvRegisterDownloadStandIn() noexcept { return RegisterStandInAt(5); }
HRESULT OvRegisterPaperProxyStandIn() noexcept { return RegisterStandInAt(6); }
HRESULT OvRegisterHostApplicationStandIn() noexcept { return RegisterStandInAt(7); }
HRESULT OvRegisterRecentFilesStandIn() noexcept { return RegisterStandInAt(8); }
HRESULT OvRegisterSaveAsServiceStandIn() noexcept { return RegisterStandInAt(10); }
HRESULT OvRegisterPathNamingStandIn() noexcept { return RegisterStandInAt(11); }

HRESULT OvRegisterOptionsTabStandIns() noexcept
{
    for (std::size_t at = 0; at < std::size(OptionsTabClasses); ++at) {
        // The ProgIDs form rows of three, so at = 4 reads [1][1]. The title leaves out the 9
        // characters of "OvCommon." and the 2 of ".1": 30 characters in the example below leave
        // 19.
        const std::wstring progId = OvOptionsTabProgIds[at / 3][at % 3];
        // "OvCommon.OvGeneralOptionsTab.1" is titled "OvGeneralOptionsTab".
        const std::wstring title = progId.substr(9, progId.size() - 11);
        const std::wstring independent = progId.substr(0, progId.size() - 2);
        const HRESULT hr = KVTRegisterClass(
            OptionsTabClasses[at], progId.c_str(), independent.c_str(),
            [progId, title](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                if (out != nullptr)
                    *out = nullptr;
                if (outer != nullptr)
                    return CLASS_E_NOAGGREGATION;
                // The lookup uses the full ProgID with its version suffix and happens on every
                // creation. The lambda holds its own copies of progId and title, as the loop's
                // strings are gone by then.
                if (auto at = OvOptionsTabStandIn::failing().find(progId); at != OvOptionsTabStandIn::failing().end())
                    return at->second;
                auto* tab = KVTComObject<IOvOptionsTab>::Create<OvOptionsTabStandIn>(title);
                if (tab == nullptr)
                    return E_OUTOFMEMORY;
                const HRESULT answer = tab->QueryInterface(iid, out);
                tab->Release();
                return answer;
            });
        // The first failure ends the loop, and tabs registered before it stay registered.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
HRESULT OvRegisterResetCommandStandIn() noexcept { return RegisterStandInAt(9); }
void OvUnregisterResetCommandStandIn() noexcept { KVTUnregisterClass(CLSID_ScriptorResetCommand); }

OvHostApplicationStandIn* OvInstallHostApplication(const wchar_t* documentName)
{
    auto* host = KVTComObject<IOvHostApplication>::Create<OvHostApplicationStandIn>();
    if (host == nullptr)
        return nullptr;
    KVTVariant name;
    name.vt = VT_BSTR;
    // Property 13 carries the document name. A null name is stored as empty text, and the put
    // leaves a "Property 13" entry in the viewer's log.
    name.bstrVal = SysAllocString(documentName != nullptr ? documentName : L"");
    host->viewer->PutProperty(13, &name);
    // Every creation of the class now answers this one host instead of a new object. The factory
    // holds the bare pointer without a reference, so the caller must keep the returned host alive
    // for as long as the class can be created.
    KVTRegisterClass(CLSID_OvHostApplication, L"OvCommon.OvHostApplication.1", L"OvCommon.OvHostApplication",
                     [host](IUnknown*, REFIID iid, void** out) { return host->QueryInterface(iid, out); });
    return host;
}

HRESULT OvRegisterHostStandIns() noexcept
{
    // Runs through the whole table first and then the classes that have their own functions. It
    // stops at the first failure without undoing what is already registered.
    for (std::size_t at = 0; at < std::size(StandInClasses); ++at) {
        const HRESULT hr = RegisterStandInAt(at);
        if (FAILED(hr))
            return hr;
    }
    const HRESULT hr = OvRegisterPropertyObjectStandIn();
    if (FAILED(hr))
        return hr;
    const HRESULT tabs = OvRegisterOptionsTabStandIns();
    if (FAILED(tabs))
        return tabs;
    const HRESULT ui = OvRegisterHostUiObjectStandIn();
    if (FAILED(ui))
        return ui;
    // The system's XML document class, which batch configurations are read with.
    const HRESULT xml = KVTRegisterDOMDocumentClass();
    return FAILED(xml) ? xml : OvRegisterPropertyListStandIns();
}

void OvUnregisterHostStandIns() noexcept
{
    // Walks the same tables as the registration, so a class added to either of them is
    // unregistered without a change here.
    for (const StandInClass& one : StandInClasses)
        KVTUnregisterClass(*one.clsid);
    for (const CLSID& one : OptionsTabClasses)
        KVTUnregisterClass(one);
    KVTUnregisterClass(CLSID_OvPropertyObject);
    KVTUnregisterClass(CLSID_HostUiObject);
    KVTUnregisterClass(CLSID_DOMDocument);
}

HRESULT OvRectStandIn::Coordinates(double* x1, double* y1, double* x2, double* y2)
{
    // All four pointers are tested before anything is written, so a refused call leaves none of
    // them changed.
    if (x1 == nullptr || y1 == nullptr || x2 == nullptr || y2 == nullptr)
        return E_POINTER;
    *x1 = _c[0];
    *y1 = _c[1];
    *x2 = _c[2];
    *y2 = _c[3];
    return S_OK;
}

// ---- data-change commands ----

std::vector<std::wstring>& OvResetCommandLog()
{
    static std::vector<std::wstring> log;
    return log;
}

// Lets a command answer a second interface through a separate object. Reference counts and queries
// go to the owner, so both share one lifetime and one identity. The owner pointer is bare because
// the owner holds this object, and a counted one would form a cycle.
struct OvScriptedCommandStandIn::Request final : IDataChangeRequest {
    explicit Request(OvScriptedCommandStandIn* owner) : owner(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner->QueryInterface(iid, out); }
    ULONG AddRef() override { return owner->AddRef(); }
    ULONG Release() override { return owner->Release(); }
    HRESULT get_Kind(LONG* kind) override
    {
        if (kind == nullptr)
            return E_POINTER;
        *kind = owner->kind;
        return S_OK;
    }
    HRESULT put_AffectedPages(VARIANT pages) override
    {
        // Pages in a form other than VT_I4 are noted as -1, so the call is recorded even when its
        // value is not understood.
        owner->pagesHanded.push_back(pages.vt == VT_I4 ? pages.lVal : -1);
        return S_OK;
    }
    OvScriptedCommandStandIn* owner;
};

OvScriptedCommandStandIn::OvScriptedCommandStandIn(std::wstring name, std::vector<std::wstring>* log)
    : name(std::move(name)), log(log)
{
}

// Logged once, when the last reference goes, and not on each Release call. The log must therefore
// outlive the command.
OvScriptedCommandStandIn::~OvScriptedCommandStandIn() { _record(L"Release"); }

void OvScriptedCommandStandIn::_record(const wchar_t* what)
{
    // A command made without a log works the same but leaves no trace.
    if (log != nullptr)
        log->push_back(std::wstring(what) + L" " + name);
}

void* OvScriptedCommandStandIn::_extraInterface(REFIID iid)
{
    // A negative kind means that the command offers no change request, so the query fails as for
    // an unknown interface.
    if (kind < 0 || !IsEqualIID(iid, IID_IDataChangeRequest))
        return nullptr;
    // Made on the first query and kept, so later queries get the same pointer.
    if (!_request)
        _request = std::make_unique<Request>(this);
    return static_cast<IDataChangeRequest*>(_request.get());
}

HRESULT OvScriptedCommandStandIn::Execute(IUnknown*) { return _record(L"Execute"), S_OK; }
HRESULT OvScriptedCommandStandIn::Undo(IUnknown*) { return _record(L"Undo"), S_OK; }
HRESULT OvScriptedCommandStandIn::Redo(IUnknown*) { return _record(L"Redo"), S_OK; }
HRESULT OvScriptedCommandStandIn::CaptureViewState(IUnknown*) { return _record(L"Capture"), S_OK; }
HRESULT OvScriptedCommandStandIn::RestoreViewState(IUnknown*) { return _record(L"Restore"), S_OK; }
HRESULT OvScriptedCommandStandIn::get_Param(ULONG, VARIANT*) { return E_FAIL; }
HRESULT OvScriptedCommandStandIn::put_Param(ULONG, VARIANT*) { return S_OK; }

HRESULT OvScriptedCommandStandIn::get_Chatter(VARIANT_BOOL* out)
{
    if (out == nullptr)
        return E_FAIL;
    *out = chatter;
    return S_OK;
}

HRESULT OvScriptedCommandStandIn::get_UndoKiller(VARIANT_BOOL* out)
{
    if (out == nullptr)
        return E_FAIL;
    *out = undoKiller;
    return S_OK;
}

HRESULT OvScriptedCommandStandIn::get_AffectedPages(VARIANT* pages)
{
    if (pages == nullptr)
        return E_POINTER;
    // Unlike CopyValue, this clears the caller's variant, which must therefore have been
    // initialised; a value it still holds is freed.
    VariantClear(pages);
    pages->vt = VT_I4;
    // The length of the name serves as the page number, so the answer depends on which command was
    // asked: "reset" gives 5.
    pages->lVal = static_cast<LONG>(name.size());
    return S_OK;
}

HRESULT OvScriptedCommandStandIn::get_IsDirtying(VARIANT_BOOL* out)
{
    if (out == nullptr)
        return E_FAIL;
    *out = VARIANT_FALSE;
    return S_OK;
}

HRESULT OvCommandContextStandIn::Complete() { return calls.emplace_back(L"Complete"), S_OK; }

HRESULT OvCommandContextStandIn::CaptureViewState(BSTR* description, BSTR* view)
{
    // The call is logged before the pointers are checked, so a refused one is recorded too. The
    // parameters hide the members of the same names, which is why those are read through this.
    calls.emplace_back(L"Capture");
    if (description == nullptr || view == nullptr)
        return E_POINTER;
    *description = SysAllocStringLen(this->description.data(), static_cast<UINT>(this->description.size()));
    *view = SysAllocStringLen(this->view.data(), static_cast<UINT>(this->view.size()));
    return S_OK;
}

HRESULT OvCommandContextStandIn::RestoreViewState(BSTR description, BSTR view)
{
    // Both texts go into one entry, so description "d" and view "v" are logged as "Restore d|v".
    // Null texts appear as empty.
    calls.push_back(L"Restore " + Text(description) + L"|" + Text(view));
    return S_OK;
}

HRESULT OvCommandContextVendorStandIn::Vend(ICommandContext2** context)
{
    if (context == nullptr)
        return E_POINTER;
    *context = Create<OvCommandContextStandIn>();
    if (*context == nullptr)
        return E_OUTOFMEMORY;
    ++vended;
    return S_OK;
}

HRESULT OvCommandContextVendorStandIn::Complete(ICommandContext2* context)
{
    // This just counts; the context is neither released nor told to complete, so its reference
    // remains the caller's to drop. A null context succeeds without being counted.
    if (context != nullptr)
        ++completed;
    return S_OK;
}

HRESULT OvCommandContextVendorStandIn::get_ContextId(BSTR* out) { return CopyOut(id, out); }
HRESULT OvCommandContextVendorStandIn::put_ContextId(BSTR value) { return id = Text(value), S_OK; }

HRESULT OvReceiverEventsStandIn::OnUndoStateChange(VARIANT_BOOL undoable)
{
    // VARIANT_TRUE is -1, so the entries read "Undo -1" and "Undo 0". The preset answer is
    // returned after logging, so a failing receiver still shows what it was told.
    calls.push_back(L"Undo " + std::to_wstring(undoable));
    return answer;
}

HRESULT OvReceiverEventsStandIn::OnRedoStateChange(VARIANT_BOOL redoable)
{
    calls.push_back(L"Redo " + std::to_wstring(redoable));
    return answer;
}
