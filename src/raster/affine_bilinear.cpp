/*
 * Implements bilinear resampling of premultiplied RGBA8 rasters through an output-to-source affine
 * transform, both as an operation kernel and as a standalone sampling function. The kernel's
 * planning methods hand off to shared affine helpers. Its execute method prepares an
 * AffineRasterCall and passes it to sample_affine_bilinear. That function walks the output region
 * row by row, computes each row's source origin once, and hands the row to one row kernel. The row
 * kernel is either the scalar loop that defines the result or an AVX-512 or AVX2 loop that works
 * eight or four pixels at a time and sends any step it cannot handle back to the scalar loop.
 * Every row kernel shares the cancellation probe and the tap order p00, p10, p01, p11.
 */
#include "raster/affine_bilinear.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "raster/affine_contract.hpp"
#include "raster/affine_nearest.hpp"
#include "raster/affine_nearest_cpu.hpp"
#include "raster/raster_color_simd.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

using core::KernelError;

// Builds an instance only after the descriptor and the source port id are both valid. Either
// failure is returned as an OperationDefinitionError before any object is created.
std::expected<std::shared_ptr<const AffineBilinearOperation>, OperationDefinitionError>
AffineBilinearOperation::make() {
    auto descriptor = affine_raster::describe(
        "quilvenor.resample.affine-bilinear", "Affine bilinear raster sampling",
        "Samples premultiplied RGBA8 pixels through an explicit output-to-source affine transform with explicit "
        "transparent or clamped edges.",
        "Project raster fragments into explicit destination-coordinate storage.",
        "Strong minification should use a reconstruction filter with declared antialiasing support.", true);
    if (!descriptor) return std::unexpected(descriptor.error());
    // Becomes source_port_, the port id that backward_demand, forward_damage and analyze pass to
    // the shared helpers.
    auto source = core::PortId::make("source");
    if (!source) return std::unexpected(OperationDefinitionError{source.error()});
    // Uses new because the constructor is private. The pipeline from ColorPipeline::make is the
    // one execute later hands to the row kernels.
    return std::shared_ptr<const AffineBilinearOperation>(
        new AffineBilinearOperation(std::move(*source), ColorPipeline::make(), std::move(*descriptor)));
}

std::expected<std::vector<core::InputDemand>, core::DemandError> AffineBilinearOperation::backward_demand(
    const core::OperationRequest& request) const {
    return affine_raster::backward_demand(source_port_, request);
}

std::expected<core::IntRect, core::DemandError> AffineBilinearOperation::forward_damage(
    const core::DamageRequest& request) const {
    return affine_forward_damage(source_port_, request);
}

// The pixel format for the estimate is fixed to RGBA8 here; it is not read from the request.
std::expected<core::MemoryEstimate, core::EstimateError> AffineBilinearOperation::memory(
    const core::OperationRequest& request) const {
    return affine_memory(request, core::rgba8_spec);
}

core::OperationAnalysis AffineBilinearOperation::analyze(const core::OperationRequest& request) const {
    return affine_raster::analyze(source_port_, request, true);
}

// An error from prepare_affine_raster is returned unchanged and nothing is sampled. Sampling then
// runs with the default ISA, best_isa(), from the declaration.
std::expected<void, KernelError> AffineBilinearOperation::execute(const core::OperationRequest& request,
                                                                  std::span<const core::PortView> inputs,
                                                                  std::span<const core::PortViewMut> outputs,
                                                                  const core::ExecutionBudget& budget) const {
    auto call = prepare_affine_raster(request, inputs, outputs, true);
    if (!call) return std::unexpected(call.error());
    return sample_affine_bilinear(*call, *pipeline_, request.region, budget);
}

