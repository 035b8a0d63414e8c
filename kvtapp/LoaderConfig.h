#pragma once

#include "kvt/package/Section.h"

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
};

} // namespace KVTApplicationFramework
