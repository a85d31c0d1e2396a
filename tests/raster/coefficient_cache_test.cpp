/*
 * Checks the Lanczos coefficient tables and the cache that holds them against a plain evaluation
 * of the definition. ReferenceTaps, reference_map and reference_filter rebuild one output index's
 * filter from scratch, and expect_table_matches compares every tap and weight of a built AxisTable
 * bit for bit. The AxisTable tests cover tap counts, charges, the sizing bounds tap_bound,
 * scratch_bytes and tap_offsets, and the ways a build can fail. The CoefficientCache tests follow
 * the recency deque and the used charge through hits, least-recently-used eviction, tables too
 * large to keep, empty intervals and cancelled builds.
 */
#include "raster/coefficient_cache.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "raster/lanczos_coefficients.hpp"

namespace {

using quilvenor::core::ExecutionBudget;
using quilvenor::core::KernelError;
using namespace quilvenor::raster;

// The cancellation fires before the budget is handed out, so any code that checks it fails at its
// first check.
ExecutionBudget cancelled_budget() {
    ExecutionBudget b;
    b.cancellation->cancel();
    return b;
}

// The filter of one output index straight from the definition.
struct ReferenceTaps {
    // One entry per tap: the source index it reads, or nullopt where a transparent edge reads
    // nothing.
    std::vector<std::optional<std::int64_t>> taps;
    std::vector<double> weights;
};

// Example for reflect with n = 4: p = 6, so j = -1 gives r = 5 and index 1, and j = 4 gives r = 4
// and index 2. For n = 1, p would be 0 and j % p would divide by zero, so index 0 is returned
// first. For wrap, j = -1 with n = 4 gives ((-1) + 4) % 4 = 3.
std::optional<std::int64_t> reference_map(std::int64_t j, std::int64_t n, EdgeMode edge) {
    if (j >= 0 && j < n) return j;
    switch (edge) {
    case EdgeMode::clamp: return j < 0 ? 0 : n - 1;
    case EdgeMode::transparent: return std::nullopt;
    case EdgeMode::reflect: {
        if (n == 1) return 0;
        const std::int64_t p = 2 * n - 2;
        std::int64_t r = j % p;
        if (r < 0) r += p;
        return r < n ? r : p - r;
    }
    case EdgeMode::wrap: return ((j % n) + n) % n;
    }
    return std::nullopt;
}

// A Lanczos-3 filter whose width grows by the step when minifying. With step 1, origin 0 and i =
// 3, c is 3 and r is 3, so the taps run 1..5, five of them. With step 2 and origin 0.5, scale is
// 0.5 and r is 6, so i = 0 gives c = 0.5 and taps -5..6, twelve of them.
ReferenceTaps reference_filter(const AxisContract& axis, std::int64_t i) {
    const double pi = 3.141592653589793;
    const double scale = std::min(1.0 / axis.step, 1.0);
    const double r = 3.0 / scale;
    const double c = std::fma(double(i), axis.step, axis.origin);
    ReferenceTaps out;
    double sum = 0.0;
    // The bounds lie strictly inside (c - r, c + r), so a tap at distance exactly r, whose weight
    // would be 0, is left out.
    for (auto j = std::int64_t(std::floor(c - r)) + 1; j <= std::int64_t(std::ceil(c + r)) - 1; ++j) {
        const double x = std::fabs(scale * (c - double(j)));
        double w;
        // At a distance of about 0 both sinc factors would be 0/0, so the weight there is set to
        // 1.
        if (x <= 2.220446049250313e-16) {
            w = 1.0;
        } else if (x >= 3.0) {
            w = 0.0;
        } else {
            const double a = x * pi;
            const double b = (x / 3.0) * pi;
            w = (std::sin(a) / a) * (std::sin(b) / b);
        }
        out.taps.push_back(reference_map(j, std::int64_t(axis.source_len), axis.edge));
        out.weights.push_back(w);
        sum += w;
    }
    // The weights are normalised over all taps, transparent ones included, so taps outside the
    // source keep their share instead of the rest being scaled up.
    for (double& w : out.weights) w /= sum;
    return out;
}

// The weights are compared by bit pattern, so a table only passes if it computes each weight and
// the sum in the same order as reference_filter. A failed ASSERT returns from this helper only,
// not from the calling test.
void expect_table_matches(const AxisTable& table, const AxisContract& axis) {
    for (std::uint64_t k = 0; k < table.count(); ++k) {
        const ReferenceTaps want = reference_filter(axis, table.start() + std::int64_t(k));
        const AxisCoefficients got = table[k];
        ASSERT_EQ(got.taps.size(), want.taps.size()) << "index " << table.start() + std::int64_t(k);
        for (std::size_t t = 0; t < want.taps.size(); ++t) {
            ASSERT_EQ(got.taps[t], want.taps[t]);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got.weights[t]), std::bit_cast<std::uint64_t>(want.weights[t]))
                << "index " << table.start() + std::int64_t(k) << " tap " << t;
        }
    }
}