namespace {

// The next tap index, saturating where a position beyond the 64-bit range
// already saturated its first tap.
std::int64_t next_index(std::int64_t i) noexcept {
    return i == std::numeric_limits<std::int64_t>::max() ? i : i + 1;
}

// Writes the word in little-endian byte order whatever the host order: byte 0 gets the low 8 bits
// and byte 3 the top 8 bits, which the SIMD decoders read as alpha.
void store_pixel(std::uint8_t* dst, std::uint32_t pixel) noexcept {
    dst[0] = static_cast<std::uint8_t>(pixel);
    dst[1] = static_cast<std::uint8_t>(pixel >> 8);
    dst[2] = static_cast<std::uint8_t>(pixel >> 16);
    dst[3] = static_cast<std::uint8_t>(pixel >> 24);
}

// Per-row inputs shared by every row kernel. row_x and row_y are the source position of output
// column 0 on this row (m21*y + tx and m22*y + ty), so column x maps to m11*x + row_x and m12*x +
// row_y. The references must outlive the row call; sample_affine_bilinear builds one on its stack
// per row.
struct BilinearRow {
    const AffineRasterCall& call;
    const ColorPipeline& pipeline;
    double row_x;
    double row_y;
};

// One output row, pixel by pixel exactly as defined.
std::expected<void, KernelError> bilinear_row_scalar(const BilinearRow& r, std::int64_t first_x, std::uint64_t count,
                                                     std::uint8_t* dst, const CancelProbe& cancelled) {
    const core::AffineTransform& t = r.call.contract.transform;
    const std::uint64_t sw = r.call.contract.source_width;
    const std::uint64_t sh = r.call.contract.source_height;
    const EdgeMode edge = r.call.edge;
    const WorkingSpace space = r.call.working_space;
    for (std::uint64_t column = 0; column < count; ++column, dst += 4) {
        if (cancelled()) return std::unexpected(KernelError::cancelled);
        // The column is converted to double once, and each source coordinate then takes a single
        // fused multiply-add, the same as in the SIMD loops.
        const double x = static_cast<double>(first_x + static_cast<std::int64_t>(column));
        const double sx = std::fma(t.m11(), x, r.row_x);
        const double sy = std::fma(t.m12(), x, r.row_y);
        // Worked case: sx = 2.25 gives x0 = 2 and fx = 0.25. sx = -0.5 gives x0 = -1 and fx = 0.5,
        // so the left tap lies before column 0 and map_index decides under the edge mode which
        // column it stands for, or that it has none.
        const std::int64_t x0 = saturating_int(std::floor(sx));
        const std::int64_t y0 = saturating_int(std::floor(sy));
        const double fx = sx - static_cast<double>(x0);
        const double fy = sy - static_cast<double>(y0);
        // An empty optional means the tap has no source pixel under this edge mode; it then
        // contributes zero to every channel.
        const std::optional<std::int64_t> mapped_columns[2] = {map_index(x0, sw, edge),
                                                               map_index(next_index(x0), sw, edge)};
        const std::optional<std::int64_t> mapped_rows[2] = {map_index(y0, sh, edge), map_index(next_index(y0), sh, edge)};
        // Tap order p00, p10, p01, p11.
        PixelValue taps[4];
        for (int k = 0; k < 4; ++k) {
            const auto& mx = mapped_columns[k & 1];
            const auto& my = mapped_rows[k >> 1];
            if (!mx || !my) {
                taps[k] = {0.0, 0.0, 0.0, 0.0};
                continue;
            }
            // A read can fail, and the SIMD loops rely on this loop to report a tap outside the
            // input view at the pixel that makes it. The error is returned as is.
            auto read = read_rgba8(*r.call.input, *mx, *my);
            if (!read) return std::unexpected(read.error());
            // Taps are decoded into the call's working space before weighting, so the
            // interpolation happens in that space.
            taps[k] = r.pipeline.decode(*read, space);
        }
        // For finite fractions the weights sum to one. For example, fx = 0.25 and fy = 0.5 give
        // w00 = 0.375, w10 = 0.125, w01 = 0.375 and w11 = 0.125.
        const double w00 = (1.0 - fx) * (1.0 - fy);
        const double w10 = fx * (1.0 - fy);
        const double w01 = fy * (1.0 - fx);
        const double w11 = fx * fy;
        PixelValue sum;
        for (int c = 0; c < 4; ++c) {
            // Starting from 0.0 and adding in tap order fixes the rounding sequence. The SIMD sums
            // start from a zero vector and add the same products in the same order.
            double s = 0.0 + taps[0][c] * w00;
            s = s + taps[1][c] * w10;
            s = s + taps[2][c] * w01;
            s = s + taps[3][c] * w11;
            sum[c] = s;
        }
        // Positions beyond the 64-bit range give meaningless weights; a NaN
        // alpha is written as a transparent pixel.
        store_pixel(dst, std::isnan(sum[3]) ? 0 : r.pipeline.encode(sum, space));
    }
    return {};
}

#if defined(__x86_64__)

// Compiles only the marked functions for AVX-512, so the file builds for any x86-64 target.
// sample_affine_bilinear selects them only after isa_supported accepts the ISA.
#define QUILVENOR_AVX512 __attribute__((target(QUILVENOR_COLOR_AVX512_TARGET)))

// GCC 12 reports the undefined pass-through operand inside the unmasked
// AVX-512 intrinsics as possibly uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Four channels of eight pixels, one vector each.
struct Channels {
    // c[0] to c[2] hold the colour channels in the word's byte order and c[3] holds alpha, one
    // double per pixel.
    __m512d c[4];
};

// m / 255 of eight bytes, the same correctly rounded division as the scalar
// decoding.
QUILVENOR_AVX512 inline __m512d unit(__m256i m) noexcept {
    return _mm512_div_pd(_mm512_cvtepi32_pd(m), _mm512_set1_pd(255.0));
}

// All eight lanes are enabled. The index counts doubles, because the scale is 8 bytes.
QUILVENOR_AVX512 inline __m512d gather(const double* table, __m256i index) noexcept {
    return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, index, table, 8);
}

