#pragma once

#include "kvt/presentation/q3d/OpcodeHandler.h"

// Visibility record (opcode 0x56): a mask of geometry kinds and their
// values. Mask bit 7 says bits 8 to 23 follow, bit 23 that bits 24 to 31 do.
class TK_Visibility : public BBaseOpcodeHandler {
public:
    TK_Visibility();
    TK_Visibility(const TK_Visibility& other);
    TK_Visibility& operator=(const TK_Visibility&) = delete;

    int Read(Q3DStreamToolkit& toolkit) override;
    int Write(Q3DStreamToolkit& toolkit) override;

    std::int32_t mask() const { return _mask; }
    void setMask(std::int32_t mask);
    std::int32_t value() const { return _value; }
    void setValue(std::int32_t value) { _value = value; }

private:
    std::int32_t _mask = 0;
    std::int32_t _value = 0;
};
