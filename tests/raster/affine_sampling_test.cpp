/*
 * Checks the affine nearest and bilinear kernels pixel by pixel against reference definitions
 * written out below: edge mapping, saturating conversion to integers, fused position mapping,
 * rounding for nearest, and a four-tap weighted mix in the working space for bilinear. `run` acts
 * as the runtime does: it plans the backward demand, builds a source view of exactly that
 * rectangle and executes the kernel. The tests cover random inputs, each instruction-set path,
 * where a failing run stops, hand-worked examples, fused rounding, positions past the 64-bit
 * range, cancellation, the checks on parameters, ports and formats, and the planning estimates.
 * Pixels are compared as 32-bit values packed from four bytes, lowest byte first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "raster/affine_bilinear.hpp"
#include "raster/affine_contract.hpp"
#include "raster/affine_nearest.hpp"
#include "raster/affine_nearest_cpu.hpp"
#include "raster/raster_color.hpp"
#include "raster_test_support.hpp"

namespace quilvenor::raster {
namespace {

using core::DemandError;
using core::EdgeMode;
using core::EstimateError;
using core::KernelError;
using core::WorkingSpace;
using testing::affine_params;
using testing::Image;
using testing::Params;
using testing::rect;
using testing::Transform;

// ---- Direct transcriptions of the per-pixel definitions. ----

std::optional<std::int64_t> ref_map(std::int64_t i, std::int64_t n, EdgeMode edge) {
    // An in-range index is kept. Transparent gives no pixel, and clamp pins to the nearest border,
    // e.g. −3 → 0 and n + 5 → n − 1. Only transparent and clamp reach this function.
    if (i >= 0 && i < n) return i;
    if (edge == EdgeMode::transparent) return std::nullopt;
    return i < 0 ? 0 : n - 1;
}

// NaN becomes 0. Values at or above 2^63, which is exact as a double, become INT64_MAX, and values
// below −2^63 become INT64_MIN. The rest truncate; callers pass values already floored or rounded,
// so the cast is exact.
std::int64_t ref_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

struct Position {
    double sx, sy;
};

// Each coordinate is m·X + (m·Y + t), with the inner product-and-sum rounded once and the outer
// once. MappingIsFused depends on this exact rounding.
Position ref_position(const Transform& t, std::int64_t X, std::int64_t Y) {
    const double x = static_cast<double>(X);
    const double y = static_cast<double>(Y);
    return {std::fma(t.m11, x, std::fma(t.m21, y, t.tx)), std::fma(t.m12, x, std::fma(t.m22, y, t.ty))};
}

// std::round sends halves away from zero, e.g. 0.5 → 1 and −0.5 → −1. If either axis falls outside
// under transparent, all four bytes are zero.
std::uint32_t ref_nearest(const Image& src, const Transform& t, EdgeMode edge, std::int64_t X, std::int64_t Y) {
    const Position p = ref_position(t, X, Y);
    const auto mx = ref_map(ref_int(std::round(p.sx)), static_cast<std::int64_t>(src.width), edge);
    const auto my = ref_map(ref_int(std::round(p.sy)), static_cast<std::int64_t>(src.height), edge);
    if (!mx || !my) return 0;
    return src.pixel(*mx, *my);
}

std::uint32_t ref_bilinear(const Image& src, const ColorPipeline& pipe, const Transform& t, EdgeMode edge,
                           WorkingSpace space, std::int64_t X, std::int64_t Y) {
    const Position p = ref_position(t, X, Y);
    // Example: sx = 2.25 gives x0 = 2 and fx = 0.25, so the left taps weigh 0.75 and the right
    // ones 0.25. For finite positions within range, fx and fy lie in [0, 1).
    const std::int64_t x0 = ref_int(std::floor(p.sx));
    const std::int64_t y0 = ref_int(std::floor(p.sy));
    const double fx = p.sx - static_cast<double>(x0);
    const double fy = p.sy - static_cast<double>(y0);
    // Taps are decoded into the working space before mixing. Under transparent, an outside tap
    // contributes zero in all four channels.
    const auto tap = [&](std::int64_t i, std::int64_t j) -> PixelValue {
        const auto mx = ref_map(i, static_cast<std::int64_t>(src.width), edge);
        const auto my = ref_map(j, static_cast<std::int64_t>(src.height), edge);
        if (!mx || !my) return {0, 0, 0, 0};
        return pipe.decode(src.pixel(*mx, *my), space);
    };
    // A saturated index has no next one: its neighbour tap is itself.
    const std::int64_t x1 = x0 == INT64_MAX ? x0 : x0 + 1;
    const std::int64_t y1 = y0 == INT64_MAX ? y0 : y0 + 1;
    const PixelValue p00 = tap(x0, y0), p10 = tap(x1, y0), p01 = tap(x0, y1), p11 = tap(x1, y1);
    // The four weights sum to 1. Kernels are compared byte for byte against this sum, so the order
    // p00, p10, p01, p11 is part of the definition.
    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = fy * (1 - fx), w11 = fx * fy;
    PixelValue sum;
    for (int c = 0; c < 4; ++c) {
        double s = 0.0;
        s = s + p00[c] * w00;
        s = s + p10[c] * w10;
        s = s + p01[c] * w01;
        s = s + p11[c] * w11;
        sum[c] = s;
    }
    // Encoding takes no NaN alpha: such a mix (positions beyond the 64-bit
    // range) is written transparent.
    return std::isnan(sum[3]) ? 0 : pipe.encode(sum, space);
}

// ---- Running an operation as the runtime does. ----

const core::PortId source_port = *core::PortId::make("source");
const core::PortId result_port = *core::PortId::make("result");

// The product defaults to rgba8, and the final field is fixed at 1 for every request built here.
core::OperationRequest request(core::IntRect region, const Params& p, core::ProductSpec product = core::rgba8_spec) {
    return core::OperationRequest{region, p.get(), product, 1};
}

struct Outcome {
    std::expected<void, KernelError> status;
    testing::Output out;
};

// Plans the demand, hands the kernel exactly that part of the full source
// (with the full source's stride) and runs it.
Outcome run(const core::OperationKernel& op, const Image& src, const Params& p, core::IntRect region,
        const core::ExecutionBudget& budget = testing::budget()) {
    const auto req = request(region, p);
    const auto demand = op.backward_demand(req);
    EXPECT_TRUE(demand);
    testing::Output out(region, 4);
    // If planning fails, the kernel is never run, and a contract_violation stands in so that
    // callers' status asserts also fail.
    if (!demand) return {std::unexpected(KernelError::contract_violation), std::move(out)};
    // Affine operations have one input, so the first demand is the whole plan.
    const core::IntRect d = demand->front().region;
    // The view covers only the demanded rectangle, so a kernel reading past its own demand cannot
    // find the pixel.
    const core::PortView in{d, &source_port, src.view(d, core::rgba8_format)};
    const core::PortViewMut o{region, &result_port, out.view(core::rgba8_format)};
    auto status = op.execute(req, std::span(&in, 1), std::span(&o, 1), budget);
    return {status, std::move(out)};
}

std::uint32_t out_pixel(const testing::Output& out, std::uint64_t column, std::uint64_t row) {
    const std::uint8_t* p = out.bytes.data() + (row * out.region.width() + column) * 4;
    // Example: bytes {0, 0, 0, 255} pack to 0xFF000000. Comparisons with `Image::pixel` rely on
    // the same packing.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

Image premultiplied(std::uint64_t w, std::uint64_t h, std::mt19937_64& rng) {
    Image im = Image::random(w, h, 4, rng);
    for (std::size_t i = 0; i < im.bytes.size(); i += 4) {
        // Caps each colour byte at its pixel's alpha, so every pixel is valid premultiplied
        // colour.
        for (int c = 0; c < 3; ++c) im.bytes[i + c] = std::min(im.bytes[i + c], im.bytes[i + 3]);
    }
    return im;
}

Transform random_transform(std::mt19937_64& rng) {
    // Coarse values produce ties and integer positions; fine ones general positions.
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_real_distribution<double> fine(-2.5, 2.5);
    std::uniform_int_distribution<int> quarter(-10, 10);
    // Each coefficient is either fine random, a multiple of 0.25, or the identity entry (1 on the
    // diagonal, 0 off it). Mixing the kinds yields exact positions and .5 ties as well as general
    // ones.
    const auto coeff = [&](bool diagonal) {
        switch (kind(rng)) {
            case 0: return fine(rng);
            case 1: return quarter(rng) * 0.25;
            default: return diagonal ? 1.0 : 0.0;
        }
    };
    Transform t{coeff(true), coeff(false), coeff(false), coeff(true), 0, 0};
    std::uniform_real_distribution<double> shift(-6, 9);
    // Shifts are random two draws in three and otherwise multiples of 0.5, which put many
    // positions exactly on rounding ties.
    t.tx = kind(rng) == 0 ? shift(rng) : quarter(rng) * 0.5;
    t.ty = kind(rng) == 0 ? shift(rng) : quarter(rng) * 0.5;
    return t;
}

TEST(AffineSampling, KernelsMatchTheDefinitionsOnRandomInputs) {
    const auto nearest = *AffineNearestOperation::make();
    const auto bilinear = *AffineBilinearOperation::make();
    const auto pipe = ColorPipeline::make();
    std::mt19937_64 rng(2024);
    std::uniform_int_distribution<int> extent(1, 9);
    int compared = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const std::int64_t sw = extent(rng), sh = extent(rng), dw = extent(rng), dh = extent(rng);
        const Transform t = random_transform(rng);
        // Random bytes, colour above alpha included: the bilinear decode limits it.
        const Image src = trial % 2 == 0 ? premultiplied(sw, sh, rng) : Image::random(sw, sh, 4, rng);
        const std::int64_t x = std::uniform_int_distribution<std::int64_t>(0, dw - 1)(rng);
        const std::int64_t y = std::uniform_int_distribution<std::int64_t>(0, dh - 1)(rng);
        const auto region = rect(x, y, std::uniform_int_distribution<std::int64_t>(1, dw - x)(rng),
                                 std::uniform_int_distribution<std::int64_t>(1, dh - y)(rng));
        // Every third trial uses clamp; trials with trial % 4 of 0 or 1 use linear space.
        const EdgeMode edge = trial % 3 == 0 ? EdgeMode::clamp : EdgeMode::transparent;
        const WorkingSpace space = trial % 4 < 2 ? WorkingSpace::srgb_linear : WorkingSpace::srgb_encoded;
        Params p = affine_params(sw, sh, dw, dh, t);
        p.enumeration("edge_mode", edge == EdgeMode::clamp ? "clamp" : "transparent")
            .enumeration("working_space", space == WorkingSpace::srgb_linear ? "srgb_linear" : "srgb_encoded");
        // Matrices without a valid contract are not legal requests and are skipped.
        if (!AffineGeometryContract::from_parameters(p)) continue;
        SCOPED_TRACE(::testing::Message() << "trial " << trial);

        const Outcome n = run(*nearest, src, p, region);
        const Outcome b = run(*bilinear, src, p, region);
        ASSERT_TRUE(n.status);
        ASSERT_TRUE(b.status);
        for (std::uint64_t row = 0; row < region.height(); ++row) {
            for (std::uint64_t column = 0; column < region.width(); ++column) {
                const std::int64_t X = region.x() + static_cast<std::int64_t>(column);
                const std::int64_t Y = region.y() + static_cast<std::int64_t>(row);
                ASSERT_EQ(out_pixel(n.out, column, row), ref_nearest(src, t, edge, X, Y)) << X << "," << Y;
                ASSERT_EQ(out_pixel(b.out, column, row), ref_bilinear(src, *pipe, t, edge, space, X, Y))
                    << X << "," << Y;
                ++compared;
            }
        }
    }
    // Guards against skipped trials leaving too few pixels compared.
    EXPECT_GT(compared, 1000);
}

// Every instruction-set path the processor supports against the per-pixel
// definitions, on images wide enough for whole vector steps and their tails:
// odd widths, regions touching every border, views offset into the source,
// positions far outside the source and NaN positions.
TEST(AffineSampling, EveryPathMatchesTheDefinitions) {
    const auto pipe = ColorPipeline::make();
    std::mt19937_64 rng(4242);
    // Odd sizes, 61 by 37, leave tails after whole vector steps.
    const Image plain = premultiplied(61, 37, rng);
    const Image raw = Image::random(61, 37, 4, rng);  // colour bytes above alpha
    const double a = 0.6;  // radians
    const double c = std::cos(a), s = std::sin(a);
    struct Case {
        const char* what;
        Transform t;
        std::int64_t dw, dh;
        core::IntRect region;
    };
    const Case cases[] = {
        {"rotation, whole output", {c, -s, s, c, 5.25, -9.5}, 53, 45, rect(0, 0, 53, 45)},
        {"rotation and scale, region at the bottom right", {1.3 * c, 0.7 * s, -0.7 * s, 1.3 * c, 7.5, 3.0}, 70, 40,
         rect(27, 19, 43, 21)},
        {"scaled up, region at the top left", {0.37, 0.02, -0.05, 0.41, -2.5, -1.25}, 171, 99, rect(0, 0, 77, 13)},
        {"half-pixel shift, one column", {1, 0, 0, 1, 0.5, -0.5}, 61, 37, rect(60, 0, 1, 37)},
        {"half-pixel shift, one row", {1, 0, 0, 1, -0.5, 0.5}, 61, 37, rect(0, 36, 61, 1)},
        {"mirrored", {-1, 0, 0, -1, 60, 36}, 61, 37, rect(3, 2, 57, 35)},
        {"mostly outside the source", {2.5, 0.1, 0.2, 2.5, -40, -30}, 64, 40, rect(0, 0, 64, 40)},
        {"positions beyond 2^30 and NaN", {1e308, 0, -1e308, 1e-308, 0, 0}, 19, 5, rect(0, 0, 19, 5)},
        {"steps beyond 2^30 in x", {3e8, 0, 0, 1, -1e9, 0}, 23, 9, rect(0, 0, 23, 9)},
    };
    for (const Case& k : cases) {
        for (const Image* src : {&plain, &raw}) {
            for (const char* edge : {"transparent", "clamp"}) {
                for (const char* space : {"srgb_encoded", "srgb_linear"}) {
                    SCOPED_TRACE(::testing::Message() << k.what << ", " << edge << ", " << space
                                                      << (src == &raw ? ", raw bytes" : ""));
                    Params p = affine_params(61, 37, k.dw, k.dh, k.t);
                    p.enumeration("edge_mode", edge).enumeration("working_space", space);
                    // Every case must form a valid contract before the paths are compared.
                    ASSERT_TRUE(AffineGeometryContract::from_parameters(p));
                    const auto req = request(k.region, p);
                    const auto nearest = *AffineNearestOperation::make();
                    // Nearest's demand also serves bilinear, whose backward demand is the same
                    // (see PlanningSlots).
                    const core::IntRect d = nearest->backward_demand(req)->front().region;
                    const core::PortView in{d, &source_port, src->view(d, core::rgba8_format)};
                    const EdgeMode mode = std::string_view(edge) == "clamp" ? EdgeMode::clamp : EdgeMode::transparent;
                    const WorkingSpace ws =
                        std::string_view(space) == "srgb_linear" ? WorkingSpace::srgb_linear : WorkingSpace::srgb_encoded;
                    for (const Isa isa : supported_isas()) {
                        SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(isa));
                        testing::Output n_out(k.region, 4), b_out(k.region, 4);
                        const core::PortViewMut n_o{k.region, &result_port, n_out.view(core::rgba8_format)};
                        const core::PortViewMut b_o{k.region, &result_port, b_out.view(core::rgba8_format)};
                        // The last argument selects bilinear preparation, matching the sampler
                        // each call result is passed to.
                        const auto n_call = prepare_affine_raster(req, std::span(&in, 1), std::span(&n_o, 1), false);
                        const auto b_call = prepare_affine_raster(req, std::span(&in, 1), std::span(&b_o, 1), true);
                        ASSERT_TRUE(n_call && b_call);
                        ASSERT_TRUE(sample_affine_nearest(*n_call, k.region, testing::budget(), isa));
                        ASSERT_TRUE(sample_affine_bilinear(*b_call, *pipe, k.region, testing::budget(), isa));
                        for (std::uint64_t row = 0; row < k.region.height(); ++row) {
                            for (std::uint64_t column = 0; column < k.region.width(); ++column) {
                                const std::int64_t X = k.region.x() + static_cast<std::int64_t>(column);
                                const std::int64_t Y = k.region.y() + static_cast<std::int64_t>(row);
                                ASSERT_EQ(out_pixel(n_out, column, row), ref_nearest(*src, k.t, mode, X, Y))
                                    << X << "," << Y;
                                ASSERT_EQ(out_pixel(b_out, column, row),
                                          ref_bilinear(*src, *pipe, k.t, mode, ws, X, Y))
                                    << X << "," << Y;
                            }
                        }
                    }
                }
            }
        }
    }
}

// A view that misses demanded pixels fails at the same pixel on every path,
// with the same pixels written before it; a cancelled budget writes nothing.
TEST(AffineSampling, EveryPathStopsAtTheSamePixel) {
    const auto pipe = ColorPipeline::make();
    std::mt19937_64 rng(31);
    const Image src = premultiplied(40, 30, rng);
    Params p = affine_params(40, 30, 40, 30, {0.9, 0.2, -0.2, 0.9, 4, 3});
    p.enumeration("edge_mode", "clamp").enumeration("working_space", "srgb_linear");
    // Identity-like mapping with a 0.9 scale and rotation, under clamp, so the rows demanded reach
    // well past row 16.
    const auto region = rect(0, 0, 37, 30);
    const auto req = request(region, p);
    // The view holds only rows 0..16, so every path must fail partway with contract_violation.
    const core::IntRect short_view = rect(0, 0, 40, 17);
    const core::PortView in{short_view, &source_port, src.view(short_view, core::rgba8_format)};
    // Outputs are pushed in order (nearest, bilinear) for each path.
    std::vector<std::vector<std::uint8_t>> written;
    for (const Isa isa : supported_isas()) {
        for (const bool bilinear : {false, true}) {
            testing::Output out(region, 4);
            const core::PortViewMut o{region, &result_port, out.view(core::rgba8_format)};
            const auto call = prepare_affine_raster(req, std::span(&in, 1), std::span(&o, 1), bilinear);
            ASSERT_TRUE(call);
            const auto status = bilinear ? sample_affine_bilinear(*call, *pipe, region, testing::budget(), isa)
                                         : sample_affine_nearest(*call, region, testing::budget(), isa);
            EXPECT_EQ(status.error(), KernelError::contract_violation);
            written.push_back(out.bytes);

            // A fresh output with a full view and a cancelled budget must stay all zero, so the
            // budget is checked before any pixel is written.
            testing::Output untouched(region, 4);
            const core::PortViewMut u{region, &result_port, untouched.view(core::rgba8_format)};
            const auto full = rect(0, 0, 40, 30);
            const core::PortView whole{full, &source_port, src.view(full, core::rgba8_format)};
            const auto again = prepare_affine_raster(req, std::span(&whole, 1), std::span(&u, 1), bilinear);
            const auto cancelled =
                bilinear ? sample_affine_bilinear(*again, *pipe, region, testing::cancelled_budget(), isa)
                         : sample_affine_nearest(*again, region, testing::cancelled_budget(), isa);
            EXPECT_EQ(cancelled.error(), KernelError::cancelled);
            EXPECT_EQ(untouched.bytes, std::vector<std::uint8_t>(region.width() * region.height() * 4, 0));
        }
    }
    // Entry i is compared with the first path's result for the same kernel, e.g. i = 3 against
    // entry 1 (bilinear).
    for (std::size_t i = 2; i < written.size(); ++i) EXPECT_EQ(written[i], written[i % 2]) << i;
}

TEST(AffineSampling, Examples) {
    const auto nearest = *AffineNearestOperation::make();
    const auto bilinear = *AffineBilinearOperation::make();
    std::mt19937_64 rng(5);
    const Image src = premultiplied(6, 4, rng);

    // The identity transform reproduces premultiplied pixels in every mode.
    for (const char* edge : {"transparent", "clamp"}) {
        for (const char* space : {"srgb_encoded", "srgb_linear"}) {
            Params p = affine_params(6, 4, 6, 4);
            p.enumeration("edge_mode", edge).enumeration("working_space", space);
            for (const core::OperationKernel* op : {static_cast<const core::OperationKernel*>(nearest.get()),
                                                    static_cast<const core::OperationKernel*>(bilinear.get())}) {
                const Outcome r = run(*op, src, p, rect(0, 0, 6, 4));
                ASSERT_TRUE(r.status);
                // For bilinear under the identity, fx = fy = 0, so each output is its own pixel
                // decoded and encoded again. The test requires that round trip to return the
                // premultiplied bytes unchanged.
                EXPECT_EQ(r.out.bytes, src.bytes) << edge << " " << space;
            }
        }
    }

    // Nearest with tx = 0.5 reads column X + 1 (ties away from zero); with
    // tx = -0.5 column 0 reads column -1 and every other column X itself.
    const auto columns = [&](double tx, const char* edge) {
        Params p = affine_params(6, 1, 6, 1, {1, 0, 0, 1, tx, 0});
        p.enumeration("edge_mode", edge);
        const Outcome r = run(*nearest, src, p, rect(0, 0, 6, 1));
        EXPECT_TRUE(r.status);
        std::vector<std::uint32_t> out;
        for (std::uint64_t c = 0; c < 6; ++c) out.push_back(out_pixel(r.out, c, 0));
        return out;
    };
    const auto s = [&](std::int64_t c) { return src.pixel(c, 0); };
    // With tx = 0.5, column 5 reads column 6, which lies outside: zero under transparent, column 5
    // under clamp.
    EXPECT_EQ(columns(0.5, "transparent"), (std::vector{s(1), s(2), s(3), s(4), s(5), 0u}));
    EXPECT_EQ(columns(0.5, "clamp"), (std::vector{s(1), s(2), s(3), s(4), s(5), s(5)}));
    EXPECT_EQ(columns(-0.5, "transparent"), (std::vector{0u, s(1), s(2), s(3), s(4), s(5)}));
    EXPECT_EQ(columns(-0.5, "clamp"), (std::vector{s(0), s(1), s(2), s(3), s(4), s(5)}));

    // Bilinear halfway between black and white in encoded space.
    Image bw{0, 0, 2, 1, 4, {0, 0, 0, 255, 255, 255, 255, 255}};
    Params p = affine_params(2, 1, 2, 1, {1, 0, 0, 1, 0.5, 0});
    p.enumeration("edge_mode", "transparent").enumeration("working_space", "srgb_encoded");
    const Outcome half = run(*bilinear, bw, p, rect(0, 0, 2, 1));
    ASSERT_TRUE(half.status);
    // Column 0 mixes black and white at 0.5 each, giving 128. Column 1 mixes white with the
    // outside column 2, which is zero under transparent, so premultiplied white at half weight
    // gives all channels 128.
    EXPECT_EQ(half.out.bytes, (std::vector<std::uint8_t>{128, 128, 128, 255, 128, 128, 128, 128}));
    p.enumeration("edge_mode", "clamp");
    const Outcome clamped = run(*bilinear, bw, p, rect(0, 0, 2, 1));
    ASSERT_TRUE(clamped.status);
    // Under clamp, column 2 reads white again, so column 1 stays white.
    EXPECT_EQ(clamped.out.bytes, (std::vector<std::uint8_t>{128, 128, 128, 255, 255, 255, 255, 255}));
}

// 0.3 * 5 - 1 is 0.49999999999999994 when fused and 0.5 when the product is
// rounded first: the fused form picks column 0 and a bilinear colour of 127,
// the separately rounded one column 1 and 128.
TEST(AffineSampling, MappingIsFused) {
    const auto nearest = *AffineNearestOperation::make();
    const auto bilinear = *AffineBilinearOperation::make();
    Image bw{0, 0, 2, 1, 4, {0, 0, 0, 255, 255, 255, 255, 255}};
    struct Case {
        const char* what;
        Transform t;
        core::IntRect region;  // its last pixel is the probe
    };
    // Column term: sx = 0.3·5 − 1 through the outer fma. Row term: the same product sits in the
    // inner fma, with sy = 5 − 5 = 0.
    const Case cases[] = {
        {"column term", {0.3, 0, 0, 1, -1, 0}, rect(5, 0, 1, 1)},
        {"row term", {1, 0, 0.3, 1, -1, -5}, rect(0, 5, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Params p = affine_params(2, 1, 6, 6, c.t);
        p.enumeration("edge_mode", "transparent").enumeration("working_space", "srgb_encoded");
        const Outcome n = run(*nearest, bw, p, c.region);
        const Outcome b = run(*bilinear, bw, p, c.region);
        ASSERT_TRUE(n.status);
        ASSERT_TRUE(b.status);
        EXPECT_EQ(out_pixel(n.out, 0, 0), bw.pixel(0, 0));
        // Just under half of white over black in encoded space: colour 127, alpha 255.
        EXPECT_EQ(out_pixel(b.out, 0, 0), 0xFF7F7F7Fu);
    }
}

// Positions beyond the 64-bit range saturate; the kernels still write a
// defined pixel instead of converting a NaN.
TEST(AffineSampling, PositionsBeyondTheIntegerRange) {
    const auto nearest = *AffineNearestOperation::make();
    const auto bilinear = *AffineBilinearOperation::make();
    Image src{0, 0, 1, 1, 4, {10, 20, 30, 40}};
    for (const char* edge : {"transparent", "clamp"}) {
        // m11 * 2 overflows to infinity at X = 2; the inverse stays finite.
        Params p = affine_params(1, 1, 3, 1, {1e308, 0, 0, 1e-308, 0, 0});
        p.enumeration("edge_mode", edge).enumeration("working_space", "srgb_encoded");
        const Outcome n = run(*nearest, src, p, rect(0, 0, 3, 1));
        const Outcome b = run(*bilinear, src, p, rect(0, 0, 3, 1));
        ASSERT_TRUE(n.status);
        ASSERT_TRUE(b.status);
        // Clamp pins a saturated index to the only source pixel; transparent leaves it out.
        const std::uint32_t border = std::string_view(edge) == "clamp" ? src.pixel(0, 0) : 0u;
        EXPECT_EQ(out_pixel(n.out, 0, 0), src.pixel(0, 0));
        // At X = 2, sx is infinite, ref_int gives INT64_MAX, and that index is outside the source.
        EXPECT_EQ(out_pixel(n.out, 2, 0), border);
        EXPECT_EQ(out_pixel(b.out, 0, 0), src.pixel(0, 0));
        // Bilinear at X = 2 has an infinite fraction, so the weights mix infinities into a NaN
        // alpha, and the pixel is zero under both modes.
        EXPECT_EQ(out_pixel(b.out, 2, 0), 0u) << "a NaN mix is written transparent";
    }
}

TEST(AffineSampling, CancellationAndEmptyRegions) {
    const auto nearest = *AffineNearestOperation::make();
    const auto bilinear = *AffineBilinearOperation::make();
    std::mt19937_64 rng(9);
    const Image src = premultiplied(4, 4, rng);
    Params p = affine_params(4, 4, 4, 4);
    p.enumeration("edge_mode", "clamp").enumeration("working_space", "srgb_linear");
    for (const core::OperationKernel* op : {static_cast<const core::OperationKernel*>(nearest.get()),
                                            static_cast<const core::OperationKernel*>(bilinear.get())}) {
        const Outcome cancelled = run(*op, src, p, rect(0, 0, 4, 4), testing::cancelled_budget());
        EXPECT_EQ(cancelled.status.error(), KernelError::cancelled);
        // 4 × 4 pixels × 4 bytes: a cancelled run leaves all 64 bytes zero.
        EXPECT_EQ(cancelled.out.bytes, std::vector<std::uint8_t>(64, 0));
        // Only empty regions that equal their clip to the domain are requests
        // at all; those succeed without a test.
        for (const auto r : {rect(1, 1, 0, 0), rect(4, 4, 0, 0)}) {
            EXPECT_TRUE(run(*op, src, p, r, testing::cancelled_budget()).status);
        }
    }
}

// Each case runs both kernels. Bilinear must fail with the listed error, while nearest succeeds
// only where `nearest_ok` says, because it ignores the working space.
TEST(AffineSampling, KernelChecks) {
    const auto nearest = *AffineNearestOperation::make();
    const auto bilinear = *AffineBilinearOperation::make();
    std::mt19937_64 rng(11);
    const Image src = premultiplied(8, 8, rng);
    Params good = affine_params(8, 8, 8, 8);
    good.enumeration("edge_mode", "transparent").enumeration("working_space", "srgb_encoded");
    const auto region = rect(2, 2, 3, 3);
    const auto full = rect(0, 0, 8, 8);

    struct Case {
        const char* what;
        Params params;
        core::IntRect in_region;  // the view covers this part of the source
        const core::PortId* in_port;
        const core::PortId* out_port;
        core::ProductFormat out_format;
        core::ProductSpec product;
        core::IntRect out_region;
        bool nearest_ok;  // nearest does not read the working space
        KernelError error;
    };
    const auto cov8 = core::coverage8_format;
    const core::ProductSpec rgba8 = core::rgba8_spec;
    const Case cases[] = {
        {"singular matrix", affine_params(8, 8, 8, 8, {0, 0, 0, 0, 0, 0}).enumeration("edge_mode", "clamp"), full,
         &source_port, &result_port, core::rgba8_format, rgba8, region, false, KernelError::contract_violation},
        {"working space absent", Params(good).erase("working_space"), full, &source_port, &result_port,
         core::rgba8_format, rgba8, region, true, KernelError::contract_violation},
        {"working space as text", Params(good).text("working_space", "srgb_linear"), full, &source_port,
         &result_port, core::rgba8_format, rgba8, region, true, KernelError::contract_violation},
        {"edge mode unknown", Params(good).enumeration("edge_mode", "mirror"), full, &source_port, &result_port,
         core::rgba8_format, rgba8, region, false, KernelError::contract_violation},
        {"input port name", good, full, &result_port, &result_port, core::rgba8_format, rgba8, region, false,
         KernelError::contract_violation},
        {"output port name", good, full, &source_port, &source_port, core::rgba8_format, rgba8, region, false,
         KernelError::contract_violation},
        {"output format", good, full, &source_port, &result_port, cov8, rgba8, region, false,
         KernelError::contract_violation},
        {"requested format", good, full, &source_port, &result_port, core::rgba8_format, core::coverage8_spec, region,
         false, KernelError::contract_violation},
        {"output region shifted", good, full, &source_port, &result_port, core::rgba8_format, rgba8,
         rect(3, 2, 3, 3), false, KernelError::contract_violation},
        {"region beyond the destination", affine_params(8, 8, 4, 4).enumeration("edge_mode", "clamp")
                                              .enumeration("working_space", "srgb_linear"),
         full, &source_port, &result_port, core::rgba8_format, rgba8, region, false, KernelError::contract_violation},
        {"input view misses the demanded pixels", good, rect(0, 0, 4, 4), &source_port, &result_port,
         core::rgba8_format, rgba8, region, false, KernelError::contract_violation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The coverage format uses one byte per pixel, so the output buffer matches the format
        // under test.
        testing::Output out(region, c.out_format == cov8 ? 1 : 4);
        const core::PortView in{c.in_region, c.in_port, src.view(c.in_region, core::rgba8_format)};
        const core::PortViewMut o{c.out_region, c.out_port, out.view(c.out_format)};
        // The request region is always (2,2,3,3), so a case that shifts `out_region` gives a
        // mismatched output.
        const core::OperationRequest req{region, c.params.get(), c.product, 1};
        EXPECT_EQ(bilinear->execute(req, std::span(&in, 1), std::span(&o, 1), testing::budget()).error(), c.error);
        const auto n = nearest->execute(req, std::span(&in, 1), std::span(&o, 1), testing::budget());
        EXPECT_EQ(n.has_value(), c.nearest_ok);
    }

    // The view's own extent must match its region.
    testing::Output out(region, 4);
    // The view is declared 8×8 but holds only 7 rows.
    const core::PortView in_mismatch{full, &source_port, src.view(rect(0, 0, 8, 7), core::rgba8_format)};
    const core::PortViewMut o{region, &result_port, out.view(core::rgba8_format)};
    EXPECT_EQ(nearest->execute(request(region, good), std::span(&in_mismatch, 1), std::span(&o, 1), testing::budget())
                  .error(),
              KernelError::contract_violation);
    const core::PortView in{full, &source_port, src.view(full, core::rgba8_format)};
    const core::PortView two[] = {in, in};
    // One input and one output are required; two inputs, or no outputs, is a wrong_product.
    EXPECT_EQ(nearest->execute(request(region, good), two, std::span(&o, 1), testing::budget()).error(),
              KernelError::wrong_product);
    EXPECT_EQ(bilinear->execute(request(region, good), std::span(&in, 1), {}, testing::budget()).error(),
              KernelError::wrong_product);
}

TEST(AffineSampling, PlanningSlots) {
    const auto nearest = *AffineNearestOperation::make();
    const auto bilinear = *AffineBilinearOperation::make();
    Params p = affine_params(10, 10, 10, 10);
    p.enumeration("edge_mode", "transparent").enumeration("working_space", "srgb_linear");
    for (const core::Operation* op : {static_cast<const core::Operation*>(nearest.get()),
                                      static_cast<const core::Operation*>(bilinear.get())}) {
        EXPECT_EQ(op->backward_demand(request(rect(2, 3, 4, 1), p)),
                  (std::vector{core::InputDemand{source_port, rect(2, 3, 5, 2)}}));
        // 3 × 2 rgba8 pixels are 24 bytes of output.
        EXPECT_EQ(op->memory(request(rect(0, 0, 3, 2), p)), (core::MemoryEstimate{24, 0, 0, 0}));
        EXPECT_EQ(op->memory(request(rect(0, 0, 3, 2), p, core::coverage8_spec)).error(),
                  EstimateError::unsupported_product);
        EXPECT_EQ(op->memory(request(rect(0, 0, 3, 2), p, {core::ProductKind::coverage, core::rgba8_format})).error(),
                  EstimateError::unsupported_product);
        // A region past the 10-wide destination gives no estimate.
        EXPECT_EQ(op->memory(request(rect(0, 0, 11, 1), p)).error(), EstimateError::invalid_parameters);
        EXPECT_EQ(op->memory(request(rect(0, 0, 1, 1), Params(p).erase("source_m11"))).error(),
                  EstimateError::invalid_parameters);
        for (const char* bad : {"reflect", "wrap"}) {
            Params q = Params(p).enumeration("edge_mode", bad);
            EXPECT_EQ(op->backward_demand(request(rect(0, 0, 1, 1), q)).error(), DemandError::invalid_parameters);
            EXPECT_EQ(op->forward_damage(core::DamageRequest{source_port, rect(1, 1, 1, 1), q.get()}).error(),
                      DemandError::invalid_parameters);
        }
        EXPECT_EQ(op->backward_demand(request(rect(0, 0, 11, 1), p)).error(), DemandError::outside_domain);
        EXPECT_EQ(op->forward_damage(core::DamageRequest{source_port, rect(2, 2, 1, 1), p.get()}), rect(1, 1, 4, 4));
        EXPECT_EQ(op->forward_damage(core::DamageRequest{result_port, rect(2, 2, 1, 1), p.get()}).error(),
                  DemandError::invalid_parameters);
    }

    const auto n = nearest->analyze(request(rect(2, 3, 4, 1), p));
    // 4 × 1 pixels × 4 bytes. The source samples are the 5 × 2 demand, and nearest needs one tap
    // per output.
    EXPECT_EQ(n.memory, (core::MemoryEstimate{16, 0, 0, 0}));
    EXPECT_EQ(n.support_x, 0u);
    EXPECT_EQ(n.source_samples, 10u);
    EXPECT_EQ(n.output_samples, 4u);
    EXPECT_EQ(n.work_samples, 4u);
    EXPECT_EQ(n.computation_class, core::ComputationClass::resampling);
    EXPECT_TRUE(n.supported);
    const auto b = bilinear->analyze(request(rect(2, 3, 4, 1), p));
    // Bilinear reads one neighbour on each axis, so four taps per output: 4 × 4 = 16 work samples.
    EXPECT_EQ(b.support_x, 1u);
    EXPECT_EQ(b.support_y, 1u);
    EXPECT_EQ(b.work_samples, 16u);
    auto tier2 = request(rect(2, 3, 4, 1), p);
    tier2.quality = 2;
    EXPECT_FALSE(bilinear->analyze(tier2).supported);
    // A region beyond the destination: nothing estimated, nothing demanded.
    const auto outside = bilinear->analyze(request(rect(0, 0, 11, 2), p));
    EXPECT_EQ(outside.memory, core::MemoryEstimate{});
    EXPECT_EQ(outside.source_samples, 0u);
    // The output samples are still counted as 11 × 2 = 22 even though the region is unsupported.
    EXPECT_EQ(outside.output_samples, 22u);
    EXPECT_FALSE(outside.supported);
    // 2^62 output samples saturate the bilinear work count.
    Params big = affine_params(1, 1, 2147483647, 2147483647);
    big.enumeration("edge_mode", "transparent");
    const auto huge = rect(0, 0, std::uint64_t{1} << 31, std::uint64_t{1} << 31);
    // 2^31 · 2^31 = 2^62 outputs times four taps is 2^64, which exceeds 64 bits and so saturates.
    EXPECT_EQ(bilinear->analyze(request(huge, big)).work_samples, UINT64_MAX);
}

}  // namespace
}  // namespace quilvenor::raster
