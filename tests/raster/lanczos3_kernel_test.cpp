/*
 * Checks the Lanczos-3 resize and view kernels against a direct double-precision evaluation of the
 * same per-pixel formulas. ref_decode, ref_filter and ref_encode work on one pixel at a time, and
 * reference_output applies them separably, horizontally then vertically. run builds an input view
 * over exactly the kernel's backward demand, prefills the output with a marker byte and executes
 * under a budget sized by memory(). The pass test and the reference comparisons run on each
 * supported instruction-set level; other tests cover same-size copies, transparent edges, contract
 * and budget checks, and cancellation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "lanczos3_test_support.hpp"
#include "raster/lanczos3.hpp"
#include "raster/lanczos3_view.hpp"
#include "raster/lanczos_kernel.hpp"

namespace {

using namespace quilvenor;
using core::IntRect;
using core::KernelError;
using lanczos3_test::Parameters;
using lanczos3_test::request;
using lanczos3_test::resize;
using lanczos3_test::view;

// ---- Reference: the per-pixel formulas, evaluated directly --------------

using Value = std::array<double, 4>;

// Alpha is the top byte and the three colours the low bytes; a colour byte above alpha is clamped
// to alpha first. In linear mode the colour is unpremultiplied, passed through the sRGB decoding
// curve and premultiplied again by alpha/255; otherwise it is just scaled to 0..1. Zero alpha
// returns all zeros before any division.
Value ref_decode(std::uint32_t p, bool linear) {
    const std::uint32_t a = p >> 24;
    if (a == 0) return {0, 0, 0, 0};
    Value v{};
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t m = std::min((p >> (8 * k)) & 0xFF, a);
        if (linear) {
            const double u = double(m) / double(a);
            const double lin = u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
            v[k] = (double(a) / 255.0) * lin;
        } else {
            v[k] = double(m) / 255.0;
        }
    }
    v[3] = double(a) / 255.0;
    return v;
}

// Entry i of a 16385-entry table of the sRGB encoding curve sampled at i/16384; the last entry is
// pinned to a fixed bit pattern instead of being computed.
double ref_encode_entry(std::uint64_t i) {
    if (i == 16384) return std::bit_cast<double>(std::uint64_t{0x3FEFFFFFFFFFFFFF});
    const double t = double(i) / 16384.0;
    return t <= 0.0031308 ? t * 12.92 : std::pow(t, 0.4166666666666667) * 1.055 + -0.055;
}

// Rounds v × 255 half up with a single fused multiply-add, then clamps to 0..255; 0.5 gives
// floor(128.0) = 128 and −0.1 gives 0.
std::uint32_t ref_q8(double v) {
    const double f = std::floor(std::fma(v, 255.0, 0.5));
    return f <= 0 ? 0 : f >= 255 ? 255 : std::uint32_t(f);
}

// Alpha is clamped and quantised first, and each colour byte is capped at it, so colour never
// exceeds alpha. In linear mode the colour is unpremultiplied, looked up at t = (c/a) × 16384 with
// linear interpolation between entries i and i + 1 (capped at the last), and premultiplied again;
// c/a = 0.25 gives t = 4096, f = 0, so entry 4096 is used alone. Near-zero alpha takes the plain
// path and skips the division.
std::uint32_t ref_encode(const Value& v, bool linear) {
    const double a = std::clamp(v[3], 0.0, 1.0);
    const std::uint32_t a8 = ref_q8(a);
    std::uint32_t out = a8 << 24;
    for (int k = 0; k < 3; ++k) {
        const double c = std::clamp(v[k], 0.0, a);
        std::uint32_t byte;
        if (linear && a > 2.220446049250313e-16) {
            const double t = std::clamp(c / a, 0.0, 1.0) * 16384.0;
            const auto i = std::uint64_t(std::floor(t));
            const double f = t - double(i);
            const double next = ref_encode_entry(std::min<std::uint64_t>(i + 1, 16384));
            const double e = std::fma(ref_encode_entry(i), 1 - f, f * next);
            byte = std::min(a8, ref_q8(a * e));
        } else {
            byte = std::min(a8, ref_q8(c));
        }
        out |= byte << (8 * k);
    }
    return out;
}

// Maps an index outside 0..n−1 by edge mode; nullopt means the tap has no pixel. Any other mode
// reflects about the end pixels with period 2n − 2: for n = 4, j = −1 gives 1 and j = 4 gives 2. n
// = 1 returns 0 because the period would be zero. Wrap for n = 4 maps −1 to 3.
std::optional<std::int64_t> ref_map(std::int64_t j, std::int64_t n, const std::string& edge) {
    if (j >= 0 && j < n) return j;
    if (edge == "clamp") return j < 0 ? 0 : n - 1;
    if (edge == "transparent") return std::nullopt;
    if (edge == "wrap") return ((j % n) + n) % n;
    if (n == 1) return 0;
    const std::int64_t p = 2 * n - 2;
    const std::int64_t r = ((j % p) + p) % p;
    return r < n ? r : p - r;
}

// One filter tap: its mapped source index, empty when the edge mode drops it, and its normalised
// weight.
struct Tap {
    std::optional<std::int64_t> index;
    double weight;
};

// Output i is centred at origin + i × step; when minifying (step above 1) the kernel is stretched
// by scale = 1/step, so step 2 gives radius 6 instead of 3. Taps are the integers strictly inside
// (c − r, c + r), each weighted by the Lanczos-3 window at scale × distance.
std::vector<Tap> ref_filter(double origin, double step, std::int64_t n, const std::string& edge, std::int64_t i) {
    const double pi = 3.141592653589793;
    const double scale = std::min(1.0 / step, 1.0);
    const double r = 3.0 / scale;
    const double c = std::fma(double(i), step, origin);
    std::vector<Tap> taps;
    double sum = 0;
    for (auto j = std::int64_t(std::floor(c - r)) + 1; j <= std::int64_t(std::ceil(c + r)) - 1; ++j) {
        const double x = std::fabs(scale * (c - double(j)));
        double w = 0;
        // A distance at or below a tiny threshold is the centre, with weight 1, avoiding the 0/0
        // of the sinc.
        if (x <= 2.220446049250313e-16) w = 1;
        else if (x < 3) w = (std::sin(x * pi) / (x * pi)) * (std::sin((x / 3) * pi) / ((x / 3) * pi));
        taps.push_back({ref_map(j, n, edge), w});
        sum += w;
    }
    // Weights are normalised over all taps, including those a transparent edge drops, so the
    // dropped ones keep their share and pixels near such an edge lose opacity.
    for (Tap& t : taps) t.weight /= sum;
    return taps;
}

struct Image {
    std::int64_t width, height;
    std::vector<std::uint8_t> bytes;
    // Reads pixel (x, y) of a tightly packed row-major buffer as one 32-bit word.
    std::uint32_t at(std::int64_t x, std::int64_t y) const {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + (y * width + x) * 4, 4);
        return v;
    }
};

// Random premultiplied pixels; one in eight carries colour bytes above alpha.
Image random_image(std::mt19937_64& rng, std::int64_t w, std::int64_t h) {
    Image img{w, h, std::vector<std::uint8_t>(std::size_t(w * h * 4))};
    for (std::int64_t i = 0; i < w * h; ++i) {
        // About one pixel in five is opaque; the others take any alpha.
        const std::uint32_t a = rng() % 5 == 0 ? 255 : rng() % 256;
        const bool wild = rng() % 8 == 0;
        // Colour bytes stay within 0..alpha except in the wild pixels, which exercise the clamp to
        // alpha.
        for (int k = 0; k < 3; ++k) img.bytes[i * 4 + k] = std::uint8_t(wild ? rng() % 256 : rng() % (a + 1));
        img.bytes[i * 4 + 3] = std::uint8_t(a);
    }
    return img;
}

struct Geometry {
    double ox, oy, sx, sy;
};

// Step is source over destination size, and the origin aligns pixel centres: 4 to 2 gives step 2
// and origin 2 × 0.5 − 0.5 = 0.5, so output 0 sits between source pixels 0 and 1.
Geometry resize_geometry(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh) {
    const double sx = double(sw) / double(dw), sy = double(sh) / double(dh);
    return {std::fma(sx, 0.5, -0.5), std::fma(sy, 0.5, -0.5), sx, sy};
}

// Plain separable evaluation: every output pixel filters its source rows
// horizontally from scratch, then vertically.
std::vector<std::uint8_t> reference_output(const Image& src, const Geometry& g, const IntRect& region,
                                           const std::string& edge, bool linear) {
    std::vector<std::uint8_t> out(region.width() * region.height() * 4);
    // Vertical taps depend only on the row and horizontal ones only on the column, yet both are
    // recomputed for each pixel, so no reuse of coefficients is shared with the kernels.
    for (std::uint64_t r = 0; r < region.height(); ++r) {
        const auto ys = ref_filter(g.oy, g.sy, src.height, edge, region.y() + std::int64_t(r));
        for (std::uint64_t c = 0; c < region.width(); ++c) {
            const auto xs = ref_filter(g.ox, g.sx, src.width, edge, region.x() + std::int64_t(c));
            Value acc{0, 0, 0, 0};
            for (const Tap& ty : ys) {
                // Dropped taps add nothing, while their weight still counts in the normaliser.
                if (!ty.index) continue;
                Value h{0, 0, 0, 0};
                for (const Tap& tx : xs) {
                    if (!tx.index) continue;
                    const Value d = ref_decode(src.at(*tx.index, *ty.index), linear);
                    // Products are added one at a time in tap order, the order the pass test below
                    // requires the kernels to round in.
                    for (int k = 0; k < 4; ++k) h[k] = h[k] + d[k] * tx.weight;
                }
                for (int k = 0; k < 4; ++k) acc[k] = acc[k] + h[k] * ty.weight;
            }
            const std::uint32_t p = ref_encode(acc, linear);
            std::memcpy(out.data() + (r * region.width() + c) * 4, &p, 4);
        }
    }
    return out;
}

// ---- Running the kernel -------------------------------------------------

const core::PortId source_port = *core::PortId::make("source");
const core::PortId result_port = *core::PortId::make("result");

// Marker byte that shows which output bytes a kernel never wrote.
constexpr std::uint8_t untouched = 0xCD;

struct Outcome {
    std::expected<void, KernelError> status;
    std::vector<std::uint8_t> output;
};

// Executes over an input view of exactly the demanded region of src, into an
// output prefilled with a marker byte so that unwritten pixels show.
Outcome run(const raster::LanczosImplementation& op, const Image& src, const core::OperationRequest& req,
            const core::ExecutionBudget* budget = nullptr, raster::Isa isa = raster::best_isa()) {
    // The input view covers exactly the first demanded region, addressed inside the whole source
    // with the full source row as its stride.
    const auto demand = op.backward_demand(req);
    EXPECT_TRUE(demand.has_value());
    const IntRect d = (*demand)[0].region;
    const auto stride = std::uint64_t(src.width) * 4;
    std::span<const std::uint8_t> data;
    // An empty demand gets an empty data span rather than a subspan of the source.
    if (!d.is_empty()) data = std::span(src.bytes).subspan(std::size_t(d.y() * src.width + d.x()) * 4);
    const auto in_view = core::ProductView::make(data, d.width(), d.height(), stride, core::rgba8_format);
    EXPECT_TRUE(in_view.has_value());
    Outcome result{{}, std::vector<std::uint8_t>(req.region.width() * req.region.height() * 4, untouched)};
    const auto out_view = core::ProductViewMut::make(result.output, req.region.width(), req.region.height(),
                                                     req.region.width() * 4, core::rgba8_format);
    EXPECT_TRUE(out_view.has_value());
    const core::PortView inputs[] = {{d, &source_port, *in_view}};
    const core::PortViewMut outputs[] = {{req.region, &result_port, *out_view}};
    core::ExecutionBudget exact;
    // By default the budget grants exactly the scratch memory() reports, or zero when it fails, so
    // estimate and execution are checked against each other.
    exact.scratch_bytes = op.memory(req).value_or(core::MemoryEstimate{}).scratch_bytes;
    result.status = op.execute(req, inputs, outputs, budget ? *budget : exact, isa);
    return result;
}

// Picks a non-empty region inside a dw by dh destination: a uniform corner, and each side from 1
// up to the distance to the far edge.
IntRect random_region(std::mt19937_64& rng, std::int64_t dw, std::int64_t dh) {
    const std::int64_t x = std::int64_t(rng() % std::uint64_t(dw)), y = std::int64_t(rng() % std::uint64_t(dh));
    return *IntRect::make(x, y, 1 + rng() % std::uint64_t(dw - x), 1 + rng() % std::uint64_t(dh - y));
}

const char* const edges[] = {"clamp", "transparent", "reflect", "wrap"};

// Compares bit patterns, so a zero's sign or a last-bit difference counts, unlike with ==.
bool same_bits(const Value& a, const Value& b) {
    for (int k = 0; k < 4; ++k) {
        if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k])) return false;
    }
    return true;
}

// Label for failure messages; the fallback covers values outside the enum.
std::string name(raster::Isa isa) {
    switch (isa) {
        case raster::Isa::baseline: return "baseline";
        case raster::Isa::avx2: return "avx2";
        case raster::Isa::avx512: return "avx512";
    }
    return "?";
}

// Output bytes hide differences in the last bits of the mixed floats, so the
// two passes are compared bit for bit on their own, on every instruction-set
// level: tables of every edge mode (transparent ones drop taps), decoded rows
// that start at a source column other than 0, and column counts of every
// remainder of the vector blocks.
TEST(Lanczos3Passes, EveryProductAndSumRoundedInTapOrder) {
    std::mt19937_64 rng(0xb175);
    std::uniform_real_distribution<double> value(-0.5, 1.5);
    for (int trial = 0; trial < 300; ++trial) {
        // Source sizes 1..30, steps 0.2..4.199 covering magnification and minification, origins in
        // 1/64 steps from −15.625 to about 15.6, and any edge mode.
        const std::int64_t n = 1 + std::int64_t(rng() % 30);
        const double step = 0.2 + double(rng() % 4000) / 1000.0;
        const double origin = double(std::int64_t(rng() % 2000) - 1000) / 64.0;
        const std::string edge = edges[rng() % 4];
        const raster::AxisContract axis{std::uint64_t(n), 64, origin, step, *raster::edge_mode(
                                            Parameters().edge(edge).get())};
        const std::int64_t start = std::int64_t(rng() % 20);
        const std::uint64_t count = 1 + rng() % 19;
        // Holds the taps of count consecutive outputs starting at output start, built under a
        // default budget.
        const auto table = raster::AxisTable::build(axis, start, count, core::ExecutionBudget{});
        ASSERT_TRUE(table.has_value());

        // Horizontal: a decoded row covering source columns input_x .. input_x + n - 1
        // of a source that is wider on the left.
        const std::int64_t input_x = std::int64_t(rng() % 3);
        // n − input_x pixels standing for source columns input_x onwards; with n = 1 and input_x =
        // 2 that would be negative, so the size is clamped to 0.
        std::vector<raster::PixelValue> decoded(static_cast<std::size_t>(n - input_x > 0 ? n - input_x : 0));
        for (auto& d : decoded) d = {value(rng), value(rng), value(rng), value(rng)};
        const auto taps = raster::lanczos_pass::ColumnTaps::make(**table, input_x, decoded.size());
        // Detects from the reference whether any output's taps reach a column left of input_x,
        // which the decoded row does not hold.
        bool reaches_left = false;
        for (std::uint64_t c = 0; c < count; ++c) {
            for (const Tap& t : ref_filter(origin, step, n, edge, start + std::int64_t(c))) {
                reaches_left = reaches_left || (t.index && *t.index < input_x);
            }
        }
        if (reaches_left) {
            // A tap before the decoded row is a contract violation, not a read.
            EXPECT_EQ(taps.error(), KernelError::contract_violation) << "trial " << trial;
            continue;
        }
        ASSERT_TRUE(taps.has_value()) << "trial " << trial;
        std::vector<Value> want(count);
        for (std::uint64_t c = 0; c < count; ++c) {
            want[c] = {0, 0, 0, 0};
            for (const Tap& t : ref_filter(origin, step, n, edge, start + std::int64_t(c))) {
                if (!t.index) continue;
                for (int k = 0; k < 4; ++k) {
                    // The tap index is shifted by input_x into the decoded row, and products are
                    // again added in tap order.
                    want[c][k] = want[c][k] + decoded[std::size_t(*t.index - input_x)][k] * t.weight;
                }
            }
        }
        // One set of expected values serves every level, so vector and scalar code must round
        // identically.
        for (const raster::Isa isa : raster::supported_isas()) {
            std::vector<raster::PixelValue> row(count);
            raster::lanczos_pass::filter_columns(*taps, decoded.data(), row, isa);
            for (std::uint64_t c = 0; c < count; ++c) {
                ASSERT_TRUE(same_bits(row[c], want[c])) << name(isa) << " trial " << trial << " column " << c;
            }
        }

        // Vertical: every tap reads its own filtered row at the same columns.
        const std::size_t rows_count = 1 + rng() % 26;
        const std::uint64_t first = rng() % 3;
        const std::uint64_t width = 1 + rng() % 21;
        std::vector<std::vector<raster::PixelValue>> rows(rows_count,
                                                          std::vector<raster::PixelValue>(first + width));
        std::vector<const raster::PixelValue*> pointers;
        std::vector<double> weights;
        for (auto& r : rows) {
            for (auto& v : r) v = {value(rng), value(rng), value(rng), value(rng)};
            pointers.push_back(r.data());
            weights.push_back(value(rng));
        }
        for (const raster::Isa isa : raster::supported_isas()) {
            std::vector<raster::PixelValue> out(width);
            raster::lanczos_pass::filter_rows(pointers, weights, first, out, isa);
            for (std::uint64_t c = 0; c < width; ++c) {
                Value acc{0, 0, 0, 0};
                for (std::size_t t = 0; t < rows_count; ++t) {
                    // Rows are added in order, the order filter_rows must follow to match bit for
                    // bit.
                    for (int k = 0; k < 4; ++k) acc[k] = acc[k] + rows[t][first + c][k] * weights[t];
                }
                ASSERT_TRUE(same_bits(out[c], acc)) << name(isa) << " trial " << trial << " column " << c;
            }
        }
    }
}

// Runs the kernel on every instruction-set level and compares each output
// with the reference.
void expect_reference(const raster::LanczosImplementation& op, const Image& src, const core::OperationRequest& req,
                      const std::vector<std::uint8_t>& want, const std::string& what) {
    for (const raster::Isa isa : raster::supported_isas()) {
        const Outcome got = run(op, src, req, nullptr, isa);
        ASSERT_TRUE(got.status.has_value()) << name(isa) << " " << what;
        ASSERT_EQ(got.output, want) << name(isa) << " " << what;
    }
}

// A third of the regions are the whole destination, so that every border is
// reached; the others are random, often touching one.
IntRect some_region(std::mt19937_64& rng, std::int64_t dw, std::int64_t dh) {
    if (rng() % 3 == 0) return *IntRect::make(0, 0, std::uint64_t(dw), std::uint64_t(dh));
    return random_region(rng, dw, dh);
}

TEST(Lanczos3Kernel, ResizeMatchesReference) {
    const auto op = *raster::Lanczos3Operation::make();
    std::mt19937_64 rng(0x1a2c3);
    for (int trial = 0; trial < 160; ++trial) {
        const std::int64_t sw = 1 + rng() % 23, sh = 1 + rng() % 23, dw = 1 + rng() % 23, dh = 1 + rng() % 23;
        if (sw == dw && sh == dh) continue;  // the copy path, tested below
        const std::string edge = edges[rng() % 4];
        const bool linear = rng() % 2 == 0;
        const Image src = random_image(rng, sw, sh);
        const IntRect region = some_region(rng, dw, dh);
        // The colour space string selects linear or encoded mixing, matching the reference's
        // linear flag.
        const auto req = request(region, resize(sw, sh, dw, dh, edge, linear ? "srgb_linear" : "srgb_encoded"));
        const auto want = reference_output(src, resize_geometry(sw, sh, dw, dh), region, edge, linear);
        std::ostringstream what;
        what << "trial " << trial << ": " << sw << "x" << sh << " -> " << dw << "x" << dh << " " << edge;
        expect_reference(op->implementation(), src, req, want, what.str());
        // Warm coefficient tables give the same bytes.
        ASSERT_EQ(run(op->implementation(), src, req).output, want) << what.str();
    }
}

TEST(Lanczos3Kernel, ViewMatchesReference) {
    const auto op = *raster::Lanczos3ViewOperation::make();
    std::mt19937_64 rng(0x7e3a);
    for (int trial = 0; trial < 160; ++trial) {
        const std::int64_t sw = 1 + rng() % 17, sh = 1 + rng() % 17, dw = 1 + rng() % 19, dh = 1 + rng() % 19;
        // Draws a value in [lo, hi) with a resolution of one millionth of the range.
        const auto frac = [&](double lo, double hi) {
            return lo + (hi - lo) * double(rng() % 1000000) / 1e6;
        };
        // Origins from −12 to 8 and steps from 0.15 to 3.5 put many views partly or wholly outside
        // the source, where the edge mode supplies the taps.
        const Geometry g{frac(-12, 8), frac(-12, 8), frac(0.15, 3.5), frac(0.15, 3.5)};
        const std::string edge = edges[rng() % 4];
        const bool linear = rng() % 2 == 0;
        const Image src = random_image(rng, sw, sh);
        const IntRect region = some_region(rng, dw, dh);
        const auto req = request(region, view(sw, sh, dw, dh, g.ox, g.oy, g.sx, g.sy, edge,
                                              linear ? "srgb_linear" : "srgb_encoded"));
        std::ostringstream what;
        what << "trial " << trial << ": centre " << g.ox << "," << g.oy << " step " << g.sx << "," << g.sy << " "
             << edge;
        expect_reference(op->implementation(), src, req, reference_output(src, g, region, edge, linear), what.str());
    }
}

// Tall magnification and strong minification keep many filtered rows alive
// and recycle them through the pool; wide ones cross the blocks in which
// columns are filtered and encoded.
TEST(Lanczos3Kernel, RowReuseAndWideRows) {
    const auto op = *raster::Lanczos3Operation::make();
    std::mt19937_64 rng(0x9001);
    struct Case {
        std::int64_t sw, sh, dw, dh;
        const char* edge;
        const char* space;
    } const cases[] = {
        {5, 7, 9, 61, "reflect", "srgb_linear"},      {9, 90, 4, 7, "clamp", "srgb_encoded"},
        {3, 40, 7, 13, "wrap", "srgb_linear"},        {12, 5, 3, 48, "transparent", "srgb_linear"},
        {401, 6, 133, 5, "clamp", "srgb_linear"},     {57, 4, 199, 3, "transparent", "srgb_encoded"},
        {130, 9, 65, 4, "reflect", "srgb_encoded"},   {29, 5, 67, 9, "wrap", "srgb_linear"},
    };
    // Each case covers the whole destination so every border is produced, with source and
    // destination sizes far beyond those of the random tests.
    for (const Case& c : cases) {
        const Image src = random_image(rng, c.sw, c.sh);
        const IntRect region = *IntRect::make(0, 0, std::uint64_t(c.dw), std::uint64_t(c.dh));
        const auto req = request(region, resize(c.sw, c.sh, c.dw, c.dh, c.edge, c.space));
        const bool linear = std::string(c.space) == "srgb_linear";
        expect_reference(op->implementation(), src, req,
                         reference_output(src, resize_geometry(c.sw, c.sh, c.dw, c.dh), region, c.edge, linear),
                         std::string(c.edge) + " " + c.space + " " + std::to_string(c.dw));
    }
}

TEST(Lanczos3Kernel, SameSizeCopiesWithColourLimitedToAlpha) {
    std::mt19937_64 rng(0x51);
    const auto resize_op = *raster::Lanczos3Operation::make();
    const auto view_op = *raster::Lanczos3ViewOperation::make();
    const Image src = random_image(rng, 9, 6);
    for (const char* edge : edges) {
        for (const char* space : {"srgb_encoded", "srgb_linear"}) {
            // The region starts at (2, 1), so output (x, y) must equal source (2 + x, 1 + y).
            const IntRect region = *IntRect::make(2, 1, 6, 4);
            using Kernel = const raster::LanczosImplementation*;
            for (const auto& [op, params] :
                 {std::pair{Kernel{&resize_op->implementation()}, resize(9, 6, 9, 6, edge, space)},
                  std::pair{Kernel{&view_op->implementation()}, view(9, 6, 9, 6, 0.0, 0.0, 1.0, 1.0, edge, space)}}) {
                // Equal sizes, unit step and zero origin take the copy path, whatever the edge
                // mode or colour space.
                const Outcome got = run(*op, src, request(region, params));
                ASSERT_TRUE(got.status.has_value());
                for (std::int64_t y = 0; y < 4; ++y) {
                    for (std::int64_t x = 0; x < 6; ++x) {
                        const std::uint32_t p = src.at(2 + x, 1 + y);
                        const std::uint32_t a = p >> 24;
                        // The expected pixel is the source with each colour byte capped at alpha,
                        // the same clamp ref_decode applies.
                        const std::uint32_t want = std::min(p & 0xFF, a) | std::min((p >> 8) & 0xFF, a) << 8 |
                                                   std::min((p >> 16) & 0xFF, a) << 16 | a << 24;
                        std::uint32_t v;
                        std::memcpy(&v, got.output.data() + (y * 6 + x) * 4, 4);
                        ASSERT_EQ(v, want) << edge << " " << space;
                    }
                }
            }
        }
    }
}

// Unit steps from the origin filter when the domain is larger than the source:
// rows past the source come from the edge mode, not from a copy.
TEST(Lanczos3Kernel, UnitStepOnALargerDomainFilters) {
    std::mt19937_64 rng(0x52);
    const auto op = *raster::Lanczos3ViewOperation::make();
    const Image src = random_image(rng, 6, 4);
    for (const char* edge : edges) {
        const IntRect region = *IntRect::make(0, 0, 6, 7);
        const Outcome got =
            run(op->implementation(), src, request(region, view(6, 4, 6, 7, 0.0, 0.0, 1.0, 1.0, edge)));
        ASSERT_TRUE(got.status.has_value()) << edge;
        // Each edge mode is compared with the reference evaluated in linear mode.
        EXPECT_EQ(got.output, reference_output(src, {0.0, 0.0, 1.0, 1.0}, region, edge, true)) << edge;
    }
}

TEST(Lanczos3Kernel, TransparentEdgesFadeAndEmptyInput) {
    std::mt19937_64 rng(0xfade);
    const auto op = *raster::Lanczos3ViewOperation::make();
    const Image src = random_image(rng, 10, 4);
    // Views far left of, right of and below the source demand an empty input
    // view (the decoded rows then have no pixel at all, on every instruction-set
    // level) and give fully transparent pixels.
    struct Far {
        double ox, oy;
        IntRect demand;
    } const fars[] = {
        {-20.0, 0.0, *IntRect::make(0, 0, 0, 4)},
        {1000.0, 0.0, *IntRect::make(0, 0, 0, 4)},
        {0.0, 1000.0, *IntRect::make(0, 0, 7, 0)},
    };
    for (const Far& f : fars) {
        // Each far request asks for a 5 by 4 region of a 10 by 4 view moved by a large offset at
        // unit step.
        const auto far = request(*IntRect::make(0, 0, 5, 4), view(10, 4, 10, 4, f.ox, f.oy, 1.0, 1.0, "transparent"));
        // The demand collapses to zero width when the view lies left or right of the source and to
        // zero height when it lies below, keeping the other extent.
        EXPECT_EQ((*op->backward_demand(far))[0].region, f.demand) << f.ox << "," << f.oy;
        for (const raster::Isa isa : raster::supported_isas()) {
            const Outcome got = run(op->implementation(), src, far, nullptr, isa);
            ASSERT_TRUE(got.status.has_value()) << name(isa) << " " << f.ox << "," << f.oy;
            // Every tap is dropped, so all 5 × 4 × 4 bytes are zero.
            EXPECT_EQ(got.output, std::vector<std::uint8_t>(5 * 4 * 4, 0)) << name(isa) << " " << f.ox << "," << f.oy;
        }
    }
    // Near the edge the missing taps keep their share: an opaque source fades.
    Image opaque{10, 4, std::vector<std::uint8_t>(10 * 4 * 4, 255)};
    // Origin −0.5 centres output pixel 0 half a pixel left of column 0, so the taps left of the
    // source are dropped but keep their weight in the normaliser.
    const auto edge = request(*IntRect::make(0, 0, 1, 1), view(10, 4, 10, 4, -0.5, 1.0, 1.0, 1.0, "transparent"));
    const Outcome faded = run(op->implementation(), opaque, edge);
    ASSERT_TRUE(faded.status.has_value());
    // The fade must be partial: the taps inside the source still give some opacity.
    EXPECT_GT(faded.output[3], 0);
    EXPECT_LT(faded.output[3], 255);
}

struct Views {
    std::vector<std::uint8_t> in, out;
    core::PortView input;
    core::PortViewMut output;
};

// A 4 by 1 source halved to 2 by 1.
Views halving_views() {
    // Every input byte is 200, so colour equals alpha and the data is valid premultiplied; the
    // two-pixel output starts as marker bytes.
    Views v{std::vector<std::uint8_t>(16, 200), std::vector<std::uint8_t>(8, untouched), {}, {}};
    v.input = {*IntRect::make(0, 0, 4, 1), &source_port, *core::ProductView::make(v.in, 4, 1, 16, core::rgba8_format)};
    v.output = {*IntRect::make(0, 0, 2, 1), &result_port,
                *core::ProductViewMut::make(v.out, 2, 1, 8, core::rgba8_format)};
    return v;
}

TEST(Lanczos3Kernel, StatusChecks) {
    const auto op = *raster::Lanczos3Operation::make();
    const auto req = request(*IntRect::make(0, 0, 2, 1), resize(4, 1, 2, 1));
    core::ExecutionBudget enough;
    // 1600 bytes is enough for this request, and one byte less must fail with budget_insufficient.
    enough.scratch_bytes = 1600;
    core::ExecutionBudget short_by_one;
    short_by_one.scratch_bytes = 1599;
    // Port used to rebind an input or output to a name the kernel does not accept.
    const core::PortId other = *core::PortId::make("other");

    // Each case changes a fresh copy of the views and request before a single execute call.
    struct Case {
        const char* what;
        void (*change)(Views&, core::OperationRequest&, const core::PortId&);
        const core::ExecutionBudget* budget;
        std::expected<void, KernelError> expected;
    } const cases[] = {
        {"fits", [](Views&, core::OperationRequest&, const core::PortId&) {}, &enough, {}},
        {"scratch short by one", [](Views&, core::OperationRequest&, const core::PortId&) {}, &short_by_one,
         std::unexpected(KernelError::budget_insufficient)},
        {"input port", [](Views& v, core::OperationRequest&, const core::PortId& p) { v.input.port = &p; }, &enough,
         std::unexpected(KernelError::contract_violation)},
        {"output port", [](Views& v, core::OperationRequest&, const core::PortId& p) { v.output.port = &p; },
         &enough, std::unexpected(KernelError::contract_violation)},
        {"output region", [](Views& v, core::OperationRequest&,
                             const core::PortId&) { v.output.region = *IntRect::make(1, 0, 2, 1); },
         &enough, std::unexpected(KernelError::contract_violation)},
        {"input extent", [](Views& v, core::OperationRequest&,
                            const core::PortId&) { v.input.region = *IntRect::make(0, 0, 3, 1); },
         &enough, std::unexpected(KernelError::contract_violation)},
        {"input too narrow", [](Views& v, core::OperationRequest&, const core::PortId&) {
             // Region and view now agree at three pixels, and the kernel still rejects the input
             // for this request.
             v.input.region = *IntRect::make(0, 0, 3, 1);
             v.input.view = *core::ProductView::make(v.in, 3, 1, 16, core::rgba8_format);
         }, &enough, std::unexpected(KernelError::contract_violation)},
        {"region outside", [](Views&, core::OperationRequest& r,
                              const core::PortId&) { r.region = *IntRect::make(1, 0, 2, 1); },
         &enough, std::unexpected(KernelError::contract_violation)},
        {"coverage product", [](Views&, core::OperationRequest& r, const core::PortId&) {
             // A coverage product is rejected by this raster kernel.
             r.product = core::coverage8_spec;
         }, &enough, std::unexpected(KernelError::contract_violation)},
    };
    for (const Case& c : cases) {
        Views v = halving_views();
        core::OperationRequest r = req;
        c.change(v, r, other);
        const core::PortView inputs[] = {v.input};
        const core::PortViewMut outputs[] = {v.output};
        EXPECT_EQ(op->execute(r, inputs, outputs, *c.budget), c.expected) << c.what;
        // Failing cases must leave every output byte as the marker, so these checks all run before
        // any pixel is written.
        if (!c.expected) {
            EXPECT_EQ(v.out, std::vector<std::uint8_t>(8, untouched)) << c.what;
        }
    }
    Views v = halving_views();
    const core::PortView two[] = {v.input, v.input};
    const core::PortViewMut one[] = {v.output};
    // Input counts other than one report wrong_product rather than a contract violation.
    EXPECT_EQ(op->execute(req, two, one, enough), std::unexpected(KernelError::wrong_product));
    EXPECT_EQ(op->execute(req, std::span<const core::PortView>{}, one, enough),
              std::unexpected(KernelError::wrong_product));
}

TEST(Lanczos3Kernel, CancellationBeforeAnyPixel) {
    std::mt19937_64 rng(0xca);
    const Image src = random_image(rng, 8, 8);
    core::ExecutionBudget cancelled;
    // Unlimited scratch leaves cancellation as the only reason to stop.
    cancelled.scratch_bytes = UINT64_MAX;
    cancelled.cancellation->cancel();
    const auto op = *raster::Lanczos3Operation::make();
    const auto req = request(*IntRect::make(1, 1, 3, 3), resize(8, 8, 5, 4));
    const std::vector<std::uint8_t> none(3 * 3 * 4, untouched);
    // While the tables are built, then (tables cached) at the first filtered row.
    const Outcome cold = run(op->implementation(), src, req, &cancelled);
    EXPECT_EQ(cold.status, std::unexpected(KernelError::cancelled));
    EXPECT_EQ(cold.output, none);
    // This uncancelled run in between is what makes the following cancelled run a warm one.
    ASSERT_TRUE(run(op->implementation(), src, req).status.has_value());
    const Outcome warm = run(op->implementation(), src, req, &cancelled);
    EXPECT_EQ(warm.status, std::unexpected(KernelError::cancelled));
    EXPECT_EQ(warm.output, none);
    // The copy path stops at its first pixel.
    const Outcome copy =
        run(op->implementation(), src, request(*IntRect::make(1, 1, 3, 3), resize(8, 8, 8, 8)), &cancelled);
    EXPECT_EQ(copy.status, std::unexpected(KernelError::cancelled));
    EXPECT_EQ(copy.output, none);
    // An empty region writes nothing and succeeds when not cancelled.
    for (const auto& params : {resize(8, 8, 5, 4), resize(8, 8, 8, 8)}) {
        const Outcome empty = run(op->implementation(), src, request(*IntRect::make(2, 2, 0, 0), params));
        EXPECT_TRUE(empty.status.has_value());
        // A 0 by 0 region gives an empty output vector, so there is no marker to compare.
        EXPECT_TRUE(empty.output.empty());
    }
}

}  // namespace