// ColorPipeline::decode of eight pixel words. Alpha 0 reads zeros in both
// spaces, so missing taps (word 0) need no special case. The linear entry at
// (alpha << 8) | alpha is alpha / 255 itself.
template <bool linear>
QUILVENOR_AVX512 inline Channels decode8(__m256i px, const double* linear_table) noexcept {
    // In the word, bytes 0, 1 and 2 are colour channels and byte 3 is alpha.
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i a = _mm256_srli_epi32(px, 24);
    const __m256i colour[3] = {_mm256_and_si256(px, byte), _mm256_and_si256(_mm256_srli_epi32(px, 8), byte),
                               _mm256_and_si256(_mm256_srli_epi32(px, 16), byte)};
    Channels out;
    const __m256i row = _mm256_slli_epi32(a, 8);
    for (int k = 0; k < 3; ++k) {
        if constexpr (linear) {
            // The linear lookup index is alpha * 256 + colour, from 0 to 65535. For example, alpha
            // 128 with colour 64 reads entry 32832.
            out.c[k] = gather(linear_table, _mm256_or_si256(row, colour[k]));
        } else {
            // Colour is capped at alpha before scaling, so a colour byte above its alpha decodes
            // as alpha / 255.
            out.c[k] = unit(_mm256_min_epu32(colour[k], a));
        }
    }
    out.c[3] = unit(a);
    return out;
}

