#include "kvtcore/Random.h"

#include <gtest/gtest.h>

#include <set>

using namespace KVTCore;

TEST(Random, FifteenBitRangeAndBothHalves)
{
    KVTRandom::Seed(12345);
    int low = 0, high = 0;
    std::set<int> seen;
    for (int i = 0; i < 10000; ++i) {
        int v = KVTRandom::Next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, KVTRandom::Max);
        (v <= 16383 ? low : high)++;
        seen.insert(v);
    }
    // A coin drawn as "at most 16383" must come up both ways about equally.
    EXPECT_GT(low, 4500);
    EXPECT_GT(high, 4500);
    EXPECT_GT(seen.size(), 5000u);
}

TEST(Random, SameSeedSameSequence)
{
    KVTRandom::Seed(7);
    int a = KVTRandom::Next(), b = KVTRandom::Next();
    KVTRandom::Seed(7);
    EXPECT_EQ(KVTRandom::Next(), a);
    EXPECT_EQ(KVTRandom::Next(), b);
}
