#pragma once

#include "kvt/package/Section.h"

#include <functional>

namespace KVTApplicationFramework {

// What a loader's owner may set between open and load.
class KVTAppLoaderConfig {
public:
    KVTAppLoaderConfig() = default;
    KVTAppLoaderConfig(const KVTAppLoaderConfig&) = delete;
    KVTAppLoaderConfig& operator=(const KVTAppLoaderConfig&) = delete;
    virtual ~KVTAppLoaderConfig() = default;

    // The loader's section builder takes the factory over and hands back
    // the one it replaces for the same section type (now the caller's), or
    // null.
    virtual KVTToolkit::KVTSection::Factory*
    addToolkitSectionFactory(KVTToolkit::KVTSection::Factory* factory) = 0;
    // Asked once, as the load comes to the package's sections (after the
    // global ones): true walks them last to first, each as the manifest
    // listed it when the walk began (only a section the walk has passed may
    // leave the manifest meanwhile). By default, and where the package
    // arrives as a stream, they come in the manifest's order.
    virtual void setSectionsLastFirst(std::function<bool()> ask) { static_cast<void>(ask); }
};

} // namespace KVTApplicationFramework
