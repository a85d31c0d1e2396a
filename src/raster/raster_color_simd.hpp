#pragma once

// Vector forms of the colour conversions, shared by ColorPipeline's batch
// conversions and by filters that keep their sums in registers. Every lane
// computes exactly what ColorPipeline::decode and encode compute for its
// pixel. The functions are always inlined, so their callers must be compiled
// for at least the same instruction set (QUILVENOR_COLOR_AVX2_TARGET or
// QUILVENOR_COLOR_AVX512_TARGET).

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#define QUILVENOR_COLOR_AVX2_TARGET "avx2,fma"
// Isa::avx512 also guarantees AVX2 and FMA, which GCC's AVX-512 F does not
// imply, so the AVX2 helpers inline here too.
#define QUILVENOR_COLOR_AVX512_TARGET "avx2,fma,avx512f,avx512vl,avx512dq,avx512bw"

#define QUILVENOR_COLOR_AVX2 __attribute__((target(QUILVENOR_COLOR_AVX2_TARGET), always_inline)) inline
#define QUILVENOR_COLOR_AVX512 __attribute__((target(QUILVENOR_COLOR_AVX512_TARGET), always_inline)) inline

namespace quilvenor::raster::color_simd {

inline constexpr double tiny_alpha = 2.220446049250313e-16;  // 2^-52

// ---- AVX2: four pixels, one per lane -------------------------------------

// q8 of each lane as a 32-bit integer: floor(fma(v, 255, 0.5)) limited to
// [0, 255], NaN giving 0 (max returns its second operand for a NaN).
QUILVENOR_COLOR_AVX2 __m128i q8_avx2(__m256d v) noexcept {
    const __m256d f = _mm256_floor_pd(_mm256_fmadd_pd(v, _mm256_set1_pd(255.0), _mm256_set1_pd(0.5)));
    const __m256d limited = _mm256_min_pd(_mm256_max_pd(f, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    return _mm256_cvttpd_epi32(limited);
}

// Both encode-table entries around t for four lanes, as (T[i], T[i + 1]),
// from the table whose last entry is repeated once more.
QUILVENOR_COLOR_AVX2 void entry_pairs(const double* pairs, __m128i i, __m256d& ti, __m256d& tj) noexcept {
    const __m128d p0 = _mm_loadu_pd(pairs + _mm_cvtsi128_si32(i));
    const __m128d p1 = _mm_loadu_pd(pairs + _mm_extract_epi32(i, 1));
    const __m128d p2 = _mm_loadu_pd(pairs + _mm_extract_epi32(i, 2));
    const __m128d p3 = _mm_loadu_pd(pairs + _mm_extract_epi32(i, 3));
    ti = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(p0, p1)), _mm_unpacklo_pd(p2, p3), 1);
    tj = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpackhi_pd(p0, p1)), _mm_unpackhi_pd(p2, p3), 1);
}

// One colour channel of four pixels: q8 of the channel limited to [0, a],
// through the curve in the lanes of the mask.
QUILVENOR_COLOR_AVX2 __m128i channel4_avx2(const double* pairs, __m256d x, __m256d a, __m256d curve,
                                           bool any_curve) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d c = _mm256_min_pd(_mm256_max_pd(x, zero), a);
    if (!any_curve) return q8_avx2(c);
    // In lanes outside the mask a may be 0; the quotient's NaN then reads as 0,
    // so every index stays inside the table.
    const __m256d u = _mm256_min_pd(_mm256_max_pd(_mm256_div_pd(c, a), zero), one);
    const __m256d t = _mm256_mul_pd(u, _mm256_set1_pd(16384.0));
    const __m128i i = _mm256_cvttpd_epi32(t);
    const __m256d f = _mm256_sub_pd(t, _mm256_cvtepi32_pd(i));
    __m256d ti, tj;
    entry_pairs(pairs, i, ti, tj);
    const __m256d e = _mm256_fmadd_pd(ti, _mm256_sub_pd(one, f), _mm256_mul_pd(f, tj));
    return q8_avx2(_mm256_blendv_pd(c, _mm256_mul_pd(a, e), curve));
}

