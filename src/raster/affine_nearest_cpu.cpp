/*
 * Runs nearest-neighbor affine sampling. prepare_affine_raster checks the request and the single
 * input and output view and packs them into an AffineRasterCall; sample_affine_nearest then fills
 * the output region row by row. For each row it computes the transform's row terms once and passes
 * them to a row kernel. The kernel rounds each mapped position to a source index, resolves that
 * index under the edge mode, and copies the RGBA8 pixel, or writes zero when the index has no
 * mapping. On x86-64 the kernel can be an AVX-512 or AVX2 version that computes 8 or 4 pixels per
 * step and hands any step touching a pixel outside the input view to the scalar kernel.
 */
#include "raster/affine_nearest_cpu.hpp"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quilvenor::raster {

using core::KernelError;

// Only a wrong number of views is reported as wrong_product; every other fault, from parameters to
// view shapes, is a contract_violation. Without reads_working_space the space stays srgb_linear
// and the parameter is never read.
std::expected<AffineRasterCall, KernelError> prepare_affine_raster(const core::OperationRequest& request,
                                                                   std::span<const core::PortView> inputs,
                                                                   std::span<const core::PortViewMut> outputs,
                                                                   bool reads_working_space) {
    const auto violation = std::unexpected(KernelError::contract_violation);
    if (inputs.size() != 1 || outputs.size() != 1) return std::unexpected(KernelError::wrong_product);
    auto contract = AffineGeometryContract::from_parameters(request.parameters);
    if (!contract) return violation;
    WorkingSpace space = WorkingSpace::srgb_linear;
    if (reads_working_space) {
        auto s = working_space(request.parameters);
        if (!s) return violation;
        space = *s;
    }
    auto edge = edge_mode(request.parameters);
    if (!edge) return violation;
    const core::PortView& in = inputs[0];
    const core::PortViewMut& out = outputs[0];
    if (!affine_views_fit(*contract, request, in, out, core::rgba8_format)) return violation;
    // The call keeps pointers to inputs[0] and outputs[0], so the storage behind both spans must
    // outlive it.
    return AffineRasterCall{*contract, *edge, space, &in, &out};
}

namespace {

// Writes byte by byte, low byte first, so the layout in memory depends neither on host byte order
// nor on the alignment of dst.
void store_pixel(std::uint8_t* dst, std::uint32_t pixel) noexcept {
    dst[0] = static_cast<std::uint8_t>(pixel);
    dst[1] = static_cast<std::uint8_t>(pixel >> 8);
    dst[2] = static_cast<std::uint8_t>(pixel >> 16);
    dst[3] = static_cast<std::uint8_t>(pixel >> 24);
}

// One output row, pixel by pixel exactly as defined: the cancellation test,
// the position, the nearest index under the edge mode, the read.
std::expected<void, KernelError> nearest_row_scalar(const AffineRasterCall& call, double row_x, double row_y,
                                                    std::int64_t first_x, std::uint64_t count, std::uint8_t* dst,
                                                    const CancelProbe& cancelled) {
    const core::AffineTransform& t = call.contract.transform;
    const std::uint64_t sw = call.contract.source_width;
    const std::uint64_t sh = call.contract.source_height;
    for (std::uint64_t column = 0; column < count; ++column, dst += 4) {
        if (cancelled()) return std::unexpected(KernelError::cancelled);
        // Uses the absolute output column, so the mapping does not depend on which kernel or step
        // computes it.
        const double x = static_cast<double>(first_x + static_cast<std::int64_t>(column));
        // std::round breaks ties away from zero.
        const std::int64_t ix = saturating_int(std::round(std::fma(t.m11(), x, row_x)));
        const std::int64_t iy = saturating_int(std::round(std::fma(t.m12(), x, row_y)));
        // The pixel stays zero when either index has no mapping under the edge mode; a failed read
        // is returned as this pixel's error.
        std::uint32_t pixel = 0;
        if (const auto mx = map_index(ix, sw, call.edge)) {
            if (const auto my = map_index(iy, sh, call.edge)) {
                auto read = read_rgba8(*call.input, *mx, *my);
                if (!read) return std::unexpected(read.error());
                pixel = *read;
            }
        }
        store_pixel(dst, pixel);
    }
    return {};
}

#if defined(__x86_64__)

// The target attribute compiles only these functions for AVX-512, so the rest of the file needs no
// such flags. They run only after sample_affine_nearest has checked isa_supported.
#define QUILVENOR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

// GCC 12 reports the undefined pass-through operand inside the unmasked
// AVX-512 intrinsics as possibly uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// std::round of each lane: ties away from zero. v minus its truncation is
// exact, so the comparison with one half is too; infinities and NaN pass
// through.
QUILVENOR_AVX512 inline __m512d round_half_away(__m512d v) noexcept {
    // Example: 2.5 truncates to 2 with remainder 0.5, so it moves away to 3; -2.5 truncates to -2
    // and moves to -3; 2.4 stays at 2.
    const __m512d t = _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask8 away =
        _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(v, t)), _mm512_set1_pd(0.5), _CMP_GE_OQ);
    // Copies the sign bit of v onto 1.0, giving +1 or -1 in the direction away from zero.
    const __m512d unit = _mm512_or_pd(_mm512_and_pd(v, _mm512_set1_pd(-0.0)), _mm512_set1_pd(1.0));
    // Only lanes in away take the step; the others keep the truncation.
    return _mm512_mask_add_pd(t, away, t, unit);
}

