/*
 * Tests integer rectangles at the limits of 64-bit coordinates: which overflow each failing
 * construction reports, and how intersection and union treat empty operands. Also tests affine
 * transforms: refusal of non-finite entries, removal of negative zero, and inversion, where only
 * the determinant uses a fused multiply-add.
 */
#include "core/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quilvenor::core {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Dereferences make, so each call must describe a rectangle that fits.
IntRect rect(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h) { return *IntRect::make(x, y, w, h); }

TEST(IntRect, Construction) {
    struct Case {
        std::int64_t x, y;
        std::uint64_t w, h;
        std::optional<RegionError> error;
    };
    // x = kMax with width 1, or y = kMax with height 1, overflows the edge even when the other
    // extent is zero, while height 0 at y = kMax fits; a width or height of 2^63 is
    // extent_overflow.
    const Case cases[] = {
        {kMax, 0, 1, 1, RegionError::coordinate_overflow},
        {0, 0, 9223372036854775808ull, 1, RegionError::extent_overflow},
        {kMin, 0, 9223372036854775807ull, 1, {}},
        {0, kMax, 1, 0, {}},
        {0, kMax, 0, 1, RegionError::coordinate_overflow},
        {0, 0, 1, 9223372036854775808ull, RegionError::extent_overflow},
        // Width is checked before height and the y edge.
        {kMax, kMax, 9223372036854775808ull, 5, RegionError::extent_overflow},
    };
    for (const Case& c : cases) {
        const auto r = IntRect::make(c.x, c.y, c.w, c.h);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
    // kMin plus 2^63-1 gives a right edge of -1.
    EXPECT_EQ(rect(kMin, 0, 9223372036854775807ull, 1).right(), -1);
    EXPECT_EQ(text(RegionError::coordinate_overflow), "region coordinate overflow");
    EXPECT_EQ(text(RegionError::extent_overflow), "region extent overflow");
}

TEST(IntRect, Intersection) {
    struct Case {
        IntRect a, b, expected;
    };
    // An empty result keeps the larger left and top as its origin and zeroes both extents, so
    // (0,0,10,10) with (2,20,3,3) gives (2,20,0,0) although the x ranges overlap; in the last case
    // the first rectangle ends at -1 and misses the second.
    const Case cases[] = {
        {rect(0, 0, 10, 10), rect(5, 5, 10, 10), rect(5, 5, 5, 5)},
        {rect(0, 0, 10, 10), rect(10, 0, 5, 5), rect(10, 0, 0, 0)},
        {rect(0, 0, 10, 10), rect(2, 20, 3, 3), rect(2, 20, 0, 0)},
        {rect(0, 0, 10, 10), rect(3, 4, 0, 5), rect(3, 4, 0, 0)},
        {rect(-5, -5, 3, 3), rect(0, 0, 4, 4), rect(0, 0, 0, 0)},
        {rect(kMin, kMin, max_extent, max_extent), rect(kMax - 1, kMax - 1, 1, 1), rect(kMax - 1, kMax - 1, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntRect::intersection(c.a, c.b), c.expected);
        EXPECT_EQ(IntRect::intersection(c.b, c.a), c.expected);
    }
}

TEST(IntRect, Union) {
    struct Case {
        IntRect a, b, expected;
    };
    // An operand with zero width or height adds nothing; otherwise the union spans the outer
    // edges, so (-3,4,2,2) with (1,-1,1,1) runs x from -3 to 2 and y from -1 to 6, giving
    // (-3,-1,5,7).
    const Case cases[] = {
        {rect(0, 0, 0, 5), rect(3, 3, 2, 2), rect(3, 3, 2, 2)},
        {rect(3, 3, 2, 2), rect(7, 7, 0, 0), rect(3, 3, 2, 2)},
        {rect(0, 0, 0, 0), rect(9, 9, 0, 4), rect(9, 9, 0, 4)},
        {rect(0, 0, 2, 2), rect(5, 5, 1, 1), rect(0, 0, 6, 6)},
        {rect(-3, 4, 2, 2), rect(1, -1, 1, 1), rect(-3, -1, 5, 7)},
    };
    for (const Case& c : cases) EXPECT_EQ(IntRect::union_of(c.a, c.b), c.expected);
    // A span from kMin to kMax exceeds the largest extent on either axis.
    EXPECT_EQ(IntRect::union_of(rect(kMin, 0, 1, 1), rect(kMax - 1, 0, 1, 1)).error(), RegionError::extent_overflow);
    EXPECT_EQ(IntRect::union_of(rect(0, kMin, 1, 1), rect(0, kMax - 1, 1, 1)).error(), RegionError::extent_overflow);
    // The widest union that still fits.
    EXPECT_EQ(IntRect::union_of(rect(kMin, 0, 1, 1), rect(-2, 0, 1, 1)), rect(kMin, 0, max_extent, 1));
}

TEST(AffineTransform, ConstructionRefusesNonFiniteAndStoresPositiveZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(AffineTransform::make(1, 0, 0, 1, nan, 0).error(), DemandError::region_coordinate_overflow);
    EXPECT_EQ(AffineTransform::make(1, 0, 0, 1, 0, -inf).error(), DemandError::region_coordinate_overflow);
    // Every entry given as -0.0 must be stored as +0.0.
    const auto t = AffineTransform::make(-0.0, -0.0, -0.0, -0.0, -0.0, -0.0);
    ASSERT_TRUE(t);
    for (double v : {t->m11(), t->m12(), t->m21(), t->m22(), t->tx(), t->ty()}) EXPECT_FALSE(std::signbit(v));
}

TEST(AffineTransform, Inverse) {
    const auto identity = AffineTransform::make(1, 0, 0, 1, 0, 0)->inverse();
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, *AffineTransform::make(1, 0, 0, 1, 0, 0));
    for (double v : {identity->m12(), identity->m21(), identity->tx(), identity->ty()}) EXPECT_FALSE(std::signbit(v));

    // Inverting diag(2,4) with translation (6,8) gives scales 0.5 and 0.25 and a translation of
    // -6*0.5 = -3 and -8*0.25 = -2.
    EXPECT_EQ(AffineTransform::make(2, 0, 0, 4, 6, 8)->inverse(), AffineTransform::make(0.5, 0, 0, 0.25, -3, -2));
    // The determinant 1*4 - 2*2 is zero, giving outside_domain; 1e-160 squared is subnormal and
    // 1e300 squared is infinite, and both give region_coordinate_overflow.
    EXPECT_EQ(AffineTransform::make(1, 2, 2, 4, 0, 0)->inverse().error(), DemandError::outside_domain);
    // The reciprocal of a subnormal determinant overflows.
    EXPECT_EQ(AffineTransform::make(1e-160, 0, 0, 1e-160, 0, 0)->inverse().error(),
              DemandError::region_coordinate_overflow);
    // An overflowing determinant.
    EXPECT_EQ(AffineTransform::make(1e300, 0, 0, 1e300, 0, 0)->inverse().error(),
              DemandError::region_coordinate_overflow);
}

TEST(AffineTransform, InverseFusesOnlyTheDeterminant) {
    // m11*m22 - m12*m21 with m11*m22 = 1 + 2^-29 + 2^-60 (inexact) and
    // m12*m21 = 1: only the fused form keeps the 2^-60 term.
    const double a = 1.0 + std::ldexp(1.0, -30);
    const auto t = *AffineTransform::make(a, 1.0, 1.0, a, 3.0, 5.0);
    const double det = std::fma(a, a, -(1.0 * 1.0));
    // The fused and the plain determinants must differ, or the test could not tell the two forms
    // apart.
    ASSERT_NE(det, a * a - 1.0);
    const double r = 1.0 / det;
    const auto inv = t.inverse();
    ASSERT_TRUE(inv);
    // The remaining entries use plain products with the reciprocal, so they must match these
    // unfused expressions bit for bit.
    EXPECT_EQ(inv->m11(), a * r);
    EXPECT_EQ(inv->m12(), (-1.0) * r);
    EXPECT_EQ(inv->tx(), (1.0 * 5.0 - a * 3.0) * r);
    EXPECT_EQ(inv->ty(), (1.0 * 3.0 - a * 5.0) * r);
}

}  // namespace
}  // namespace quilvenor::core
