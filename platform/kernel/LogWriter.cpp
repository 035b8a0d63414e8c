#include "platform/kernel/LogWriter.h"

#include "platform/kernel/Files.h"

#include <string>

std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode)
{
    if (path == nullptr || mode == nullptr || *path == L'\0')
        return nullptr;
    std::string narrowMode;
    for (const wchar_t* at = mode; *at != L'\0'; ++at)
        narrowMode.push_back(static_cast<char>(*at));
    return std::fopen(KVTPlatform::NativePath(path).c_str(), narrowMode.c_str());
}

namespace KVTPlatform {

int WriteWideText(std::FILE* file, const wchar_t* text)
{
    if (file == nullptr)
        return -1;
    if (text == nullptr)
        text = L"(null)";
    std::string bytes;
    int units = 0;
    const auto put = [&](std::uint32_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
        ++units;
    };
    for (const wchar_t* at = text; *at != L'\0'; ++at) {
        const auto value = static_cast<std::uint32_t>(*at);
        if (value > 0xFFFF && value <= 0x10FFFF) {
            put(0xD800 + ((value - 0x10000) >> 10));
            put(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            put(value > 0x10FFFF ? 0xFFFD : value);
        }
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return -1;
    return units;
}

bool AppendWideText(const wchar_t* path, const wchar_t* text)
{
    std::FILE* file = _wfopen(path, L"ab+");
    if (file == nullptr)
        return false;
    if (WriteWideText(file, text) >= 0)
        std::fflush(file);
    std::fclose(file);
    return true;
}

} // namespace KVTPlatform
