/*
 * Checks the affine coverage operation, which resamples an 8-bit single-channel source through a 2
 * x 3 transform with nearest, linear or area filtering under transparent or clamped edges.
 * Reference functions transcribe the per-sample definitions: ref_general gives the floating-point
 * result of each filter, and ref_integer_path with ref_integer gives the exact block average used
 * when an area transform is a pixel-centre integer reduction. run plans the input view through
 * backward_demand, the way the runtime does, and then calls execute. The tests compare the kernel
 * against the references on random and worked inputs and on every supported instruction set. They
 * also cover cancellation, invalid requests, reads through partial views, and the planning methods
 * memory, backward_demand, forward_damage and analyze.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "raster/coverage_affine.hpp"
#include "raster/coverage_affine_cpu.hpp"
#include "raster/coverage_area_cpu.hpp"
#include "raster_test_support.hpp"

namespace quilvenor::raster {
namespace {

using core::DemandError;
using core::EstimateError;
using core::KernelError;
using testing::affine_params;
using testing::Image;
using testing::Params;
using testing::rect;
using testing::Transform;

// The one input and one output port of the operation. The make calls are dereferenced unchecked,
// so these names must be valid.
const core::PortId source_port = *core::PortId::make("source");
const core::PortId result_port = *core::PortId::make("result");

// ---- Direct transcriptions of the per-sample definitions. ----

std::int64_t ref_int(double v) {
    // A saturating conversion: NaN gives 0, values at or above 2^63 give INT64_MAX, values below
    // -2^63 give INT64_MIN, and anything else is truncated toward zero.
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

double ref_read(const Image& src, std::int64_t i, std::int64_t j, bool clamp) {
    const auto nx = static_cast<std::int64_t>(src.width);
    const auto ny = static_cast<std::int64_t>(src.height);
    // Outside the source, transparent edges give 0 and clamp moves each coordinate to the nearest
    // edge sample.
    if (i < 0 || i >= nx || j < 0 || j >= ny) {
        if (!clamp) return 0.0;
        i = std::clamp<std::int64_t>(i, 0, nx - 1);
        j = std::clamp<std::int64_t>(j, 0, ny - 1);
    }
    return *src.at(i, j);
}

// std::round rounds halves away from zero, so 12.5 writes 13. The result is then clamped to [0,
// 255].
std::uint8_t ref_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

std::uint8_t ref_general(const Image& src, const Transform& t, CoverageFilter filter, bool clamp, std::int64_t X,
                         std::int64_t Y) {
    const double x = static_cast<double>(X);
    const double y = static_cast<double>(Y);
    // Both source coordinates come from fused multiply-adds evaluated as m11 x + (m21 y + tx), so
    // a product is never rounded separately.
    const double sx = std::fma(t.m11, x, std::fma(t.m21, y, t.tx));
    const double sy = std::fma(t.m12, x, std::fma(t.m22, y, t.ty));
    if (filter == CoverageFilter::nearest) {
        return ref_byte(ref_read(src, ref_int(std::round(sx)), ref_int(std::round(sy)), clamp));
    }
    if (filter == CoverageFilter::linear) {
        const std::int64_t x0 = ref_int(std::floor(sx));
        const std::int64_t y0 = ref_int(std::floor(sy));
        const double fx = sx - static_cast<double>(x0);
        const double fy = sy - static_cast<double>(y0);
        const double s00 = ref_read(src, x0, y0, clamp);
        const double s10 = ref_read(src, x0 + 1, y0, clamp);
        const double s01 = ref_read(src, x0, y0 + 1, clamp);
        const double s11 = ref_read(src, x0 + 1, y0 + 1, clamp);
        double v = 0.0;
        // The four products are added in this fixed order, because the kernel's bytes are compared
        // exactly.
        v = v + ((1 - fx) * (1 - fy)) * s00;
        v = v + (fx * (1 - fy)) * s10;
        v = v + (fy * (1 - fx)) * s01;
        v = v + (fx * fy) * s11;
        return ref_byte(v);
    }
    // The area box is centred on (sx, sy), with sides max(|m11|, 1) and max(|m22|, 1); shear plays
    // no part in it. Each sample i covers [i - 0.5, i + 0.5] and is weighted by its overlap with
    // the box. Example: m11 = 2 with sx = 2 gives a box over [1, 3] and weights 0.5, 1 and 0.5 for
    // samples 1, 2 and 3.
    const double hx = std::max(std::fabs(t.m11), 1.0) * 0.5;
    const double hy = std::max(std::fabs(t.m22), 1.0) * 0.5;
    const double area = std::max(std::fabs(t.m11), 1.0) * std::max(std::fabs(t.m22), 1.0);
    const double left = sx - hx, right = hx + sx, top = sy - hy, bottom = hy + sy;
    double sum = 0.0;
    // The loop bounds also take in samples that only touch the box, with weight 0. They are still
    // read, so under transparent edges they must lie inside the view.
    for (auto j = ref_int(std::ceil(top - 0.5)); j <= ref_int(std::floor(bottom + 0.5)); ++j) {
        for (auto i = ref_int(std::ceil(left - 0.5)); i <= ref_int(std::floor(right + 0.5)); ++i) {
            const double wy = std::max(std::min(bottom, j + 0.5) - std::max(top, j - 0.5), 0.0);
            const double wx = std::max(std::min(right, i + 0.5) - std::max(left, i - 0.5), 0.0);
            sum += wy * (wx * ref_read(src, i, j, clamp));
        }
    }
    return ref_byte(sum / area);
}

// The source sample at the top left of output column 0, row 0, and the block width and height in
// samples.
struct IntegerBlocks {
    std::int64_t x0, y0, kx, ky;
};

// Whether the exact integer path applies to a region read through a view of
// the given rectangle.
std::optional<IntegerBlocks> ref_integer_path(const Image& src, const Transform& t, CoverageFilter filter,
                                              core::IntRect region, core::IntRect view) {
    if (filter != CoverageFilter::area) return std::nullopt;
    const auto integer_scale = [](double m) -> std::optional<std::int64_t> {
        // The scale must lie in [1, 2^31 - 1] and within 1e-12 of an integer.
        if (!(m >= 1 && m <= 2147483647) || std::fabs(m - std::round(m)) > 1e-12) return std::nullopt;
        return static_cast<std::int64_t>(std::round(m));
    };
    const auto kx = integer_scale(t.m11), ky = integer_scale(t.m22);
    if (!kx || !ky || t.m12 != 0 || t.m21 != 0) return std::nullopt;
    const double X0 = static_cast<double>(region.x()), Y0 = static_cast<double>(region.y());
    // Left edge of the box for the region's first pixel, plus 0.5, which turns it into the index
    // of the first sample the box covers. Example: m11 = 2, tx = 0.5 and X0 = 0 give sx = 0.5 and
    // ox = 0.5 - 1 + 0.5 = 0.
    const double ox = (std::fma(t.m11, X0, std::fma(t.m21, Y0, t.tx)) - t.m11 * 0.5) + 0.5;
    const double oy = (std::fma(t.m12, X0, std::fma(t.m22, Y0, t.ty)) - t.m22 * 0.5) + 0.5;
    for (double o : {ox, oy}) {
        // The block origin must lie within 1e-9 of an integer and inside the int32 range.
        if (!(o >= -2147483648.0 && o <= 2147483647.0) || std::fabs(o - std::round(o)) > 1e-9) return std::nullopt;
    }
    const auto x0 = static_cast<std::int64_t>(std::round(ox)), y0 = static_cast<std::int64_t>(std::round(oy));
    const std::int64_t xe = x0 + static_cast<std::int64_t>(region.width()) * *kx;
    const std::int64_t ye = y0 + static_cast<std::int64_t>(region.height()) * *ky;
    // Every block must lie inside the source and inside the view, or the general path applies.
    if (x0 < 0 || y0 < 0 || xe > static_cast<std::int64_t>(src.width) || ye > static_cast<std::int64_t>(src.height)) {
        return std::nullopt;
    }
    if (x0 < view.x() || y0 < view.y() || xe > view.right() || ye > view.bottom()) return std::nullopt;
    return IntegerBlocks{x0, y0, *kx, *ky};
}

std::uint8_t ref_integer(const Image& src, const IntegerBlocks& b, std::int64_t column, std::int64_t row) {
    std::uint64_t sum = 0;
    for (std::int64_t j = 0; j < b.ky; ++j) {
        for (std::int64_t i = 0; i < b.kx; ++i) sum += *src.at(b.x0 + column * b.kx + i, b.y0 + row * b.ky + j);
    }
    const auto n = static_cast<std::uint64_t>(b.kx * b.ky);
    // Integer average with halves rounded up. Example: 10 + 11 + 12 + 13 = 46, and (46 + 2) / 4
    // gives 12.
    return static_cast<std::uint8_t>((sum + n / 2) / n);
}

// ---- Running the operation as the runtime does. ----

const char* filter_name(CoverageFilter f) {
    return f == CoverageFilter::nearest ? "nearest" : f == CoverageFilter::linear ? "linear" : "area";
}

Params params(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh, Transform t, CoverageFilter f,
              bool clamp) {
    // The source and destination sizes and the transform come from affine_params; the filter and
    // edge mode are added as enumerations.
    Params p = affine_params(sw, sh, dw, dh, t);
    p.enumeration("filter", filter_name(f)).enumeration("edge_mode", clamp ? "clamp" : "transparent");
    return p;
}

core::OperationRequest request(core::IntRect region, const Params& p, core::ProductSpec product = core::coverage8_spec) {
    // The product defaults to 8-bit coverage, the only product this operation accepts.
    return core::OperationRequest{region, p.get(), product, 1};
}

struct Outcome {
    std::expected<void, KernelError> status;
    testing::Output out;
    core::IntRect view;
};

// Runs the kernel over the given part of the source, or over the demanded
// rectangle when none is given.
Outcome run(const Image& src, const Params& p, core::IntRect region, std::optional<core::IntRect> view = {},
            const core::ExecutionBudget& budget = testing::budget()) {
    // One operation instance serves every call in the test binary.
    static const auto op = *CoverageAffineOperation::make();
    const auto req = request(region, p);
    if (!view) {
        const auto demand = op->backward_demand(req);
        EXPECT_TRUE(demand);
        // If the demand fails, the EXPECT records the failure and the view falls back to an empty
        // rectangle.
        view = demand ? demand->front().region : rect(0, 0, 0, 0);
    }
    testing::Output out(region, 1);
    const core::PortView in{*view, &source_port, src.view(*view, core::coverage8_format)};
    const core::PortViewMut o{region, &result_port, out.view(core::coverage8_format)};
    auto status = op->execute(req, std::span(&in, 1), std::span(&o, 1), budget);
    return {status, std::move(out), *view};
}

Transform random_transform(std::mt19937_64& rng, CoverageFilter filter) {
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_real_distribution<double> fine(-2.5, 2.5);
    std::uniform_int_distribution<int> k(1, 3);
    std::uniform_int_distribution<int> shift(-3, 4);
    const int chosen = kind(rng);
    // Kind 0, and kind 1 under area, gives integer reductions k = 1..3 at pixel centres, shifted
    // by -3..4 whole samples. Other filters use kind 1 for sheared general transforms. Kind 2
    // scales by quarters in [-3, 3], kind 3 by values in [-2.5, 2.5], and both translate by halves
    // in [-6, 6].
    if (chosen == 0 || (filter == CoverageFilter::area && chosen == 1)) {
        // Pixel-centre integer reductions, shifted by whole source samples.
        const double kx = k(rng), ky = k(rng);
        return {kx, 0, 0, ky, kx * 0.5 - 0.5 + shift(rng), ky * 0.5 - 0.5 + shift(rng)};
    }
    if (chosen == 1) return {fine(rng), fine(rng) * 0.5, fine(rng) * 0.5, fine(rng), fine(rng) * 3, fine(rng) * 3};
    std::uniform_int_distribution<int> quarter(-12, 12);
    const auto q = [&] { return quarter(rng) * 0.25; };
    return {chosen == 2 ? q() : fine(rng), 0, 0, chosen == 2 ? q() : fine(rng), q() * 2, q() * 2};
}

TEST(CoverageAffine, KernelMatchesTheDefinitionsOnRandomInputs) {
    std::mt19937_64 rng(77);
    std::uniform_int_distribution<int> extent(1, 9);
    int integer_regions = 0;
    int general_regions = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        // The filter cycles every trial and clamp flips every three trials, so all six
        // combinations come up in turn.
        const auto filter = static_cast<CoverageFilter>(trial % 3);
        const bool clamp = (trial / 3) % 2 == 1;
        const Transform t = random_transform(rng, filter);
        const std::int64_t sw = extent(rng), sh = extent(rng), dw = extent(rng), dh = extent(rng);
        const Params p = params(sw, sh, dw, dh, t, filter, clamp);
        // Parameter sets that the contract refuses, such as a zero scale from q(), are skipped.
        if (!AffineGeometryContract::from_parameters(p)) continue;
        const Image src = Image::random(sw, sh, 1, rng);
        const std::int64_t x = std::uniform_int_distribution<std::int64_t>(0, dw - 1)(rng);
        const std::int64_t y = std::uniform_int_distribution<std::int64_t>(0, dh - 1)(rng);
        const auto region = rect(x, y, std::uniform_int_distribution<std::int64_t>(1, dw - x)(rng),
                                 std::uniform_int_distribution<std::int64_t>(1, dh - y)(rng));
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " filter " << filter_name(filter) << " clamp "
                                          << clamp);
        const Outcome r = run(src, p, region);
        if (filter == CoverageFilter::area && (t.m12 != 0 || t.m21 != 0)) {
            EXPECT_EQ(r.status.error(), KernelError::contract_violation);
            continue;
        }
        ASSERT_TRUE(r.status);
        // The view the kernel was actually given decides which reference applies, as it does in
        // the kernel.
        const auto blocks = ref_integer_path(src, t, filter, region, r.view);
        ++(blocks ? integer_regions : general_regions);
        for (std::uint64_t row = 0; row < region.height(); ++row) {
            for (std::uint64_t column = 0; column < region.width(); ++column) {
                const auto X = region.x() + static_cast<std::int64_t>(column);
                const auto Y = region.y() + static_cast<std::int64_t>(row);
                const std::uint8_t expected =
                    blocks ? ref_integer(src, *blocks, static_cast<std::int64_t>(column), static_cast<std::int64_t>(row))
                           : ref_general(src, t, filter, clamp, X, Y);
                ASSERT_EQ(r.out.bytes[row * region.width() + column], expected) << X << "," << Y;
            }
        }
    }
    // These counts make sure the random inputs exercised both the integer path and the general
    // path.
    EXPECT_GT(integer_regions, 20);
    EXPECT_GT(general_regions, 200);
}

TEST(CoverageAffine, Examples) {
    // Pixel-centre 2:1 reduction on the integer path.
    const Image blocks{0, 0, 6, 2, 1, {10, 11, 0, 0, 0, 0, 12, 13, 0, 1, 1, 1}};
    // With tx = ty = 0.5 the block origin is 0, so each output averages a 2 x 2 block: 10, 11, 12
    // and 13 give 12; 0, 0, 0 and 1 give (1 + 2) / 4 = 0; and 0, 0, 1 and 1 give (2 + 2) / 4 = 1.
    const Outcome reduced = run(blocks, params(6, 2, 3, 1, {2, 0, 0, 2, 0.5, 0.5}, CoverageFilter::area, false),
                                rect(0, 0, 3, 1));
    ASSERT_TRUE(reduced.status);
    EXPECT_EQ(reduced.out.bytes, (std::vector<std::uint8_t>{12, 0, 1}));

    // Without the half-pixel offset the general path weighs 0.5, 1, 0.5 per
    // axis over three samples and divides by 4.
    const Image ramp{0, 0, 4, 4, 1, {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60}};
    // With tx = 0 the block origin is 2 - 1 + 0.5 = 1.5, not an integer, so output (1, 1) takes
    // the general path over the box [1, 3] x [1, 3] around (2, 2).
    const Outcome shifted = run(ramp, params(4, 4, 2, 2, {2, 0, 0, 2, 0, 0}, CoverageFilter::area, false),
                                rect(1, 1, 1, 1));
    ASSERT_TRUE(shifted.status);
    // Rows 1..3 by columns 1..3 weighted 0.5, 1, 0.5: (1*... ) / 4 of the 3x3 block centred on (2, 2).
    const double expected = (0.25 * 20 + 0.5 * 24 + 0.25 * 28 + 0.5 * 36 + 1 * 40 + 0.5 * 44 + 0.25 * 52 +
                             0.5 * 56 + 0.25 * 60) / 4;
    EXPECT_EQ(shifted.out.bytes[0], static_cast<std::uint8_t>(std::round(expected)));

    // General-path rounding is half away from zero: 12.5 writes 13.
    const Image pair{0, 0, 2, 1, 1, {12, 13}};
    // With fx = 0.5 the mix is 0.5 * 12 + 0.5 * 13 = 12.5.
    const Outcome half = run(pair, params(2, 1, 1, 1, {1, 0, 0, 1, 0.5, 0}, CoverageFilter::linear, false),
                             rect(0, 0, 1, 1));
    ASSERT_TRUE(half.status);
    EXPECT_EQ(half.out.bytes[0], 13);

    // The identity transform reproduces the source under linear filtering;
    // nearest with tx = 0.5 reads column X + 1.
    std::mt19937_64 rng(4);
    const Image src = Image::random(5, 3, 1, rng);
    // Under the identity fx and fy are exactly 0, so each neighbour has weight 0 and the source
    // value passes through unchanged.
    const Outcome same = run(src, params(5, 3, 5, 3, {}, CoverageFilter::linear, false), rect(0, 0, 5, 3));
    ASSERT_TRUE(same.status);
    EXPECT_EQ(same.out.bytes, src.bytes);
    // round(X + 0.5) gives X + 1, and clamp holds the last output at column 4.
    const Outcome next = run(src, params(5, 3, 5, 3, {1, 0, 0, 1, 0.5, 0}, CoverageFilter::nearest, true),
                             rect(0, 0, 5, 1));
    ASSERT_TRUE(next.status);
    EXPECT_EQ(next.out.bytes, (std::vector<std::uint8_t>{src.bytes[1], src.bytes[2], src.bytes[3], src.bytes[4],
                                                         src.bytes[4]}));

    // 0.3 * 5 - 1 fused is just below 0.5: nearest reads column 0 and linear
    // mixes to 127.49999999999998, where a separately rounded product would
    // give 0.5 and 128.
    const Image edge{0, 0, 2, 1, 1, {0, 255}};
    for (const Transform t : {Transform{0.3, 0, 0, 1, -1, 0}, Transform{1, 0, 0.3, 1, -1, -5}}) {
        // The first transform has the 0.3 on x and is probed at X = 5; the second has it on y and
        // is probed at Y = 5, where sy = 5 - 5 = 0.
        const auto probe = t.m21 == 0 ? rect(5, 0, 1, 1) : rect(0, 5, 1, 1);
        const Outcome n = run(edge, params(2, 1, 6, 6, t, CoverageFilter::nearest, false), probe);
        const Outcome l = run(edge, params(2, 1, 6, 6, t, CoverageFilter::linear, false), probe);
        ASSERT_TRUE(n.status);
        ASSERT_TRUE(l.status);
        EXPECT_EQ(n.out.bytes[0], 0);
        EXPECT_EQ(l.out.bytes[0], 127);
    }
}

// The integer path reads only each output pixel's block, so it succeeds on a
// view that holds exactly the blocks; the general path also visits
// zero-weight neighbours and fails on the same view.
TEST(CoverageAffine, IntegerPathAppliesOnlyWithinItsTolerances) {
    std::mt19937_64 rng(12);
    const Image src = Image::random(8, 8, 1, rng);
    const auto region = rect(1, 1, 2, 2);
    const auto blocks = rect(2, 2, 4, 4);
    // 2 - 1e-13 is within the 1e-12 scale tolerance, so the kernel reads only the blocks at 2..5
    // in the view rect(2, 2, 4, 4).
    const Outcome within = run(src, params(8, 8, 4, 4, {2 - 1e-13, 0, 0, 2, 0.5, 0.5}, CoverageFilter::area, false),
                               region, blocks);
    ASSERT_TRUE(within.status);
    EXPECT_EQ(within.out.bytes[0], ref_integer(src, {2, 2, 2, 2}, 0, 0));
    EXPECT_EQ(within.out.bytes[3], ref_integer(src, {2, 2, 2, 2}, 1, 1));
    // 2 - 1e-11 is outside the tolerance. The general path then reads zero-weight neighbours
    // outside the view and fails.
    const Outcome beyond = run(src, params(8, 8, 4, 4, {2 - 1e-11, 0, 0, 2, 0.5, 0.5}, CoverageFilter::area, false),
                               region, blocks);
    EXPECT_EQ(beyond.status.error(), KernelError::contract_violation);
    // A block edge more than 1e-9 off an integer also leaves the integer path.
    const Outcome offset = run(src, params(8, 8, 4, 4, {2, 0, 0, 2, 0.5 + 1e-8, 0.5}, CoverageFilter::area, false),
                               region, blocks);
    EXPECT_EQ(offset.status.error(), KernelError::contract_violation);
    // Blocks reaching past the source fall back to the general path too.
    const Outcome past = run(src, params(8, 8, 4, 4, {2, 0, 0, 2, 2.5, 0.5}, CoverageFilter::area, false),
                             rect(2, 0, 2, 1));
    ASSERT_TRUE(past.status);
    EXPECT_EQ(past.out.bytes[1], ref_general(src, {2, 0, 0, 2, 2.5, 0.5}, CoverageFilter::area, false, 3, 0));
}

// The integer path on every instruction-set path the processor supports,
// against the block averages written out: 2 x 2 blocks (vectorised on
// AVX-512), other small blocks (column sums), blocks wider than a stretch of
// column sums (128-bit sums), odd output widths, and regions and views
// offset into the source or reaching its last row and column.
TEST(CoverageAffine, IntegerPathMatchesTheBlockAveragesOnEveryPath) {
    std::mt19937_64 rng(1234);
    struct Case {
        const char* what;
        std::int64_t kx, ky;
        std::int64_t sw, sh;
        core::IntRect region;
        std::int64_t shift_x, shift_y;  // whole source samples added to the block origin
    };
    const Case cases[] = {
        {"2 x 2, whole source", 2, 2, 150, 42, rect(0, 0, 75, 21), 0, 0},
        {"2 x 2, region reaching the last column and row", 2, 2, 151, 43, rect(31, 9, 44, 12), 1, 1},
        {"2 x 2, a column", 2, 2, 20, 40, rect(9, 0, 1, 20), 0, 0},
        {"3 x 3", 3, 3, 100, 31, rect(2, 1, 31, 9), 1, 0},
        {"4 x 2", 4, 2, 260, 12, rect(0, 0, 65, 6), 0, 0},
        {"1 x 5", 1, 5, 67, 50, rect(3, 2, 61, 7), 0, 2},
        {"5 x 1", 5, 1, 333, 9, rect(1, 0, 65, 9), 3, 0},
        {"block wider than a stretch of column sums", 4097, 1, 8195, 3, rect(0, 0, 2, 3), 1, 0},
    };
    const auto budget = testing::budget();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image src = Image::random(static_cast<std::uint64_t>(c.sw), static_cast<std::uint64_t>(c.sh), 1, rng);
        const double kx = static_cast<double>(c.kx), ky = static_cast<double>(c.ky);
        const Transform t{kx, 0, 0, ky, kx * 0.5 - 0.5 + static_cast<double>(c.shift_x),
                          ky * 0.5 - 0.5 + static_cast<double>(c.shift_y)};
        // The destination holds every whole block of the source, so the last case, 8195 / 4097,
        // has 2 columns, and with its shift it reaches the last source column.
        const Params p = params(c.sw, c.sh, c.sw / c.kx, c.sh / c.ky, t, CoverageFilter::area, false);
        const auto req = request(c.region, p);
        const auto op = *CoverageAffineOperation::make();
        const core::IntRect view = op->backward_demand(req)->front().region;
        const core::PortView in{view, &source_port, src.view(view, core::coverage8_format)};
        const auto blocks = ref_integer_path(src, t, CoverageFilter::area, c.region, view);
        ASSERT_TRUE(blocks);
        for (const Isa isa : supported_isas()) {
            SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(isa));
            testing::Output out(c.region, 1);
            const core::PortViewMut o{c.region, &result_port, out.view(core::coverage8_format)};
            const auto contract = AffineGeometryContract::from_parameters(p);
            const CoverageAffineCall call{*contract, CoverageFilter::area, false, &in, &o};
            // The plan must be both built and present; an empty plan would mean the integer path
            // does not apply.
            const auto plan = integer_area_plan(call, c.region);
            ASSERT_TRUE(plan && *plan);
            ASSERT_TRUE(sample_integer_area(call, **plan, c.region, budget, isa));
            for (std::uint64_t row = 0; row < c.region.height(); ++row) {
                for (std::uint64_t column = 0; column < c.region.width(); ++column) {
                    ASSERT_EQ(out.bytes[row * c.region.width() + column],
                              ref_integer(src, *blocks, static_cast<std::int64_t>(column),
                                          static_cast<std::int64_t>(row)))
                        << column << "," << row;
                }
            }
            // A fresh zeroed output checks that a cancelled run writes no byte.
            testing::Output untouched(c.region, 1);
            const core::PortViewMut u{c.region, &result_port, untouched.view(core::coverage8_format)};
            const CoverageAffineCall stopped{*contract, CoverageFilter::area, false, &in, &u};
            EXPECT_EQ(sample_integer_area(stopped, **plan, c.region, testing::cancelled_budget(), isa).error(),
                      KernelError::cancelled);
            EXPECT_EQ(untouched.bytes, std::vector<std::uint8_t>(untouched.bytes.size(), 0));
        }
    }
}

// Footprints far wider than the source: under clamp every sample beyond the
// source is the border sample, so a uniform source keeps its value; under
// transparent edges the footprint's area dilutes it. Visiting every sample
// of these footprints would not finish.
TEST(CoverageAffine, HugeAreaFootprintsAreBounded) {
    const Image uniform{0, 0, 3, 2, 1, {200, 200, 200, 200, 200, 200}};
    for (const double m : {1000.0, 1e9, 1e15}) {
        SCOPED_TRACE(m);
        // tx = -3m puts every footprint far left of the source. With m = 1000, six samples of 200
        // over an area of 10^6 average to about 0.0012 and round to 0.
        const Transform t{m, 0, 0, m, -m * 3, m * 0.25};
        const Outcome clamped = run(uniform, params(3, 2, 8, 8, t, CoverageFilter::area, true), rect(0, 0, 8, 8));
        ASSERT_TRUE(clamped.status);
        EXPECT_EQ(clamped.out.bytes, std::vector<std::uint8_t>(64, 200));
        const Outcome faded = run(uniform, params(3, 2, 8, 8, t, CoverageFilter::area, false), rect(0, 0, 8, 8));
        ASSERT_TRUE(faded.status);
        EXPECT_EQ(faded.out.bytes, std::vector<std::uint8_t>(64, 0));
    }

    // A varied source, with runs beyond the source long enough to be summed as
    // one term: the value is the clamped extension's box average.
    std::mt19937_64 rng(21);
    const Image src = Image::random(3, 3, 1, rng);
    const double m = 300;
    for (const double tx : {-400.0, 1.0, 350.0}) {
        const Transform t{m, 0, 0, m * 0.5, tx, 1};
        const Outcome r = run(src, params(3, 3, 2, 2, t, CoverageFilter::area, true), rect(0, 0, 2, 2));
        ASSERT_TRUE(r.status);
        for (std::int64_t Y = 0; Y < 2; ++Y) {
            for (std::int64_t X = 0; X < 2; ++X) {
                EXPECT_EQ(r.out.bytes[static_cast<std::size_t>(Y * 2 + X)],
                          ref_general(src, t, CoverageFilter::area, true, X, Y))
                    << tx << " " << X << "," << Y;
            }
        }
    }
}

TEST(CoverageAffine, ClampDemandHoldsTheBorder) {
    // Mapped wholly left of, or right of, the source.
    struct Case {
        double tx;
        core::IntRect transparent;
        core::IntRect clamp;
        std::int64_t border_column;
    };
    // Mapped wholly left or wholly right, transparent edges demand an empty rectangle at the
    // source border, while clamp demands the one border column it replicates.
    const Case cases[] = {{-20, rect(0, 0, 0, 2), rect(0, 0, 1, 2), 0}, {50, rect(10, 0, 0, 2), rect(9, 0, 1, 2), 9}};
    std::mt19937_64 rng(8);
    const Image src = Image::random(10, 10, 1, rng);
    const auto op = *CoverageAffineOperation::make();
    for (const Case& c : cases) {
        for (const auto filter : {CoverageFilter::nearest, CoverageFilter::linear, CoverageFilter::area}) {
            SCOPED_TRACE(::testing::Message() << c.tx << " " << filter_name(filter));
            const Transform t{1, 0, 0, 1, c.tx, 0};
            const auto region = rect(0, 0, 5, 1);
            const Params transparent = params(10, 10, 10, 10, t, filter, false);
            const Params clamp = params(10, 10, 10, 10, t, filter, true);
            EXPECT_EQ(op->backward_demand(request(region, transparent)),
                      (std::vector{core::InputDemand{source_port, c.transparent}}));
            EXPECT_EQ(op->backward_demand(request(region, clamp)),
                      (std::vector{core::InputDemand{source_port, c.clamp}}));
            // Evaluating with the planned rectangle succeeds and replicates the border.
            const Outcome r = run(src, clamp, region);
            ASSERT_TRUE(r.status);
            for (std::int64_t X = 0; X < 5; ++X) {
                EXPECT_EQ(r.out.bytes[static_cast<std::size_t>(X)], ref_general(src, t, filter, true, X, 0));
            }
            const Outcome faded = run(src, transparent, region);
            ASSERT_TRUE(faded.status);
            EXPECT_EQ(faded.out.bytes, std::vector<std::uint8_t>(5, 0));
        }
    }
}

TEST(CoverageAffine, CancellationShearAndEmptyRegions) {
    std::mt19937_64 rng(5);
    const Image src = Image::random(8, 8, 1, rng);
    const Transform integer{2, 0, 0, 2, 0.5, 0.5};
    const Transform general{1.5, 0, 0, 1.5, 0, 0};
    const Transform sheared{1, 0.1, 0, 1, 0, 0};
    for (const Transform& t : {integer, general, sheared}) {
        for (const auto filter : {CoverageFilter::nearest, CoverageFilter::linear, CoverageFilter::area}) {
            const Params p = params(8, 8, 4, 4, t, filter, false);
            // Every transform and filter is run cancelled with the full view, and the output stays
            // all zero.
            const Outcome cancelled = run(src, p, rect(0, 0, 3, 3), rect(0, 0, 8, 8), testing::cancelled_budget());
            EXPECT_EQ(cancelled.status.error(), KernelError::cancelled);
            EXPECT_EQ(cancelled.out.bytes, std::vector<std::uint8_t>(9, 0));
            // An empty region succeeds even under a cancelled budget.
            const Outcome empty = run(src, p, rect(2, 2, 0, 0), rect(0, 0, 8, 8), testing::cancelled_budget());
            EXPECT_TRUE(empty.status);
        }
    }
    // Area sampling refuses shear at its first output pixel.
    const Outcome refused = run(src, params(8, 8, 4, 4, sheared, CoverageFilter::area, false), rect(0, 0, 2, 2),
                                rect(0, 0, 8, 8));
    EXPECT_EQ(refused.status.error(), KernelError::contract_violation);
}

TEST(CoverageAffine, KernelChecks) {
    std::mt19937_64 rng(6);
    const Image src = Image::random(8, 8, 1, rng);
    const auto op = *CoverageAffineOperation::make();
    // The identity with linear filtering over an 8 x 8 destination. Each case changes one thing
    // and must fail with contract_violation.
    const Params good = params(8, 8, 8, 8, {}, CoverageFilter::linear, false);
    const auto region = rect(2, 2, 3, 3);
    const auto full = rect(0, 0, 8, 8);
    struct Case {
        const char* what;
        Params params;
        core::IntRect view;
        const core::PortId* in_port;
        core::ProductFormat in_format;
        core::ProductSpec product;
        core::IntRect out_region;
    };
    const auto rgba8 = core::rgba8_format;
    const auto cov8 = core::coverage8_format;
    // Among the cases: "singular" has determinant 1 * 4 - 2 * 2 = 0, "output region" gives the
    // output view a rectangle other than the request's, and "beyond the destination" asks for
    // region (2, 2, 3, 3) of a 4 x 4 destination.
    const Case cases[] = {
        {"filter absent", Params(good).erase("filter"), full, &source_port, cov8, core::coverage8_spec, region},
        {"filter unknown", Params(good).enumeration("filter", "cubic"), full, &source_port, cov8,
         core::coverage8_spec, region},
        {"edge reflect", Params(good).enumeration("edge_mode", "reflect"), full, &source_port, cov8,
         core::coverage8_spec, region},
        {"edge wrap", Params(good).enumeration("edge_mode", "wrap"), full, &source_port, cov8, core::coverage8_spec,
         region},
        {"singular", params(8, 8, 8, 8, {1, 2, 2, 4, 0, 0}, CoverageFilter::linear, false), full, &source_port, cov8,
         core::coverage8_spec, region},
        {"input port", good, full, &result_port, cov8, core::coverage8_spec, region},
        {"input format", good, rect(0, 0, 2, 8), &source_port, rgba8, core::coverage8_spec, region},
        {"requested format", good, full, &source_port, cov8, core::rgba8_spec, region},
        {"output region", good, full, &source_port, cov8, core::coverage8_spec, rect(2, 3, 3, 3)},
        {"beyond the destination", params(8, 8, 4, 4, {}, CoverageFilter::linear, false), full, &source_port, cov8,
         core::coverage8_spec, region},
        {"input view too small", good, rect(0, 0, 4, 4), &source_port, cov8, core::coverage8_spec, region},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::Output out(region, 1);
        const core::PortView in{c.view, c.in_port, src.view(c.view, c.in_format)};
        const core::PortViewMut o{c.out_region, &result_port, out.view(cov8)};
        const core::OperationRequest req{region, c.params.get(), c.product, 1};
        EXPECT_EQ(op->execute(req, std::span(&in, 1), std::span(&o, 1), testing::budget()).error(),
                  KernelError::contract_violation);
    }
    testing::Output out(region, 1);
    const core::PortView in{full, &source_port, src.view(full, cov8)};
    const core::PortViewMut o{region, &result_port, out.view(cov8)};
    // Two input views where the operation takes one give wrong_product.
    const core::PortView two[] = {in, in};
    EXPECT_EQ(op->execute(request(region, good), two, std::span(&o, 1), testing::budget()).error(),
              KernelError::wrong_product);
    // The view claims 8 rows, but its bytes cover only 7.
    const core::PortView short_view{full, &source_port, src.view(rect(0, 0, 8, 7), cov8)};
    EXPECT_EQ(op->execute(request(region, good), std::span(&short_view, 1), std::span(&o, 1), testing::budget())
                  .error(),
              KernelError::contract_violation);
}

TEST(CoverageAffine, ReadSample) {
    const Image src{2, 3, 3, 2, 1, {1, 2, 3, 4, 5, 6}};  // covers (2, 3, 3, 2) of a 5 by 5 source
    const core::PortView in{rect(2, 3, 3, 2), &source_port, src.view(rect(2, 3, 3, 2), core::coverage8_format)};
    // The image holds rows 3 and 4 of columns 2..4, so (3, 4) is row 1, column 1 of its bytes: 5.
    EXPECT_EQ(read_sample(in, 3, 4, 5, 5, false), 5.0);
    EXPECT_EQ(read_sample(in, -1, 4, 5, 5, false), 0.0) << "outside the source: 0, nothing read";
    EXPECT_EQ(read_sample(in, 4, 9, 5, 5, true), 6.0) << "clamped to (4, 4)";
    // (1, 3) and (2, 2) lie inside the source but outside the view, and clamping (-5, 9) to (0, 4)
    // also lands outside the view.
    EXPECT_EQ(read_sample(in, 1, 3, 5, 5, false).error(), KernelError::contract_violation);
    EXPECT_EQ(read_sample(in, 2, 2, 5, 5, false).error(), KernelError::contract_violation);
    EXPECT_EQ(read_sample(in, -5, 9, 5, 5, true).error(), KernelError::contract_violation) << "clamped to (0, 4)";
    // A width of 2^63 is beyond the int64 range.
    EXPECT_EQ(read_sample(in, 3, 3, std::uint64_t{1} << 63, 5, false).error(), KernelError::contract_violation);
    // An empty view reads nothing, so transparent positions outside the source still succeed.
    const core::PortView empty{rect(0, 0, 0, 5), &source_port, src.view(rect(0, 0, 0, 5), core::coverage8_format)};
    EXPECT_EQ(read_sample(empty, 7, 1, 5, 5, false), 0.0);
}

TEST(CoverageAffine, PlanningSlots) {
    const auto op = *CoverageAffineOperation::make();
    const Params p = params(10, 10, 10, 10, {}, CoverageFilter::area, false);
    // 100 bytes, one per output sample of the 10 x 10 region.
    EXPECT_EQ(op->memory(request(rect(0, 0, 10, 10), p)), (core::MemoryEstimate{100, 0, 0, 0}));
    EXPECT_EQ(op->memory(request(rect(0, 0, 10, 10), p, core::rgba8_spec)).error(),
              EstimateError::unsupported_product);
    // An 11-column region exceeds the 10-column destination.
    EXPECT_EQ(op->memory(request(rect(0, 0, 11, 10), p)).error(), EstimateError::invalid_parameters);

    // The area footprint grows each corner by half the scale.
    EXPECT_EQ(op->backward_demand(request(rect(2, 3, 4, 1), p)),
              (std::vector{core::InputDemand{source_port, rect(1, 2, 6, 3)}}));
    const Params scaled = params(20, 20, 10, 10, {2, 0, 0, 2, 0.5, 0.5}, CoverageFilter::area, false);
    // Output X = 1 maps to sx = 2.5, a box over [1.5, 3.5] touching samples 1..4. X = 2 maps to
    // [3.5, 5.5], touching samples 3..6. Together they span columns 1..6.
    EXPECT_EQ(op->backward_demand(request(rect(1, 1, 2, 2), scaled)),
              (std::vector{core::InputDemand{source_port, rect(1, 1, 6, 6)}}));
    EXPECT_EQ(op->backward_demand(request(rect(1, 1, 0, 0), scaled)),
              (std::vector{core::InputDemand{source_port, rect(0, 0, 0, 0)}}));
    EXPECT_EQ(op->backward_demand(request(rect(3, 3, 0, 5), scaled)).error(), DemandError::outside_domain);
    // The filter given as text rather than as an enumeration is refused.
    EXPECT_EQ(op->backward_demand(request(rect(0, 0, 1, 1), Params(p).text("filter", "area"))).error(),
              DemandError::invalid_parameters);
    // Demand plans transparent edges unless the mode is "clamp"; it never
    // refuses the mode, which is the kernel's to judge. The footprint lies
    // wholly left of the source, where clamp would plan column 0.
    const Params left = params(10, 10, 10, 10, {1, 0, 0, 1, -20, 0}, CoverageFilter::area, false);
    for (const Params& edge : {Params(left).enumeration("edge_mode", "wrap"),
                               Params(left).enumeration("edge_mode", "reflect"), Params(left).erase("edge_mode"),
                               Params(left).text("edge_mode", "clamp")}) {
        for (const char* filter : {"nearest", "area"}) {
            SCOPED_TRACE(filter);
            EXPECT_EQ(op->backward_demand(request(rect(0, 0, 5, 1), Params(edge).enumeration("filter", filter))),
                      (std::vector{core::InputDemand{source_port, rect(0, 0, 0, 2)}}));
        }
    }
    // Damage at source sample (2, 2) under the identity area filter reaches outputs 1..4 on each
    // axis, since each of those footprints touches the sample.
    EXPECT_EQ(op->forward_damage(core::DamageRequest{source_port, rect(2, 2, 1, 1), p.get()}), rect(1, 1, 4, 4));
    EXPECT_EQ(op->forward_damage(core::DamageRequest{result_port, rect(2, 2, 1, 1), p.get()}).error(),
              DemandError::invalid_parameters);

    // Analysis counts the raster-style transparent demand for every filter.
    const auto a = op->analyze(request(rect(2, 3, 4, 1), scaled));
    EXPECT_EQ(a.memory, (core::MemoryEstimate{4, 0, 0, 0}));
    EXPECT_EQ(a.support_x, 1u);
    EXPECT_EQ(a.support_y, 1u);
    EXPECT_EQ(a.source_samples, 8u * 2u);  // columns 4..11, rows 6..7
    EXPECT_EQ(a.output_samples, 4u);
    EXPECT_EQ(a.work_samples, 16u);
    EXPECT_TRUE(a.supported);
    // The same request asking for an RGBA product is reported as unsupported.
    EXPECT_FALSE(op->analyze(request(rect(2, 3, 4, 1), scaled, core::rgba8_spec)).supported);

    EXPECT_EQ(coverage_filter(Params().enumeration("filter", "nearest")), CoverageFilter::nearest);
    EXPECT_EQ(coverage_filter(Params().enumeration("filter", "area")), CoverageFilter::area);
    // A missing filter and an unknown name like "box" both fail with invalid_parameters.
    EXPECT_EQ(coverage_filter(Params()).error(), DemandError::invalid_parameters);
    EXPECT_EQ(coverage_filter(Params().enumeration("filter", "box")).error(), DemandError::invalid_parameters);
}

}  // namespace
}  // namespace quilvenor::raster
