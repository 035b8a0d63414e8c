/*
 * Writes and reads a 32-bit mask and a 32-bit value in up to three pieces each. Bits 7 and 23 of
 * the mask decide which pieces are in the stream, so setMask keeps them in step with the higher
 * bits and Read tests them as they arrive.
 */
#include "kvt/presentation/q3d/Visibility.h"

TK_Visibility::TK_Visibility() : BBaseOpcodeHandler(0x56) {}

TK_Visibility::TK_Visibility(const TK_Visibility& other) : BBaseOpcodeHandler(0x56)
{
    setMask(other._mask);
    _value = other._value;
}

void TK_Visibility::setMask(std::int32_t mask)
{
    auto bits = static_cast<std::uint32_t>(mask);
    // This test comes first because the bit it sets must count in the next one. 0x01000000 becomes
    // 0x01800000 here and 0x01800080 below; in the other order bit 7 would be missed for a mask
    // with only bit 23 set.
    if ((bits & ~0xFFFFFFu) != 0)
        bits |= 0x800000;
    if ((bits & ~0xFFu) != 0)
        bits |= 0x80;
    _mask = static_cast<std::int32_t>(bits);
}

// Stages: 0 opcode, then mask and value bits 0-7, 8-23 (mask bit 7) and
// 24-31 (mask bit 23), mask before value each time. Read has no opcode
// stage: its stage is one behind.
int TK_Visibility::Write(Q3DStreamToolkit& toolkit)
{
    const auto mask = static_cast<std::uint32_t>(_mask);
    const auto value = static_cast<std::uint32_t>(_value);
    return runStages(toolkit, 7, [&](int stage) {
        const std::uint32_t bits = stage % 2 != 0 ? mask : value;
        switch (stage) {
        case 0:
            return PutOpcode(toolkit, 1);
        case 1:
        case 2:
            return putByte(toolkit, static_cast<std::uint8_t>(bits));
        case 3:
        case 4:
            return (mask & 0x80) != 0 ? putInt16(toolkit, bits >> 8) : Q3DStatus::Done;
        default:
            return (mask & 0x800000) != 0 ? putByte(toolkit, static_cast<std::uint8_t>(bits >> 24))
                                          : Q3DStatus::Done;
        }
    });
}

int TK_Visibility::Read(Q3DStreamToolkit& toolkit)
{
    return runStages(toolkit, 6, [&](int stage) {
        std::int32_t& field = stage % 2 == 0 ? _mask : _value;
        const auto bits = static_cast<std::uint32_t>(field);
        std::uint8_t byte = 0;
        std::uint32_t word = 0;
        int status = Q3DStatus::Done;
        if (stage < 2) {
            if ((status = getByte(toolkit, byte)) == Q3DStatus::Done)
                field = byte;
        } else if (stage < 4) {
            if ((_mask & 0x80) != 0 && (status = getInt16(toolkit, word)) == Q3DStatus::Done)
                field = static_cast<std::int32_t>(bits | word << 8);
        } else if ((_mask & 0x800000) != 0 && (status = getByte(toolkit, byte)) == Q3DStatus::Done) {
            field = static_cast<std::int32_t>(bits | static_cast<std::uint32_t>(byte) << 24);
        }
        return status;
    });
}
