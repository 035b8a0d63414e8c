#pragma once

#include "kvt/package/writer/PackageVersionExtension.h"

namespace KVTToolkit {

// Package version 6.00: no ".TYPEINFO" entry.
class KVTPackageVersion60Extension : public KVTPackageVersionPlainExtension {
public:
    std::uint16_t majorVersion() override { return 6; }
    std::uint16_t minorVersion() override { return 0; }
};

} // namespace KVTToolkit
