#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/String.h"

#include <cstdint>

namespace KVTCore {

// One way of making identifiers. uuid gives the text of the current one
// (plain: 36 hexadecimal characters with hyphens; squeezed: the 16 bytes in
// Base64 with '+' and '_', unpadded, 22 characters); next advances first.
class KVTUUIDImpl {
public:
    virtual ~KVTUUIDImpl() = default;
    virtual KVTUUIDImpl* clone() const = 0;
    virtual const KVTString& uuid(bool squeezed) = 0;
    virtual const KVTString& next(bool squeezed) = 0;

protected:
    // The squeezed text of 16 bytes in storage order.
    static void Squeeze(const std::uint8_t bytes[16], KVTString& text);
};

// Identifiers from the platform's generator. Raises
// KVTNotImplementedException "Failed to acquire UUID" when the platform
// cannot make one.
class KVTUUIDImpl_Win32 : public KVTUUIDImpl, public virtual KVTCoreMemory {
public:
    KVTUUIDImpl_Win32() noexcept;
    KVTUUIDImpl* clone() const override;
    const KVTString& uuid(bool squeezed) override;
    // Counts the first group up; a fresh identifier once it reaches 0xFFFFFFEE.
    const KVTString& next(bool squeezed) override;

private:
    std::uint32_t _data1;
    std::uint16_t _data2;
    std::uint16_t _data3;
    std::uint8_t _data4[8];
    KVTString _text;
};

// Identifiers made here from the time-stamp counter and the core's
// pseudo-random generator, for machines whose platform makes none.
class KVTUUIDImpl_ANSI : public KVTUUIDImpl, public virtual KVTCoreMemory {
public:
    // Reseeds the pseudo-random generator from the counter.
    KVTUUIDImpl_ANSI();
    KVTUUIDImpl* clone() const override;
    const KVTString& uuid(bool squeezed) override;
    // Counts byte 3 up, then byte 2, 1 and 0 (without carrying), then
    // makes all 16 bytes anew.
    const KVTString& next(bool squeezed) override;

    const std::uint8_t* bytes() const noexcept { return _bytes; }

private:
    KVTUUIDImpl_ANSI(const KVTUUIDImpl_ANSI& other);
    void _generate();

    KVTString _text;
    std::uint8_t _bytes[16];
};

// The identifier source: the platform's identifiers, switching for good to
// the portable ones the first time the platform refuses.
class KVTUUID : public virtual KVTCoreMemory {
public:
    KVTUUID() noexcept = default;
    ~KVTUUID() override;
    KVTUUID(const KVTUUID&) = delete;
    KVTUUID& operator=(const KVTUUID&) = delete;

    // The references stay valid until the next call on this object.
    const KVTString& uuid(bool squeezed);
    const KVTString& next(bool squeezed);

private:
    template <class Operation>
    const KVTString& _call(const char* function, Operation operation);

    KVTUUIDImpl* _impl = nullptr;
};

} // namespace KVTCore