// Eight pixels per step. Positions within 2^30 of the origin (every lane, or
// the step runs pixel by pixel) keep every index and weight an exact small
// number: floor and the fractions are computed as in the scalar path, the
// edge mode maps indices in doubles, and missing taps read the word 0. A
// step with a tap outside the input view also runs pixel by pixel, so that
// the contract violation is reported at the pixel that makes it.
template <bool linear>
QUILVENOR_AVX512 std::expected<void, KernelError> bilinear_row_avx512(const BilinearRow& r, std::int64_t first_x,
                                                                      std::uint64_t count, std::uint8_t* dst,
                                                                      const CancelProbe& cancelled) {
    const AffineRasterCall& call = r.call;
    const core::AffineTransform& t = call.contract.transform;
    const core::PortView& in = *call.input;
    // Only clamp and transparent reach this loop, so any mode other than clamp is handled as
    // transparent.
    const bool clamp = call.edge == EdgeMode::clamp;
    const double* decode_table = r.pipeline.decode_table().data();
    const double* encode_pairs = r.pipeline.encode_pairs();
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d bound = _mm512_set1_pd(1073741824.0);  // 2^30
    const __m512d m11 = _mm512_set1_pd(t.m11()), m12 = _mm512_set1_pd(t.m12());
    const __m512d rx = _mm512_set1_pd(r.row_x), ry = _mm512_set1_pd(r.row_y);
    const __m512d sw = _mm512_set1_pd(static_cast<double>(call.contract.source_width));
    const __m512d sh = _mm512_set1_pd(static_cast<double>(call.contract.source_height));
    const __m512d last_x = _mm512_sub_pd(sw, one), last_y = _mm512_sub_pd(sh, one);
    // The input view covers source columns from view_x up to view_right (exclusive) and rows from
    // view_y up to view_bottom. base points at its top-left pixel, and rows are stride bytes
    // apart.
    const __m512d view_x = _mm512_set1_pd(static_cast<double>(in.region.x()));
    const __m512d view_y = _mm512_set1_pd(static_cast<double>(in.region.y()));
    const __m512d view_right = _mm512_add_pd(view_x, _mm512_set1_pd(static_cast<double>(in.view.width())));
    const __m512d view_bottom = _mm512_add_pd(view_y, _mm512_set1_pd(static_cast<double>(in.view.height())));
    const __m512d stride = _mm512_set1_pd(static_cast<double>(in.view.stride()));
    const __m512i row_step = _mm512_set1_epi64(static_cast<long long>(in.view.stride()));
    const __m512d four = _mm512_set1_pd(4.0);
    const __m512d lane = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const std::uint8_t* base = in.view.data().data();

    for (std::uint64_t column = 0; column < count; column += 8) {
        // The last step may be short: count = 13 runs a full step at column 0 and then n = 5 with
        // lanes = 0x1F. Inactive lanes are neither read nor stored.
        const std::uint64_t n = std::min<std::uint64_t>(8, count - column);
        const auto lanes = static_cast<__mmask8>((1u << n) - 1);
        std::uint8_t* out = dst + column * 4;
        // One test for the pixels computed together: nothing orders them
        // against the flag, so this is the test before each of them.
        if (cancelled()) return std::unexpected(KernelError::cancelled);
        const __m512d x =
            _mm512_add_pd(_mm512_set1_pd(static_cast<double>(first_x + static_cast<std::int64_t>(column))), lane);
        const __m512d sx = _mm512_fmadd_pd(m11, x, rx);
        const __m512d sy = _mm512_fmadd_pd(m12, x, ry);
        // A NaN or out-of-range coordinate fails the ordered less-than, which clears its lane's
        // bit and sends the whole step to the scalar loop, where saturation and NaN are handled.
        const __mmask8 near = _mm512_cmp_pd_mask(_mm512_abs_pd(sx), bound, _CMP_LT_OQ) &
                              _mm512_cmp_pd_mask(_mm512_abs_pd(sy), bound, _CMP_LT_OQ);
        bool by_pixel = (near & lanes) != lanes;
        __m256i words[4];  // p00, p10, p01, p11; 0 for a missing tap
        __m512d fx = zero, fy = zero;
        if (!by_pixel) {
            // Adding zero turns a floor of -0 into the +0 of the integer.
            const __m512d x0 =
                _mm512_add_pd(_mm512_roundscale_pd(sx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), zero);
            const __m512d y0 =
                _mm512_add_pd(_mm512_roundscale_pd(sy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), zero);
            // Fractions lie in [0, 1). x1 and y1 are the second taps and stay exact at these
            // magnitudes.
            fx = _mm512_sub_pd(sx, x0);
            fy = _mm512_sub_pd(sy, y0);
            const __m512d x1 = _mm512_add_pd(x0, one);
            const __m512d y1 = _mm512_add_pd(y0, one);
            // All four taps inside the view, hence inside the source: both
            // edge modes leave them as they are, and each row's two taps are
            // one 8-byte read.
            const __mmask8 interior =
                _mm512_cmp_pd_mask(x0, view_x, _CMP_GE_OQ) & _mm512_cmp_pd_mask(x1, view_right, _CMP_LT_OQ) &
                _mm512_cmp_pd_mask(y0, view_y, _CMP_GE_OQ) & _mm512_cmp_pd_mask(y1, view_bottom, _CMP_LT_OQ);
            if ((interior & lanes) == lanes) {
                // Byte offset from base is (y0 - view_y) * stride + (x0 - view_x) * 4. With stride
                // 400 and a tap at (3, 2) relative to the view, it is 2*400 + 12 = 812. Truncating
                // is exact because the value is an integer.
                const __m512i offset = _mm512_cvttpd_epi64(_mm512_fmadd_pd(
                    _mm512_sub_pd(y0, view_y), stride, _mm512_mul_pd(_mm512_sub_pd(x0, view_x), four)));
                // Each 64-bit gather reads one row's left and right taps. On x86 the low half is
                // the left pixel and the high half is the right. Inactive lanes are masked off.
                const __m512i top = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), lanes, offset, base, 1);
                const __m512i bottom = _mm512_mask_i64gather_epi64(
                    _mm512_setzero_si512(), lanes, _mm512_add_epi64(offset, row_step), base, 1);
                // Narrowing keeps each lane's low 32 bits, and shifting by 32 first brings the
                // right pixel down.
                words[0] = _mm512_cvtepi64_epi32(top);
                words[1] = _mm512_cvtepi64_epi32(_mm512_srli_epi64(top, 32));
                words[2] = _mm512_cvtepi64_epi32(bottom);
                words[3] = _mm512_cvtepi64_epi32(_mm512_srli_epi64(bottom, 32));
            } else {
                // Edge path. Clamp pulls indices into [0, width-1] and [0, height-1] and keeps
                // every active lane valid. Transparent leaves the indices and clears validity for
                // lanes outside the source, so that tap gets word 0.
                __m512d columns[2] = {x0, x1};
                __m512d rows[2] = {y0, y1};
                __mmask8 column_ok[2] = {lanes, lanes};
                __mmask8 row_ok[2] = {lanes, lanes};
                for (int k = 0; k < 2; ++k) {
                    if (clamp) {
                        columns[k] = _mm512_min_pd(_mm512_max_pd(columns[k], zero), last_x);
                        rows[k] = _mm512_min_pd(_mm512_max_pd(rows[k], zero), last_y);
                    } else {
                        column_ok[k] &= _mm512_cmp_pd_mask(columns[k], zero, _CMP_GE_OQ) &
                                        _mm512_cmp_pd_mask(columns[k], sw, _CMP_LT_OQ);
                        row_ok[k] &= _mm512_cmp_pd_mask(rows[k], zero, _CMP_GE_OQ) &
                                     _mm512_cmp_pd_mask(rows[k], sh, _CMP_LT_OQ);
                    }
                }
                // Tap order p00, p10, p01, p11.
                for (int k = 0; k < 4 && !by_pixel; ++k) {
                    const __m512d& ix = columns[k & 1];
                    const __m512d& iy = rows[k >> 1];
                    const __mmask8 valid = column_ok[k & 1] & row_ok[k >> 1];
                    const __mmask8 inside = _mm512_cmp_pd_mask(ix, view_x, _CMP_GE_OQ) &
                                            _mm512_cmp_pd_mask(ix, view_right, _CMP_LT_OQ) &
                                            _mm512_cmp_pd_mask(iy, view_y, _CMP_GE_OQ) &
                                            _mm512_cmp_pd_mask(iy, view_bottom, _CMP_LT_OQ);
                    // A valid tap outside the view is not read here; the step goes to the scalar
                    // loop so the failure is reported at its pixel. Invalid taps are neither
                    // checked nor read.
                    if ((valid & ~inside) != 0) {
                        by_pixel = true;
                        break;
                    }
                    const __m512d offset = _mm512_fmadd_pd(_mm512_sub_pd(iy, view_y), stride,
                                                           _mm512_mul_pd(_mm512_sub_pd(ix, view_x), four));
                    // In this masked 32-bit gather, invalid lanes keep the zero word, which
                    // decodes to all-zero channels.
                    words[k] = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), valid,
                                                           _mm512_cvttpd_epi64(offset), base, 1);
                }
            }
        }
        // Only this step's n pixels go through the scalar loop, which probes cancellation before
        // each of them again.
        if (by_pixel) {
            auto status = bilinear_row_scalar(r, first_x + static_cast<std::int64_t>(column), n, out, cancelled);
            if (!status) return status;
            continue;
        }
        // Products and sums below are separate instructions, not fused, so each step is rounded on
        // its own.
        const __m512d gx = _mm512_sub_pd(one, fx);
        const __m512d gy = _mm512_sub_pd(one, fy);
        const __m512d w[4] = {_mm512_mul_pd(gx, gy), _mm512_mul_pd(fx, gy), _mm512_mul_pd(fy, gx),
                              _mm512_mul_pd(fx, fy)};
        // Tap by tap, each channel's sum keeps its order: 0 + p00 w00, then
        // + p10 w10, + p01 w01, + p11 w11, every operation rounded.
        Channels sum{zero, zero, zero, zero};
        for (int k = 0; k < 4; ++k) {
            const Channels tap = decode8<linear>(words[k], decode_table);
            for (int c = 0; c < 4; ++c) sum.c[c] = _mm512_add_pd(sum.c[c], _mm512_mul_pd(tap.c[c], w[k]));
        }
        // Encodes eight pixels but stores only the first n words, so a short final step does not
        // write past the row.
        _mm256_mask_storeu_epi32(
            out, lanes, color_simd::encode8_avx512(encode_pairs, sum.c[0], sum.c[1], sum.c[2], sum.c[3], linear));
    }
    return {};
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Marks the AVX2 functions the same way as the AVX-512 macro. This loop is chosen only for
// Isa::avx2.
#define QUILVENOR_AVX2 __attribute__((target(QUILVENOR_COLOR_AVX2_TARGET)))

