/*
 * Produces UUID text from four stored fields and steps to further identifiers without asking the
 * system each time. An empty _text marks that no identifier has been acquired, so uuid() fetches
 * one then and otherwise only formats the stored fields again. next() changes the first field and
 * leaves the formatting to uuid(). Both return a reference to the same _text, which the next call
 * on the object rewrites.
 */
#include "kvtcore/UUID.h"

#include "kvtcore/Exception.h"
#include "kvtcore/posix/Rpc.h"

#include <cstdio>
#include <cstring>
#include <new>

#define KVT_SOURCE_UNIT L"kvtcore/win32/UUID"

namespace KVTCore {

KVTUUIDImpl_Win32::KVTUUIDImpl_Win32() noexcept : _data1(0), _data2(0), _data3(0), _data4{} {}

KVTUUIDImpl* KVTUUIDImpl_Win32::clone() const
{
    // The clone keeps the identifier but makes a fresh one on first use.
    KVTUUIDImpl_Win32* copy = new (std::nothrow) KVTUUIDImpl_Win32();
    if (copy == nullptr)
        KVT_THROW(KVTMemoryException, L"Failed to allocate clone", "KVTCore::KVTUUIDImpl_Win32::clone");
    copy->_data1 = _data1;
    copy->_data2 = _data2;
    copy->_data3 = _data3;
    std::memcpy(copy->_data4, _data4, sizeof(_data4));
    return copy;
}

const KVTString& KVTUUIDImpl_Win32::uuid(bool squeezed)
{
    // A throw below leaves _text empty, so a later call asks for an identifier again.
    if (_text.unitCount() == 0) {
        KVTRpc::UUID record;
        if (KVTRpc::UuidCreate(&record) == KVTRpc::StatusUUIDNoAddress) {
            KVT_THROW(KVTNotImplementedException, L"Failed to acquire UUID",
                      "KVTCore::KVTUUIDImpl_Win32::uuid");
        }
        _data1 = record.data1;
        _data2 = record.data2;
        _data3 = record.data3;
        std::memcpy(_data4, record.data4, sizeof(_data4));
    }
    if (squeezed) {
        // The first three groups little-endian, then the 8 bytes.
        std::uint8_t bytes[16] = {
            static_cast<std::uint8_t>(_data1), static_cast<std::uint8_t>(_data1 >> 8),
            static_cast<std::uint8_t>(_data1 >> 16), static_cast<std::uint8_t>(_data1 >> 24),
            static_cast<std::uint8_t>(_data2), static_cast<std::uint8_t>(_data2 >> 8),
            static_cast<std::uint8_t>(_data3), static_cast<std::uint8_t>(_data3 >> 8)};
        std::memcpy(bytes + 8, _data4, sizeof(_data4));
        Squeeze(bytes, _text);
    } else {
        // The text takes 36 characters and a terminator.
        char plain[40];
        std::snprintf(plain, sizeof(plain), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                      static_cast<unsigned>(_data1), unsigned{_data2}, unsigned{_data3},
                      unsigned{_data4[0]}, unsigned{_data4[1]}, unsigned{_data4[2]},
                      unsigned{_data4[3]}, unsigned{_data4[4]}, unsigned{_data4[5]},
                      unsigned{_data4[6]}, unsigned{_data4[7]});
        _text.assign(plain);
    }
    return _text;
}

const KVTString& KVTUUIDImpl_Win32::next(bool squeezed)
{
    if (_text.unitCount() != 0) {
        // The first field counts up to 0xFFFFFFEE: from 0xFFFFFFED it still steps, and the call
        // after that empties _text, which makes uuid() acquire a new identifier.
        if (_data1 < 0xFFFFFFEEu)
            ++_data1;
        else
            _text.destroy();
    }
    return uuid(squeezed);
}

} // namespace KVTCore
