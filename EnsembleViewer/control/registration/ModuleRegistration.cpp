#include "EnsembleViewer/control/registration/ModuleRegistration.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "platform/kernel/Library.h"

#include <string>
#include <vector>

namespace {

using Tree = OvTreeKind;

const OvModuleClass ClassTable[] = {
    {&CLSID_CreateUIMenuItem, L"CreateUIMenuItem", L"Revisor.CreateUIMenuItem", Tree::Object, L"CreateUIMenuItem Object", false},
    {&CLSID_COvViewerEvent_ShowUiItem, L"COvViewerEvent_ShowUiItem", L"Revisor.ShowUiItem", Tree::Object,
     L"COvViewerEvent_ShowUiItem Object", false},
    {&CLSID_COvViewerEvent_UpdateUiItem, L"COvViewerEvent_UpdateUiItem", L"Revisor.UpdateUiItem", Tree::Object,
     L"COvViewerEvent_UpdateUiItem Object", false},
    {&CLSID_COvEnsembleViewer, L"COvEnsembleViewer", L"Revisor.OvEnsembleViewer", Tree::Control,
     L"Orvane EnsembleViewer Control", true},
    {&CLSID_CMissingFontsCtrl, L"CMissingFontsCtrl", L"Revisor.MissingFontsCtrl", Tree::Control, L"CMissingFontsCtrl Object", true},
    {&CLSID_CViewNewWindowCmd, L"CViewNewWindowCmd", L"Revisor.ViewNewWindowCmd", Tree::Object, L"CViewNewWindowCmd Object", false},
    {&CLSID_CViewHistoryCmd, L"CViewHistoryCmd", L"Revisor.ViewHistoryCmd", Tree::Object, L"CViewHistoryCmd Object", false},
    {&CLSID_COvLaminaPageProxy, L"COvLaminaPageProxy", L"Revisor.OvLaminaPageProxy", Tree::Object, L"COvLaminaPageProxy Object", false},
    {&CLSID_COvPageProxy, L"COvPageProxy", L"Revisor.OvPageProxy", Tree::Object, L"COvPageProxy Object", false},
    {&CLSID_COvCommandProxy, L"COvCommandProxy", L"Revisor.OvCommandProxy", Tree::Object, L"COvCommandProxy Object", false},
    {&CLSID_DataChangeCommandTransmitter, L"DataChangeCommandTransmitter", L"Scriptor.DataChangeCommandTransmitter",
     Tree::Object, L"DataChangeCommandTransmitter Object", false},
    {&CLSID_UndoableExecutingDataChangeCommandReceiver, L"UndoableExecutingDataChangeCommandReceiver",
     L"Scriptor.UndoableExecutingReceiver", Tree::Object, L"UndoableExecutingDataChangeCommandReceiver Object", false},
    {&CLSID_COvPageViewerProxy, L"COvPageViewerProxy", L"Revisor.OvPageViewerProxy", Tree::Object, L"COvPageViewerProxy Object", false},
    {&CLSID_COvLaminaViewerProxy, L"COvLaminaViewerProxy", L"Revisor.OvLaminaViewerProxy", Tree::Object,
     L"COvLaminaViewerProxy Object", false},
    {&CLSID_COvLaminaDocumentProxy, L"COvLaminaDocumentProxy", L"Revisor.OvLaminaDocumentProxy", Tree::Object,
     L"COvLaminaDocumentProxy Object", false},
    {&CLSID_COvDocumentProxy, L"COvDocumentProxy", L"Revisor.OvDocumentProxy", Tree::Object, L"COvDocumentProxy Object", false},
    {&CLSID_CEnContextMenu, L"CEnContextMenu", L"Revisor.EnContextMenu", Tree::Control, L"CEnContextMenu Object", false},
    {&CLSID_CEnContextMenuListEntry, L"CEnContextMenuListEntry", L"Revisor.EnContextMenuEntry", Tree::Control,
     L"CEnContextMenuListEntry Object", false},
    {&CLSID_CSheetListCtrl, L"CSheetListCtrl", L"Revisor.SheetListCtrl", Tree::Control, L"CSheetListCtrl Object", true},
    {&CLSID_CThumbnailCtrl, L"CThumbnailCtrl", L"Revisor.ThumbnailCtrl", Tree::Control,
     L"Orvane KVT Ensemble Thumbnail Control", true},
    {&CLSID_CMarkupPropertiesCtrl, L"CMarkupPropertiesCtrl", L"Revisor.MarkupPropertiesCtrl", Tree::Control,
     L"CMarkupPropertiesCtrl Object", true},
    {&CLSID_CMarkupsCtrl, L"CMarkupsCtrl", L"Revisor.MarkupsCtrl", Tree::Control, L"CMarkupsCtrl Object", true},
    {&CLSID_CObjectPropertiesCtrl, L"CObjectPropertiesCtrl", L"Revisor.ObjectPropertiesCtrl", Tree::Control,
     L"CObjectPropertiesCtrl Object", true},
    {&CLSID_CPageNavigatorCtrl, L"CPageNavigatorCtrl", L"Revisor.PageNavigatorCtrl", Tree::Control,
     L"CPageNavigatorCtrl Object", true},
    {&CLSID_CSectionPropertiesCtrl, L"CSectionPropertiesCtrl", L"Revisor.SectionPropCtrl", Tree::Control,
     L"CSectionPropertiesCtrl Object", true},
    {&CLSID_CTextFrameRTCtrl, L"CTextFrameRTCtrl", L"Revisor.TextFrameRTCtrl", Tree::Control, L"CTextFrameRTCtrl Object", true},
    {&CLSID_CViewsCtrl, L"CViewsCtrl", L"Revisor.ViewsCtrl", Tree::Control, L"CViewsCtrl Object", true},
    {&CLSID_COvBookmark, L"COvBookmark", L"Revisor.OvBookmark", Tree::Object, L"COvBookmark Object", false},
};

using R = OvKeyRule;

// The two trees in write order; %PROGID% and %CLASSID% are the class's
// own, the rest the module's. Both begin alike.
const OvRegistryRow ProgIdRows[] = {
    {L"%PROGID%.1", R::Normal, L"%FriendlyName%", nullptr, nullptr},
    {L"%PROGID%.1\\CLSID", R::Normal, L"%CLASSID%", nullptr, nullptr},
    {L"%PROGID%", R::Normal, L"%FriendlyName%", nullptr, nullptr},
    {L"%PROGID%\\CLSID", R::Normal, L"%CLASSID%", nullptr, nullptr},
    {L"%PROGID%\\CurVer", R::Normal, L"%PROGID%.1", nullptr, nullptr},
    {L"CLSID", R::NoRemove, nullptr, nullptr, nullptr},
    {L"CLSID\\%CLASSID%", R::ForceRemove, L"%FriendlyName%", nullptr, nullptr},
    {L"CLSID\\%CLASSID%\\ProgID", R::Normal, L"%PROGID%.1", nullptr, nullptr},
    {L"CLSID\\%CLASSID%\\VersionIndependentProgID", R::Normal, L"%PROGID%", nullptr, nullptr},
};
const OvRegistryRow ServerRow = {L"CLSID\\%CLASSID%\\%MODULETYPE%", R::Normal, L"%MODULE%", L"ThreadingModel",
                                 L"apartment"};
const OvRegistryRow AppIdRow = {L"CLSID\\%CLASSID%", R::Normal, nullptr, L"AppID", L"%APPID%"};
const OvRegistryRow TypeLibRow = {L"CLSID\\%CLASSID%\\TypeLib", R::Normal, L"%MODULEGUID%", nullptr, nullptr};

std::vector<OvRegistryRow> TreeOf(OvTreeKind kind)
{
    std::vector<OvRegistryRow> rows(std::begin(ProgIdRows), std::end(ProgIdRows));
    if (kind == OvTreeKind::Object) {
        rows.push_back({L"CLSID\\%CLASSID%\\Programmable", R::ForceRemove, nullptr, nullptr, nullptr});
        rows.insert(rows.end(), {ServerRow, AppIdRow, TypeLibRow});
        return rows;
    }
    rows.insert(rows.end(), {
                                ServerRow,
                                {L"CLSID\\%CLASSID%\\Control", R::ForceRemove, nullptr, nullptr, nullptr},
                                {L"CLSID\\%CLASSID%\\ToolboxBitmap32", R::ForceRemove, L"%MODULE%, 1", nullptr, nullptr},
                                {L"CLSID\\%CLASSID%\\MiscStatus", R::Normal, L"0", nullptr, nullptr},
                                {L"CLSID\\%CLASSID%\\MiscStatus\\1", R::Normal, L"131473", nullptr, nullptr},
                                AppIdRow,
                                TypeLibRow,
                                {L"CLSID\\%CLASSID%\\Version", R::Normal, L"1.0", nullptr, nullptr},
                            });
    return rows;
}

std::wstring Braced(const CLSID& clsid)
{
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return text;
}

OvReplacements ReplacementsFor(const OvModuleClass& entry)
{
    return {{L"FriendlyName", entry.friendlyName}, {L"MODULE", KVTPlatform::ModuleFileName(nullptr)},
            {L"MODULETYPE", L"InprocServer32"},    {L"APPID", OvModuleAppId},
            {L"MODULEGUID", OvModuleTypeLibGuid}, {L"PROGID", entry.progId},
            {L"CLASSID", Braced(*entry.clsid)}};
}

} // namespace

