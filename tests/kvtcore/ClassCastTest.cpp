#include "kvtcore/ClassCast.h"

#include <gtest/gtest.h>

#include <thread>

using namespace KVTCore;

namespace {

struct CastBase {
    virtual ~CastBase() = default;
    int base = 1;
};
struct CastSide {
    virtual ~CastSide() = default;
    int side = 2;
};
struct CastOther {
    virtual ~CastOther() = default;
    double padding[3] = {};
};
// The side lies at another place within each class.
struct CastBoth : CastBase, CastSide {};
struct CastPadded : CastOther, CastBase, CastSide {};
struct CastAlone : CastBase {};

} // namespace

// Objects of classes taken in turn, the cache's class changing at each: each
// answer is dynamic_cast's.
TEST(ClassCast, AnswersAsDynamicCastAsClassesAlternate)
{
    CastBoth both[2];
    CastPadded padded;
    CastAlone alone;
    CastBase* objects[] = {&both[0], &both[1], &padded, &alone, &both[1], &alone, &alone, &padded, &both[0]};
    for (CastBase* object : objects) {
        CastSide* expected = dynamic_cast<CastSide*>(object);
        EXPECT_EQ(KVTClassCast<CastSide>(object), expected);
        if (expected != nullptr) {
            EXPECT_EQ(KVTClassCast<CastSide>(object)->side, 2);
        }
    }
    EXPECT_EQ(KVTClassCast<CastSide>(static_cast<CastBase*>(nullptr)), nullptr);
    EXPECT_EQ(KVTClassCast<CastBoth>(static_cast<CastBase*>(&both[1])), &both[1]);
}

// Each thread keeps its own last class.
TEST(ClassCast, ThreadsKeepTheirOwnClass)
{
    CastPadded padded;
    CastAlone alone;
    CastBase* const pick[2] = {&padded, &alone};
    CastSide* found[2] = {&padded, &padded};
    std::thread other([&] {
        for (int round = 0; round < 1000; ++round)
            found[0] = KVTClassCast<CastSide>(pick[round % 2]);
    });
    for (int round = 0; round < 1000; ++round)
        found[1] = KVTClassCast<CastSide>(pick[round % 3 == 2 ? 1 : 0]);
    other.join();
    EXPECT_EQ(found[0], nullptr);
    EXPECT_EQ(found[1], static_cast<CastSide*>(&padded));
}
