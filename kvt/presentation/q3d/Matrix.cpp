#include "kvt/presentation/q3d/Matrix.h"

#include <cstring>

TK_Matrix::TK_Matrix(std::uint8_t opcode) : BBaseOpcodeHandler(opcode) {}

TK_Matrix::TK_Matrix(const TK_Matrix& other) : BBaseOpcodeHandler(other._opcode)
{
    setMatrix(other._matrix);
}

void TK_Matrix::setMatrix(const float* elements)
{
    std::memcpy(_matrix, elements, sizeof(_matrix));
}

// Stage 0 the opcode, stages 1 to 4 the rows' first three elements.
int TK_Matrix::Write(Q3DStreamToolkit& toolkit)
{
    return runStages(toolkit, 5, [&](int stage) {
        return stage == 0 ? PutOpcode(toolkit, 1) : putFloats(toolkit, &_matrix[4 * (stage - 1)], 3);
    });
}

// Stage 0 sets the implicit column, stages 1 to 4 read the rows.
int TK_Matrix::Read(Q3DStreamToolkit& toolkit)
{
    return runStages(toolkit, 5, [&](int stage) {
        if (stage != 0)
            return getFloats(toolkit, &_matrix[4 * (stage - 1)], 3);
        _matrix[3] = _matrix[7] = _matrix[11] = 0.0f;
        _matrix[15] = 1.0f;
        return Q3DStatus::Done;
    });
}
