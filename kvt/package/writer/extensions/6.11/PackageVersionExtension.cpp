// Adds the type information entry for package version 6.11 through the same shared helper that
// 6.01 uses, with its own document type and method name.
#define KVT_SOURCE_UNIT L"kvt/package/writer/extensions/6.11/PackageVersionExtension"

#include "kvt/package/writer/extensions/6.11/PackageVersionExtension.h"

#include "kvtcore/Exception.h"

namespace KVTToolkit {

void KVTPackageVersion611Extension::prewriteManifest(KVTPackageWriter&,
                                                     KVTPackageFileDescriptor& descriptor,
                                                     KVTXMLSerializer&,
                                                     const KVTCore::KVTString& password)
{
    // Writer and serializer stay unused here; the entry depends on descriptor, type and password.
    KVTWriteTypeInfoEntry(descriptor, _documentType, password,
                          "KVTToolkit::KVTPackageVersion611Extension::prewriteManifest",
                          KVT_THROW_UNIT);
}

} // namespace KVTToolkit
