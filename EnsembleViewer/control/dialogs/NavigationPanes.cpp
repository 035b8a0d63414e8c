#include "EnsembleViewer/control/dialogs/NavigationPanes.h"

#include "EnsembleViewer/panes/PaneInterfaces.h"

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

HRESULT Unknown(IDispatch*, IDispatch*, KVTComPtr<IUnknown>&) { return E_NOINTERFACE; }

} // namespace

const NavigationPaneRow NavigationPaneRows[12] = {
    {L"SectionListCtrl", &Attach<ISheetListCtrl2>},
    {L"ThumbnailCtrl", &Attach<IThumbnailCtrl2>},
    {L"PageNavigatorCtrl", &Unknown},
    {L"CrossSectionsCtrl", &Unknown},
    {L"MarkupsCtrl", &Unknown},
    {L"ViewsCtrl", &Unknown},
    {L"LayersCtrl", &Unknown},
    {L"ModelCtrl", &Unknown},
    {L"SectionPropertiesCtrl", &Unknown},
    {L"ObjectPropertiesCtrl", &Unknown},
    {L"MarkupPropertiesCtrl", &Unknown},
    {L"AnimationCtrl", &Unknown},
};
