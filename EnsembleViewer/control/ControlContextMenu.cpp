// The control's one context menu: made and bound when the window is made,
// shown by the CONTEXTMENU command, unbound before the control lets it go.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/control/menu/ContextMenu.h"
#include "platform/com/ClassRegistry.h"

namespace {

KVTComPtr<IOvContextMenu> MenuOf(IUnknown* held) { return KVTQuery<IOvContextMenu>(held); }

} // namespace

void COvEnsembleViewer::_createContextMenu()
{
    if (m_contextMenu != nullptr)
        return;
    KVTComPtr<IOvContextMenu> menu;
    if (FAILED(CoCreateInstance(CLSID_CEnContextMenu, nullptr, CLSCTX_INPROC_SERVER, IID_IOvContextMenu,
                                menu.outVoid())) ||
        !menu)
        return;
    menu->SetViewer(static_cast<IDispatch*>(this));
    m_contextMenu = menu.get();
    m_contextMenu->AddRef();
}

void COvEnsembleViewer::_releaseContextMenu()
{
    IUnknown* held = m_contextMenu;
    m_contextMenu = nullptr;
    if (held == nullptr)
        return;
    // A null viewer unbinds the menu.
    if (auto menu = MenuOf(held))
        menu->SetViewer(nullptr);
    held->Release();
}

HRESULT COvEnsembleViewer::ShowContextMenu(std::int32_t point)
{
    auto menu = MenuOf(m_contextMenu);
    if (!menu)
        return S_FALSE;
    LONG count = 0;
    if (FAILED(menu->get_Count(&count)) || count < 1)
        OvBuildDefaultContextMenu(identity());
    // The object commands' states come with their own road.
    menu->Show(point);
    return S_OK;
}

HRESULT COvEnsembleViewer::ContextMenuRollover(std::int32_t index)
{
    auto menu = MenuOf(m_contextMenu);
    if (!menu)
        return S_FALSE;
    KVTBstr text;
    menu->get__RolloverText(index, text.out());
    return S_OK;
}
