#pragma once

#include "kvt/package/writer/PackageVersionExtension.h"

namespace KVTToolkit {

// Package version 6.11: sheets and models together, naming the document type.
class KVTPackageVersion611Extension : public KVTPackageVersionPlainExtension {
public:
    explicit KVTPackageVersion611Extension(const KVTCore::KVTString& documentType)
        : _documentType(documentType)
    {
    }
    std::uint16_t majorVersion() override { return 6; }
    std::uint16_t minorVersion() override { return 11; }
    // The ".TYPEINFO" entry; an empty document type is refused.
    void prewriteManifest(KVTPackageWriter& writer, KVTPackageFileDescriptor& descriptor,
                          KVTXMLSerializer& serializer, const KVTCore::KVTString& password) override;
    const KVTCore::KVTString& documentType() const noexcept { return _documentType; }

private:
    KVTCore::KVTString _documentType;
};

} // namespace KVTToolkit
