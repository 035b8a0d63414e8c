#include "kvtcore/zip/ZipFormat.h"

#include <libdeflate.h>

namespace KVTCore::KVTZipFormat {

// libdeflate's folds many bytes a step with the processor's carry-less
// multiply, some three times zlib's table walk over a package's data.
std::uint32_t updateCrc32(std::uint32_t crc, const void* bytes, std::size_t length) noexcept {
    return length == 0 ? crc : libdeflate_crc32(crc, bytes, length);
}

} // namespace KVTCore::KVTZipFormat
