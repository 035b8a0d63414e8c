#pragma once

#include "kvt/package/writer/PackageVersionExtension.h"

namespace KVTToolkit {

// Package version 6.01: a model package naming its document type.
class KVTPackageVersionTypeInfoExtension : public KVTPackageVersionPlainExtension {
public:
    explicit KVTPackageVersionTypeInfoExtension(const KVTCore::KVTString& documentType)
        : _documentType(documentType)
    {
    }
    std::uint16_t majorVersion() override { return 6; }
    std::uint16_t minorVersion() override { return 1; }
    // The ".TYPEINFO" entry; an empty document type is refused.
    void prewriteManifest(KVTPackageWriter& writer, KVTPackageFileDescriptor& descriptor,
                          KVTXMLSerializer& serializer, const KVTCore::KVTString& password) override;
    const KVTCore::KVTString& documentType() const noexcept { return _documentType; }

private:
    KVTCore::KVTString _documentType;
};

} // namespace KVTToolkit