// The AVX-512 step, four pixels at a time, with lane masks held in vectors.
struct Channels4 {
    __m256d c[4];
};

QUILVENOR_AVX2 inline __m256d unit4(__m128i m) noexcept {
    return _mm256_div_pd(_mm256_cvtepi32_pd(m), _mm256_set1_pd(255.0));
}

template <bool linear>
QUILVENOR_AVX2 inline Channels4 decode4(__m128i px, const double* linear_table) noexcept {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i a = _mm_srli_epi32(px, 24);
    const __m128i colour[3] = {_mm_and_si128(px, byte), _mm_and_si128(_mm_srli_epi32(px, 8), byte),
                               _mm_and_si128(_mm_srli_epi32(px, 16), byte)};
    const __m128i row = _mm_slli_epi32(a, 8);
    // An all-ones vector mask enables every lane, because AVX2 gathers take a vector mask rather
    // than a bitmask.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    Channels4 out;
    for (int k = 0; k < 3; ++k) {
        if constexpr (linear) {
            out.c[k] = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), linear_table, _mm_or_si128(row, colour[k]), all, 8);
        } else {
            out.c[k] = unit4(_mm_min_epu32(colour[k], a));
        }
    }
    out.c[3] = unit4(a);
    return out;
}

// The low halves of four 64-bit lane masks, as a 32-bit lane mask.
QUILVENOR_AVX2 inline __m128i narrow_mask4(__m256d mask) noexcept {
    // Moves 32-bit elements 0, 2, 4 and 6 into the low 128 bits. Each mask lane is all ones or all
    // zeros, so its low half carries the lane's state.
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// Exact integer doubles from 0 to 2^52 as 64-bit integers.
QUILVENOR_AVX2 inline __m256i to_i64(__m256d v) noexcept {
    // Adding 2^52 places the integer in the low mantissa bits, and subtracting the bit pattern of
    // 2^52 leaves it: 5.0 + 2^52 has the pattern of 2^52 plus 5. Negative or larger inputs give
    // wrong values, so callers mask unused lanes to 0 first.
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);  // 2^52
    return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(v, magic)), _mm256_castpd_si256(magic));
}

