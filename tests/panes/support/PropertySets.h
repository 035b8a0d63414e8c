#pragma once
// Host property collections made from rows of texts, and a property pane
// shown over the module's locale resources, for the property grid's tests.

#include "EnsembleViewer/panes/PropertyPanes.h"
#include "EnsembleViewer/shell/HostPropertyList.h"
#include "EnsembleViewer/ui/properties/PropertyMediators.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/ui/ListView.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KVTTest {

struct PropertySpec {
    std::wstring key, category, name, value;
    std::wstring units = {};
};

inline void EnsurePropertyClasses()
{
    static const HRESULT apartment = CoInitialize(nullptr);
    (void)apartment;
    static const HRESULT registered = OvRegisterPropertyListStandIns();
    ASSERT_TRUE(SUCCEEDED(registered));
}

inline KVTComPtr<IOvPropertyRow> MakePropertyRow(const PropertySpec& spec)
{
    EnsurePropertyClasses();
    KVTComPtr<IOvPropertyRow> row;
    CoCreateInstance(CLSID_OvPropertyRow, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPropertyRow, row.outVoid());
    const std::pair<HRESULT (IOvPropertyRow::*)(BSTR), const std::wstring*> puts[] = {
        {&IOvPropertyRow::put_Name, &spec.name},
        {&IOvPropertyRow::put_Value, &spec.value},
        {&IOvPropertyRow::put_Units, &spec.units},
        {&IOvPropertyRow::put_Category, &spec.category},
        {&IOvPropertyRow::put_Type, &spec.units}};
    for (const auto& [put, text] : puts) {
        BSTR held = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        (row.get()->*put)(held);
        SysFreeString(held);
    }
    return row;
}

inline KVTComPtr<IOvPropertyCollection> MakePropertySet(const std::vector<PropertySpec>& specs)
{
    EnsurePropertyClasses();
    KVTComPtr<IOvPropertyCollection> list;
    CoCreateInstance(CLSID_OvPropertyCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPropertyCollection,
                     list.outVoid());
    list->Initialize(-1);
    for (const PropertySpec& spec : specs) {
        KVTComPtr<IOvPropertyRow> row = MakePropertyRow(spec);
        BSTR key = SysAllocStringLen(spec.key.data(), static_cast<UINT>(spec.key.size()));
        list->Add(row.get(), key);
        SysFreeString(key);
    }
    return list;
}

// The names of a collection's rows, in order.
inline std::vector<std::wstring> NamesOf(IOvPropertyCollection* list)
{
    std::vector<std::wstring> names;
    LONG count = 0;
    if (list == nullptr || FAILED(list->get_Count(&count)))
        return names;
    for (LONG at = 1; at <= count; ++at) {
        KVTComPtr<IDispatch> row;
        OvPanes::OvPropertyTexts texts;
        if (SUCCEEDED(OvPanes::ReadPropertyItem(list, at, row, nullptr)) && OvPanes::ReadPropertyTexts(row.get(), texts))
            names.push_back(texts.name);
    }
    return names;
}

struct ResourceModule {
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ~ResourceModule() { FreeLibrary(handle); }
};

// The texts of the list's rows: one string a row, cells joined by "|".
inline std::vector<std::wstring> ListRows(HWND list)
{
    std::vector<std::wstring> rows;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row)
        rows.push_back(OvPanes::ListCellText(list, row, 0) + L"|" + OvPanes::ListCellText(list, row, 1) + L"|" +
                       OvPanes::ListCellText(list, row, 2));
    return rows;
}

} // namespace KVTTest
