/*
 * Answers a dialog's calls from plain public fields that are read when each call arrives, so a
 * test can change them between calls. A SectionScript hands out its FontList, the list hands out
 * FontItem objects by position, and the late-bound SectionType call builds a SectionTypeScript
 * that answers Name. References follow COM counting: the list keeps one on each item, the section
 * one on its list, and each object handed out carries one more for the caller to release.
 */
#pragma once

// What the control's dialogs read of a section, made by a test: missing-font
// lists whose items can fail, and a section script object with its href,
// missing fonts and type name (its "SectionType" and the type's "Name" by
// name).

#include "EnsembleViewer/control/MissingFontsCtrl.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"

#include <string>
#include <utility>
#include <vector>

namespace KVTTest {

class FontItem final : public KVTComObject<IDispatch, IOvNameValueItem> {
public:
    FontItem(std::wstring name, std::wstring value, bool fails = false)
        : name(std::move(name)), value(std::move(value)), fails(fails)
    {
    }
    OV_NO_TYPE_INFO
    HRESULT get_Name(BSTR* out) override { return answer(name, out); }
    HRESULT get_Value(BSTR* out) override { return answer(value, out); }
    std::wstring name, value;
    bool fails;

private:
    // On failure `out` is left unwritten, so a caller sees whatever it put there. On success the
    // caller owns the new string.
    HRESULT answer(const std::wstring& text, BSTR* out)
    {
        if (fails)
            return E_FAIL;
        *out = SysAllocString(text.c_str());
        return S_OK;
    }
};

// A missing-font collection: items by 1-based VT_I4 position.
class FontList final : public KVTComObject<IDispatch, IOvCollection> {
public:
    ~FontList() override { clear(); }
    void clear()
    {
        // Drops only the list's own references; an item a caller still holds lives on.
        for (IDispatch* item : items)
            item->Release();
        items.clear();
    }
    OV_NO_TYPE_INFO
    // Adds an item (failing its texts when asked).
    FontList& add(const wchar_t* name, const wchar_t* value, bool fails = false)
    {
        // Create's first reference becomes the list's, so there is no AddRef here and clear()
        // gives it back.
        items.push_back(KVTComObject<IDispatch, IOvNameValueItem>::Create<FontItem>(name, value, fails));
        return *this;
    }
    HRESULT get_Count(LONG* count) override
    {
        // With two items and an extraCount of 3 the count is 5; Item then answers positions 1 and
        // 2 and refuses 3 to 5.
        if (failCount)
            return E_FAIL;
        *count = static_cast<LONG>(items.size()) + extraCount;
        return S_OK;
    }
    HRESULT Item(VARIANT index, VARIANT* value) override
    {
        // Comes before the check, so a refused index leaves an empty value. It frees nothing, so
        // the caller must not pass a value that still owns something.
        VariantInit(value);
        // The type is tested before lVal is read; an index of another type, VT_I2 for one, is
        // refused even when its number is in range.
        if (index.vt != VT_I4 || index.lVal < 1 || index.lVal > static_cast<LONG>(items.size()))
            return DISP_E_BADINDEX;
        value->vt = VT_DISPATCH;
        value->pdispVal = items[index.lVal - 1];
        value->pdispVal->AddRef();
        return S_OK;
    }
    HRESULT Reset() override { return S_OK; }
    HRESULT Add(const VARIANT*) override { return E_NOTIMPL; }
    HRESULT ItemName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT ResetList(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT AddWithKey(const VARIANT*, BSTR) override { return E_NOTIMPL; }
    HRESULT Append(IOvCollection*) override { return E_NOTIMPL; }

    std::vector<IDispatch*> items;
    bool failCount = false;
    // Counted beyond the items (their positions answer no item).
    LONG extraCount = 0;
};

// A section type answering "Name" by name.
class SectionTypeScript final : public KVTComObject<IOvSectionType> {
public:
    explicit SectionTypeScript(std::wstring name) : name(std::move(name)) {}
    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        // The comparison is case-sensitive: "name" is unknown here.
        if (count != 1 || std::wstring(names[0]) != L"Name")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 1;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // The call flags are ignored and `result` is written unconditionally, so it must not be
        // null.
        if (id != 1)
            return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(name.c_str());
        return S_OK;
    }
    HRESULT get_Sections(IDispatch**) override { return E_NOTIMPL; }
    std::wstring name;
};

// The current section as the viewer's "Section" answers it.
class SectionScript final : public KVTComObject<IOvSection> {
public:
    ~SectionScript() override
    {
        if (fonts != nullptr)
            fonts->Release();
    }
    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1 || std::wstring(names[0]) != L"SectionType")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 1;
        return S_OK;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // An empty typeName fails here and not in GetIDsOfNames: the name still resolves to 1, and
        // only fetching the value fails.
        if (id != 1 || typeName.empty())
            return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        result->vt = VT_DISPATCH;
        // Each call makes a new object with its own copy of typeName; its first reference passes
        // to the caller through `result`.
        result->pdispVal = KVTComObject<IOvSectionType>::Create<SectionTypeScript>(typeName);
        return S_OK;
    }
    HRESULT get_Name(BSTR* out) override { return text(L"", out); }
    HRESULT get_Descriptor(BSTR* out) override { return text(L"", out); }
    HRESULT get_Href(BSTR* out) override { return text(href, out); }
    HRESULT get_Hyperlinks(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_MissingFonts(IDispatch** out) override
    {
        *out = nullptr;
        // No list is a failure with a null `out`, whereas an empty list succeeds and reports a
        // count of 0.
        if (fonts == nullptr)
            return E_FAIL;
        *out = static_cast<IDispatch*>(fonts);
        fonts->AddRef();
        return S_OK;
    }
    HRESULT get_Order(double* order) override
    {
        *order = 0;
        return S_OK;
    }
    HRESULT get_Paper(IDispatch**) override { return E_NOTIMPL; }
    HRESULT get_Title(BSTR* out) override { return text(L"", out); }

    // Takes a reference.
    void setFonts(FontList* list)
    {
        // The new list is counted before the old one is released, so setting the same list again
        // cannot destroy it when this section holds the last reference. Null just drops the
        // current list.
        if (list != nullptr)
            list->AddRef();
        if (fonts != nullptr)
            fonts->Release();
        fonts = list;
    }

    std::wstring href;
    std::wstring typeName;
    // Counted: assign through setFonts, since the destructor releases whatever stands here.
    FontList* fonts = nullptr;

private:
    static HRESULT text(const std::wstring& value, BSTR* out)
    {
        *out = SysAllocString(value.c_str());
        return S_OK;
    }
};

} // namespace KVTTest
