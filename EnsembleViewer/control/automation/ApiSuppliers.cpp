/*
 * Answers script lookups by position or by name: a supplier finds the internal object, then hands
 * it to its factory's GetApi for the script object. Commands and section types are looked up
 * directly in the control's maps, pages through a collection fetched on first use, and sections
 * through two maps that each have their own lock. Lookups by position check the range themselves,
 * because a count taken earlier may no longer hold. At the end stands a separate helper that reads
 * a class's server path from the registry.
 */
#include "EnsembleViewer/control/automation/ApiSuppliers.h"

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/Proxies.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"
#include "platform/registry/Registry.h"

#include <iterator>
#include <string>
#include <vector>

#define KVT_SOURCE_UNIT L"EnsembleViewer/control/automation/ApiSuppliers"

namespace {

constexpr const wchar_t* DataType = L"com.orvane.kvt.Data";
constexpr const wchar_t* SheetType = L"com.orvane.kvt.lamina";
constexpr const wchar_t* ModelType = L"com.orvane.kvt.corpus";

// The length comes from the BSTR itself, so embedded nulls are kept; a null BSTR gives an empty
// text.
std::wstring BstrToWide(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// A copy of a name; out of memory is the one failure thrown to the caller.
std::wstring CopyName(BSTR name)
{
    try {
        return BstrToWide(name);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Could not allocate name object", "CopyName");
    }
}

// Changes only a to z, so the result does not depend on the locale: "zoomé" becomes "ZOOMé".
void AsciiUpper(std::wstring& text)
{
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
}

void AsciiLower(std::wstring& text)
{
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
}

// A null presenter, or one that cannot give its name, counts as not data and so keeps its place in
// the list of types.
bool IsDataPresenter(Presenter* presenter)
{
    BSTR name = nullptr;
    if (presenter == nullptr || FAILED(presenter->typeName(&name)))
        return false;
    const bool data = BstrToWide(name) == DataType;
    SysFreeString(name);
    return data;
}

} // namespace

// ---- commands ----

HRESULT CreateCommandProxy(MasterCommandMapEntry* entry, IDispatch** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    IOvComProxy* plug = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_COvCommandProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IOvComProxy,
                                  reinterpret_cast<void**>(&plug));
    if (FAILED(hr))
        return hr;
    // The entry travels as a bare address with no reference count, which works only inside one
    // process; the in-process class context above fits that. The variant owns nothing and needs no
    // clearing.
    VARIANT parent{};
    parent.vt = VT_BYREF;
    parent.byref = entry;
    hr = plug->put_Parent(parent);
    if (SUCCEEDED(hr))
        hr = plug->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    // Drops the creation reference on both paths; on success the caller's pointer holds a
    // reference of its own.
    plug->Release();
    return hr;
}

HRESULT CommandApiFactory::create(MasterCommandMapEntry* entry, IDispatch** out)
{
    if (entry == nullptr)
        return E_FAIL;
    return CreateCommandProxy(entry, out);
}

int CommandApiSupplier::count() { return static_cast<int>(_map.count()); }

HRESULT CommandApiSupplier::GetItemName(int index, BSTR* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (index < 0 || static_cast<std::size_t>(index) >= _map.count())
        return E_FAIL;
    return _map.itemName(index, out);
}

HRESULT CommandApiSupplier::itemName(int index, BSTR* out) { return GetItemName(index, out); }

// Goes from position to name to entry, so both kinds of lookup end in itemByName and share its key
// handling.
HRESULT CommandApiSupplier::item(int index, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    BSTR name = nullptr;
    HRESULT hr = itemName(index, &name);
    if (FAILED(hr))
        return hr;
    hr = itemByName(name, out);
    SysFreeString(name);
    return hr;
}

HRESULT CommandApiSupplier::itemByName(BSTR name, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // The copy is what gets upper-cased; the caller's BSTR stays as it was.
    std::wstring key = CopyName(name);
    AsciiUpper(key);
    MasterCommandMapEntry* entry = _map.find(key.c_str());
    if (entry == nullptr)
        return E_FAIL;
    return _factory.GetApi(entry, out);
}

// ---- sheets ----

HRESULT PageApiFactory::create(IOvLaminaSection* sheet, IDispatch** out)
{
    if (sheet == nullptr)
        return E_FAIL;
    return COvPageProxy::CreatePageProxy(sheet, out);
}

