#pragma once

#include "kvt/package/reader/XMLCallback.h"

namespace KVTToolkit {

// A callback that reads elements only: namespaces and text pass by.
class KVTXMLElementReader : public KVTXMLCallback {
public:
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}
};

} // namespace KVTToolkit
