#include "EnsembleViewer/shell/PrintSiblingModules.h"

#include <atomic>
#include <mutex>

// Without the sibling modules there are no print or preview presenters:
// the hooks stand where the modules would be loaded.
namespace {

template <class Creator> struct Hook {
    std::atomic<Creator> creator{nullptr};
    template <class Factory> Factory* make(OvPresenterModule module)
    {
        const Creator c = creator.load();
        return c != nullptr ? c(module) : nullptr;
    }
};
Hook<PrintPresenterFactoryCreator> printHook;
Hook<PreviewPresenterFactoryCreator> previewHook;

std::mutex gridMutex;
OvGridPreviewExports gridExports;

} // namespace

PrintPresenterFactory* CreatePrintPresenterFactory(OvPresenterModule module)
{
    return printHook.make<PrintPresenterFactory>(module);
}

PreviewPresenterFactory* CreatePreviewPresenterFactory(OvPresenterModule module)
{
    return previewHook.make<PreviewPresenterFactory>(module);
}

PrintPresenterFactoryCreator SetPrintPresenterFactoryCreator(PrintPresenterFactoryCreator creator) noexcept
{
    return printHook.creator.exchange(creator);
}

PreviewPresenterFactoryCreator SetPreviewPresenterFactoryCreator(PreviewPresenterFactoryCreator creator) noexcept
{
    return previewHook.creator.exchange(creator);
}

OvGridPreviewExports GridPreviewExports()
{
    std::lock_guard<std::mutex> hold(gridMutex);
    return gridExports;
}

OvGridPreviewExports SetGridPreviewExports(OvGridPreviewExports exports) noexcept
{
    std::lock_guard<std::mutex> hold(gridMutex);
    const OvGridPreviewExports previous = gridExports;
    gridExports = exports;
    return previous;
}