PageApiSupplier::~PageApiSupplier()
{
    if (_pages != nullptr)
        _pages->Release();
}

void PageApiSupplier::detach()
{
    NamedApiCollectionItemSupplier::detach();
    if (_pages != nullptr) {
        // The member is cleared before Release, so a call that comes back in meanwhile does not
        // find a pointer that is being let go.
        IOvCollection* pages = _pages;
        _pages = nullptr;
        pages->Release();
    }
}

// Walks from the control to its section types, picks the sheet type by its full name and keeps
// that type's Sections collection. A failure at any step, exceptions included, gives false and
// keeps nothing, so the next call tries again from the start.
bool PageApiSupplier::ensurePages()
{
    if (_pages != nullptr)
        return true;
    if (_control == nullptr)
        return false;
    try {
        KVTComPtr<IDispatch> types;
        if (FAILED(_control->get_SectionTypes(types.out())) || !types)
            return false;
        KVTComPtr<IOvCollection> typeList;
        if (FAILED(types->QueryInterface(IID_IOvCollection, typeList.outVoid())))
            return false;
        KVTVariant name;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(SheetType);
        KVTVariant sheetType;
        if (FAILED(typeList->Item(name, &sheetType)) || sheetType.vt != VT_DISPATCH || sheetType.pdispVal == nullptr)
            return false;
        KVTComPtr<IOvSectionType> type;
        if (FAILED(sheetType.pdispVal->QueryInterface(IID_IOvSectionType, type.outVoid())))
            return false;
        KVTComPtr<IDispatch> sections;
        if (FAILED(type->get_Sections(sections.out())) || !sections)
            return false;
        return SUCCEEDED(sections->QueryInterface(IID_IOvCollection, reinterpret_cast<void**>(&_pages)));
    } catch (...) {
        return false;
    }
}

// A collection that cannot be had reads as an empty one; a script sees 0 and no error.
int PageApiSupplier::count()
{
    LONG n = 0;
    if (!ensurePages() || FAILED(_pages->get_Count(&n)))
        return 0;
    return static_cast<int>(n);
}

// The index goes to the collection unchanged, so the same path serves a number (VT_I4) and a name
// (VT_BSTR). On success the caller owns a reference to the sheet and must release it.
HRESULT PageApiSupplier::_sheet(const VARIANT& index, IOvLaminaSection** sheet)
{
    *sheet = nullptr;
    if (!ensurePages())
        return E_FAIL;
    KVTVariant found;
    if (FAILED(_pages->Item(index, &found)))
        return E_FAIL;
    // Both kinds can be read through punkVal: they share the variant's storage, and IDispatch
    // derives from IUnknown.
    if ((found.vt != VT_DISPATCH && found.vt != VT_UNKNOWN) || found.punkVal == nullptr)
        return E_FAIL;
    return found.punkVal->QueryInterface(IID_IOvLaminaSection, reinterpret_cast<void**>(sheet));
}

HRESULT PageApiSupplier::_sheetAt(int index, IOvLaminaSection** sheet)
{
    // The largest int is refused because the step to counting from 1 would overflow. Index 0 asks
    // the collection for 1, and 2147483646 is the last index that can be asked for.
    if (index < 0 || index == 0x7FFFFFFF)
        return E_FAIL;
    VARIANT position{};
    position.vt = VT_I4;
    position.lVal = index + 1;
    return _sheet(position, sheet);
}

HRESULT PageApiSupplier::item(int index, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    IOvLaminaSection* sheet = nullptr;
    HRESULT hr = _sheetAt(index, &sheet);
    if (FAILED(hr))
        return hr;
    hr = _factory.GetApi(sheet, out);
    // The reference from _sheetAt is dropped whatever GetApi answered.
    sheet->Release();
    return hr;
}

