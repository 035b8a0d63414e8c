#include "kvtcore/UTF8EncodingOutputStream.h"

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#define KVT_SOURCE_UNIT L"kvtcore/UTF8EncodingOutputStream"

namespace KVTCore {

KVTUTF8EncodingOutputStream::KVTUTF8EncodingOutputStream(KVTOutputStream* target,
                                                         bool own) noexcept
    : KVTEncodingOutputStream(target, own, false, "KVTCore::KVTUTF8EncodingOutputStream::flush",
                              KVT_THROW_UNIT)
{
}

std::size_t KVTUTF8EncodingOutputStream::write(const void* text, std::size_t bytes)
{
    const char* function = "KVTCore::KVTUTF8EncodingOutputStream::write";
    requireTarget(function);
    const wchar_t* input = static_cast<const wchar_t*>(text);
    std::size_t measured = KVTString::EncodeUTF8(input, bytes, nullptr, 0);
    char* block = static_cast<char*>(reserve(measured + 1, function));
    return emit(KVTString::EncodeUTF8(input, bytes, block, capacity()), function);
}

} // namespace KVTCore
