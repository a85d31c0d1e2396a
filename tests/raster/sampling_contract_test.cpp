#include "raster/sampling_contract.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <optional>
#include <random>

#include "raster_test_support.hpp"

namespace {

using quilvenor::core::DemandError;
using quilvenor::core::IntRect;
using namespace quilvenor::raster;

constexpr std::optional<std::int64_t> none = std::nullopt;

TEST(MapIndex, FoldsOutsideIndicesByEdgeMode) {
    struct Case {
        std::int64_t index;
        std::uint64_t len;
        EdgeMode edge;
        std::optional<std::int64_t> expected;
    } const cases[] = {
        {-1, 2, EdgeMode::reflect, 1},   {2, 2, EdgeMode::reflect, 0},    {3, 2, EdgeMode::reflect, 1},
        {-4, 5, EdgeMode::reflect, 4},   {-3, 5, EdgeMode::reflect, 3},   {-1, 5, EdgeMode::reflect, 1},
        {5, 5, EdgeMode::reflect, 3},    {8, 5, EdgeMode::reflect, 0},    {9, 5, EdgeMode::reflect, 1},
        {-9, 1, EdgeMode::reflect, 0},   {7, 1, EdgeMode::reflect, 0},    {-7, 6, EdgeMode::clamp, 0},
        {9, 6, EdgeMode::clamp, 5},      {-1, 6, EdgeMode::transparent, none},
        {6, 6, EdgeMode::transparent, none}, {0, 6, EdgeMode::transparent, 0},
        {5, 6, EdgeMode::transparent, 5}, {-1, 5, EdgeMode::wrap, 4},     {-6, 5, EdgeMode::wrap, 4},
        {5, 5, EdgeMode::wrap, 0},       {INT64_MIN, 7, EdgeMode::wrap, 6}, {INT64_MAX, 3, EdgeMode::reflect, 1},
        // A length with its top bit set has no index at all; one above 2^62 no reflection.
        {0, std::uint64_t{1} << 63, EdgeMode::clamp, none},
        {-1, (std::uint64_t{1} << 62) + 1, EdgeMode::reflect, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map_index(c.index, c.len, c.edge), c.expected)
            << "index " << c.index << " len " << c.len << " edge " << int(c.edge);
    }
}

// Straight from the definition: every tap of every output index, each folded
// on its own.
std::optional<std::int64_t> reference_map(std::int64_t j, std::int64_t n, EdgeMode edge) {
    if (j >= 0 && j < n) return j;
    switch (edge) {
    case EdgeMode::clamp: return j < 0 ? 0 : n - 1;
    case EdgeMode::transparent: return std::nullopt;
    case EdgeMode::reflect: {
        if (n == 1) return 0;
        const std::int64_t p = 2 * n - 2;
        std::int64_t r = j - p * (j / p);
        if (r < 0) r += p;
        return r < n ? r : p - r;
    }
    case EdgeMode::wrap: {
        std::int64_t r = j % n;
        return r < 0 ? r + n : r;
    }
    }
    return std::nullopt;
}

struct ReferenceWalk {
    AxisInterval hull;
    // No filter table can be built for a run with such an index.
    bool index_without_taps = false;
};

ReferenceWalk reference_walk(const AxisContract& axis, std::int64_t start, std::int64_t count) {
    const double r = 3.0 / std::min(1.0 / axis.step, 1.0);
    std::optional<std::int64_t> lo, hi;
    bool without_taps = false;
    for (std::int64_t i = start; i < start + count; ++i) {
        const double c = std::fma(static_cast<double>(i), axis.step, axis.origin);
        const auto first = static_cast<std::int64_t>(std::floor(c - r)) + 1;
        const auto last = static_cast<std::int64_t>(std::ceil(c + r)) - 1;
        without_taps = without_taps || first > last;
        for (std::int64_t j = first; j <= last; ++j) {
            const auto m = reference_map(j, static_cast<std::int64_t>(axis.source_len), axis.edge);
            if (!m) continue;
            lo = lo ? std::min(*lo, *m) : *m;
            hi = hi ? std::max(*hi, *m) : *m;
        }
    }
    if (!lo) return {{0, 0}, without_taps};
    return {{*lo, *hi + 1}, without_taps};
}

AxisInterval reference_axis(const AxisContract& axis, std::int64_t start, std::int64_t count) {
    return reference_walk(axis, start, count).hull;
}

TEST(RequiredAxis, MatchesTapByTapDefinition) {
    std::mt19937_64 rng(0x5eed1);
    const EdgeMode edges[] = {EdgeMode::clamp, EdgeMode::transparent, EdgeMode::reflect, EdgeMode::wrap};
    const double steps[] = {1.0, 0.5, 2.0, 0.37, 1.7, 3.3, 0.01, 7.25};
    for (int trial = 0; trial < 4000; ++trial) {
        AxisContract axis;
        axis.source_len = 1 + rng() % 13;
        axis.destination_len = 64;
        axis.step = steps[rng() % std::size(steps)];
        axis.origin = std::ldexp(static_cast<double>(static_cast<std::int64_t>(rng() % 4001) - 2000), -5);
        axis.edge = edges[rng() % 4];
        const auto start = static_cast<std::int64_t>(rng() % 20);
        const auto count = static_cast<std::int64_t>(rng() % 12);
        const auto got = required_axis(axis, start, count);
        ASSERT_TRUE(got.has_value());
        const AxisInterval want = reference_axis(axis, start, count);
        ASSERT_EQ(*got, want) << "len " << axis.source_len << " step " << axis.step << " origin " << axis.origin
                              << " edge " << int(axis.edge) << " start " << start << " count " << count;
    }
}

// Far from the origin positions and tap bounds round to coarse units: ranges
// shrink to nothing, gain or lose a unit by the parity of the position, and
// change at the ends of each binade. Runs start near a binade's end, so that
// they cross it or the stretch beside it, with steps set against the unit.
TEST(RequiredAxis, FarPositionsMatchTapByTapDefinition) {
    std::mt19937_64 rng(0x5eed2);
    const EdgeMode edges[] = {EdgeMode::clamp, EdgeMode::transparent, EdgeMode::reflect, EdgeMode::wrap};
    const std::uint64_t lengths[] = {1, 2, 5, 17, 1000000};
    // Steps as fractions of the unit; a sixth of it gives a radius of exactly half a unit.
    const double fractions[] = {0.01, 1.0 / 7, 1.0 / 6, 0.2, 0.25, 1.0 / 3, 0.4, 0.5, 0.7, 1.0, 1.5, 3.0};
    int refused = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        const int exponent = 50 + static_cast<int>(rng() % 12);
        const double unit = std::ldexp(1.0, exponent - 52);
        AxisContract axis;
        axis.source_len = lengths[rng() % std::size(lengths)];
        axis.destination_len = 1 << 20;
        axis.edge = edges[rng() % std::size(edges)];
        axis.step = rng() % 3 != 0 ? unit * fractions[rng() % std::size(fractions)]
                                   : std::ldexp(1.0 + static_cast<double>(rng() % 1000) / 1000.0,
                                                static_cast<int>(rng() % 12) - 6);
        const double edge_of_binade = std::ldexp(1.0, exponent + static_cast<int>(rng() % 2));
        axis.origin = edge_of_binade + unit * (static_cast<double>(static_cast<std::int64_t>(rng() % 257) - 128) +
                                               0.25 * static_cast<double>(rng() % 4));
        if (rng() % 2 != 0) axis.origin = -axis.origin;
        const auto start = static_cast<std::int64_t>(rng() % 100);
        const auto count = static_cast<std::int64_t>(1 + rng() % 1500);
        if ((2.0 * support_radius(axis.step) + unit) * static_cast<double>(count) > 2e5) continue;

        const auto got = required_axis(axis, start, count);
        const ReferenceWalk want = reference_walk(axis, start, count);
        const auto describe = [&] {
            return ::testing::Message() << "len " << axis.source_len << " step " << axis.step << " origin "
                                        << std::setprecision(17) << axis.origin << " edge " << int(axis.edge)
                                        << " start " << start << " count " << count;
        };
        if (!got) {
            // Refused only where some index has no taps at all.
            ASSERT_EQ(got.error(), DemandError::invalid_parameters) << describe();
            ASSERT_TRUE(want.index_without_taps) << describe();
            ++refused;
            continue;
        }
        ASSERT_EQ(*got, want.hull) << describe();
    }
    // Runs whose positions alternate between one unit of taps and none.
    EXPECT_GT(refused, 0);
}

