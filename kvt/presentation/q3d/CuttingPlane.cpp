/*
 * Stores a set of planes, four floats each, and moves it through a toolkit stream in resumable
 * stages. Both setPlanes and Read check the count with countAllowed and then go through _resize,
 * the one place that allocates, so _planes and _count stay in step. The count must be read before
 * the floats, because it sizes the array they land in.
 */
#include "kvt/presentation/q3d/CuttingPlane.h"

#include "kvtcore/Exception.h"

#include <algorithm>
#include <cstring>

#define KVT_SOURCE_UNIT L"kvt/presentation/q3d/CuttingPlane"

namespace {

constexpr std::size_t PlaneFloats = 4;

bool countAllowed(std::int32_t count)
{
    return count >= 0 && count <= TK_Cutting_Plane::MaxPlanes;
}

} // namespace

TK_Cutting_Plane::TK_Cutting_Plane() : BBaseOpcodeHandler(0x2F) {}

TK_Cutting_Plane::TK_Cutting_Plane(const TK_Cutting_Plane& other) : BBaseOpcodeHandler(0x2F)
{
    // Only the planes are copied: the new handler starts at stage 0 with no observer, even when
    // the source is in the middle of a record.
    if (other._count > 0)
        setPlanes(other._count, other._planes);
}

TK_Cutting_Plane::~TK_Cutting_Plane()
{
    delete[] _planes;
}

int TK_Cutting_Plane::Reset()
{
    delete[] _planes;
    _planes = nullptr;
    _count = 0;
    return BBaseOpcodeHandler::Reset();
}

void TK_Cutting_Plane::_resize(std::int32_t count)
{
    if (count == _count)
        return;
    // Allocating before freeing keeps the old array and count intact if new throws.
    float* fresh = count > 0 ? new float[static_cast<std::size_t>(count) * PlaneFloats] : nullptr;
    delete[] _planes;
    _planes = fresh;
    _count = count;
}

void TK_Cutting_Plane::setPlanes(std::int32_t count, const float* planes)
{
    if (!countAllowed(count)) {
        KVT_THROW(KVTInvalidArgumentException, L"Cutting plane count out of range",
                  "TK_Cutting_Plane::setPlanes");
    }
    _resize(count);
    if (planes != nullptr && count > 0)
        std::memcpy(_planes, planes, static_cast<std::size_t>(count) * PlaneFloats * sizeof(float));
}

// Stages: 0 opcode, 1 count (from version 1305), 2 planes; then the tag
// when the write options ask for one (its status is the record's).
int TK_Cutting_Plane::Write(Q3DStreamToolkit& toolkit)
{
    const bool counted = toolkit.writeVersion() >= CountVersion;
    if (counted)
        _neededVersion = std::max<std::uint32_t>(_neededVersion, CountVersion);
    // Before CountVersion one plane goes out whatever _count says: with three planes held, 1 x 4
    // floats are written and the count stage puts nothing.
    const std::int32_t written = counted ? _count : 1;
    const int status = runStages(toolkit, 3, [&](int stage) {
        switch (stage) {
        case 0:
            // Older streams have no room for a record without a plane.
            if (written > _count)
                return toolkit.Error("No cutting plane to write");
            return PutOpcode(toolkit, 1);
        case 1:
            return counted ? putInt32(toolkit, _count) : Q3DStatus::Done;
        default:
            return putFloats(toolkit, _planes, static_cast<std::size_t>(written) * PlaneFloats);
        }
    });
    if (status == Q3DStatus::Done && (toolkit.writeOptions() & 0x20) != 0)
        return toolkit.Tag(-1);
    return status;
}

int TK_Cutting_Plane::Read(Q3DStreamToolkit& toolkit)
{
    return runStages(toolkit, 2, [&](int stage) {
        // _count was set in stage 0, possibly during an earlier call, since this stage alone is
        // repeated after NeedMore.
        if (stage == 1)
            return getFloats(toolkit, _planes, static_cast<std::size_t>(_count) * PlaneFloats);
        std::int32_t count = 1;
        if (toolkit.readVersion() >= CountVersion) {
            if (const int status = getInt32(toolkit, count); status != Q3DStatus::Done)
                return status;
        }
        if (!countAllowed(count))
            return toolkit.Error("Cutting plane count out of range");
        _resize(count);
        return Q3DStatus::Done;
    });
}