// Eight pixels per step. Indices stay in doubles, where they are exact
// integers: NaN is replaced by 0 as the saturating conversion gives,
// infinities and huge values compare and clamp like their saturated integers.
// A step with a mapped pixel outside the input view runs pixel by pixel, so
// that the contract violation is reported at the pixel that makes it.
QUILVENOR_AVX512 std::expected<void, KernelError> nearest_row_avx512(const AffineRasterCall& call, double row_x,
                                                                     double row_y, std::int64_t first_x,
                                                                     std::uint64_t count, std::uint8_t* dst,
                                                                     const CancelProbe& cancelled) {
    const core::AffineTransform& t = call.contract.transform;
    const core::PortView& in = *call.input;
    const bool clamp = call.edge == EdgeMode::clamp;
    const __m512d zero = _mm512_setzero_pd();
    const __m512d m11 = _mm512_set1_pd(t.m11()), m12 = _mm512_set1_pd(t.m12());
    const __m512d rx = _mm512_set1_pd(row_x), ry = _mm512_set1_pd(row_y);
    const __m512d sw = _mm512_set1_pd(static_cast<double>(call.contract.source_width));
    const __m512d sh = _mm512_set1_pd(static_cast<double>(call.contract.source_height));
    // The largest index on each axis, used as the upper clamp bound.
    const __m512d last_x = _mm512_sub_pd(sw, _mm512_set1_pd(1.0)), last_y = _mm512_sub_pd(sh, _mm512_set1_pd(1.0));
    // The input view holds only the demanded source rectangle, whose origin is in.region. These
    // bounds are in source coordinates, so they compare directly with the indices.
    const __m512d view_x = _mm512_set1_pd(static_cast<double>(in.region.x()));
    const __m512d view_y = _mm512_set1_pd(static_cast<double>(in.region.y()));
    const __m512d view_right = _mm512_add_pd(view_x, _mm512_set1_pd(static_cast<double>(in.view.width())));
    const __m512d view_bottom = _mm512_add_pd(view_y, _mm512_set1_pd(static_cast<double>(in.view.height())));
    // The byte distance between view rows, combined with four bytes per pixel to form the gather
    // offsets.
    const __m512d stride = _mm512_set1_pd(static_cast<double>(in.view.stride()));
    const __m512d four = _mm512_set1_pd(4.0);
    // Added to the step's first column, these give eight consecutive absolute columns.
    const __m512d lane = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const std::uint8_t* base = in.view.data().data();

    for (std::uint64_t column = 0; column < count; column += 8) {
        // The last step may be partial. With count = 13 the second step has n = 5 and lane mask
        // 0x1F, and only those lanes are read or stored.
        const std::uint64_t n = std::min<std::uint64_t>(8, count - column);
        const auto lanes = static_cast<__mmask8>((1u << n) - 1);
        // One test for the pixels computed together: nothing orders them
        // against the flag, so this is the test before each of them.
        if (cancelled()) return std::unexpected(KernelError::cancelled);
        const __m512d x =
            _mm512_add_pd(_mm512_set1_pd(static_cast<double>(first_x + static_cast<std::int64_t>(column))), lane);
        // The same arithmetic as the scalar path: a fused multiply-add on the row term, then
        // rounding half away from zero.
        __m512d ix = round_half_away(_mm512_fmadd_pd(m11, x, rx));
        __m512d iy = round_half_away(_mm512_fmadd_pd(m12, x, ry));
        // An unordered comparison of a lane with itself is true only for NaN.
        ix = _mm512_mask_mov_pd(ix, _mm512_cmp_pd_mask(ix, ix, _CMP_UNORD_Q), zero);
        iy = _mm512_mask_mov_pd(iy, _mm512_cmp_pd_mask(iy, iy, _CMP_UNORD_Q), zero);
        __mmask8 valid = lanes;
        if (clamp) {
            // In clamp mode every active lane stays valid, because each index is forced into [0,
            // width - 1] and [0, height - 1]; infinities are clamped as well.
            ix = _mm512_min_pd(_mm512_max_pd(ix, zero), last_x);
            iy = _mm512_min_pd(_mm512_max_pd(iy, zero), last_y);
        } else {
            // In transparent mode, lanes whose index falls outside the source are dropped from
            // valid and later receive the gather's zero.
            valid &= _mm512_cmp_pd_mask(ix, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(ix, sw, _CMP_LT_OQ) &
                     _mm512_cmp_pd_mask(iy, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(iy, sh, _CMP_LT_OQ);
        }
        // Tests whether each index lies in the input view, not merely in the source.
        const __mmask8 inside = _mm512_cmp_pd_mask(ix, view_x, _CMP_GE_OQ) &
                                _mm512_cmp_pd_mask(ix, view_right, _CMP_LT_OQ) &
                                _mm512_cmp_pd_mask(iy, view_y, _CMP_GE_OQ) &
                                _mm512_cmp_pd_mask(iy, view_bottom, _CMP_LT_OQ);
        std::uint8_t* out = dst + column * 4;
        // A valid lane whose pixel lies outside the view cannot be gathered from the view's
        // memory. The step's n pixels are therefore recomputed by nearest_row_scalar, which also
        // tests cancellation before each of them.
        if ((valid & ~inside) != 0) {
            auto status = nearest_row_scalar(call, row_x, row_y, first_x + static_cast<std::int64_t>(column), n, out,
                                             cancelled);
            if (!status) return status;
            continue;
        }
        // Exact byte offsets: both terms are integers far below 2^53.
        const __m512d offset =
            _mm512_fmadd_pd(_mm512_sub_pd(iy, view_y), stride, _mm512_mul_pd(_mm512_sub_pd(ix, view_x), four));
        // Scale 1 takes the offsets as bytes. Lanes not in valid are not loaded and keep the zero
        // pass-through, so transparent misses and tail lanes come out as zero pixels.
        const __m256i pixels = _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), valid,
                                                           _mm512_cvttpd_epi64(offset), base, 1);
        // Stores only the n active lanes, so a partial step never writes past the end of the row.
        _mm256_mask_storeu_epi32(out, lanes, pixels);
    }
    return {};
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The same per-function target approach for AVX2 with FMA, which _mm256_fmadd_pd needs.
#define QUILVENOR_AVX2 __attribute__((target("avx2,fma")))

// The AVX-512 step's arithmetic, four pixels at a time, with lane masks held
// in vectors.
QUILVENOR_AVX2 inline __m256d round_half_away_avx2(__m256d v) noexcept {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d t = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // Clearing the sign bit with andnot gives the absolute remainder, as _mm512_abs_pd does on the
    // wider path.
    const __m256d away = _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(v, t)), _mm256_set1_pd(0.5), _CMP_GE_OQ);
    const __m256d unit = _mm256_or_pd(_mm256_and_pd(v, sign), _mm256_set1_pd(1.0));
    // ANDing unit with the all-ones or all-zero lanes of away adds ±1 or 0 without a masked add.
    return _mm256_add_pd(t, _mm256_and_pd(away, unit));
}

