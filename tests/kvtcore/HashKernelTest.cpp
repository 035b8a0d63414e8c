#include "kvtcore/HashKernel.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace KVTCore;

namespace {

constexpr tKVTFNV1A64HashKernel<> Kernel{};
constexpr std::uint64_t Basis = 0xCBF29CE484222325ULL;

// The published FNV-1a 64 vectors; a byte from 0x80 on counts as unsigned.
static_assert(Kernel.hash("", Basis) == 0xCBF29CE484222325ULL);
static_assert(Kernel.hash("a", Basis) == 0xAF63DC4C8601EC8CULL);
static_assert(Kernel.hash("foobar", Basis) == 0x85944171F73967E8ULL);
static_assert(Kernel.hash("\xE9", Basis) == 0xAF64644C8602D3A4ULL);
static_assert(Kernel.hash(nullptr, Basis) == Basis);
static_assert(tKVTFNV1A64HashKernel<char const>::OffsetBasis == Basis);

} // namespace

TEST(HashKernel, PublishedVectorsAtRunTime)
{
    // The same kernel at run time, over text the compiler cannot fold.
    volatile char text[] = {'f', 'o', 'o', 'b', 'a', 'r', 0};
    char copy[sizeof text];
    for (std::size_t i = 0; i < sizeof text; ++i)
        copy[i] = text[i];
    EXPECT_EQ(Kernel.hash(copy, Basis), 0x85944171F73967E8ULL);
    copy[0] = static_cast<char>(0xE9);
    copy[1] = 0;
    EXPECT_EQ(Kernel(copy), 0xAF64644C8602D3A4ULL);
}

TEST(HashKernel, EmptyOrNullTextGivesTheBasis)
{
    EXPECT_EQ(Kernel.hash("", 42), 42u);
    EXPECT_EQ(Kernel.hash(nullptr, 7), 7u);
    // Another basis continues a hash: "foo" then "bar" is "foobar".
    EXPECT_EQ(Kernel.hash("bar", Kernel.hash("foo", Basis)), Kernel.hash("foobar", Basis));
}
