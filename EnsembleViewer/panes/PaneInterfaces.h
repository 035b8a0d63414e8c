#pragma once

// The dual interfaces of the content browser panes. An interface whose
// name ends in 2 adds to the one without; methods a pane does not carry
// answer E_NOTIMPL. Dispatch identifiers: LargeThumbnails 50, SetViewer
// 100, rename 201, delete 202, select 203, activate 204.

#include "platform/com/Variant.h"

#include <string_view>

inline constexpr IID IID_ISheetListCtrl{0x7A3E1901, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x09, 0x01}};
inline constexpr IID IID_ISheetListCtrl2{0x7A3E1902, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x09, 0x02}};
inline constexpr IID IID_IThumbnailCtrl{0x7A3E1903, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x09, 0x03}};
inline constexpr IID IID_IThumbnailCtrl2{0x7A3E1904, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x09, 0x04}};

struct ISheetListCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_ISheetListCtrl;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;

protected:
    ~ISheetListCtrl() = default;
};

struct ISheetListCtrl2 : ISheetListCtrl {
    static constexpr const IID& InterfaceId = IID_ISheetListCtrl2;
    virtual HRESULT RenameSheet() = 0;
    virtual HRESULT DeleteSheets() = 0;
    virtual HRESULT SetSelectedSheet() = 0;
    virtual HRESULT SetControlActive() = 0;

protected:
    ~ISheetListCtrl2() = default;
};

struct IThumbnailCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_IThumbnailCtrl;
    virtual HRESULT get_LargeThumbnails(VARIANT_BOOL* large) = 0;
    virtual HRESULT put_LargeThumbnails(VARIANT_BOOL large) = 0;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;

protected:
    ~IThumbnailCtrl() = default;
};

struct IThumbnailCtrl2 : IThumbnailCtrl {
    static constexpr const IID& InterfaceId = IID_IThumbnailCtrl2;
    virtual HRESULT RenameSection() = 0;
    virtual HRESULT DeleteSections() = 0;
    virtual HRESULT SetSelectedSection() = 0;
    virtual HRESULT SetControlActive() = 0;

protected:
    ~IThumbnailCtrl2() = default;
};

// The text pane and the page navigator. Dispatch identifiers: SetViewer
// 100, Text 101 (the navigator's ExecuteCommandEx), Title 102, Resize 200,
// CopySelection 201, SelectAll 202, ShowCopy 203, ShowSelectAll 204.
inline constexpr IID IID_ITextFrameRTCtrl{0x7A3E4A01, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x4A, 0x01}};
inline constexpr IID IID_IOvPageNavigatorCtrl{0x7A3E4A02, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x4A, 0x02}};

struct ITextFrameRTCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_ITextFrameRTCtrl;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;
    virtual HRESULT get_Text(BSTR* text) = 0;
    virtual HRESULT put_Text(BSTR text) = 0;
    virtual HRESULT get_Title(BSTR* title) = 0;
    virtual HRESULT Resize(int width, int height) = 0;
    virtual HRESULT CopySelection() = 0;
    virtual HRESULT SelectAll() = 0;
    virtual HRESULT get_ShowCopy(ULONG* show) = 0;
    virtual HRESULT get_ShowSelectAll(ULONG* show) = 0;

protected:
    ~ITextFrameRTCtrl() = default;
};

struct IOvPageNavigatorCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvPageNavigatorCtrl;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;
    virtual HRESULT ExecuteCommandEx(BSTR command, LONG index) = 0;

protected:
    ~IOvPageNavigatorCtrl() = default;
};

// The tree panes' interfaces. Dispatch identifiers: SetViewer 100,
// UpdatePageItem 101, DeleteSelectedItem 200, SetSelectedItem 201, Empty
// 300, ContextMenu 301, EnableRename 302, AnimationState 303.
inline constexpr IID IID_IMarkupsCtrl{0x7A3E4901, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x49, 0x01}};
inline constexpr IID IID_IMarkupsCtrl2{0x7A3E4902, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x49, 0x02}};
inline constexpr IID IID_IViewsCtrl{0x7A3E4903, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x49, 0x03}};

struct IMarkupsCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_IMarkupsCtrl;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;
    virtual HRESULT UpdatePageItem() = 0;

protected:
    ~IMarkupsCtrl() = default;
};