// Exact integer doubles from 0 to 2^52 as 64-bit integers.
QUILVENOR_AVX2 inline __m256i to_i64(__m256d v) noexcept {
    // Adding 2^52 places the integer in the low mantissa bits of a double with a fixed exponent,
    // and subtracting the bit pattern of 2^52 as an integer leaves that integer. Example: 72.0 +
    // 2^52 has the pattern of 2^52 plus 72. Inputs outside 0 to 2^52 give a wrong result.
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);  // 2^52
    return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(v, magic)), _mm256_castpd_si256(magic));
}

// The low halves of four 64-bit lane masks, as a 32-bit lane mask.
QUILVENOR_AVX2 inline __m128i narrow_mask(__m256d mask) noexcept {
    // Compare masks are all ones or all zeros per 64-bit lane, so the low 32 bits of lanes 0 to 3
    // (dwords 0, 2, 4, 6) carry the same mask for 32-bit gathers and stores.
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

QUILVENOR_AVX2 std::expected<void, KernelError> nearest_row_avx2(const AffineRasterCall& call, double row_x,
                                                                 double row_y, std::int64_t first_x,
                                                                 std::uint64_t count, std::uint8_t* dst,
                                                                 const CancelProbe& cancelled) {
    const core::AffineTransform& t = call.contract.transform;
    const core::PortView& in = *call.input;
    const bool clamp = call.edge == EdgeMode::clamp;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d m11 = _mm256_set1_pd(t.m11()), m12 = _mm256_set1_pd(t.m12());
    const __m256d rx = _mm256_set1_pd(row_x), ry = _mm256_set1_pd(row_y);
    const __m256d sw = _mm256_set1_pd(static_cast<double>(call.contract.source_width));
    const __m256d sh = _mm256_set1_pd(static_cast<double>(call.contract.source_height));
    const __m256d last_x = _mm256_sub_pd(sw, _mm256_set1_pd(1.0)), last_y = _mm256_sub_pd(sh, _mm256_set1_pd(1.0));
    const __m256d view_x = _mm256_set1_pd(static_cast<double>(in.region.x()));
    const __m256d view_y = _mm256_set1_pd(static_cast<double>(in.region.y()));
    const __m256d view_right = _mm256_add_pd(view_x, _mm256_set1_pd(static_cast<double>(in.view.width())));
    const __m256d view_bottom = _mm256_add_pd(view_y, _mm256_set1_pd(static_cast<double>(in.view.height())));
    const __m256d stride = _mm256_set1_pd(static_cast<double>(in.view.stride()));
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d lane = _mm256_setr_pd(0, 1, 2, 3);
    const std::uint8_t* base = in.view.data().data();

    for (std::uint64_t column = 0; column < count; column += 4) {
        const std::uint64_t n = std::min<std::uint64_t>(4, count - column);
        // Lanes whose index is below n form the mask; for n = 3 the last lane is off.
        const __m256d lanes = _mm256_cmp_pd(lane, _mm256_set1_pd(static_cast<double>(n)), _CMP_LT_OQ);
        // One test for the pixels computed together, as in the AVX-512 step.
        if (cancelled()) return std::unexpected(KernelError::cancelled);
        const __m256d x =
            _mm256_add_pd(_mm256_set1_pd(static_cast<double>(first_x + static_cast<std::int64_t>(column))), lane);
        __m256d ix = round_half_away_avx2(_mm256_fmadd_pd(m11, x, rx));
        __m256d iy = round_half_away_avx2(_mm256_fmadd_pd(m12, x, ry));
        ix = _mm256_blendv_pd(ix, zero, _mm256_cmp_pd(ix, ix, _CMP_UNORD_Q));
        iy = _mm256_blendv_pd(iy, zero, _mm256_cmp_pd(iy, iy, _CMP_UNORD_Q));
        __m256d valid = lanes;
        if (clamp) {
            ix = _mm256_min_pd(_mm256_max_pd(ix, zero), last_x);
            iy = _mm256_min_pd(_mm256_max_pd(iy, zero), last_y);
        } else {
            valid = _mm256_and_pd(valid, _mm256_and_pd(_mm256_cmp_pd(ix, zero, _CMP_GE_OQ),
                                                       _mm256_cmp_pd(ix, sw, _CMP_LT_OQ)));
            valid = _mm256_and_pd(valid, _mm256_and_pd(_mm256_cmp_pd(iy, zero, _CMP_GE_OQ),
                                                       _mm256_cmp_pd(iy, sh, _CMP_LT_OQ)));
        }
        const __m256d inside =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(ix, view_x, _CMP_GE_OQ), _mm256_cmp_pd(ix, view_right, _CMP_LT_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(iy, view_y, _CMP_GE_OQ), _mm256_cmp_pd(iy, view_bottom, _CMP_LT_OQ)));
        std::uint8_t* out = dst + column * 4;
        // The sign bit of each lane of valid-and-not-inside flags a valid pixel outside the view.
        if (_mm256_movemask_pd(_mm256_andnot_pd(inside, valid)) != 0) {
            auto status = nearest_row_scalar(call, row_x, row_y, first_x + static_cast<std::int64_t>(column), n, out,
                                             cancelled);
            if (!status) return status;
            continue;
        }
        const __m256d offset =
            _mm256_fmadd_pd(_mm256_sub_pd(iy, view_y), stride, _mm256_mul_pd(_mm256_sub_pd(ix, view_x), four));
        // ANDing the offsets with valid zeroes those of dropped lanes, keeping every to_i64 input
        // within its exact range; the gather mask skips those lanes anyway.
        const __m128i pixels = _mm256_mask_i64gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(base),
                                                           to_i64(_mm256_and_pd(offset, valid)), narrow_mask(valid), 1);
        // Only the first n pixels of the step are stored.
        _mm_maskstore_epi32(reinterpret_cast<int*>(out), narrow_mask(lanes), pixels);
    }
    return {};
}

