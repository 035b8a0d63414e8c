#pragma once

#include "kvtcore/zip/ZipFileDescriptor.h"

#include <cstdint>

namespace KVTToolkit {

// The archive a package writer writes: a zip file descriptor that puts the
// 12-byte package header with its version in front of the archive.
class KVTPackageFileDescriptor : public KVTCore::KVTZipFileDescriptor {
public:
    KVTPackageFileDescriptor(const KVTCore::KVTFile& file, int mode, std::uint16_t major,
                             std::uint16_t minor);
    ~KVTPackageFileDescriptor() override;

    // Creates the file and writes the header; does nothing in unzip mode.
    void open() override;
    // The same through a descriptor already open on the file (a work file),
    // which the archive takes over, also when this fails.
    void openOn(KVTCore::KVTFileDescriptor* target);

    std::uint16_t majorVersion() const noexcept { return _major; }
    std::uint16_t minorVersion() const noexcept { return _minor; }

private:
    std::uint16_t _major;
    std::uint16_t _minor;
};

} // namespace KVTToolkit