// The off-centre weights are sin(k pi) products, which are tiny but not exactly zero in floating
// point, hence the 1e-16 bound. The charge is 4 * 5 * 24 + 4 * 32 = 608.
TEST(AxisTable, UnitStepHasFiveTapsWithExactCentre) {
    const AxisContract axis{10, 10, 0.0, 1.0, EdgeMode::clamp};
    const auto table = AxisTable::build(axis, 3, 4, ExecutionBudget{});
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ((*table)->count(), 4u);
    for (std::uint64_t k = 0; k < 4; ++k) {
        const std::int64_t i = 3 + std::int64_t(k);
        const AxisCoefficients f = (**table)[k];
        ASSERT_EQ(f.taps.size(), 5u);
        for (std::int64_t t = 0; t < 5; ++t) EXPECT_EQ(f.taps[t], i - 2 + t);
        EXPECT_EQ(f.weights[2], 1.0);
        for (int t : {0, 1, 3, 4}) EXPECT_LT(std::fabs(f.weights[t]), 1e-16);
    }
    // Charge: 24 per tap, 32 per output index.
    EXPECT_EQ((*table)->charge(), 4u * 5 * 24 + 4 * 32);
}

TEST(AxisTable, HalvingWidensTheSupport) {
    const AxisContract axis{4, 2, 0.5, 2.0, EdgeMode::clamp};
    const auto table = AxisTable::build(axis, 0, 2, ExecutionBudget{});
    ASSERT_TRUE(table.has_value());
    for (std::int64_t i = 0; i < 2; ++i) {
        const AxisCoefficients f = (**table)[std::uint64_t(i)];
        ASSERT_EQ(f.taps.size(), 12u);  // 2i - 5 .. 2i + 6
        EXPECT_EQ(f.taps.front(), reference_map(2 * i - 5, 4, EdgeMode::clamp));
    }
    // These bounds are at least the counts actually built: 14 against 12 taps at step 2, and 8
    // against 5 at step 1. Magnification keeps the unit-step bound.
    EXPECT_EQ(tap_bound(2.0), 14u);
    EXPECT_EQ(tap_bound(1.0), 8u);
    EXPECT_EQ(tap_bound(0.25), 8u);
    // 2 * 14 * 24 + 2 * 32 = 736. A step of 1e300 or a count near 2^64 / 8 leaves no representable
    // size, so the result is nullopt.
    EXPECT_EQ(scratch_bytes(2, 2.0), 2u * 14 * 24 + 2 * 32);
    EXPECT_EQ(scratch_bytes(1, 1e300), std::nullopt);
    EXPECT_EQ(scratch_bytes(UINT64_MAX / 8, 1.0), std::nullopt);
    expect_table_matches(**table, axis);
}

TEST(AxisTable, MatchesDefinitionOnRandomAxes) {
    std::mt19937_64 rng(0xc0eff);
    const EdgeMode edges[] = {EdgeMode::clamp, EdgeMode::transparent, EdgeMode::reflect, EdgeMode::wrap};
    for (int trial = 0; trial < 300; ++trial) {
        AxisContract axis;
        axis.source_len = 1 + rng() % 40;
        axis.destination_len = 1 + rng() % 40;
        // A resize uses the pixel-centre mapping origin = step / 2 - 1/2. Otherwise the step is a
        // multiple of 1/128 in [1/128, 600/128] and the origin a multiple of 1/64 in [-62.5,
        // 62.5].
        const bool resize = rng() % 2 == 0;
        if (resize) {
            axis.step = double(axis.source_len) / double(axis.destination_len);
            axis.origin = std::fma(axis.step, 0.5, -0.5);
        } else {
            axis.step = std::ldexp(double(1 + rng() % 600), -7);
            axis.origin = std::ldexp(double(std::int64_t(rng() % 8001) - 4000), -6);
        }
        axis.edge = edges[rng() % 4];
        // The start and count keep the interval within the destination, and the count is always at
        // least 1.
        const auto start = std::int64_t(rng() % axis.destination_len);
        const auto count = 1 + rng() % (axis.destination_len - std::uint64_t(start));
        const auto table = AxisTable::build(axis, start, count, ExecutionBudget{});
        ASSERT_TRUE(table.has_value());
        expect_table_matches(**table, axis);
    }
}

