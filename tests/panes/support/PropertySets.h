#pragma once
// Host property collections made from rows of texts, and a property pane
// shown over the module's locale resources, for the property grid's tests.

#include "EnsembleViewer/panes/PropertyPanes.h"
#include "EnsembleViewer/shell/HostPropertyList.h"
#include "EnsembleViewer/ui/properties/PropertyMediators.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/ListView.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KVTTest {

struct PropertyFields {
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

inline KVTComPtr<IOvPropertyRow> MakePropertyRow(const PropertyFields& fields)
{
    EnsurePropertyClasses();
    KVTComPtr<IOvPropertyRow> row;
    CoCreateInstance(CLSID_OvPropertyRow, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPropertyRow, row.outVoid());
    const std::pair<HRESULT (IOvPropertyRow::*)(BSTR), const std::wstring*> puts[] = {
        {&IOvPropertyRow::put_Name, &fields.name},
        {&IOvPropertyRow::put_Value, &fields.value},
        {&IOvPropertyRow::put_Units, &fields.units},
        {&IOvPropertyRow::put_Category, &fields.category},
        {&IOvPropertyRow::put_Type, &fields.units}};
    for (const auto& [put, text] : puts) {
        BSTR held = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        (row.get()->*put)(held);
        SysFreeString(held);
    }
    return row;
}

inline KVTComPtr<IOvPropertyCollection> MakePropertySet(const std::vector<PropertyFields>& rows)
{
    EnsurePropertyClasses();
    KVTComPtr<IOvPropertyCollection> list;
    CoCreateInstance(CLSID_OvPropertyCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPropertyCollection,
                     list.outVoid());
    list->Initialize(-1);
    for (const PropertyFields& fields : rows) {
        KVTComPtr<IOvPropertyRow> row = MakePropertyRow(fields);
        BSTR key = SysAllocStringLen(fields.key.data(), static_cast<UINT>(fields.key.size()));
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

// The object properties pane, shown at 400 x 300, fed directly.
struct GridPane : ::testing::Test {
    GridPane()
    {
        EnsurePropertyClasses();
        KVTPlatform::ResetClipboard();
        pane = KVTComObject<IObjectPropertiesCtrl2>::Create<OvPanes::CObjectPropertiesCtrl>(resources.handle);
        pane->InPlaceActivate(nullptr);
        SetWindowPos(pane->paneWindow(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
        ShowWindow(pane->paneWindow(), SW_SHOW);
    }
    ~GridPane() override
    {
        pane->Release();
        KVTPlatform::ResetClipboard();
    }
    void show(const std::vector<PropertyFields>& rows)
    {
        KVTComPtr<IOvPropertyCollection> set = MakePropertySet(rows);
        PropertiesUpdatedMessage message(set.get());
        pane->handle(message);
    }
    HWND list() const { return pane->gridList(); }
    std::vector<std::wstring> rows() const { return ListRows(list()); }
    POINT rowPoint(int row) const
    {
        RECT bounds{};
        bounds.left = LVIR_BOUNDS;
        SendMessageW(list(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        return {bounds.left + 60, (bounds.top + bounds.bottom) / 2};
    }
    void clickRow(int row, WPARAM keys = MK_LBUTTON)
    {
        const POINT at = rowPoint(row);
        SendMessageW(list(), WM_LBUTTONDOWN, keys, MAKELPARAM(at.x, at.y));
        SendMessageW(list(), WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    }
    void columnClick(int column)
    {
        NMLISTVIEW click{};
        click.hdr.hwndFrom = list();
        click.hdr.idFrom = OvPanes::CPropertyCtrl2::ListId;
        click.hdr.code = static_cast<UINT>(LVN_COLUMNCLICK);
        click.iItem = -1;
        click.iSubItem = column;
        SendMessageW(pane->paneWindow(), WM_NOTIFY, OvPanes::CPropertyCtrl2::ListId, reinterpret_cast<LPARAM>(&click));
    }
    void select(std::initializer_list<int> which)
    {
        for (int row : which) {
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED;
            state.state = LVIS_SELECTED;
            SendMessageW(list(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        }
    }

    ResourceModule resources;
    OvPanes::CObjectPropertiesCtrl* pane = nullptr;
};

} // namespace KVTTest