// Runs of 2^31 - 1 indices answer at once: the walk visits a handful of
// positions per binade, not every index.
TEST(RequiredAxis, WideFarRuns) {
    constexpr std::int64_t wide = 2147483647;
    const double unit = std::ldexp(1.0, 58 - 52);
    const double inside = std::ldexp(1.0, 58) + 1000 * unit;
    struct Case {
        const char* what;
        AxisContract axis;
        std::expected<AxisInterval, DemandError> expected;
    } const cases[] = {
        // c - 3 and c + 3 round to c at every position.
        {"no taps, clamp", {10, wide, 1e17, 1.0, EdgeMode::clamp}, AxisInterval{0, 0}},
        {"no taps, wrap", {10, wide, 1e17, 1.0, EdgeMode::wrap}, AxisInterval{0, 0}},
        {"no taps, negative", {10, wide, -1e17, 1.0, EdgeMode::clamp}, AxisInterval{0, 0}},
        // One position throughout, with taps 1e16 - 3 .. 1e16 + 3.
        {"one position, reflect", {10, wide, 1e16, 1e-300, EdgeMode::reflect},
         reference_axis({10, wide, 1e16, 1e-300, EdgeMode::reflect}, 0, 1)},
        // Radius above half a unit: touching ranges, crossing a whole period.
        {"touching, reflect", {10, wide, inside, unit / 5, EdgeMode::reflect}, AxisInterval{0, 10}},
        {"touching, clamp", {10, wide, inside, unit / 5, EdgeMode::clamp}, AxisInterval{9, 10}},
        // Radius below half a unit: no position inside the binade has taps; in
        // the binade below, whose unit is half as large, every position has.
        {"empty inside, wrap", {10, wide, inside, unit / 7, EdgeMode::wrap}, AxisInterval{0, 0}},
        {"binade below, clamp", {10, wide, -inside + 2000 * unit, unit / 7, EdgeMode::clamp}, AxisInterval{0, 1}},
        // Radius of exactly half a unit: only positions an odd number of units
        // from zero have taps, so the ranges leave gaps.
        {"alternating, clamp", {10, wide, inside, unit / 6, EdgeMode::clamp}, AxisInterval{9, 10}},
        {"alternating, reflect", {1000000, wide, inside, unit / 6, EdgeMode::reflect},
         std::unexpected(DemandError::invalid_parameters)},
    };
    ASSERT_EQ(support_radius(unit / 6), unit / 2);
    for (const Case& c : cases) EXPECT_EQ(required_axis(c.axis, 0, wide), c.expected) << c.what;
}