template <bool linear>
QUILVENOR_AVX2 std::expected<void, KernelError> bilinear_row_avx2(const BilinearRow& r, std::int64_t first_x,
                                                                  std::uint64_t count, std::uint8_t* dst,
                                                                  const CancelProbe& cancelled) {
    const AffineRasterCall& call = r.call;
    const core::AffineTransform& t = call.contract.transform;
    const core::PortView& in = *call.input;
    const bool clamp = call.edge == EdgeMode::clamp;
    const double* decode_table = r.pipeline.decode_table().data();
    const double* encode_pairs = r.pipeline.encode_pairs();
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d bound = _mm256_set1_pd(1073741824.0);  // 2^30
    // Clearing the sign bit with andnot gives the absolute value, because AVX2 has no
    // absolute-value instruction for doubles.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d m11 = _mm256_set1_pd(t.m11()), m12 = _mm256_set1_pd(t.m12());
    const __m256d rx = _mm256_set1_pd(r.row_x), ry = _mm256_set1_pd(r.row_y);
    const __m256d sw = _mm256_set1_pd(static_cast<double>(call.contract.source_width));
    const __m256d sh = _mm256_set1_pd(static_cast<double>(call.contract.source_height));
    const __m256d last_x = _mm256_sub_pd(sw, one), last_y = _mm256_sub_pd(sh, one);
    const __m256d view_x = _mm256_set1_pd(static_cast<double>(in.region.x()));
    const __m256d view_y = _mm256_set1_pd(static_cast<double>(in.region.y()));
    const __m256d view_right = _mm256_add_pd(view_x, _mm256_set1_pd(static_cast<double>(in.view.width())));
    const __m256d view_bottom = _mm256_add_pd(view_y, _mm256_set1_pd(static_cast<double>(in.view.height())));
    const __m256d stride = _mm256_set1_pd(static_cast<double>(in.view.stride()));
    const __m256i row_step = _mm256_set1_epi64x(static_cast<long long>(in.view.stride()));
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d lane = _mm256_setr_pd(0, 1, 2, 3);
    // These permute patterns collect the low (evens) or high (odds) 32-bit halves of four 64-bit
    // values into the low 128 bits.
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i odds = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    const std::uint8_t* base = in.view.data().data();
    // Typed base pointers for the AVX2 gathers. Their indices are still byte offsets, because the
    // scale is 1.
    const auto* base64 = reinterpret_cast<const long long*>(base);
    const auto* base32 = reinterpret_cast<const int*>(base);

    for (std::uint64_t column = 0; column < count; column += 4) {
        const std::uint64_t n = std::min<std::uint64_t>(4, count - column);
        // lanes is the vector mask of active lanes, and lane_bits is the same set as movemask
        // bits. For example, n = 3 gives lane_bits 0b0111.
        const __m256d lanes = _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(n)), _CMP_LT_OQ);
        const int lane_bits = (1 << n) - 1;
        std::uint8_t* out = dst + column * 4;
        // One test for the pixels computed together, as in the AVX-512 step.
        if (cancelled()) return std::unexpected(KernelError::cancelled);
        const __m256d x =
            _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first_x + static_cast<std::int64_t>(column))), lane);
        const __m256d sx = _mm256_fmadd_pd(m11, x, rx);
        const __m256d sy = _mm256_fmadd_pd(m12, x, ry);
        const __m256d near = _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, sx), bound, _CMP_LT_OQ),
                                           _mm256_cmp_pd(_mm256_andnot_pd(sign, sy), bound, _CMP_LT_OQ));
        bool by_pixel = (_mm256_movemask_pd(near) & lane_bits) != lane_bits;
        __m128i words[4];  // p00, p10, p01, p11; 0 for a missing tap
        __m256d fx = zero, fy = zero;
        if (!by_pixel) {
            // Adding zero turns a floor of -0 into the +0 of the integer.
            const __m256d x0 = _mm256_add_pd(_mm256_round_pd(sx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), zero);
            const __m256d y0 = _mm256_add_pd(_mm256_round_pd(sy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), zero);
            fx = _mm256_sub_pd(sx, x0);
            fy = _mm256_sub_pd(sy, y0);
            const __m256d x1 = _mm256_add_pd(x0, one);
            const __m256d y1 = _mm256_add_pd(y0, one);
            const __m256d interior = _mm256_and_pd(
                _mm256_and_pd(_mm256_cmp_pd(x0, view_x, _CMP_GE_OQ), _mm256_cmp_pd(x1, view_right, _CMP_LT_OQ)),
                _mm256_and_pd(_mm256_cmp_pd(y0, view_y, _CMP_GE_OQ), _mm256_cmp_pd(y1, view_bottom, _CMP_LT_OQ)));
            if ((_mm256_movemask_pd(interior) & lane_bits) == lane_bits) {
                // Inactive lanes are masked to offset 0 before to_i64, which keeps its input in
                // range. Their gather lanes are disabled anyway.
                const __m256i offset = to_i64(_mm256_and_pd(
                    lanes, _mm256_fmadd_pd(_mm256_sub_pd(y0, view_y), stride,
                                           _mm256_mul_pd(_mm256_sub_pd(x0, view_x), four))));
                const __m256i mask = _mm256_castpd_si256(lanes);
                const __m256i top = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), base64, offset, mask, 1);
                const __m256i bottom = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), base64,
                                                                   _mm256_add_epi64(offset, row_step), mask, 1);
                // evens takes each row pair's left pixel and odds the right one, matching the
                // AVX-512 narrowing.
                words[0] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(top, evens));
                words[1] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(top, odds));
                words[2] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bottom, evens));
                words[3] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bottom, odds));
            } else {
                __m256d columns[2] = {x0, x1};
                __m256d rows[2] = {y0, y1};
                __m256d column_ok[2] = {lanes, lanes};
                __m256d row_ok[2] = {lanes, lanes};
                for (int k = 0; k < 2; ++k) {
                    if (clamp) {
                        columns[k] = _mm256_min_pd(_mm256_max_pd(columns[k], zero), last_x);
                        rows[k] = _mm256_min_pd(_mm256_max_pd(rows[k], zero), last_y);
                    } else {
                        column_ok[k] = _mm256_and_pd(column_ok[k],
                                                     _mm256_and_pd(_mm256_cmp_pd(columns[k], zero, _CMP_GE_OQ),
                                                                   _mm256_cmp_pd(columns[k], sw, _CMP_LT_OQ)));
                        row_ok[k] = _mm256_and_pd(row_ok[k], _mm256_and_pd(_mm256_cmp_pd(rows[k], zero, _CMP_GE_OQ),
                                                                           _mm256_cmp_pd(rows[k], sh, _CMP_LT_OQ)));
                    }
                }
                // Tap order p00, p10, p01, p11.
                for (int k = 0; k < 4 && !by_pixel; ++k) {
                    const __m256d& ix = columns[k & 1];
                    const __m256d& iy = rows[k >> 1];
                    const __m256d valid = _mm256_and_pd(column_ok[k & 1], row_ok[k >> 1]);
                    const __m256d inside = _mm256_and_pd(
                        _mm256_and_pd(_mm256_cmp_pd(ix, view_x, _CMP_GE_OQ), _mm256_cmp_pd(ix, view_right, _CMP_LT_OQ)),
                        _mm256_and_pd(_mm256_cmp_pd(iy, view_y, _CMP_GE_OQ),
                                      _mm256_cmp_pd(iy, view_bottom, _CMP_LT_OQ)));
                    if (_mm256_movemask_pd(_mm256_andnot_pd(inside, valid)) != 0) {
                        by_pixel = true;
                        break;
                    }
                    const __m256d offset = _mm256_fmadd_pd(_mm256_sub_pd(iy, view_y), stride,
                                                           _mm256_mul_pd(_mm256_sub_pd(ix, view_x), four));
                    // Masking the offset by valid gives invalid lanes offset 0 for to_i64.
                    // narrow_mask4 turns the same mask into the 32-bit gather mask, so those lanes
                    // keep word 0.
                    words[k] = _mm256_mask_i64gather_epi32(_mm_setzero_si128(), base32,
                                                           to_i64(_mm256_and_pd(offset, valid)), narrow_mask4(valid), 1);
                }
            }
        }
        if (by_pixel) {
            auto status = bilinear_row_scalar(r, first_x + static_cast<std::int64_t>(column), n, out, cancelled);
            if (!status) return status;
            continue;
        }
        const __m256d gx = _mm256_sub_pd(one, fx);
        const __m256d gy = _mm256_sub_pd(one, fy);
        const __m256d w[4] = {_mm256_mul_pd(gx, gy), _mm256_mul_pd(fx, gy), _mm256_mul_pd(fy, gx),
                              _mm256_mul_pd(fx, fy)};
        // Tap by tap, each channel's sum keeps its order.
        Channels4 sum{zero, zero, zero, zero};
        for (int k = 0; k < 4; ++k) {
            const Channels4 tap = decode4<linear>(words[k], decode_table);
            for (int c = 0; c < 4; ++c) sum.c[c] = _mm256_add_pd(sum.c[c], _mm256_mul_pd(tap.c[c], w[k]));
        }
        // Stores only the n active words through the narrowed lane mask.
        _mm_maskstore_epi32(reinterpret_cast<int*>(out), narrow_mask4(lanes),
                            color_simd::encode4_avx2(encode_pairs, sum.c[0], sum.c[1], sum.c[2], sum.c[3], linear));
    }
    return {};
}

