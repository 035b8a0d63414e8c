#include "EnsembleViewer/control/PaneClasses.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/panes/SheetListCtrl.h"
#include "EnsembleViewer/panes/ThumbnailCtrl.h"
#include "EnsembleViewer/panes/TreePanes.h"
#include "platform/com/ClassRegistry.h"

HRESULT OvRegisterPaneClasses() noexcept
{
    return OvFirstFailure(
        {KVTRegisterClass(CLSID_CSheetListCtrl, L"Revisor.SheetListCtrl.1", L"Revisor.SheetListCtrl",
                          &OvCreateObject<OvPanes::CSheetListCtrl, ISheetListCtrl2>),
         KVTRegisterClass(CLSID_CThumbnailCtrl, L"Revisor.ThumbnailCtrl.1", L"Revisor.ThumbnailCtrl",
                          &OvCreateObject<OvPanes::CThumbnailCtrl, IThumbnailCtrl2>),
         KVTRegisterClass(CLSID_CMarkupsCtrl, L"Revisor.MarkupsCtrl.1", L"Revisor.MarkupsCtrl",
                          &OvCreateObject<OvPanes::CMarkupsCtrl, IMarkupsCtrl2>),
         KVTRegisterClass(CLSID_CViewsCtrl, L"Revisor.ViewsCtrl.1", L"Revisor.ViewsCtrl",
                          &OvCreateObject<OvPanes::CViewsCtrl, IViewsCtrl>)});
}