TEST(AxisTable, TransparentTapsOutsideKeepTheirShare) {
    // Output 0 maps to c = -20, so every tap lies left of the source. Under transparent edges
    // every tap is nullopt, yet the weights still add up to exactly 1.
    const AxisContract axis{10, 10, -20.0, 1.0, EdgeMode::transparent};
    const auto table = AxisTable::build(axis, 0, 1, ExecutionBudget{});
    ASSERT_TRUE(table.has_value());
    const AxisCoefficients f = (**table)[0];
    double sum = 0.0;
    for (std::size_t t = 0; t < f.taps.size(); ++t) {
        EXPECT_FALSE(f.taps[t].has_value());
        sum += f.weights[t];
    }
    EXPECT_EQ(sum, 1.0);
}

TEST(AxisTable, Failures) {
    // In order: a cancelled build, an interval whose end overflows int64 when INT64_MAX is
    // advanced by 2, and an origin of 1e19 whose positions exceed the int64 range.
    EXPECT_EQ(AxisTable::build({10, 10, 0.0, 1.0, EdgeMode::clamp}, 0, 3, cancelled_budget()),
              std::unexpected(KernelError::cancelled));
    EXPECT_EQ(AxisTable::build({10, 10, 0.0, 1.0, EdgeMode::clamp}, INT64_MAX, 2, ExecutionBudget{}),
              std::unexpected(KernelError::contract_violation));
    EXPECT_EQ(AxisTable::build({10, 10, 1e19, 1.0, EdgeMode::wrap}, 0, 1, ExecutionBudget{}),
              std::unexpected(KernelError::contract_violation));
    // At 1e17 positions are 16 apart: c - 12 and c + 12 round out to c -+ 16,
    // giving 31 taps where the step allows 26.
    EXPECT_EQ(AxisTable::build({40, 10, 1e17, 4.0, EdgeMode::wrap}, 0, 1, ExecutionBudget{}),
              std::unexpected(KernelError::contract_violation));
    // At 1e15 doubles are spaced finely enough for the tap count to stay within the bound.
    EXPECT_TRUE(AxisTable::build({40, 10, 1e15, 4.0, EdgeMode::wrap}, 0, 3, ExecutionBudget{}).has_value());
}

// Sizing a wide table of a strong minification walks very many indices before
// any weight is computed; a cancellation seen there ends the build at once.
TEST(AxisTable, SizingPassSeesCancellation) {
    // 2^20 destination indices at a step of 1e7 give very wide filters over an 8-sample source.
    const AxisContract wide{8, 1u << 20, 1000.0, 1e7, EdgeMode::transparent};
    EXPECT_EQ(tap_offsets(wide, 0, 1u << 20, cancelled_budget()), std::unexpected(KernelError::cancelled));
    // Nothing to count, nothing to test.
    const auto none = tap_offsets(wide, 0, 0, cancelled_budget());
    ASSERT_TRUE(none.has_value());
    // The offsets hold count + 1 prefix sums, so an empty interval still yields the single offset
    // 0.
    EXPECT_EQ(*none, std::vector<std::uint64_t>{0});
    // Uncancelled, the offsets are those of the built table: a 2:1 resize has
    // 12 taps per index.
    const AxisContract half{20, 10, 0.5, 2.0, EdgeMode::clamp};
    EXPECT_EQ(tap_offsets(half, 3, 4, ExecutionBudget{}), (std::vector<std::uint64_t>{0, 12, 24, 36, 48}));
}

// Keys are built from the same axis and interval that the build receives.
CoefficientKey key_of(const AxisContract& axis, std::int64_t start, std::uint64_t count) {
    return CoefficientKey::of(axis, start, count);
}

