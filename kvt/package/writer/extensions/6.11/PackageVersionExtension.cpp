static const wchar_t* const kvtSourceUnit = L"kvt/package/writer/extensions/6.11/PackageVersionExtension";

#include "kvt/package/writer/extensions/6.11/PackageVersionExtension.h"

namespace KVTToolkit {

void KVTPackageVersion611Extension::prewriteManifest(KVTPackageWriter&,
                                                     KVTPackageFileDescriptor& descriptor,
                                                     KVTXMLSerializer&,
                                                     const KVTCore::KVTString& password)
{
    KVTWriteTypeInfoEntry(descriptor, _documentType, password,
                          "KVTToolkit::KVTPackageVersion611Extension::prewriteManifest",
                          kvtSourceUnit);
}

} // namespace KVTToolkit