HRESULT PageApiSupplier::itemByName(BSTR name, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // CopyName can throw, so the work runs inside the guard rather than letting an exception out
    // through a COM method.
    return OvGuardedCall([&] {
        KVTVariant key;
        key.vt = VT_BSTR;
        const std::wstring copy = CopyName(name);
        // Allocating by length gives a real, empty BSTR even for a null or empty name, so a null
        // result here can only mean that memory ran out.
        key.bstrVal = SysAllocStringLen(copy.data(), static_cast<UINT>(copy.size()));
        if (key.bstrVal == nullptr)
            return E_OUTOFMEMORY;
        IOvLaminaSection* sheet = nullptr;
        HRESULT hr = _sheet(key, &sheet);
        if (FAILED(hr))
            return hr;
        hr = _factory.GetApi(sheet, out);
        sheet->Release();
        return hr;
    });
}

HRESULT PageApiSupplier::itemName(int index, BSTR* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    IOvLaminaSection* sheet = nullptr;
    HRESULT hr = _sheetAt(index, &sheet);
    if (FAILED(hr))
        return hr;
    hr = sheet->get_Name(out);
    sheet->Release();
    return hr;
}

// ---- sections ----

HRESULT SectionApiFactory::create(OvSection* section, IDispatch** out)
{
    if (section == nullptr || out == nullptr)
        return E_FAIL;
    KVTCore::KVTString type;
    if (FAILED(section->getType(type)))
        return E_FAIL;
    Presenter* presenter = OvPresenterOf(_presenters, type);
    if (presenter == nullptr)
        return E_FAIL;
    return presenter->sectionScriptObject(section, _control != nullptr ? _control->identity() : nullptr, out);
}

// Counts under the lock of the map by name, while item() reads the ordered map under the other
// lock. A loading thread may change either map between the two calls, so a position below this
// count can still give E_FAIL.
int SectionApiSupplier::count()
{
    OvSectionMapLock<SectionMap> hold(_byName);
    return _byName.graphicCount();
}

HRESULT SectionApiSupplier::item(int index, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    return OvGuardedCall([&] {
        // Held until GetApi has returned: the list belongs to the map and is made again after a
        // change, which would leave the reference below dangling.
        OvSectionMapLock<OrderedSectionMap> hold(_inOrder);
        const std::vector<OvSection*>& graphics = _inOrder.places().graphics;
        if (index < 0 || static_cast<std::size_t>(index) >= graphics.size())
            return E_FAIL;
        return _factory.GetApi(graphics[static_cast<std::size_t>(index)], out);
    });
}

// The name of a section is its Href, not its title, and it is read from the script object; asking
// for a name therefore makes that object first.
HRESULT SectionApiSupplier::itemName(int index, BSTR* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    KVTComPtr<IDispatch> script;
    HRESULT hr = item(index, script.out());
    if (FAILED(hr) || !script)
        return E_FAIL;
    KVTComPtr<IOvSection> section;
    hr = script->QueryInterface(IID_IOvSection, section.outVoid());
    if (FAILED(hr))
        return hr;
    return section->get_Href(out);
}

HRESULT SectionApiSupplier::itemByName(BSTR name, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    return OvGuardedCall([&]() -> HRESULT {
        const std::wstring key = CopyName(name);
        // One lock covers all three attempts, so they see the same sections. The nested call below
        // takes it a second time on this thread, so the map's mutex has to allow that.
        OvSectionMapLock<SectionMap> hold(_byName);
        auto at = _byName.find(KVTCore::KVTString(key.c_str()));
        if (at != _byName.end())
            return _factory.GetApi(at->second, out);
        // For "\abc\def" the second backslash is at 4 and the inner name is "abc"; what follows it
        // is ignored. The inner name cannot hold a backslash, so the nested call never comes back
        // into this branch. That call also tries titles, so a title "abc" is found before a title
        // equal to the whole key.
        if (key.size() >= 2 && key[0] == L'\\') {
            const std::size_t second = key.find(L'\\', 1);
            if (second != std::wstring::npos) {
                const std::wstring inner = key.substr(1, second - 1);
                KVTBstr innerName(inner.c_str());
                if (SUCCEEDED(itemByName(innerName.get(), out)))
                    return S_OK;
            }
        }
        // Walks in the order of the section names, so the first of several equal titles wins.
        // Sections that are null or fail to give a title are passed over, and a null title text
        // compares as empty.
        for (const auto& [id, section] : _byName) {
            KVTCore::KVTString title;
            if (section == nullptr || FAILED(section->getTitle(title)))
                continue;
            const wchar_t* text = title;
            if (std::wstring(text != nullptr ? text : L"") == key)
                return _factory.GetApi(section, out);
        }
        return E_FAIL;
    });
}

