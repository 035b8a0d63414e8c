#include "kvtcore/XMLEncodingOutputStream.h"

#include "kvtcore/String.h"
#include "kvtcore/Utf16.h"

#define KVT_SOURCE_UNIT L"kvtcore/XMLEncodingOutputStream"

namespace KVTCore {

KVTXMLEncodingOutputStream::KVTXMLEncodingOutputStream(KVTOutputStream* target, bool own,
                                                       bool wide) noexcept
    : KVTEncodingOutputStream(target, own, wide, "KVTCore::KVTXMLEncodingOutputStream::flush",
                              KVT_THROW_UNIT)
{
}

std::size_t KVTXMLEncodingOutputStream::write(const void* text, std::size_t bytes)
{
    const char* function = "KVTCore::KVTXMLEncodingOutputStream::write";
    requireTarget(function);
    // The encoders refuse empty text; there is nothing to escape.
    std::size_t count = wide() ? KVTBytesToUnits(bytes) : bytes;
    if (count == 0)
        return emit(0, function);

    // The block is never smaller than the input, which the encoders require.
    std::size_t produced;
    if (wide()) {
        const wchar_t* input = static_cast<const wchar_t*>(text);
        std::size_t measured = KVTString::EncodeXML(input, count, nullptr, 0, true);
        std::size_t needed = measured + 2 > count ? measured + 2 : count;
        wchar_t* block = static_cast<wchar_t*>(reserve(needed, function));
        produced = KVTString::EncodeXML(input, count, block, capacity(), true);
    } else {
        const char* input = static_cast<const char*>(text);
        std::size_t measured = KVTString::EncodeXML(input, count, nullptr, 0);
        std::size_t needed = measured + 1 > count ? measured + 1 : count;
        char* block = static_cast<char*>(reserve(needed, function));
        produced = KVTString::EncodeXML(input, count, block, capacity());
    }
    return emit(produced, function);
}

} // namespace KVTCore
