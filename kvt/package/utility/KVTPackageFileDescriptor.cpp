// Opens a zip archive for writing with a versioned package header in front, either in the named
// file or through a descriptor handed in. Both ways refuse while an archive is open for zipping,
// then pass the new handle to the base class. In unzip mode they differ: one returns quietly, the
// other throws.
#define KVT_SOURCE_UNIT L"kvt/package/utility/KVTPackageFileDescriptor"

#include "kvt/package/utility/KVTPackageFileDescriptor.h"

#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/zip/zip.h"

using namespace KVTCore;

namespace KVTToolkit {

KVTPackageFileDescriptor::KVTPackageFileDescriptor(const KVTFile& file, int mode,
                                                   std::uint16_t major, std::uint16_t minor)
    : KVTZipFileDescriptor(file, mode), _major(major), _minor(minor)
{
}

// The base closes an archive still open, quietly.
KVTPackageFileDescriptor::~KVTPackageFileDescriptor() = default;

void KVTPackageFileDescriptor::open()
{
    if (mode() == UnzipMode)
        return;
    if (_zipping())
        KVT_THROW(KVTIOException, L"Zip archive already open for zipping",
                  "KVTToolkit::KVTPackageFileDescriptor::open");
    zipArchive* handle = zipOpenPackage(file().name(), _major, _minor);
    if (!handle)
        KVT_THROW(KVTIOException, L"Failed to open KVT package for writing",
                  "KVTToolkit::KVTPackageFileDescriptor::open");
    _setZipHandle(handle);
}

void KVTPackageFileDescriptor::openOn(KVTFileDescriptor* target)
{
    const char* const function = "KVTToolkit::KVTPackageFileDescriptor::open";
    // Held before the first check, so a throw ahead of the release below still deletes the
    // descriptor; the caller gives it up at the call, whatever the outcome.
    KVTPointer<KVTFileDescriptor> owned(target);
    if (_zipping())
        KVT_THROW(KVTIOException, L"Zip archive already open for zipping", function);
    char header[KVTPackageHeaderBytes];
    // Unzip mode is tested first, so no header is formatted for it.
    if (mode() == UnzipMode || !zipFormatPackageHeader(_major, _minor, header))
        KVT_THROW(KVTIOException, L"Failed to open KVT package for writing", function);
    zipArchive* handle = zipOpenDescriptor(owned.release(), header, sizeof header);
    if (!handle)
        KVT_THROW(KVTIOException, L"Failed to open KVT package for writing", function);
    _setZipHandle(handle);
}

} // namespace KVTToolkit