// The encoding of four pixels given as channel vectors, as four pixel words.
QUILVENOR_COLOR_AVX2 __m128i encode4_avx2(const double* pairs, __m256d r, __m256d g, __m256d b, __m256d alpha,
                                          bool linear) noexcept {
    const __m256d a = _mm256_min_pd(_mm256_max_pd(alpha, _mm256_setzero_pd()), _mm256_set1_pd(1.0));
    const __m256d curve = linear ? _mm256_cmp_pd(a, _mm256_set1_pd(tiny_alpha), _CMP_GT_OQ) : _mm256_setzero_pd();
    const bool any_curve = _mm256_movemask_pd(curve) != 0;
    const __m128i a8 = q8_avx2(a);
    const __m128i r8 = _mm_min_epi32(channel4_avx2(pairs, r, a, curve, any_curve), a8);
    const __m128i g8 = _mm_min_epi32(channel4_avx2(pairs, g, a, curve, any_curve), a8);
    const __m128i b8 = _mm_min_epi32(channel4_avx2(pairs, b, a, curve, any_curve), a8);
    // Bytes r0..r3 g0..g3 b0..b3 a0..a3, then interleaved pixel by pixel.
    const __m128i planar = _mm_packus_epi16(_mm_packus_epi32(r8, g8), _mm_packus_epi32(b8, a8));
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    return _mm_shuffle_epi8(planar, order);
}

// Four pixels of (red, green, blue, alpha) as four channel vectors.
QUILVENOR_COLOR_AVX2 void channels4_avx2(__m256d p0, __m256d p1, __m256d p2, __m256d p3, __m256d& r, __m256d& g,
                                         __m256d& b, __m256d& alpha) noexcept {
    const __m256d rb01 = _mm256_unpacklo_pd(p0, p1);
    const __m256d ga01 = _mm256_unpackhi_pd(p0, p1);
    const __m256d rb23 = _mm256_unpacklo_pd(p2, p3);
    const __m256d ga23 = _mm256_unpackhi_pd(p2, p3);
    r = _mm256_permute2f128_pd(rb01, rb23, 0x20);
    b = _mm256_permute2f128_pd(rb01, rb23, 0x31);
    g = _mm256_permute2f128_pd(ga01, ga23, 0x20);
    alpha = _mm256_permute2f128_pd(ga01, ga23, 0x31);
}

// The linear decoding of one stored pixel as (red, green, blue, alpha): four
// loads from the decode table's row for its alpha byte. The entry at
// (alpha << 8) | alpha is alpha / 255 itself, and the row of alpha 0 holds
// zeros, which is the decoding whatever the colour bytes.
QUILVENOR_COLOR_AVX2 __m256d decode_linear_avx2(const double* table, std::uint32_t v) noexcept {
    const double* row = table + ((v >> 24) << 8);
    const __m128d rg = _mm_loadh_pd(_mm_load_sd(row + (v & 0xFF)), row + ((v >> 8) & 0xFF));
    const __m128d ba = _mm_loadh_pd(_mm_load_sd(row + ((v >> 16) & 0xFF)), row + (v >> 24));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(rg), ba, 1);
}

// ---- AVX-512: eight pixels, one per lane ---------------------------------

// GCC 12's AVX-512 headers pass undefined vectors through their masked
// builtins, which -Wmaybe-uninitialized reports once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

QUILVENOR_COLOR_AVX512 __m256i q8_avx512(__m512d v) noexcept {
    const __m512d f = _mm512_roundscale_pd(_mm512_fmadd_pd(v, _mm512_set1_pd(255.0), _mm512_set1_pd(0.5)),
                                           _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(f, _mm512_setzero_pd()), _mm512_set1_pd(255.0)));
}

