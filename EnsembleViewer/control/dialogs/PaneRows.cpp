#include "EnsembleViewer/control/dialogs/PaneRows.h"

#include "EnsembleViewer/panes/NavigationPanes.h"

#include <type_traits>

namespace {

template <class I>
HRESULT CallSetViewer(IDispatch* control, IDispatch* viewer, KVTComPtr<IUnknown>& kept)
{
    KVTComPtr<I> pane = KVTQuery<I>(control);
    if (!pane)
        return E_NOINTERFACE;
    kept = KVTComPtr<IUnknown>(pane.get());
    return pane->SetViewer(viewer);
}

template <class First, class Second = void>
HRESULT Attach(IDispatch* control, IDispatch* viewer, KVTComPtr<IUnknown>& kept)
{
    const HRESULT hr = CallSetViewer<First>(control, viewer, kept);
    if constexpr (!std::is_void_v<Second>)
        if (hr == E_NOINTERFACE)
            return CallSetViewer<Second>(control, viewer, kept);
    return hr;
}

} // namespace

const NavigationPaneRow NavigationPaneRows[12] = {
    {L"SectionListCtrl", &Attach<IEditorSheetListCtrl, ISheetListCtrl2>},
    {L"ThumbnailCtrl", &Attach<IEditorThumbnailCtrl, IThumbnailCtrl2>},
    {L"PageNavigatorCtrl", &Attach<IOvPageNavigatorCtrl>},
    {L"CrossSectionsCtrl", &Attach<ICrossSectionsCtrl>},
    {L"MarkupsCtrl", &Attach<IEditorMarkupsCtrl, IMarkupsCtrl2>},
    {L"ViewsCtrl", &Attach<IViewsCtrl>},
    {L"LayersCtrl", &Attach<ILayersCtrl>},
    {L"ModelCtrl", &Attach<IModelCtrl>},
    {L"SectionPropertiesCtrl", &Attach<ISectionPropertiesCtrl2>},
    {L"ObjectPropertiesCtrl", &Attach<IObjectPropertiesCtrl2>},
    {L"MarkupPropertiesCtrl", &Attach<IEditorMarkupPropertiesCtrl, IMarkupPropertiesCtrl2>},
    {L"AnimationCtrl", &Attach<IAnimationCtrl>},
};
