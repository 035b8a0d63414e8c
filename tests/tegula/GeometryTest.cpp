/*
 * Checks Vector2d against hand-computed values: angles in radians first, then normalising, axis
 * alignment, comparison and 3 by 3 transforms. Exact comparisons stand where the result must be a
 * clean number, and near ones where a square root is rounded.
 */
#include "tegula/Vector2d.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tegula;

namespace {
constexpr double kPi = 3.141592653589793;
}

TEST(Vector2d, Angles)
{
    // Angles run from 0 up to 2 pi and are not negative: (1, -1) gives 7 pi / 4, not -pi / 4.
    struct Row {
        Vector2d v;
        double angle;
    } rows[] = {{{0, 1}, kPi / 2}, {{0, -1}, 3 * kPi / 2}, {{1, 0}, 0}, {{-1, 0}, kPi}, {{1, -1}, 7 * kPi / 4}};
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(row.v.angle(), row.angle) << row.v.x() << "," << row.v.y();
    EXPECT_DOUBLE_EQ(Vector2d(1, 0).angleTo(Vector2d(-1, 0)), kPi);
    EXPECT_DOUBLE_EQ(Vector2d(1, 0).relativeAngle(Vector2d(0, -1)), 3 * kPi / 2);
    Vector2d turned(1, 0);
    turned.rotate(kPi / 2);
    // In doubles cos(kPi / 2) is about 6e-17, so these exact comparisons fail if rotate leaves
    // that residue in x.
    EXPECT_EQ(turned.x(), 0.0);
    EXPECT_EQ(turned.y(), 1.0);
}

TEST(Vector2d, NormalisingAndAxes)
{
    Vector2d v(3, 4);
    v.normalize();
    EXPECT_DOUBLE_EQ(v.x(), 0.6);
    EXPECT_DOUBLE_EQ(v.y(), 0.8);
    Vector2d up(0, 5);
    up.normalize();
    EXPECT_EQ(up.x(), 0.0);
    EXPECT_EQ(up.y(), 1.0);
    // A zero vector has no direction; it must stay zero and not become NaN through a division by
    // its length.
    Vector2d zero(0, 0);
    zero.normalize();
    EXPECT_EQ(zero.length(), 0.0);
    EXPECT_EQ(Vector2d(0, 0).unitVector().length(), 0.0);

    EXPECT_TRUE(Vector2d(2, 0).isParallel(Vector2d(-5, 0)));
    EXPECT_FALSE(Vector2d(2, 0).isSameDirection(Vector2d(-5, 0)));
    // On a tie the x axis wins. The length is kept, here the square root of 18, and so is the
    // sign, as the next case shows.
    const Vector2d tie = Vector2d(3, 3).axisAligned();
    EXPECT_NEAR(tie.x(), 4.242640687, 1e-9);
    EXPECT_EQ(tie.y(), 0.0);
    const Vector2d down = Vector2d(-1, -2).axisAligned();
    EXPECT_EQ(down.x(), 0.0);
    EXPECT_NEAR(down.y(), -2.236067977, 1e-9);

    // A difference of exactly the tolerance: equal to isEqualTo, not to ==.
    EXPECT_FALSE(Vector2d(0, 0) == Vector2d(1e-10, 0));
    EXPECT_TRUE(Vector2d(0, 0).isEqualTo(Vector2d(1e-10, 0)));

    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The last element makes the divisor 2, so (4, 6) becomes (2, 3).
    const double halve[9] = {1, 0, 0, 0, 1, 0, 0, 0, 2};
    Vector2d m(4, 6);
    m.transform(identity);
    EXPECT_EQ(m, Vector2d(4, 6));
    m.transform(halve);
    EXPECT_EQ(m, Vector2d(2, 3));
    EXPECT_EQ(Vector2d(1, 2).perpendicular(), Vector2d(-2, 1));
    EXPECT_EQ(Vector2d(1, 2) * 2.0 + Vector2d(1, 1) - Vector2d(0, 1), Vector2d(3, 4));
}
