#pragma once

#include "kvt/presentation/q3d/OpcodeHandler.h"

#include <cstdint>

// Cutting-plane record (opcode 0x2F): planes a, b, c, d. Streams before
// version 1305 carry exactly one plane and no count.
class TK_Cutting_Plane : public BBaseOpcodeHandler {
public:
    static constexpr int CountVersion = 1305;
    // The most planes a record may carry; a stream's count beyond it (or
    // below 0) is refused before anything is allocated.
    static constexpr std::int32_t MaxPlanes = 1 << 16;

    TK_Cutting_Plane();
    TK_Cutting_Plane(const TK_Cutting_Plane& other);
    TK_Cutting_Plane& operator=(const TK_Cutting_Plane&) = delete;
    ~TK_Cutting_Plane() override;

    int Read(Q3DStreamToolkit& toolkit) override;
    int Write(Q3DStreamToolkit& toolkit) override;
    int Reset() override;

    std::int32_t count() const { return _count; }
    // Four floats per plane; null when there is none.
    const float* planes() const { return _planes; }
    // A new count replaces the array; planes, when given, hold count x 4
    // floats. A count outside 0 to MaxPlanes is refused.
    void setPlanes(std::int32_t count, const float* planes = nullptr);

private:
    void _resize(std::int32_t count);

    float* _planes = nullptr;
    std::int32_t _count = 0;
};