struct IMarkupsCtrl2 : IMarkupsCtrl {
    static constexpr const IID& InterfaceId = IID_IMarkupsCtrl2;
    virtual HRESULT DeleteSelectedItem() = 0;
    virtual HRESULT SetSelectedItem() = 0;
    virtual HRESULT get_Empty(VARIANT_BOOL* empty) = 0;

protected:
    ~IMarkupsCtrl2() = default;
};

struct IViewsCtrl : IDispatch {
    static constexpr const IID& InterfaceId = IID_IViewsCtrl;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;
    virtual HRESULT get_Empty(VARIANT_BOOL* empty) = 0;
    // The menu result for the view under the screen point.
    virtual HRESULT get_ContextMenu(int x, int y, ULONG* result) = 0;
    virtual HRESULT get_EnableRename(ULONG* enabled) = 0;
    virtual HRESULT get_AnimationState(ULONG* state) = 0;

protected:
    ~IViewsCtrl() = default;
};

namespace OvPanes {

namespace PaneDispatch {
constexpr DISPID LargeThumbnails = 50;
constexpr DISPID SetViewer = 100;
constexpr DISPID Rename = 201;
constexpr DISPID Delete = 202;
constexpr DISPID Select = 203;
constexpr DISPID Activate = 204;
} // namespace PaneDispatch

struct PaneMember {
    const wchar_t* name;
    DISPID id;
};

inline constexpr PaneMember SheetListMembers[] = {{L"SetViewer", PaneDispatch::SetViewer},
                                                  {L"RenameSheet", PaneDispatch::Rename},
                                                  {L"DeleteSheets", PaneDispatch::Delete},
                                                  {L"SetSelectedSheet", PaneDispatch::Select},
                                                  {L"SetControlActive", PaneDispatch::Activate}};
inline constexpr PaneMember ThumbnailMembers[] = {{L"LargeThumbnails", PaneDispatch::LargeThumbnails},
                                                  {L"SetViewer", PaneDispatch::SetViewer},
                                                  {L"RenameSection", PaneDispatch::Rename},
                                                  {L"DeleteSections", PaneDispatch::Delete},
                                                  {L"SetSelectedSection", PaneDispatch::Select},
                                                  {L"SetControlActive", PaneDispatch::Activate}};

namespace TextPaneDispatch {
constexpr DISPID Text = 101;
constexpr DISPID Title = 102;
constexpr DISPID Resize = 200;
constexpr DISPID CopySelection = 201;
constexpr DISPID SelectAll = 202;
constexpr DISPID ShowCopy = 203;
constexpr DISPID ShowSelectAll = 204;
} // namespace TextPaneDispatch

inline constexpr PaneMember TextFrameMembers[] = {{L"SetViewer", PaneDispatch::SetViewer},
                                                  {L"Text", TextPaneDispatch::Text},
                                                  {L"Title", TextPaneDispatch::Title},
                                                  {L"Resize", TextPaneDispatch::Resize},
                                                  {L"CopySelection", TextPaneDispatch::CopySelection},
                                                  {L"SelectAll", TextPaneDispatch::SelectAll},
                                                  {L"ShowCopy", TextPaneDispatch::ShowCopy},
                                                  {L"ShowSelectAll", TextPaneDispatch::ShowSelectAll}};
inline constexpr PaneMember PageNavigatorMembers[] = {{L"SetViewer", PaneDispatch::SetViewer},
                                                      {L"ExecuteCommandEx", 101}};

namespace TreeDispatch {
constexpr DISPID UpdatePageItem = 101;
constexpr DISPID DeleteSelectedItem = 200;
constexpr DISPID SetSelectedItem = 201;
constexpr DISPID Empty = 300;
constexpr DISPID ContextMenu = 301;
constexpr DISPID EnableRename = 302;
constexpr DISPID AnimationState = 303;
} // namespace TreeDispatch

inline constexpr PaneMember MarkupsMembers[] = {{L"SetViewer", PaneDispatch::SetViewer},
                                                {L"UpdatePageItem", TreeDispatch::UpdatePageItem},
                                                {L"DeleteSelectedItem", TreeDispatch::DeleteSelectedItem},
                                                {L"SetSelectedItem", TreeDispatch::SetSelectedItem},
                                                {L"Empty", TreeDispatch::Empty}};
inline constexpr PaneMember ViewsMembers[] = {{L"SetViewer", PaneDispatch::SetViewer},
                                              {L"Empty", TreeDispatch::Empty},
                                              {L"ContextMenu", TreeDispatch::ContextMenu},
                                              {L"EnableRename", TreeDispatch::EnableRename},
                                              {L"AnimationState", TreeDispatch::AnimationState}};

// GetIDsOfNames over a member table (one name at a time).
template <std::size_t N>
HRESULT PaneIdsOfNames(const PaneMember (&members)[N], LPOLESTR* names, UINT count, DISPID* ids)
{
    if (names == nullptr || ids == nullptr || count != 1)
        return E_INVALIDARG;
    for (const PaneMember& member : members)
        if (names[0] != nullptr && std::wstring_view(names[0]) == member.name) {
            ids[0] = member.id;
            return S_OK;
        }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

// The dispatch object of a one-argument call (null for anything else).
inline IDispatch* PaneDispatchArgument(const DISPPARAMS* params)
{
    if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr)
        return nullptr;
    const VARIANT& argument = params->rgvarg[0];
    return argument.vt == VT_DISPATCH ? argument.pdispVal : nullptr;
}

} // namespace OvPanes

