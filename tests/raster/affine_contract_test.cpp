/*
 * Tests for the affine geometry contract: building it from parameters, mapping a destination
 * region back to the source rectangle it needs, and mapping source damage forward to the outputs
 * it changes. The tests use `affine_params` with six coefficients in the order m11, m12, m21, m22,
 * tx, ty, so a destination pixel (X, Y) reads source position (m11·X + m21·Y + tx, m12·X + m22·Y +
 * ty). Demand and damage are checked per edge mode. Only transparent and clamp are accepted, and a
 * randomized test confirms that the demanded rectangle holds every tap a kernel can read.
 */
#include "raster/affine_contract.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "raster_test_support.hpp"

namespace quilvenor::raster {
namespace {

using core::DemandError;
using core::EdgeMode;
using core::IntRect;
using testing::affine_params;
using testing::rect;
using testing::Transform;

// Builds a contract that the caller expects to be valid; the test records a failure if parsing
// fails.
AffineGeometryContract contract(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh,
                                Transform t = {}) {
    auto c = AffineGeometryContract::from_parameters(affine_params(sw, sh, dw, dh, t));
    EXPECT_TRUE(c);
    return *c;
}

TEST(AffineGeometryContract, FromParameters) {
    const auto ok = AffineGeometryContract::from_parameters(affine_params(3, 4, 5, 6, {2, 0, 0, -0.0, 1, 2}));
    // -0 is accepted as a scalar value, but m22 = 0 leaves the matrix singular.
    EXPECT_EQ(ok.error(), DemandError::invalid_parameters);
    // Off-diagonal and translation terms here are all distinct, so the fields and the stored
    // transform can be checked one against one.
    const auto c = AffineGeometryContract::from_parameters(affine_params(3, 4, 5, 6, {2, 0.5, 0.25, 3, 1, 2}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->source_width, 3u);
    EXPECT_EQ(c->source_height, 4u);
    EXPECT_EQ(c->destination_width, 5u);
    EXPECT_EQ(c->destination_height, 6u);
    EXPECT_EQ(c->transform, *core::AffineTransform::make(2, 0.5, 0.25, 3, 1, 2));

    struct Case {
        const char* what;
        testing::Params params;
    };
    // Each case must fail with invalid_parameters. The cases are zero or singular matrices, a
    // matrix whose inverse cannot be represented, missing keys, values given as the wrong kind, a
    // zero size and a size of 2^31.
    const Case invalid[] = {
        {"all coefficients zero", affine_params(1, 1, 1, 1, {0, 0, 0, 0, 0, 0})},
        {"singular", affine_params(1, 1, 1, 1, {1, 2, 2, 4, 0, 0})},
        {"inverse overflows", affine_params(1, 1, 1, 1, {1e-300, 0, 0, 1e-300, 0, 0})},
        {"missing source_ty", affine_params(1, 1, 1, 1).erase("source_ty")},
        {"coefficient as integer", affine_params(1, 1, 1, 1).integer("source_m11", 1)},
        {"source_width 0", affine_params(0, 1, 1, 1)},
        {"destination_height 2^31", affine_params(1, 1, 1, 2147483648)},
        {"size as scalar", affine_params(1, 1, 1, 1).scalar("destination_width", 1)},
        {"missing source_height", affine_params(1, 1, 1, 1).erase("source_height")},
    };
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AffineGeometryContract::from_parameters(c.params).error(), DemandError::invalid_parameters);
    }
    // 2^31 − 1 is the largest size accepted on both axes.
    EXPECT_TRUE(AffineGeometryContract::from_parameters(affine_params(2147483647, 1, 1, 2147483647)));
}

TEST(AffineGeometryContract, SourceDemand) {
    struct Case {
        const char* what;
        Transform t;
        IntRect region;
        IntRect transparent;
        IntRect clamp;
    };
    const Case cases[] = {
        {"identity", {}, rect(2, 3, 4, 1), rect(2, 3, 5, 2), rect(2, 3, 5, 2)},
        {"wholly left", {1, 0, 0, 1, -20, 0}, rect(0, 0, 5, 1), rect(0, 0, 0, 2), rect(0, 0, 1, 2)},
        {"wholly right", {1, 0, 0, 1, 50, 0}, rect(0, 0, 5, 1), rect(10, 0, 0, 2), rect(9, 0, 1, 2)},
        {"wholly above", {1, 0, 0, 1, 0, -30}, rect(1, 1, 2, 2), rect(1, 0, 3, 0), rect(1, 0, 3, 1)},
        {"half pixel shift", {1, 0, 0, 1, -0.5, -0.5}, rect(0, 0, 10, 10), rect(0, 0, 10, 10), rect(0, 0, 10, 10)},
        // Mirrored axes: the extremes come from the opposite corners.
        {"mirrored", {-1, 0, 0, -1, 9, 9}, rect(0, 0, 3, 2), rect(7, 8, 3, 2), rect(7, 8, 3, 2)},
        {"rotation", {0, 1, -1, 0, 9, 0}, rect(0, 0, 2, 3), rect(7, 0, 3, 3), rect(7, 0, 3, 3)},
        {"empty region inside", {}, rect(4, 4, 0, 0), rect(0, 0, 0, 0), rect(0, 0, 0, 0)},
        {"empty region beyond the domain", {}, rect(40, 40, 0, 0), rect(0, 0, 0, 0), rect(0, 0, 0, 0)},
        {"huge translation saturates", {1, 0, 0, 1, 1e300, 0}, rect(0, 0, 1, 1), rect(10, 0, 0, 2),
         rect(9, 0, 1, 2)},
        {"huge negative translation", {1, 0, 0, 1, -1e300, 0}, rect(0, 0, 1, 1), rect(0, 0, 0, 2),
         rect(0, 0, 1, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AffineGeometryContract k = contract(10, 10, 10, 10, c.t);
        EXPECT_EQ(AffineGeometryContract::source_demand_with_edge(k, c.region, EdgeMode::transparent), c.transparent);
        EXPECT_EQ(AffineGeometryContract::source_demand_with_edge(k, c.region, EdgeMode::clamp), c.clamp);
    }

    const AffineGeometryContract k = contract(10, 10, 10, 10);
    // Some zero-area rectangles are rejected: one with a nonzero height, or one with a negative
    // origin, is outside_domain. The 0×0 regions in the table above instead give an empty demand.
    const IntRect outside[] = {rect(0, 0, 11, 1), rect(3, 3, 0, 5), rect(-1, 0, 0, 0), rect(9, 9, 2, 1)};
    for (const IntRect& r : outside) {
        EXPECT_EQ(AffineGeometryContract::source_demand_with_edge(k, r, EdgeMode::transparent).error(),
                  DemandError::outside_domain);
    }
    // The domain is checked before the edge mode; an empty region never reads the mode.
    EXPECT_EQ(AffineGeometryContract::source_demand_with_edge(k, rect(0, 0, 11, 1), EdgeMode::reflect).error(),
              DemandError::outside_domain);
    EXPECT_TRUE(AffineGeometryContract::source_demand_with_edge(k, rect(1, 1, 0, 0), EdgeMode::wrap));
    // For a non-empty region in the domain, reflect and wrap are rejected as parameters rather
    // than planned.
    for (EdgeMode e : {EdgeMode::reflect, EdgeMode::wrap}) {
        EXPECT_EQ(AffineGeometryContract::source_demand_with_edge(k, rect(0, 0, 1, 1), e).error(),
                  DemandError::invalid_parameters);
    }
}

// Every position a kernel maps inside the region lies in the demanded
// rectangle together with its bilinear neighbour, under any transform.
TEST(AffineGeometryContract, DemandCoversEveryMappedTap) {
    // A fixed seed keeps the 400 trials reproducible.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coeff(-3, 3);
    std::uniform_real_distribution<double> shift(-12, 12);
    std::uniform_int_distribution<int> extent(1, 9);
    for (int trial = 0; trial < 400; ++trial) {
        const Transform t{coeff(rng), coeff(rng), coeff(rng), coeff(rng), shift(rng), shift(rng)};
        const std::int64_t sw = extent(rng), sh = extent(rng), dw = extent(rng), dh = extent(rng);
        auto k = AffineGeometryContract::from_parameters(affine_params(sw, sh, dw, dh, t));
        // Random matrices that are singular or have no representable inverse do not form a
        // contract and are skipped.
        if (!k) continue;
        const std::int64_t x = std::uniform_int_distribution<std::int64_t>(0, dw - 1)(rng);
        const std::int64_t y = std::uniform_int_distribution<std::int64_t>(0, dh - 1)(rng);
        // Widths drawn from 1..dw − x keep the region inside the destination.
        const IntRect region = rect(x, y, std::uniform_int_distribution<std::int64_t>(1, dw - x)(rng),
                                    std::uniform_int_distribution<std::int64_t>(1, dh - y)(rng));
        for (EdgeMode edge : {EdgeMode::transparent, EdgeMode::clamp}) {
            const auto d = AffineGeometryContract::source_demand_with_edge(*k, region, edge);
            ASSERT_TRUE(d);
            for (std::int64_t Y = region.y(); Y < region.bottom(); ++Y) {
                for (std::int64_t X = region.x(); X < region.right(); ++X) {
                    // The nested fma matches the sampling definition: m21·Y + tx is rounded first,
                    // then m11·X is added with one rounding.
                    const double sx = std::fma(t.m11, double(X), std::fma(t.m21, double(Y), t.tx));
                    const double sy = std::fma(t.m12, double(X), std::fma(t.m22, double(Y), t.ty));
                    // floor and floor + 1 are the bilinear taps and round is the nearest tap; the
                    // demand must cover all three on each axis.
                    for (double px : {std::floor(sx), std::floor(sx) + 1, std::round(sx)}) {
                        for (double py : {std::floor(sy), std::floor(sy) + 1, std::round(sy)}) {
                            auto i = static_cast<std::int64_t>(px);
                            auto j = static_cast<std::int64_t>(py);
                            const bool inside = i >= 0 && i < sw && j >= 0 && j < sh;
                            // Under transparent, a tap outside the source reads nothing, so it
                            // needs no demand.
                            if (edge == EdgeMode::transparent && !inside) continue;
                            // Under clamp, an outside tap reads the nearest border pixel, which
                            // must then be demanded.
                            i = std::clamp<std::int64_t>(i, 0, sw - 1);
                            j = std::clamp<std::int64_t>(j, 0, sh - 1);
                            EXPECT_TRUE(i >= d->x() && i < d->right() && j >= d->y() && j < d->bottom())
                                << "trial " << trial << " tap " << i << "," << j;
                        }
                    }
                }
            }
        }
    }
}

TEST(AffineGeometryContract, ForwardDamage) {
    // Coefficients of 0.5 map output (X, Y) to source (X/2, Y/2), so the 10×10 source spans the
    // 20×20 output.
    const AffineGeometryContract scale = contract(10, 10, 20, 20, {0.5, 0, 0, 0.5, 0, 0});
    struct Case {
        const char* what;
        IntRect damaged;
        EdgeMode edge;
        IntRect expected;
    };
    // The inverse maps source (i, j) to output (2i, 2j); the damage grows by
    // one source pixel before mapping.
    const Case cases[] = {
        {"interior, transparent", rect(4, 4, 2, 2), EdgeMode::transparent, rect(6, 6, 8, 8)},
        {"interior, clamp", rect(4, 4, 2, 2), EdgeMode::clamp, rect(6, 6, 8, 8)},
        {"touching column 0, clamp", rect(0, 4, 2, 2), EdgeMode::clamp, rect(0, 0, 20, 20)},
        {"touching the bottom, clamp", rect(4, 9, 1, 1), EdgeMode::clamp, rect(0, 0, 20, 20)},
        {"touching column 0, transparent", rect(0, 4, 2, 2), EdgeMode::transparent, rect(0, 6, 6, 8)},
        {"clipped to the source first", rect(-5, 4, 7, 2), EdgeMode::transparent, rect(0, 6, 6, 8)},
        {"missing the source", rect(20, 20, 3, 3), EdgeMode::clamp, rect(0, 0, 0, 0)},
        {"empty", rect(3, 3, 0, 4), EdgeMode::transparent, rect(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AffineGeometryContract::forward_damage(scale, c.damaged, c.edge), c.expected);
    }
    // Wrap is rejected once the damage reaches the source.
    EXPECT_EQ(AffineGeometryContract::forward_damage(scale, rect(4, 4, 1, 1), EdgeMode::wrap).error(),
              DemandError::invalid_parameters);
    // An empty damage never reads the mode.
    EXPECT_EQ(AffineGeometryContract::forward_damage(scale, rect(40, 4, 1, 1), EdgeMode::wrap), rect(0, 0, 0, 0));
}

// `affine_forward_damage` accepts damage only on the port it is given as the source. It reads
// `edge_mode` from the parameters, so reflect and wrap fail there too.
TEST(AffineGeometryContract, ForwardDamageSlot) {
    const auto source = *core::PortId::make("source");
    const auto other = *core::PortId::make("result");
    const auto params = affine_params(10, 10, 10, 10).enumeration("edge_mode", "transparent");
    EXPECT_EQ(affine_forward_damage(source, core::DamageRequest{source, rect(2, 2, 1, 1), params}),
              rect(1, 1, 4, 4));
    EXPECT_EQ(affine_forward_damage(source, core::DamageRequest{other, rect(2, 2, 1, 1), params}).error(),
              DemandError::invalid_parameters);
    for (const char* bad : {"reflect", "wrap"}) {
        auto p = affine_params(10, 10, 10, 10).enumeration("edge_mode", bad);
        EXPECT_EQ(affine_forward_damage(source, core::DamageRequest{source, rect(2, 2, 1, 1), p}).error(),
                  DemandError::invalid_parameters);
    }
}

}  // namespace
}  // namespace quilvenor::raster