// One colour channel of eight pixels; as channel4_avx2.
QUILVENOR_COLOR_AVX512 __m256i channel8_avx512(const double* pairs, __m512d x, __m512d a, __mmask8 curve) noexcept {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d c = _mm512_min_pd(_mm512_max_pd(x, zero), a);
    if (curve == 0) return q8_avx512(c);
    const __m512d u = _mm512_min_pd(_mm512_max_pd(_mm512_div_pd(c, a), zero), one);
    const __m512d t = _mm512_mul_pd(u, _mm512_set1_pd(16384.0));
    const __m256i i = _mm512_cvttpd_epi32(t);
    const __m512d f = _mm512_sub_pd(t, _mm512_cvtepi32_pd(i));
    // Indices move to integer registers two at a time.
    const __m128i i03 = _mm256_castsi256_si128(i);
    const __m128i i47 = _mm256_extracti128_si256(i, 1);
    const std::uint64_t i01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(i03));
    const std::uint64_t i23 = static_cast<std::uint64_t>(_mm_extract_epi64(i03, 1));
    const std::uint64_t i45 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(i47));
    const std::uint64_t i67 = static_cast<std::uint64_t>(_mm_extract_epi64(i47, 1));
    const std::uint32_t index[8] = {static_cast<std::uint32_t>(i01), static_cast<std::uint32_t>(i01 >> 32),
                                    static_cast<std::uint32_t>(i23), static_cast<std::uint32_t>(i23 >> 32),
                                    static_cast<std::uint32_t>(i45), static_cast<std::uint32_t>(i45 >> 32),
                                    static_cast<std::uint32_t>(i67), static_cast<std::uint32_t>(i67 >> 32)};
    // Each (T[i], T[i + 1]) pair lands in its own 128-bit lane of two
    // vectors, which two permutes split into the T[i] and T[i + 1] vectors.
    __m512d low = _mm512_maskz_broadcast_f64x2(0x03, _mm_loadu_pd(pairs + index[0]));
    low = _mm512_mask_broadcast_f64x2(low, 0x0C, _mm_loadu_pd(pairs + index[1]));
    low = _mm512_mask_broadcast_f64x2(low, 0x30, _mm_loadu_pd(pairs + index[2]));
    low = _mm512_mask_broadcast_f64x2(low, 0xC0, _mm_loadu_pd(pairs + index[3]));
    __m512d high = _mm512_maskz_broadcast_f64x2(0x03, _mm_loadu_pd(pairs + index[4]));
    high = _mm512_mask_broadcast_f64x2(high, 0x0C, _mm_loadu_pd(pairs + index[5]));
    high = _mm512_mask_broadcast_f64x2(high, 0x30, _mm_loadu_pd(pairs + index[6]));
    high = _mm512_mask_broadcast_f64x2(high, 0xC0, _mm_loadu_pd(pairs + index[7]));
    const __m512d ti = _mm512_permutex2var_pd(low, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), high);
    const __m512d tj = _mm512_permutex2var_pd(low, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), high);
    const __m512d e = _mm512_fmadd_pd(ti, _mm512_sub_pd(one, f), _mm512_mul_pd(f, tj));
    return q8_avx512(_mm512_mask_blend_pd(curve, c, _mm512_mul_pd(a, e)));
}

// The encoding of eight pixels given as channel vectors, as eight pixel words.
QUILVENOR_COLOR_AVX512 __m256i encode8_avx512(const double* pairs, __m512d r, __m512d g, __m512d b, __m512d alpha,
                                              bool linear) noexcept {
    const __m512d a = _mm512_min_pd(_mm512_max_pd(alpha, _mm512_setzero_pd()), _mm512_set1_pd(1.0));
    const __mmask8 curve = linear ? _mm512_cmp_pd_mask(a, _mm512_set1_pd(tiny_alpha), _CMP_GT_OQ) : 0;
    const __m256i a8 = q8_avx512(a);
    const __m256i r8 = _mm256_min_epi32(channel8_avx512(pairs, r, a, curve), a8);
    const __m256i g8 = _mm256_min_epi32(channel8_avx512(pairs, g, a, curve), a8);
    const __m256i b8 = _mm256_min_epi32(channel8_avx512(pairs, b, a, curve), a8);
    return _mm256_or_si256(_mm256_or_si256(r8, _mm256_slli_epi32(g8, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(b8, 16), _mm256_slli_epi32(a8, 24)));
}

// Eight pixels of (red, green, blue, alpha), two per vector in pixel order,
// as four channel vectors.
QUILVENOR_COLOR_AVX512 void channels8_avx512(__m512d p01, __m512d p23, __m512d p45, __m512d p67, __m512d& r,
                                             __m512d& g, __m512d& b, __m512d& alpha) noexcept {
    const __m512i rb = _mm512_setr_epi64(0, 4, 8, 12, 2, 6, 10, 14);
    const __m512i ga = _mm512_setr_epi64(1, 5, 9, 13, 3, 7, 11, 15);
    const __m512d rb03 = _mm512_permutex2var_pd(p01, rb, p23);
    const __m512d ga03 = _mm512_permutex2var_pd(p01, ga, p23);
    const __m512d rb47 = _mm512_permutex2var_pd(p45, rb, p67);
    const __m512d ga47 = _mm512_permutex2var_pd(p45, ga, p67);
    const __m512i low = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i high = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    r = _mm512_permutex2var_pd(rb03, low, rb47);
    b = _mm512_permutex2var_pd(rb03, high, rb47);
    g = _mm512_permutex2var_pd(ga03, low, ga47);
    alpha = _mm512_permutex2var_pd(ga03, high, ga47);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace quilvenor::raster::color_simd

#endif
