// Plane counts from a stream: a count outside what a record may carry is
// refused before anything is allocated for it. Allocations are watched
// through the program's own operator new.

#include "kvt/presentation/q3d/CuttingPlane.h"
#include "tests/kvt/support/Q3DDriver.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/MallocDeletes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Set only around the call under test, so that allocations by the test framework and the setup do
// not count.
bool watching = false;
std::size_t largest = 0;

} // namespace

void* operator new(std::size_t size)
{
    if (watching && size > largest)
        largest = size;
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    // Passing array requests on keeps them under the same watch.
    return operator new(size);
}

using namespace KVTTest;

namespace {

std::vector<unsigned char> countBytes(std::int32_t count)
{
    // Lowest byte first. The unsigned copy gives negative counts a defined bit pattern: -16
    // becomes F0 FF FF FF.
    const auto bits = static_cast<std::uint32_t>(count);
    return {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
            static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
}

} // namespace

TEST(Q3DCuttingPlaneCount, RefusesNegativeAndHugeCountsBeforeAllocating)
{
    // At 16 bytes a plane, 0x10000000 planes need 2^32 bytes, a product that wraps to 0 in 32 bits
    // and would pass a check made after multiplying.
    const std::int32_t refused[] = {-1, -16, INT32_MIN, TK_Cutting_Plane::MaxPlanes + 1,
                                    0x10000000, INT32_MAX};
    for (const std::int32_t count : refused) {
        SCOPED_TRACE(count);
        TK_Cutting_Plane planes;
        const float one[4] = {1, 2, 3, 4};
        planes.setPlanes(1, one);
        Q3DStreamToolkit toolkit;
        toolkit.setReadVersion(1305);
        std::vector<unsigned char> bytes = countBytes(count);
        // Sixty more bytes follow the count, so the refusal cannot be mistaken for a lack of
        // input.
        bytes.resize(64, 0);
        toolkit.supply(bytes.data(), bytes.size());
        largest = 0;
        watching = true;
        const int status = planes.Read(toolkit);
        watching = false;
        EXPECT_EQ(status, Q3DStatus::Failed);
        EXPECT_EQ(toolkit.lastError(), "Cutting plane count out of range");
        // The bound leaves room for small allocations such as the error text.
        EXPECT_LT(largest, 1024u);
        // A refused count leaves the earlier plane in place.
        EXPECT_EQ(planes.count(), 1);
        EXPECT_EQ(planes.planes()[3], 4.0f);

        EXPECT_TRUE(KVTTest::ThrowsKVT<KVTCore::KVTInvalidArgumentException>(
            [&] { planes.setPlanes(count); }, L"Cutting plane count out of range"));
        EXPECT_EQ(planes.count(), 1);
    }
}

TEST(Q3DCuttingPlaneCount, TakesEveryCountUpToTheLimit)
{
    for (const std::int32_t count : {0, 1, 3, TK_Cutting_Plane::MaxPlanes}) {
        SCOPED_TRACE(count);
        std::vector<unsigned char> bytes = countBytes(count);
        // Four count bytes, then 16 per plane: 3 planes make 52. Chunks of 4093 bytes end inside a
        // float when the record is longer than that.
        bytes.resize(4 + static_cast<std::size_t>(count) * 16, 0x3F);
        TK_Cutting_Plane planes;
        Q3DStreamToolkit toolkit;
        EXPECT_EQ(ReadInChunks(toolkit, planes, bytes, 4093), Q3DStatus::Done);
        EXPECT_EQ(planes.count(), count);
        EXPECT_EQ(planes.planes() == nullptr, count == 0);
        EXPECT_EQ(toolkit.unconsumed(), 0u);
    }
}