// The dual interfaces of the three property panes, one shape for all:
// SetViewer 100, TableView 101 (put only; get answers E_NOTIMPL),
// CopySelection 201, SelectAll 202.
inline constexpr IID IID_IMarkupPropertiesCtrl{0x7A3E4801, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x48, 0x01}};
inline constexpr IID IID_IMarkupPropertiesCtrl2{0x7A3E4802, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x48, 0x02}};
inline constexpr IID IID_IObjectPropertiesCtrl{0x7A3E4803, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x48, 0x03}};
inline constexpr IID IID_IObjectPropertiesCtrl2{0x7A3E4804, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x48, 0x04}};
inline constexpr IID IID_ISectionPropertiesCtrl{0x7A3E4805, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x48, 0x05}};
inline constexpr IID IID_ISectionPropertiesCtrl2{0x7A3E4806, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x48, 0x06}};

template <const IID& Id>
struct IPropertiesPaneBase : IDispatch {
    static constexpr const IID& InterfaceId = Id;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;
    virtual HRESULT get_TableView(VARIANT_BOOL* on) = 0;
    virtual HRESULT put_TableView(VARIANT_BOOL on) = 0;

protected:
    ~IPropertiesPaneBase() = default;
};

template <class Base, const IID& Id>
struct IPropertiesPane2 : Base {
    static constexpr const IID& InterfaceId = Id;
    // Dispatch names "CopySelection" and "SelectAll".
    virtual HRESULT CopySelected() = 0;
    virtual HRESULT SelectAllRows() = 0;

protected:
    ~IPropertiesPane2() = default;
};

struct IMarkupPropertiesCtrl : IPropertiesPaneBase<IID_IMarkupPropertiesCtrl> {
protected:
    ~IMarkupPropertiesCtrl() = default;
};
struct IMarkupPropertiesCtrl2 : IPropertiesPane2<IMarkupPropertiesCtrl, IID_IMarkupPropertiesCtrl2> {
protected:
    ~IMarkupPropertiesCtrl2() = default;
};
struct IObjectPropertiesCtrl : IPropertiesPaneBase<IID_IObjectPropertiesCtrl> {
protected:
    ~IObjectPropertiesCtrl() = default;
};
struct IObjectPropertiesCtrl2 : IPropertiesPane2<IObjectPropertiesCtrl, IID_IObjectPropertiesCtrl2> {
protected:
    ~IObjectPropertiesCtrl2() = default;
};
struct ISectionPropertiesCtrl : IPropertiesPaneBase<IID_ISectionPropertiesCtrl> {
protected:
    ~ISectionPropertiesCtrl() = default;
};
struct ISectionPropertiesCtrl2 : IPropertiesPane2<ISectionPropertiesCtrl, IID_ISectionPropertiesCtrl2> {
protected:
    ~ISectionPropertiesCtrl2() = default;
};

namespace OvPanes {

namespace PaneDispatch {
constexpr DISPID TableView = 101;
constexpr DISPID CopySelection = 201;
constexpr DISPID SelectAll = 202;
} // namespace PaneDispatch

inline constexpr PaneMember PropertiesMembers[] = {{L"SetViewer", PaneDispatch::SetViewer},
                                                   {L"TableView", PaneDispatch::TableView},
                                                   {L"CopySelection", PaneDispatch::CopySelection},
                                                   {L"SelectAll", PaneDispatch::SelectAll}};

} // namespace OvPanes
