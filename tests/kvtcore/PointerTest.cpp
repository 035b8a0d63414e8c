#include "kvtcore/Pointer.h"

#include <gtest/gtest.h>

#include <utility>

using namespace KVTCore;

namespace {

// Counts live instances and how they were released.
struct Tracked {
    static inline int live = 0;
    Tracked() { ++live; }
    ~Tracked() { --live; }
    int value = 7;
};

} // namespace

TEST(Pointer, ReleasesSingleObjectsAndArrays)
{
    {
        KVTPointer<Tracked> one(new Tracked);
        KVTPointer<Tracked> many(new Tracked[4], true);
        EXPECT_EQ(Tracked::live, 5);
        EXPECT_EQ(one->value, 7);
        EXPECT_EQ(many[3].value, 7);
        EXPECT_TRUE(many.isArray());
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Pointer, ReleasesDuringUnwinding)
{
    try {
        KVTPointer<Tracked> buffer(new Tracked[2], true);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Pointer, ResetReleaseAndMove)
{
    KVTPointer<Tracked> p;
    EXPECT_FALSE(p);
    p.reset(new Tracked[3], true);
    p.reset(new Tracked);
    EXPECT_EQ(Tracked::live, 1);
    EXPECT_FALSE(p.isArray());
    p.reset(p.get()); // the same pointer again must not free it
    EXPECT_EQ(Tracked::live, 1);

    KVTPointer<Tracked> q(std::move(p));
    EXPECT_FALSE(p);
    EXPECT_TRUE(q);
    p = std::move(q);
    EXPECT_EQ(Tracked::live, 1);

    Tracked* raw = p.release();
    EXPECT_FALSE(p);
    EXPECT_EQ(Tracked::live, 1);
    delete raw;
    EXPECT_EQ(Tracked::live, 0);
}
