static const wchar_t* const kvtSourceUnit = L"kvt/package/writer/extensions/6.01/PackageVersionExtension";

#include "kvt/package/writer/extensions/6.01/PackageVersionExtension.h"

namespace KVTToolkit {

void KVTPackageVersionTypeInfoExtension::prewriteManifest(KVTPackageWriter&,
                                                          KVTPackageFileDescriptor& descriptor,
                                                          KVTXMLSerializer&,
                                                          const KVTCore::KVTString& password)
{
    KVTWriteTypeInfoEntry(descriptor, _documentType, password,
                          "KVTToolkit::KVTPackageVersionTypeInfoExtension::prewriteManifest",
                          kvtSourceUnit);
}

} // namespace KVTToolkit