TEST(RequiredAxis, DocumentedIntervals) {
    struct Case {
        AxisContract axis;
        std::int64_t start, count;
        AxisInterval expected;
    } const cases[] = {
        {{4, 2, 0.5, 2.0, EdgeMode::clamp}, 0, 1, {0, 4}},           // 2:1 minify, taps -5 .. 6
        {{100, 200, -0.25, 0.5, EdgeMode::transparent}, 0, 1, {0, 3}},  // magnify, taps -3 .. 2
        {{10, 10, -20.0, 1.0, EdgeMode::transparent}, 0, 5, {0, 0}},
        {{10, 10, -20.0, 1.0, EdgeMode::clamp}, 0, 5, {0, 1}},
        {{10, 10, 50.0, 1.0, EdgeMode::clamp}, 0, 5, {9, 10}},
        {{10, 10, 0.0, 1.0, EdgeMode::clamp}, 3, 0, {0, 0}},
        // Positions so far out that neighbouring tap ranges leave gaps.
        {{10, 10, 1e17, 1.0, EdgeMode::wrap}, 0, 3, reference_axis({10, 10, 1e17, 1.0, EdgeMode::wrap}, 0, 3)},
        // There c - 3 and c + 3 round to c itself: no index has a tap, even under clamp.
        {{10, 10, 1e17, 1.0, EdgeMode::clamp}, 0, 3, {0, 0}},
        {{10, 10, -1e17, 1.0, EdgeMode::clamp}, 0, 3, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(required_axis(c.axis, c.start, c.count), c.expected) << "origin " << c.axis.origin;
    }
}

TEST(RequiredAxis, RefusesUnrepresentableTapRanges) {
    struct Case {
        AxisContract axis;
        std::int64_t start, count;
    } const cases[] = {
        {{10, 10, 0.0, 1.0, EdgeMode::clamp}, 0, -1},
        {{10, 10, 0.0, 1.0, EdgeMode::clamp}, INT64_MAX, 1},
        {{10, 10, 0.0, 1e300, EdgeMode::clamp}, 0, 2},  // tap count beyond 64 bits
        {{10, 10, 1e19, 1.0, EdgeMode::transparent}, 0, 1},
        {{10, 10, -1e19, 1.0, EdgeMode::reflect}, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(required_axis(c.axis, c.start, c.count), std::unexpected(DemandError::invalid_parameters))
            << "step " << c.axis.step << " origin " << c.axis.origin;
    }
}

AxisInterval reference_taps(std::int64_t first, std::int64_t last, std::int64_t n, EdgeMode edge) {
    std::optional<std::int64_t> lo, hi;
    for (std::int64_t j = first; j <= last; ++j) {
        if (const auto m = reference_map(j, n, edge)) {
            lo = lo ? std::min(*lo, *m) : *m;
            hi = hi ? std::max(*hi, *m) : *m;
        }
    }
    return lo ? AxisInterval{*lo, *hi + 1} : AxisInterval{0, 0};
}

// Whole-axis sweeps: the cost is independent of the step and of the run of
// output indices, which here all lie far left of the source.
TEST(RequiredAxis, WideIntervalsUnderEveryEdge) {
    struct Case {
        EdgeMode edge;
        AxisInterval sweep;
    } const cases[] = {
        {EdgeMode::clamp, {0, 1}},
        {EdgeMode::transparent, {0, 0}},
        {EdgeMode::reflect, {0, 10}},
        {EdgeMode::wrap, {0, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(required_axis({10, 2147483647, -1e12, 1e-3, c.edge}, 0, 2147483647), c.sweep) << int(c.edge);
        // Positions crawl by less than a period: the taps of all indices form one
        // short run from the first index's first tap to the last index's last tap.
        const AxisContract crawl{10, 2147483647, -1e12, 1e-9, c.edge};
        const double r = 3.0;
        const auto first = static_cast<std::int64_t>(std::floor(-1e12 - r)) + 1;
        const auto last = static_cast<std::int64_t>(std::ceil(std::fma(2147483646.0, 1e-9, -1e12) + r)) - 1;
        EXPECT_EQ(required_axis(crawl, 0, 2147483647), reference_taps(first, last, 10, c.edge)) << int(c.edge);
        EXPECT_EQ(required_axis({7, 3, 0.5, 1e15, c.edge}, 0, 3), (AxisInterval{0, 7})) << int(c.edge);
    }
}

using Parameters = quilvenor::raster::testing::Params;

Parameters resize(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh) {
    Parameters p;
    p.integer("source_width", sw).integer("source_height", sh);
    p.integer("destination_width", dw).integer("destination_height", dh);
    p.enumeration("edge_mode", "clamp").enumeration("working_space", "srgb_linear");
    return p;
}

Parameters view(double cx, double sx) {
    Parameters p = resize(10, 10, 10, 10);
    p.scalar("source_center_x", cx).scalar("source_step_x", sx);
    p.scalar("source_center_y", 0.0).scalar("source_step_y", 1.0);
    return p;
}

TEST(LanczosContract, ResizeMapsPixelCentres) {
    const auto c =
        LanczosContract::from_resize_parameters(resize(4, 100, 2, 200).enumeration("edge_mode", "wrap").get());
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->x, (AxisContract{4, 2, 0.5, 2.0, EdgeMode::wrap}));
    EXPECT_EQ(c->y, (AxisContract{100, 200, -0.25, 0.5, EdgeMode::wrap}));
    EXPECT_EQ(c->working_space, WorkingSpace::srgb_linear);
    EXPECT_EQ((std::array{c->source_width, c->source_height, c->destination_width, c->destination_height}),
              (std::array<std::uint64_t, 4>{4, 100, 2, 200}));
    // 7 / 3 is not exact; the origin is one fused rounding of step * 0.5 - 0.5.
    const auto odd = LanczosContract::from_resize_parameters(resize(7, 1, 3, 1).get());
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->x.step, 7.0 / 3.0);
    EXPECT_EQ(odd->x.origin, std::fma(7.0 / 3.0, 0.5, -0.5));
}

TEST(LanczosContract, ViewTakesCentreAndStep) {
    const auto c = LanczosContract::from_view_parameters(
        view(-20.5, 0.75).enumeration("working_space", "srgb_encoded").get());
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->x, (AxisContract{10, 10, -20.5, 0.75, EdgeMode::clamp}));
    EXPECT_EQ(c->y, (AxisContract{10, 10, 0.0, 1.0, EdgeMode::clamp}));
    EXPECT_EQ(c->working_space, WorkingSpace::srgb_encoded);
}

TEST(LanczosContract, InvalidParameters) {
    struct Case {
        const char* what;
        Parameters parameters;
        bool is_view;
    } const cases[] = {
        {"width 0", resize(0, 1, 1, 1), false},
        {"width 2^31", resize(1, 1, 2147483648, 1), false},
        {"scalar size", resize(1, 1, 1, 1).scalar("source_height", 1.0), false},
        {"missing size", resize(1, 1, 1, 1).erase("destination_height"), false},
        {"edge text", resize(1, 1, 1, 1).enumeration("edge_mode", "mirror"), false},
        {"missing edge", resize(1, 1, 1, 1).erase("edge_mode"), false},
        {"edge as text value", resize(1, 1, 1, 1).text("edge_mode", "clamp"), false},
        {"space as text value", resize(1, 1, 1, 1).text("working_space", "srgb_linear"), false},
        {"space text", resize(1, 1, 1, 1).enumeration("working_space", "linear"), false},
        {"missing space", resize(1, 1, 1, 1).erase("working_space"), false},
        {"view step 0", view(0.0, 0.0), true},
        {"view step negative", view(0.0, -1.0), true},
        {"view centre missing", view(0.0, 1.0).erase("source_center_y"), true},
        {"view centre as integer", view(0.0, 1.0).integer("source_center_x", 0), true},
        {"view without space", view(0.0, 1.0).erase("working_space"), true},
    };
    for (const Case& c : cases) {
        const auto got = c.is_view ? LanczosContract::from_view_parameters(c.parameters.get())
                                   : LanczosContract::from_resize_parameters(c.parameters.get());
        EXPECT_EQ(got, std::unexpected(DemandError::invalid_parameters)) << c.what;
    }
    EXPECT_EQ(edge_mode(Parameters().scalar("edge_mode", 1.0).get()),
              std::unexpected(DemandError::invalid_parameters));
    EXPECT_TRUE(LanczosContract::from_view_parameters(view(-3.25, 2.0).get()).has_value());
}

TEST(LanczosContract, SourceDemand) {
    const auto shrink = *LanczosContract::from_resize_parameters(resize(4, 1, 2, 1).get());
    const auto left = *LanczosContract::from_view_parameters(
        view(-20.0, 1.0).enumeration("edge_mode", "transparent").get());
    struct Case {
        const char* what;
        const LanczosContract& contract;
        IntRect region;
        std::expected<IntRect, DemandError> expected;
    } const cases[] = {
        {"whole 2:1 output", shrink, *IntRect::make(0, 0, 2, 1), *IntRect::make(0, 0, 4, 1)},
        {"one column", shrink, *IntRect::make(1, 0, 1, 1), *IntRect::make(0, 0, 4, 1)},
        {"past the domain", shrink, *IntRect::make(1, 0, 2, 1), std::unexpected(DemandError::outside_domain)},
        {"empty far outside", shrink, *IntRect::make(30, 40, 0, 0), IntRect{}},
        {"half empty", shrink, *IntRect::make(0, 0, 0, 1), std::unexpected(DemandError::outside_domain)},
        {"negative empty", shrink, *IntRect::make(-1, 0, 0, 0), std::unexpected(DemandError::outside_domain)},
        {"view left of source", left, *IntRect::make(0, 2, 5, 3), *IntRect::make(0, 0, 0, 7)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.contract.source_demand(c.region), c.expected) << c.what;
}

}  // namespace
