#include "kvtcore/UUID.h"

#include "kvtcore/Exception.h"
#include "kvtcore/Random.h"
#include "kvtcore/Timer.h"

#include <cstdio>
#include <cstring>
#include <new>

#define KVT_SOURCE_UNIT L"kvtcore/ansi/UUID"

namespace KVTCore {

namespace {
void putLittleEndian16(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
} // namespace

KVTUUIDImpl_ANSI::KVTUUIDImpl_ANSI() : _bytes{}
{
    KVTRandom::Seed(static_cast<std::uint32_t>(KVTTimer::Tick()));
    _generate();
}

KVTUUIDImpl_ANSI::KVTUUIDImpl_ANSI(const KVTUUIDImpl_ANSI& other)
    : KVTCoreMemory(), KVTUUIDImpl(), _text(other._text)
{
    std::memcpy(_bytes, other._bytes, sizeof(_bytes));
}

void KVTUUIDImpl_ANSI::_generate()
{
    std::uint64_t tick = KVTTimer::Tick();
    std::uint32_t upper = static_cast<std::uint32_t>(tick >> 32);
    std::uint32_t lower = static_cast<std::uint32_t>(tick);
    putLittleEndian16(_bytes + 0, ((upper >> 16) & 0x0FFFu) | 0x1000u);
    putLittleEndian16(_bytes + 2, upper & 0xFFFFu);
    putLittleEndian16(_bytes + 4, lower & 0xFFFFu);
    putLittleEndian16(_bytes + 6, lower >> 16);
    std::uint32_t first = static_cast<std::uint32_t>(KVTRandom::Next());
    std::uint32_t second = static_cast<std::uint32_t>(KVTRandom::Next());
    std::uint32_t third = static_cast<std::uint32_t>(KVTRandom::Next());
    std::uint32_t fourth = static_cast<std::uint32_t>(KVTRandom::Next());
    putLittleEndian16(_bytes + 8, (first & 0x3FFFu) | 0x8000u);
    putLittleEndian16(_bytes + 10, fourth);
    putLittleEndian16(_bytes + 12, third);
    putLittleEndian16(_bytes + 14, second);
}

KVTUUIDImpl* KVTUUIDImpl_ANSI::clone() const
{
    KVTUUIDImpl_ANSI* copy = new (std::nothrow) KVTUUIDImpl_ANSI(*this);
    if (copy == nullptr)
        KVT_THROW(KVTMemoryException, L"Failed to allocate clone", "KVTCore::KVTUUIDImpl_ANSI::clone");
    return copy;
}

const KVTString& KVTUUIDImpl_ANSI::uuid(bool squeezed)
{
    if (squeezed) {
        Squeeze(_bytes, _text);
        return _text;
    }
    const std::uint8_t* b = _bytes;
    char plain[40];
    std::snprintf(plain, sizeof(plain),
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    _text.assign(plain);
    return _text;
}

const KVTString& KVTUUIDImpl_ANSI::next(bool squeezed)
{
    // Each byte counts on its own; none carries into the one before.
    if (_bytes[3] < 255)
        ++_bytes[3];
    else if (_bytes[2] < 255)
        ++_bytes[2];
    else if (_bytes[1] < 255)
        ++_bytes[1];
    else if (_bytes[0] < 254)
        ++_bytes[0];
    else
        _generate();
    return uuid(squeezed);
}

} // namespace KVTCore
