#include "platform/com/Guid.h"

#include "platform/Text.h"

#include <cstring>

namespace {

constexpr char Digits[] = "0123456789ABCDEF";

// The 16 bytes in text order: Data1..Data3 big-endian as written, then Data4.
void toBytes(const GUID& g, std::uint8_t out[16]) noexcept
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(g.Data1 >> (24 - 8 * i));
    out[4] = static_cast<std::uint8_t>(g.Data2 >> 8);
    out[5] = static_cast<std::uint8_t>(g.Data2);
    out[6] = static_cast<std::uint8_t>(g.Data3 >> 8);
    out[7] = static_cast<std::uint8_t>(g.Data3);
    std::memcpy(out + 8, g.Data4, 8);
}

// Hyphens follow these byte positions in the text form.
bool hyphenAfter(int byte) noexcept { return byte == 3 || byte == 5 || byte == 7 || byte == 9; }

} // namespace

bool KVTGuidLess(const GUID& a, const GUID& b) noexcept
{
    std::uint8_t x[16], y[16];
    toBytes(a, x);
    toBytes(b, y);
    return std::memcmp(x, y, 16) < 0;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int units) noexcept
{
    if (buffer == nullptr || units < 39)
        return 0;
    std::uint8_t bytes[16];
    toBytes(guid, bytes);
    int at = 0;
    buffer[at++] = L'{';
    for (int i = 0; i < 16; ++i) {
        buffer[at++] = static_cast<wchar_t>(Digits[bytes[i] >> 4]);
        buffer[at++] = static_cast<wchar_t>(Digits[bytes[i] & 15]);
        if (hyphenAfter(i))
            buffer[at++] = L'-';
    }
    buffer[at++] = L'}';
    buffer[at++] = 0;
    return at;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) noexcept
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (text == nullptr || text[0] != L'{')
        return CO_E_CLASSSTRING;
    std::uint8_t bytes[16];
    int at = 1;
    for (int i = 0; i < 16; ++i) {
        const int high = KVTPlatform::HexDigit(text[at]);
        const int low = high < 0 ? -1 : KVTPlatform::HexDigit(text[at + 1]);
        if (low < 0)
            return CO_E_CLASSSTRING;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
        at += 2;
        if (hyphenAfter(i) && text[at++] != L'-')
            return CO_E_CLASSSTRING;
    }
    if (text[at] != L'}' || text[at + 1] != 0)
        return CO_E_CLASSSTRING;
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
              static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(g.Data4, bytes + 8, 8);
    *out = g;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) noexcept
{
    const HRESULT hr = CLSIDFromString(text, out);
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}
