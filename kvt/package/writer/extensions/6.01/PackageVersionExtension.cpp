// Adds the type information entry for package version 6.01 by passing the stored document type and
// the caller's password to a shared helper.
#define KVT_SOURCE_UNIT L"kvt/package/writer/extensions/6.01/PackageVersionExtension"

#include "kvt/package/writer/extensions/6.01/PackageVersionExtension.h"
#include "kvtcore/Exception.h"

namespace KVTToolkit {

void KVTPackageVersionTypeInfoExtension::prewriteManifest(KVTPackageWriter&,
                                                          KVTPackageFileDescriptor& descriptor,
                                                          KVTXMLSerializer&,
                                                          const KVTCore::KVTString& password)
{
    // The method name goes in as plain text, so renaming the method means changing this string
    // too.
    KVTWriteTypeInfoEntry(descriptor, _documentType, password,
                          "KVTToolkit::KVTPackageVersionTypeInfoExtension::prewriteManifest",
                          KVT_THROW_UNIT);
}

} // namespace KVTToolkit
