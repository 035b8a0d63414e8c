/*
 * Walks the iterators over arrays of pointers to local ints, comparing the pointers themselves.
 * The iterators advance with next() and are walked again only after reset().
 */
#include "kvtcore/Iterator.h"

#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <vector>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

// Starts at the current position and leaves the iterator run out, so a second walk needs a reset
// first.
template <class It>
std::vector<int*> walkAll(It& it)
{
    std::vector<int*> seen;
    for (; it.valid(); it.next())
        seen.push_back(it.get());
    return seen;
}

} // namespace

TEST(CachingIterator, EmptyThenFilledByAdd)
{
    KVTCachingIterator<int*> it(16);
    EXPECT_FALSE(it.valid());
    EXPECT_FALSE(it.next());
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { it.get(); }, L"No element"));
    it.reset();
    EXPECT_FALSE(it.valid());

    int a = 1;
    it.add(&a);
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(it.get(), &a);
    EXPECT_FALSE(it.next());
    // A walkAll that ran out stays out until reset.
    EXPECT_FALSE(it.next());
    EXPECT_FALSE(it.valid());
    it.reset();
    EXPECT_EQ(it.get(), &a);
}

TEST(CachingIterator, GrowsPastItsIncrementAndKeepsOrder)
{
    // Increments 0 and 1 are the corner cases of the growth rule.
    for (std::uint16_t growth : {0, 1, 3, 16}) {
        // Fifty elements exceed each increment, so the array must grow on the way; an increment of
        // 0 must still make room.
        int cells[50];
        KVTBasicIteratorImpl<int*> basic(growth);
        KVTCachingIterator<int*> caching(growth);
        std::vector<int*> expected;
        for (int& cell : cells) {
            basic.add(&cell);
            caching.add(&cell);
            expected.push_back(&cell);
        }
        EXPECT_EQ(basic.count(), 50u);
        EXPECT_EQ(walkAll(basic), expected) << growth;
        EXPECT_EQ(walkAll(caching), expected) << growth;
    }
}

TEST(CachingIterator, GetReturnsAReferenceIntoTheArray)
{
    int a = 1, b = 2;
    KVTCachingIterator<int*> it;
    it.add(&a);
    // Assigns through the returned reference; after the reset the iterator must give &b, which a
    // returned copy would not achieve.
    it.get() = &b;
    it.reset();
    EXPECT_EQ(it.get(), &b);
}
