static const wchar_t* const kvtSourceUnit = L"kvt/package/utility/AttributeReader";

#include "kvt/package/utility/AttributeReader.h"

#include "kvtcore/Exception.h"
#include "kvtcore/String.h"

#include <cstring>
#include <string>

namespace KVTToolkit {

const char* KVTStripAttributePrefix(const char* name, std::size_t prefixCount)
{
    if (prefixCount > KVTAllAttributePrefixes)
        prefixCount = KVTAllAttributePrefixes;
    for (std::size_t i = 0; i < prefixCount; ++i) {
        std::size_t length = std::strlen(KVTAttributePrefixes[i]);
        if (std::strncmp(name, KVTAttributePrefixes[i], length) == 0)
            return name + length;
    }
    return name;
}

bool KVTAttributeNameEquals(const char* a, const char* b) noexcept
{
    return std::strcmp(a, b) == 0;
}

void KVTRequireAttributes(const char** attributes, const char* function)
{
    if (!attributes)
        KVT_THROW(KVTInvalidArgumentException, L"No attributes provided", function);
}

void KVTReadTextAttributes(const char** attributes, std::initializer_list<const char*> names,
                           KVTCore::KVTString* const* fields, std::size_t prefixCount)
{
    KVTReadAttributes(
        attributes, names, [&](std::size_t index, const char* value) { fields[index]->assign(value); },
        prefixCount);
}

bool KVTReadBoolean(const char* value) noexcept
{
    if (!value)
        return false;
    switch (value[0]) {
    case 't': case 'T': case '1': case 'y': case 'Y':
        return true;
    default:
        return false;
    }
}

std::int32_t KVTReadInteger(const char* value) noexcept
{
    if (!value)
        return 0;
    const char* p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    std::int64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (number <= INT32_MAX + std::int64_t(1))
            number = number * 10 + (*p - '0');
    if (negative)
        number = -number;
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(number);
}

std::uint32_t KVTReadColour(const char* value, std::uint32_t base) noexcept
{
    std::uint32_t parts[3] = {(base >> 16) & 0xFF, (base >> 8) & 0xFF, base & 0xFF};
    const char* p = value ? value : "";
    for (std::uint32_t& part : parts) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        part = static_cast<std::uint32_t>(KVTReadInteger(p)) & 0xFF;
        while (*p && *p != ' ')
            ++p;
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

std::size_t KVTReadNumbers(const char* value, double* out, std::size_t count)
{
    std::size_t read = 0;
    const char* p = value ? value : "";
    std::string piece;
    while (read < count) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        const char* end = p;
        while (*end && *end != ' ')
            ++end;
        piece.assign(p, end);
        out[read++] = KVTCore::KVTString::StringToDouble(piece.c_str());
        p = end;
    }
    return read;
}

} // namespace KVTToolkit