const OvModuleClass* OvModuleClasses(std::size_t& count) noexcept
{
    count = std::size(ClassTable);
    return ClassTable;
}

HRESULT OvUpdateRegistry(const OvModuleClass& entry, bool registering, OvRegistrar& registrar)
{
    return registrar.update(TreeOf(entry.tree), ReplacementsFor(entry), registering);
}

HRESULT OvUpdateCategories(const OvModuleClass& entry, bool registering, OvRegistrar& registrar)
{
    if (!entry.safeCategories)
        return S_OK;
    const std::wstring base = L"CLSID\\" + Braced(*entry.clsid) + L"\\Implemented Categories";
    const std::wstring scripting = base + L"\\" + Braced(CATID_SafeForScripting);
    const std::wstring initializing = base + L"\\" + Braced(CATID_SafeForInitializing);
    const std::vector<OvRegistryRow> rows = {
        {base.c_str(), R::Normal, nullptr, nullptr, nullptr},
        {scripting.c_str(), R::Normal, nullptr, nullptr, nullptr},
        {initializing.c_str(), R::Normal, nullptr, nullptr, nullptr},
    };
    return registrar.update(rows, ReplacementsFor(entry), registering);
}

OvRegistrar& OvModuleRegistrar() noexcept
{
    static OvRegistrar registrar;
    return registrar;
}

namespace {

HRESULT WalkClassTable(bool registering)
{
    OvRegistrar& registrar = OvModuleRegistrar();
    for (const OvModuleClass& entry : ClassTable) {
        // On the way out the categories go before the class key holding them.
        HRESULT hr = registering ? OvUpdateRegistry(entry, true, registrar) : OvUpdateCategories(entry, false, registrar);
        if (SUCCEEDED(hr))
            hr = registering ? OvUpdateCategories(entry, true, registrar) : OvUpdateRegistry(entry, false, registrar);
        if (FAILED(hr))
            return hr;
    }
    // No type library is carried: nothing to register for it.
    return S_OK;
}

} // namespace

HRESULT DllRegisterServer() noexcept
{
    try {
        return WalkClassTable(true);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DllUnregisterServer() noexcept
{
    try {
        return WalkClassTable(false);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