TEST(CoefficientCache, HitSharesTableAndMovesKeyToBack) {
    CoefficientCache cache;
    const AxisContract a{10, 10, 0.0, 1.0, EdgeMode::clamp};
    const AxisContract b{10, 5, 0.5, 2.0, EdgeMode::wrap};
    const auto first = cache.get_or_build(key_of(a, 0, 4), a, ExecutionBudget{});
    const auto other = cache.get_or_build(key_of(b, 0, 5), b, ExecutionBudget{});
    ASSERT_TRUE(first && other);
    // Each miss appends its key, so the first table built is at the front, the oldest position.
    EXPECT_EQ(cache.snapshot().recency, (std::deque{key_of(a, 0, 4), key_of(b, 0, 5)}));
    // A hit is served whatever the budget, and moves the key to the back.
    const auto again = cache.get_or_build(key_of(a, 0, 4), a, cancelled_budget());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), first->get());
    const CacheState state = cache.snapshot();
    EXPECT_EQ(state.recency, (std::deque{key_of(b, 0, 5), key_of(a, 0, 4)}));
    EXPECT_EQ(state.used, (*first)->charge() + (*other)->charge());
    // The default capacity is 2^24 charge units.
    EXPECT_EQ(state.capacity, 16777216u);
    // Origins and steps are keyed by bit pattern: one unit in the last place is another table.
    const AxisContract near_a{10, 10, 0.0, std::nextafter(1.0, 2.0), EdgeMode::clamp};
    EXPECT_NE(key_of(near_a, 0, 4), key_of(a, 0, 4));
}

TEST(CoefficientCache, EvictsLeastRecentlyUsedAndSkipsOversizeTables) {
    const AxisContract axis{100, 100, 0.0, 1.0, EdgeMode::clamp};
    // 10 * (120 + 32) = 1520 per table, so the capacity fits exactly three 10-index tables.
    const std::uint64_t charge = 10 * (5 * 24 + 32);  // 10 indices of 5 taps
    CoefficientCache cache(3 * charge);
    for (std::int64_t start : {0, 10, 20}) ASSERT_TRUE(cache.get_or_build(key_of(axis, start, 10), axis, {}));
    ASSERT_TRUE(cache.get_or_build(key_of(axis, 0, 10), axis, {}));  // 10 and 20 are now the oldest
    // The cache is full, so this miss evicts the oldest key, start 10.
    ASSERT_TRUE(cache.get_or_build(key_of(axis, 30, 10), axis, {}));
    CacheState state = cache.snapshot();
    EXPECT_EQ(state.recency, (std::deque{key_of(axis, 20, 10), key_of(axis, 0, 10), key_of(axis, 30, 10)}));
    EXPECT_EQ(state.entries.size(), 3u);
    EXPECT_EQ(state.used, 3 * charge);
    // Two slots' worth evicts the two oldest entries.
    ASSERT_TRUE(cache.get_or_build(key_of(axis, 40, 20), axis, {}));
    state = cache.snapshot();
    EXPECT_EQ(state.recency, (std::deque{key_of(axis, 30, 10), key_of(axis, 40, 20)}));
    EXPECT_EQ(state.used, 3 * charge);

    // A table larger than the whole capacity is returned, never cached.
    const auto big = cache.get_or_build(key_of(axis, 0, 40), axis, {});
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ((*big)->count(), 40u);
    const CacheState after = cache.snapshot();
    EXPECT_EQ(after.recency, state.recency);
    EXPECT_EQ(after.used, state.used);
    EXPECT_EQ(after.entries.count(key_of(axis, 0, 40)), 0u);

    // Tables of empty intervals cost no charge and are never kept.
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{7}, std::int64_t{INT64_MAX}}) {
        const auto empty = cache.get_or_build(key_of(axis, start, 0), axis, {});
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ((*empty)->count(), 0u);
    }
    EXPECT_EQ(cache.snapshot().recency, state.recency);
}

TEST(CoefficientCache, CancelledBuildCachesNothing) {
    CoefficientCache cache;
    const AxisContract axis{10, 10, 0.0, 1.0, EdgeMode::clamp};
    // The cancelled budget fails the build, and nothing of it is left in the entries, the recency
    // deque or the used charge.
    EXPECT_EQ(cache.get_or_build(key_of(axis, 0, 3), axis, cancelled_budget()),
              std::unexpected(KernelError::cancelled));
    const CacheState state = cache.snapshot();
    EXPECT_TRUE(state.entries.empty());
    EXPECT_TRUE(state.recency.empty());
    EXPECT_EQ(state.used, 0u);
}

TEST(CacheState, TouchKeepsOtherKeysInOrder) {
    CacheState state;
    const auto k = [](std::int64_t s) { return CoefficientKey{s, 1, 1, 0, 0, 0}; };
    // The recency deque starts out holding k(1) twice.
    state.recency = {k(1), k(2), k(1), k(3)};
    // touch drops every copy of the key and appends one at the back. A key that is not present is
    // simply appended.
    state.touch(k(1));
    EXPECT_EQ(state.recency, (std::deque{k(2), k(3), k(1)}));
    state.touch(k(4));
    EXPECT_EQ(state.recency, (std::deque{k(2), k(3), k(1), k(4)}));
}

}  // namespace