#endif

}  // namespace

// An empty region writes nothing and succeeds. Rows are written in order, and an error or
// cancellation stops at once, leaving earlier rows written.
std::expected<void, KernelError> sample_affine_bilinear(const AffineRasterCall& call, const ColorPipeline& pipeline,
                                                        const core::IntRect& region,
                                                        const core::ExecutionBudget& budget, Isa isa) {
    if (region.is_empty()) return {};
    const core::AffineTransform& t = call.contract.transform;
    const core::ProductViewMut& out = call.output->view;
    const CancelProbe cancelled(budget);
    // The scalar loop is the default and stays in use on builds other than x86-64, for unsupported
    // ISAs and for the other edge modes.
    auto row_kernel = bilinear_row_scalar;
#if defined(__x86_64__)
    // Reflect and wrap never pass graph validation; they keep the plain path.
    if (isa_supported(isa) && (call.edge == EdgeMode::clamp || call.edge == EdgeMode::transparent)) {
        // The working space is read once per call, so each SIMD loop is instantiated with its
        // decoding fixed at compile time.
        const bool linear = call.working_space == WorkingSpace::srgb_linear;
        if (isa == Isa::avx512) row_kernel = linear ? bilinear_row_avx512<true> : bilinear_row_avx512<false>;
        if (isa == Isa::avx2) row_kernel = linear ? bilinear_row_avx2<true> : bilinear_row_avx2<false>;
    }
#else
    (void)isa;
#endif
    for (std::uint64_t row = 0; row < region.height(); ++row) {
        const double y = static_cast<double>(region.y() + static_cast<std::int64_t>(row));
        // Each row's origin takes one fused multiply-add per axis. y is the absolute output row,
        // while out.row is indexed from the region's top.
        const BilinearRow r{call, pipeline, std::fma(t.m21(), y, t.tx()), std::fma(t.m22(), y, t.ty())};
        auto status = row_kernel(r, region.x(), region.width(), out.row(row), cancelled);
        if (!status) return status;
    }
    return {};
}

}  // namespace quilvenor::raster
