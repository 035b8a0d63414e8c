/*
 * Adds an archive entry whose name alone carries the document type, its data left empty.
 */
#include "kvt/package/writer/PackageVersionExtension.h"

#include "kvt/package/InterfaceIds.h"
#include "kvt/package/utility/KVTPackageFileDescriptor.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/zip/ZippingOutputStream.h"

using namespace KVTCore;

namespace KVTToolkit {

// An empty type raises before the descriptor is touched. Callers pass their own function and
// source unit, so the exception points at them, while the line number is taken here.
void KVTWriteTypeInfoEntry(KVTPackageFileDescriptor& descriptor, const KVTString& documentType,
                           const KVTString& password, const char* function,
                           const wchar_t* sourceUnit)
{
    if (documentType.unitCount() == 0)
        throw KVTInvalidTypeException(L"A document type must be specified", function, sourceUnit,
                                      __LINE__);
    KVTString name(documentType);
    name.append(KVTTypeInfoSuffix);
    KVTPointer<KVTZippingOutputStream> entry(descriptor.zip(name, password, true));
    // No data: the name is the whole message. Closing tells whether the
    // entry was written.
    if (entry)
        entry->close();
}

} // namespace KVTToolkit
