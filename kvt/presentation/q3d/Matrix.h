#pragma once

#include "kvt/presentation/q3d/OpcodeHandler.h"

// Modelling (opcode 0x25) or texture (0x24) matrix record: a 4 x 4 matrix
// whose fourth column travels implicitly as 0, 0, 0, 1.
class TK_Matrix : public BBaseOpcodeHandler {
public:
    static constexpr std::uint8_t ModellingOpcode = 0x25;
    static constexpr std::uint8_t TextureOpcode = 0x24;

    explicit TK_Matrix(std::uint8_t opcode);
    TK_Matrix(const TK_Matrix& other);
    TK_Matrix& operator=(const TK_Matrix&) = delete;

    int Read(Q3DStreamToolkit& toolkit) override;
    int Write(Q3DStreamToolkit& toolkit) override;

    const float* matrix() const { return _matrix; }
    void setMatrix(const float* elements);

private:
    float _matrix[16] = {};
};