#endif

}  // namespace

// An empty region writes nothing and returns at once. The row index passed to out.row is relative
// to the region, while y is the absolute output row that the transform uses.
std::expected<void, KernelError> sample_affine_nearest(const AffineRasterCall& call, const core::IntRect& region,
                                                       const core::ExecutionBudget& budget, Isa isa) {
    if (region.is_empty()) return {};
    const core::AffineTransform& t = call.contract.transform;
    const core::ProductViewMut& out = call.output->view;
    const CancelProbe cancelled(budget);
    auto row_kernel = nearest_row_scalar;
#if defined(__x86_64__)
    // Reflect and wrap never pass graph validation; they keep the plain path.
    if (isa_supported(isa) && (call.edge == EdgeMode::clamp || call.edge == EdgeMode::transparent)) {
        if (isa == Isa::avx512) row_kernel = nearest_row_avx512;
        if (isa == Isa::avx2) row_kernel = nearest_row_avx2;
    }
#else
    (void)isa;
#endif
    for (std::uint64_t row = 0; row < region.height(); ++row) {
        const double y = static_cast<double>(region.y() + static_cast<std::int64_t>(row));
        // The row terms are rounded once per row and reused for every column, matching the inner
        // fma of map_x and map_y.
        const double row_x = std::fma(t.m21(), y, t.tx());
        const double row_y = std::fma(t.m22(), y, t.ty());
        auto status = row_kernel(call, row_x, row_y, region.x(), region.width(), out.row(row), cancelled);
        // The first failing row, cancellation included, stops the loop; rows already written keep
        // their contents.
        if (!status) return status;
    }
    return {};
}

}  // namespace quilvenor::raster
