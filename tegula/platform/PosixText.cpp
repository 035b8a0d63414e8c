/*
 * Converts run-time text between UTF-16 and UTF-8, copying the source where it takes no conversion
 * to be needed; a requested encoding outside the three handled leaves target untouched.
 */
#include "tegula/platform/PosixText.h"

#include <cstring>

namespace Tegula::Platform {

void convertText(const StringBuffer& source, StringBuffer& target, std::int32_t encoding)
{
    const std::int32_t from = source.encoding();
    const bool wide = from == EncodingUtf16 || from == EncodingUtf16Alt;
    if (encoding == EncodingAnsi || encoding == EncodingMultibyte) {
        if (from != EncodingUtf16) {
            target = source;
            return;
        }
        const std::string bytes = toUtf8(source);
        // The length passed counts the closing zero: "abc" gives 4.
        target.set(static_cast<std::int32_t>(bytes.size() + 1), bytes.c_str(), EncodingMultibyte);
    } else if (encoding == EncodingUtf16) {
        if (wide) {
            target = source;
            return;
        }
        target = utf16Buffer(toUtf16Text(source));
    }
}

std::int32_t multibyteByteLength(const char* text) noexcept
{
    // Null counts like an empty string: 1 byte, for the closing zero.
    return text ? static_cast<std::int32_t>(std::strlen(text) + 1) : 1;
}

} // namespace Tegula::Platform