// ---- section types ----

HRESULT SectionTypeApiFactory::create(Presenter* presenter, IDispatch** out)
{
    if (presenter == nullptr)
        return E_FAIL;
    return presenter->sectionTypeScriptObject(_control != nullptr ? _control->identity() : nullptr, out);
}

// Relies on a map that is not empty holding exactly one data presenter: five entries count as
// four. It must agree with presenterAt, which tests each entry instead.
int SectionTypeApiSupplier::count()
{
    // The data kind is never listed.
    return _presenters.empty() ? 0 : static_cast<int>(_presenters.size()) - 1;
}

Presenter* SectionTypeApiSupplier::presenterAt(int index)
{
    int at = 0;
    for (const auto& [type, presenter] : _presenters) {
        if (IsDataPresenter(presenter))
            continue;
        // The position advances only for listed kinds. With entries A, data, B, index 1 passes A
        // at 0, skips data and returns B. A negative index matches nothing and ends in null.
        if (at++ == index)
            return presenter;
    }
    return nullptr;
}

HRESULT SectionTypeApiSupplier::item(int index, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    Presenter* presenter = presenterAt(index);
    if (presenter == nullptr)
        return E_FAIL;
    return OvGuardedCall([&] { return _factory.GetApi(presenter, out); });
}

HRESULT SectionTypeApiSupplier::itemName(int index, BSTR* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    Presenter* presenter = presenterAt(index);
    if (presenter == nullptr)
        return E_FAIL;
    return presenter->typeName(out);
}

HRESULT SectionTypeApiSupplier::itemByName(BSTR name, IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    return OvGuardedCall([&]() -> HRESULT {
        const std::wstring key = CopyName(name);
        auto at = _presenters.find(KVTCore::KVTString(key.c_str()));
        // A registered type with a null presenter fails here and does not go on to the short
        // names.
        if (at != _presenters.end())
            return at->second != nullptr ? _factory.GetApi(at->second, out) : E_FAIL;
        std::wstring lower = key;
        AsciiLower(lower);
        // "Lamina" becomes the full sheet type name and is looked up once more. The full names are
        // not short names themselves, so the nested call ends with E_FAIL if the type is not
        // registered.
        const wchar_t* full = lower == L"corpus" ? ModelType : lower == L"lamina" ? SheetType : nullptr;
        if (full == nullptr)
            return E_FAIL;
        KVTBstr fullName(full);
        return itemByName(fullName.get(), out);
    });
}

// ---- server paths ----

HRESULT GetClsidServerPath(REFCLSID clsid, BSTR* out, bool wholePath)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // A GUID in braces takes 38 characters and a null, so 64 leaves room.
    wchar_t text[64];
    if (StringFromGUID2(clsid, text, 64) == 0)
        return E_FAIL;
    const std::wstring keyName = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return E_FAIL;
    // The whole value, whatever its length.
    DWORD type = 0;
    DWORD bytes = 0;
    std::wstring value;
    // The first query asks only for type and size, and the second reads into a buffer of that
    // size. If the value has grown in between, the second query fails and the result is E_FAIL.
    LONG result = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
    if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::vector<BYTE> data(bytes + sizeof(wchar_t), 0);
        result = RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &bytes);
        if (result == ERROR_SUCCESS)
            value.assign(reinterpret_cast<const wchar_t*>(data.data()), bytes / sizeof(wchar_t));
    } else if (result == ERROR_SUCCESS) {
        // A value that is not text is treated like a missing one. REG_EXPAND_SZ passes as text,
        // but its variables are left unexpanded.
        result = ERROR_FILE_NOT_FOUND;
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return E_FAIL;
    // The stored size usually counts the terminator: "a/b" takes 8 bytes, is read as 4 units and
    // loses the last one here.
    while (!value.empty() && value.back() == 0)
        value.pop_back();
    if (!wholePath) {
        // "C:/kvt/viewer.dll" gives "C:/kvt", without the slash. A value with no "/" gives an
        // empty text, still with S_OK.
        const std::size_t slash = value.rfind(L'/');
        value = slash == std::wstring::npos ? std::wstring() : value.substr(0, slash);
    }
    *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}
