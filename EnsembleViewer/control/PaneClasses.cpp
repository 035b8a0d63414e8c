/*
 * Registers the viewer's pane controls as COM classes in one call. Each entry ties a class
 * identifier to a name ending in ".1", the same name without it, and an OvCreateObject instance
 * that pairs the control with its interface. The creators are passed as function pointers, so no
 * pane is made during registration.
 */
#include "EnsembleViewer/control/PaneClasses.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/panes/PageNavigatorCtrl.h"
#include "EnsembleViewer/panes/PropertyPanes.h"
#include "EnsembleViewer/panes/SheetListCtrl.h"
#include "EnsembleViewer/panes/TextFrameRTCtrl.h"
#include "EnsembleViewer/panes/ThumbnailCtrl.h"
#include "EnsembleViewer/panes/TreePanes.h"
#include "platform/com/ClassRegistry.h"

HRESULT OvRegisterPaneClasses() noexcept
{
    // The braced list is evaluated from left to right and in full before OvFirstFailure runs, so a
    // registration that fails does not keep the later ones from being tried. The names are what
    // clients look up and need not match the class: CSectionPropertiesCtrl is registered as
    // "Revisor.SectionPropCtrl". A new pane needs its own entry here.
    return OvFirstFailure(
        {KVTRegisterClass(CLSID_CSheetListCtrl, L"Revisor.SheetListCtrl.1", L"Revisor.SheetListCtrl",
                          &OvCreateObject<OvPanes::CSheetListCtrl, ISheetListCtrl2>),
         KVTRegisterClass(CLSID_CThumbnailCtrl, L"Revisor.ThumbnailCtrl.1", L"Revisor.ThumbnailCtrl",
                          &OvCreateObject<OvPanes::CThumbnailCtrl, IThumbnailCtrl2>),
         KVTRegisterClass(CLSID_CMarkupPropertiesCtrl, L"Revisor.MarkupPropertiesCtrl.1",
                          L"Revisor.MarkupPropertiesCtrl",
                          &OvCreateObject<OvPanes::CMarkupPropertiesCtrl, IMarkupPropertiesCtrl2>),
         KVTRegisterClass(CLSID_CObjectPropertiesCtrl, L"Revisor.ObjectPropertiesCtrl.1", L"Revisor.ObjectPropertiesCtrl",
                          &OvCreateObject<OvPanes::CObjectPropertiesCtrl, IObjectPropertiesCtrl2>),
         KVTRegisterClass(CLSID_CSectionPropertiesCtrl, L"Revisor.SectionPropCtrl.1",
                          L"Revisor.SectionPropCtrl",
                          &OvCreateObject<OvPanes::CSectionPropertiesCtrl, ISectionPropertiesCtrl2>),
         KVTRegisterClass(CLSID_CTextFrameRTCtrl, L"Revisor.TextFrameRTCtrl.1", L"Revisor.TextFrameRTCtrl",
                          &OvCreateObject<OvPanes::CTextFrameRTCtrl, ITextFrameRTCtrl>),
         KVTRegisterClass(CLSID_CPageNavigatorCtrl, L"Revisor.PageNavigatorCtrl.1", L"Revisor.PageNavigatorCtrl",
                          &OvCreateObject<OvPanes::CPageNavigatorCtrl, IOvPageNavigatorCtrl>),
         KVTRegisterClass(CLSID_CMarkupsCtrl, L"Revisor.MarkupsCtrl.1", L"Revisor.MarkupsCtrl",
                          &OvCreateObject<OvPanes::CMarkupsCtrl, IMarkupsCtrl2>),
         KVTRegisterClass(CLSID_CViewsCtrl, L"Revisor.ViewsCtrl.1", L"Revisor.ViewsCtrl",
                          &OvCreateObject<OvPanes::CViewsCtrl, IViewsCtrl>)});
}
