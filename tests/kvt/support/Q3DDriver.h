#pragma once

// Drives Q3D record handlers the way a stream toolkit does: output through
// fixed-size blocks, input in chunks. Shared by the record tests and the
// record fuzz target.

#include "kvt/presentation/q3d/Color.h"
#include "kvt/presentation/q3d/CuttingPlane.h"
#include "kvt/presentation/q3d/Matrix.h"
#include "kvt/presentation/q3d/StreamToolkit.h"
#include "kvt/presentation/q3d/Visibility.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace KVTTest {

// Answered when a step keeps asking for room without using it.
constexpr int Stuck = -1;

// An empty handler for a record kind, by opcode (null for other opcodes).
inline std::unique_ptr<BBaseOpcodeHandler> BlankHandler(std::uint8_t opcode)
{
    switch (opcode) {
    case 0x22:
        return std::make_unique<TK_Color>();
    case TK_Matrix::ModellingOpcode:
    case TK_Matrix::TextureOpcode:
        return std::make_unique<TK_Matrix>(opcode);
    case 0x56:
        return std::make_unique<TK_Visibility>();
    case 0x2F:
        return std::make_unique<TK_Cutting_Plane>();
    default:
        return nullptr;
    }
}

// A fresh copy (stage 0) of a handler of one of the record kinds: a read
// handler is finished and writes again only through a copy.
inline std::unique_ptr<BBaseOpcodeHandler> CopyHandler(const BBaseOpcodeHandler& handler)
{
    if (const auto* colour = dynamic_cast<const TK_Color*>(&handler))
        return std::make_unique<TK_Color>(*colour);
    if (const auto* matrix = dynamic_cast<const TK_Matrix*>(&handler))
        return std::make_unique<TK_Matrix>(*matrix);
    if (const auto* visibility = dynamic_cast<const TK_Visibility*>(&handler))
        return std::make_unique<TK_Visibility>(*visibility);
    if (const auto* planes = dynamic_cast<const TK_Cutting_Plane*>(&handler))
        return std::make_unique<TK_Cutting_Plane>(*planes);
    return nullptr;
}

// Runs step with fresh output blocks of window bytes until it is done and no
// byte is pending, appending what went out. Answers the step's last status.
inline int WriteThrough(Q3DStreamToolkit& toolkit, std::size_t window,
                        std::vector<unsigned char>& out, const std::function<int()>& step)
{
    std::vector<unsigned char> block(window);
    bool done = false;
    std::size_t idle = 0;
    for (;;) {
        toolkit.setOutput(block.data(), block.size());
        int status = toolkit.accumulator().flushPending();
        if (status == Q3DStatus::Done && !done)
            status = step();
        const std::size_t used = toolkit.outputUsed();
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(used));
        idle = used == 0 ? idle + 1 : 0;
        if (idle > 2)
            return Stuck;
        if (status == Q3DStatus::NeedMore)
            continue;
        if (status != Q3DStatus::Done)
            return status;
        done = true;
        if (toolkit.accumulator().pendingCount() == 0)
            return Q3DStatus::Done;
    }
}

inline int WriteThrough(Q3DStreamToolkit& toolkit, std::size_t window,
                        std::vector<unsigned char>& out, BBaseOpcodeHandler& handler)
{
    return WriteThrough(toolkit, window, out, [&] { return handler.Write(toolkit); });
}

// Supplies data in chunks whose sizes next() chooses until the handler's
// Read is done or fails; NeedMore when the data ran out first.
inline int ReadInChunks(Q3DStreamToolkit& toolkit, BBaseOpcodeHandler& handler,
                        const unsigned char* data, std::size_t size,
                        const std::function<std::size_t()>& next, std::size_t* used = nullptr)
{
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min(next(), size - at);
        toolkit.supply(data + at, n);
        at += n;
        const int status = handler.Read(toolkit);
        if (status != Q3DStatus::NeedMore || at == size) {
            if (used != nullptr)
                *used = at - toolkit.unconsumed();
            return status;
        }
    }
}

inline int ReadInChunks(Q3DStreamToolkit& toolkit, BBaseOpcodeHandler& handler,
                        const std::vector<unsigned char>& data, std::size_t chunk)
{
    return ReadInChunks(toolkit, handler, data.data(), data.size(), [chunk] { return chunk; });
}

} // namespace KVTTest
