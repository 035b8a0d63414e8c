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
// The side lies at another place from the base in each class.
struct CastBoth : CastBase, CastSide {};
struct CastPadded : CastBase, CastOther, CastSide {};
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

// Each thread keeps its own last class: both alternate classes, each in a
// pattern of its own, and every answer is dynamic_cast's.
TEST(ClassCast, ThreadsKeepTheirOwnClass)
{
    CastBoth both;
    CastPadded padded;
    CastAlone alone;
    CastBase* const pick[3] = {&both, &padded, &alone};
    auto wrongAnswers = [&](int stride) {
        int wrong = 0;
        for (int round = 0; round < 20000; ++round) {
            CastBase* object = pick[(round * stride) % 3];
            if (KVTClassCast<CastSide>(object) != dynamic_cast<CastSide*>(object))
                ++wrong;
        }
        return wrong;
    };
    int otherWrong = -1;
    std::thread other([&] { otherWrong = wrongAnswers(1); });
    const int wrong = wrongAnswers(2);
    other.join();
    EXPECT_EQ(otherWrong, 0);
    EXPECT_EQ(wrong, 0);
}
