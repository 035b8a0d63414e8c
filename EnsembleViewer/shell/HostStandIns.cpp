#include "EnsembleViewer/shell/HostStandIns.h"

#include "EnsembleViewer/shell/UrlParameters.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Files.h"

#include <cwchar>
#include <new>

namespace {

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
    auto at = values.find(key);
    if (at == values.end())
        return DISP_E_MEMBERNOTFOUND;
    VariantInit(out);
    return VariantCopy(out, &at->second);
}

HRESULT StoreValue(std::map<LONG, KVTVariant>& values, LONG key, const VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    try {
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
    requests.push_back(service);
    if (_answers.count(service) == 0)
        return E_NOTIMPL;
    return CopyValue(_answers, service, data);
}

HRESULT OvServiceHandlerStandIn::answer(LONG service, const VARIANT& value) { return StoreValue(_answers, service, &value); }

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
    dirty = on == VARIANT_TRUE;
    calls.push_back(dirty ? L"_SetDirty true" : L"_SetDirty false");
    return S_OK;
}

HRESULT OvKvtViewerStandIn::get__FileName(BSTR* name) { return CopyOut(fileName, name); }

HRESULT OvKvtViewerStandIn::EmbedSourceDocument(VARIANT_BOOL embed)
{
    calls.push_back(embed == VARIANT_TRUE ? L"EmbedSourceDocument true" : L"EmbedSourceDocument false");
    return S_OK;
}

HRESULT OvKvtViewerStandIn::GetProperty(LONG number, VARIANT* value) { return CopyValue(_properties, number, value); }

HRESULT OvKvtViewerStandIn::PutProperty(LONG number, const VARIANT* value)
{
    calls.push_back(L"Property " + std::to_wstring(number));
    return StoreValue(_properties, number, value);
}

HRESULT OvKvtViewerStandIn::ExecuteCommand(LONG number)
{
    calls.push_back(L"Command " + std::to_wstring(number));
    return S_OK;
}

OvHostApplicationStandIn::OvHostApplicationStandIn()
    : services(Create<OvServiceHandlerStandIn>()), viewer(KVTComObject<IOvKvtViewer>::Create<OvKvtViewerStandIn>())
{
    if (services == nullptr || viewer == nullptr) {
        if (services != nullptr)
            services->Release();
        if (viewer != nullptr)
            viewer->Release();
        throw std::bad_alloc();
    }
}

OvHostApplicationStandIn::~OvHostApplicationStandIn()
{
    for (IUnknown* one : attached)
        one->Release();
    services->Release();
    viewer->Release();
}

HRESULT OvHostApplicationStandIn::ServiceHandler(IOvServiceHandler** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = services;
    services->AddRef();
    return S_OK;
}

HRESULT OvHostApplicationStandIn::AttachViewer(IUnknown* control, IOvKvtViewer** host)
{
    if (control == nullptr || host == nullptr)
        return E_POINTER;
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
    for (IUnknown* one : attached) {
        if (one == control)
            return viewer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    return E_FAIL;
}

HRESULT OvHostApplicationStandIn::FocusLost() { return ++focusLosses, S_OK; }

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
    *count = static_cast<LONG>(_items.size());
    return S_OK;
}

HRESULT OvCollectionStandIn::Item(VARIANT index, VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    KVTVariant position;
    if (FAILED(VariantChangeType(&position, &index, 0, VT_I4)))
        return DISP_E_TYPEMISMATCH;
    if (position.lVal < 1 || static_cast<std::size_t>(position.lVal) > _items.size())
        return DISP_E_BADINDEX;
    VariantInit(value);
    return VariantCopy(value, &_items.at(static_cast<std::size_t>(position.lVal) - 1));
}

HRESULT OvCollectionStandIn::Reset() { return _items.clear(), S_OK; }

HRESULT OvCollectionStandIn::Add(const VARIANT* value)
{
    if (value == nullptr)
        return E_POINTER;
    try {
        KVTVariant& slot = _items.try_emplace(_items.size()).first->second;
        const HRESULT hr = VariantCopy(&slot, value);
        if (FAILED(hr))
            _items.erase(_items.size() - 1);
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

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
    if (!extra.empty())
        text += (text.find(L'?') == std::wstring::npos ? L"?" : L"&") + (extra[0] == L'?' ? extra.substr(1) : extra);
    return CopyOut(text, combined);
}

HRESULT OvUrlServiceStandIn::DisplayName(BSTR url, BSTR* name)
{
    std::wstring text = Text(url);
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

HRESULT OvDownloadStandIn::Start(BSTR url)
{
    calls.push_back(L"Start " + Text(url));
    return startResult;
}

HRESULT OvDownloadStandIn::AttachFile(BSTR path)
{
    calls.push_back(L"AttachFile " + Text(path));
    return S_OK;
}

HRESULT OvDownloadStandIn::Finish(HRESULT result)
{
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%08X", static_cast<unsigned>(result));
    calls.push_back(std::wstring(L"Finish ") + hex);
    return S_OK;
}

HRESULT OvDownloadStandIn::get_StreamLength(ULONGLONG* bytes)
{
    if (bytes == nullptr)
        return E_POINTER;
    *bytes = streamLength;
    return S_OK;
}

OvTempFileMgrStandIn::~OvTempFileMgrStandIn()
{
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
    wchar_t folder[MAX_PATH];
    wchar_t name[MAX_PATH];
    const DWORD units = GetTempPathW(MAX_PATH, folder);
    if (units == 0 || units >= MAX_PATH || GetTempFileNameW(folder, SysStringLen(prefix) != 0 ? prefix : L"ovt", 0, name) == 0)
        return E_FAIL;
    try {
        // The file made for the name reserves it; a name with an extension
        // is derived from it, so it is as unique, and the two go together.
        std::wstring file = name;
        const std::wstring wanted = Text(extension);
        if (!wanted.empty())
            file += (wanted[0] == L'.' ? L"" : L".") + wanted;
        _files.emplace(file, name);
        return CopyOut(file, path);
    } catch (...) {
        DeleteFileW(name);
        return E_OUTOFMEMORY;
    }
}

HRESULT OvTempFileMgrStandIn::ReleaseTempFile(BSTR path)
{
    auto at = _files.find(Text(path));
    if (at == _files.end())
        return E_INVALIDARG;
    DeleteFileW(at->first.c_str());
    DeleteFileW(at->second.c_str());
    _files.erase(at);
    return S_OK;
}

HRESULT OvRegisterTempFileMgrStandIn() noexcept
{
    return KVTRegisterClass(CLSID_OvTempFileMgr, L"OvCommon.OvTempFileMgr.1", L"OvCommon.OvTempFileMgr",
                            [](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                                if (outer != nullptr)
                                    return CLASS_E_NOAGGREGATION;
                                auto* manager = KVTComObject<IOvTempFileMgr>::Create<OvTempFileMgrStandIn>();
                                if (manager == nullptr)
                                    return E_OUTOFMEMORY;
                                const HRESULT hr = manager->QueryInterface(iid, out);
                                manager->Release();
                                return hr;
                            });
}

HRESULT OvRectStandIn::Coordinates(double* x1, double* y1, double* x2, double* y2)
{
    if (x1 == nullptr || y1 == nullptr || x2 == nullptr || y2 == nullptr)
        return E_POINTER;
    *x1 = _c[0];
    *y1 = _c[1];
    *x2 = _c[2];
    *y2 = _c[3];
    return S_OK;
}
