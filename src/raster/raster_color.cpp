#include "raster/raster_color.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace quilvenor::raster {

namespace {

// 1 / 2.4 as the nearest 64-bit float.
constexpr double encode_exponent = 0.4166666666666667;
constexpr double tiny_alpha = 2.220446049250313e-16;  // 2^-52

constexpr double limit(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// v * 255 rounded half up in one rounding; NaN reads as 0. For the
// non-negative sums that reach the cast, truncation is the floor.
std::uint32_t q8(double v) noexcept {
    const double f = std::fma(v, 255.0, 0.5);
    if (!(f >= 0.0)) return 0;
    if (f >= 255.0) return 255;
    return static_cast<std::uint32_t>(f);
}

std::uint32_t load_pixel(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_pixel(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// ---- AVX2, with FMA only where the conversions fuse ----------------------

#define QUILVENOR_AVX2 __attribute__((target("avx2,fma")))
#define QUILVENOR_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

// q8 of each lane as a 32-bit integer: floor(fma(v, 255, 0.5)) limited to
// [0, 255], NaN giving 0 (max returns its second operand for a NaN).
QUILVENOR_AVX2_INLINE __m128i q8_avx2(__m256d v) noexcept {
    const __m256d f = _mm256_floor_pd(_mm256_fmadd_pd(v, _mm256_set1_pd(255.0), _mm256_set1_pd(0.5)));
    const __m256d limited = _mm256_min_pd(_mm256_max_pd(f, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    return _mm256_cvttpd_epi32(limited);
}

QUILVENOR_AVX2_INLINE std::uint32_t encode_avx2(const double* table, const double* value,
                                                  bool linear) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d v = _mm256_loadu_pd(value);
    // Alpha limited to [0, 1] in every lane; a NaN alpha would read as 0.
    const __m256d a = _mm256_min_pd(_mm256_max_pd(_mm256_permute4x64_pd(v, 0xFF), zero), one);
    // Colours limited to [0, a]; the alpha lane holds a itself.
    const __m256d c = _mm256_min_pd(_mm256_max_pd(v, zero), a);
    __m256d x = c;
    if (linear && _mm256_cvtsd_f64(a) > tiny_alpha) {
        const __m256d u = _mm256_min_pd(_mm256_max_pd(_mm256_div_pd(c, a), zero), one);
        const __m256d t = _mm256_mul_pd(u, _mm256_set1_pd(16384.0));
        const __m128i i = _mm256_cvttpd_epi32(t);
        const __m256d f = _mm256_sub_pd(t, _mm256_cvtepi32_pd(i));
        // Entries i and j are neighbours (the table repeats its last entry once
        // more), so one 16-byte load fetches both for each colour.
        const __m128d p0 = _mm_loadu_pd(table + _mm_cvtsi128_si32(i));
        const __m128d p1 = _mm_loadu_pd(table + _mm_extract_epi32(i, 1));
        const __m128d p2 = _mm_loadu_pd(table + _mm_extract_epi32(i, 2));
        const __m256d ti = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(p0, p1)), p2, 1);
        const __m256d tj =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpackhi_pd(p0, p1)), _mm_unpackhi_pd(p2, p2), 1);
        const __m256d e = _mm256_fmadd_pd(ti, _mm256_sub_pd(one, f), _mm256_mul_pd(f, tj));
        x = _mm256_blend_pd(_mm256_mul_pd(a, e), a, 0b1000);
    }
    const __m128i q = q8_avx2(x);
    // Colour bytes never above the alpha byte in lane 3.
    const __m128i limited = _mm_min_epi32(q, _mm_shuffle_epi32(q, 0xFF));
    const __m128i words = _mm_packus_epi32(limited, limited);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

QUILVENOR_AVX2 std::uint32_t encode_one_avx2(const double* table, const PixelValue& value, bool linear) noexcept {
    return encode_avx2(table, value.data(), linear);
}

// Both encode-table entries around t for four lanes, as (T[i], T[i + 1]).
QUILVENOR_AVX2_INLINE void entry_pairs(const double* table, __m128i i, __m256d& ti, __m256d& tj) noexcept {
    const __m128d p0 = _mm_loadu_pd(table + _mm_cvtsi128_si32(i));
    const __m128d p1 = _mm_loadu_pd(table + _mm_extract_epi32(i, 1));
    const __m128d p2 = _mm_loadu_pd(table + _mm_extract_epi32(i, 2));
    const __m128d p3 = _mm_loadu_pd(table + _mm_extract_epi32(i, 3));
    ti = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(p0, p1)), _mm_unpacklo_pd(p2, p3), 1);
    tj = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpackhi_pd(p0, p1)), _mm_unpackhi_pd(p2, p3), 1);
}

// One colour channel of four pixels, one pixel per lane: q8 of the channel
// limited to [0, a], through the curve in the lanes of the mask.
QUILVENOR_AVX2_INLINE __m128i channel4_avx2(const double* table, __m256d x, __m256d a, __m256d curve,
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
    entry_pairs(table, i, ti, tj);
    const __m256d e = _mm256_fmadd_pd(ti, _mm256_sub_pd(one, f), _mm256_mul_pd(f, tj));
    return q8_avx2(_mm256_blendv_pd(c, _mm256_mul_pd(a, e), curve));
}

// Four pixels at once, transposed so that each lane holds one pixel.
QUILVENOR_AVX2_INLINE void encode4_avx2(const double* table, const PixelValue* values, bool linear,
                                        std::uint8_t* bytes) noexcept {
    const __m256d p0 = _mm256_loadu_pd(values[0].data());
    const __m256d p1 = _mm256_loadu_pd(values[1].data());
    const __m256d p2 = _mm256_loadu_pd(values[2].data());
    const __m256d p3 = _mm256_loadu_pd(values[3].data());
    const __m256d rb01 = _mm256_unpacklo_pd(p0, p1);
    const __m256d ga01 = _mm256_unpackhi_pd(p0, p1);
    const __m256d rb23 = _mm256_unpacklo_pd(p2, p3);
    const __m256d ga23 = _mm256_unpackhi_pd(p2, p3);
    const __m256d r = _mm256_permute2f128_pd(rb01, rb23, 0x20);
    const __m256d b = _mm256_permute2f128_pd(rb01, rb23, 0x31);
    const __m256d g = _mm256_permute2f128_pd(ga01, ga23, 0x20);
    const __m256d alpha = _mm256_permute2f128_pd(ga01, ga23, 0x31);
    const __m256d a = _mm256_min_pd(_mm256_max_pd(alpha, _mm256_setzero_pd()), _mm256_set1_pd(1.0));
    const __m256d curve = linear ? _mm256_cmp_pd(a, _mm256_set1_pd(tiny_alpha), _CMP_GT_OQ) : _mm256_setzero_pd();
    const bool any_curve = _mm256_movemask_pd(curve) != 0;
    const __m128i a8 = q8_avx2(a);
    const __m128i r8 = _mm_min_epi32(channel4_avx2(table, r, a, curve, any_curve), a8);
    const __m128i g8 = _mm_min_epi32(channel4_avx2(table, g, a, curve, any_curve), a8);
    const __m128i b8 = _mm_min_epi32(channel4_avx2(table, b, a, curve, any_curve), a8);
    // Bytes r0..r3 g0..g3 b0..b3 a0..a3, then interleaved pixel by pixel.
    const __m128i planar = _mm_packus_epi16(_mm_packus_epi32(r8, g8), _mm_packus_epi32(b8, a8));
    const __m128i order = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(planar, order));
}

QUILVENOR_AVX2 void encode_row_avx2(const double* table, const PixelValue* values, std::size_t n, bool linear,
                                    std::uint8_t* bytes) noexcept {
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) encode4_avx2(table, values + p, linear, bytes + p * 4);
    for (; p < n; ++p) store_pixel(bytes + p * 4, encode_avx2(table, values[p].data(), linear));
}

// Linear decoding reads four entries of the decode table per pixel, at
// (alpha << 8) | byte; the entry at (alpha << 8) | alpha is alpha / 255 itself,
// and alpha 0 reads zeros. Single loads beat gathers here.
QUILVENOR_AVX2 void decode_linear_avx2(const double* table, const std::uint8_t* bytes, PixelValue* out,
                                       std::size_t n) noexcept {
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t v = load_pixel(bytes + p * 4);
        const double* row = table + ((v >> 24) << 8);
        const __m128d rg = _mm_loadh_pd(_mm_load_sd(row + (v & 0xFF)), row + ((v >> 8) & 0xFF));
        const __m128d ba = _mm_loadh_pd(_mm_load_sd(row + ((v >> 16) & 0xFF)), row + (v >> 24));
        _mm256_storeu_pd(out[p].data(), _mm256_insertf128_pd(_mm256_castpd128_pd256(rg), ba, 1));
    }
}

// Stored-value decoding divides min(byte, alpha) by 255 in every lane: the
// alpha lane holds alpha itself, and alpha 0 gives zeros.
QUILVENOR_AVX2_INLINE __m256d unit_avx2(__m128i bytes) noexcept {
    return _mm256_div_pd(_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes)), _mm256_set1_pd(255.0));
}

QUILVENOR_AVX2 void decode_encoded_avx2(const std::uint8_t* bytes, PixelValue* out, std::size_t n) noexcept {
    const __m128i alpha = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p * 4));
        const __m128i m = _mm_min_epu8(px, _mm_shuffle_epi8(px, alpha));
        _mm256_storeu_pd(out[p].data(), unit_avx2(m));
        _mm256_storeu_pd(out[p + 1].data(), unit_avx2(_mm_srli_si128(m, 4)));
        _mm256_storeu_pd(out[p + 2].data(), unit_avx2(_mm_srli_si128(m, 8)));
        _mm256_storeu_pd(out[p + 3].data(), unit_avx2(_mm_srli_si128(m, 12)));
    }
    for (; p < n; ++p) {
        const __m128i px = _mm_cvtsi32_si128(static_cast<int>(load_pixel(bytes + p * 4)));
        _mm256_storeu_pd(out[p].data(), unit_avx2(_mm_min_epu8(px, _mm_shuffle_epi8(px, alpha))));
    }
}

// ---- AVX-512: eight pixels per step, one per lane ------------------------

// GCC 12's AVX-512 headers pass undefined vectors through their masked
// builtins, which -Wmaybe-uninitialized reports once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define QUILVENOR_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw")))
#define QUILVENOR_AVX512_INLINE __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"), always_inline)) inline

QUILVENOR_AVX512_INLINE __m256i q8_avx512(__m512d v) noexcept {
    const __m512d f = _mm512_roundscale_pd(_mm512_fmadd_pd(v, _mm512_set1_pd(255.0), _mm512_set1_pd(0.5)),
                                           _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(f, _mm512_setzero_pd()), _mm512_set1_pd(255.0)));
}

// One colour channel of eight pixels; as channel4_avx2.
QUILVENOR_AVX512_INLINE __m256i channel8_avx512(const double* table, __m512d x, __m512d a, __mmask8 curve) noexcept {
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
    __m512d low = _mm512_maskz_broadcast_f64x2(0x03, _mm_loadu_pd(table + index[0]));
    low = _mm512_mask_broadcast_f64x2(low, 0x0C, _mm_loadu_pd(table + index[1]));
    low = _mm512_mask_broadcast_f64x2(low, 0x30, _mm_loadu_pd(table + index[2]));
    low = _mm512_mask_broadcast_f64x2(low, 0xC0, _mm_loadu_pd(table + index[3]));
    __m512d high = _mm512_maskz_broadcast_f64x2(0x03, _mm_loadu_pd(table + index[4]));
    high = _mm512_mask_broadcast_f64x2(high, 0x0C, _mm_loadu_pd(table + index[5]));
    high = _mm512_mask_broadcast_f64x2(high, 0x30, _mm_loadu_pd(table + index[6]));
    high = _mm512_mask_broadcast_f64x2(high, 0xC0, _mm_loadu_pd(table + index[7]));
    const __m512d ti = _mm512_permutex2var_pd(low, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), high);
    const __m512d tj = _mm512_permutex2var_pd(low, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), high);
    const __m512d e = _mm512_fmadd_pd(ti, _mm512_sub_pd(one, f), _mm512_mul_pd(f, tj));
    return q8_avx512(_mm512_mask_blend_pd(curve, c, _mm512_mul_pd(a, e)));
}

QUILVENOR_AVX512_INLINE void encode8_avx512(const double* table, const PixelValue* values, bool linear,
                                            std::uint8_t* bytes) noexcept {
    const __m512d p01 = _mm512_loadu_pd(values[0].data());
    const __m512d p23 = _mm512_loadu_pd(values[2].data());
    const __m512d p45 = _mm512_loadu_pd(values[4].data());
    const __m512d p67 = _mm512_loadu_pd(values[6].data());
    const __m512i rb = _mm512_setr_epi64(0, 4, 8, 12, 2, 6, 10, 14);
    const __m512i ga = _mm512_setr_epi64(1, 5, 9, 13, 3, 7, 11, 15);
    const __m512d rb03 = _mm512_permutex2var_pd(p01, rb, p23);
    const __m512d ga03 = _mm512_permutex2var_pd(p01, ga, p23);
    const __m512d rb47 = _mm512_permutex2var_pd(p45, rb, p67);
    const __m512d ga47 = _mm512_permutex2var_pd(p45, ga, p67);
    const __m512i low = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i high = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    const __m512d r = _mm512_permutex2var_pd(rb03, low, rb47);
    const __m512d b = _mm512_permutex2var_pd(rb03, high, rb47);
    const __m512d g = _mm512_permutex2var_pd(ga03, low, ga47);
    const __m512d alpha = _mm512_permutex2var_pd(ga03, high, ga47);
    const __m512d a = _mm512_min_pd(_mm512_max_pd(alpha, _mm512_setzero_pd()), _mm512_set1_pd(1.0));
    const __mmask8 curve = linear ? _mm512_cmp_pd_mask(a, _mm512_set1_pd(tiny_alpha), _CMP_GT_OQ) : 0;
    const __m256i a8 = q8_avx512(a);
    const __m256i r8 = _mm256_min_epi32(channel8_avx512(table, r, a, curve), a8);
    const __m256i g8 = _mm256_min_epi32(channel8_avx512(table, g, a, curve), a8);
    const __m256i b8 = _mm256_min_epi32(channel8_avx512(table, b, a, curve), a8);
    const __m256i words = _mm256_or_si256(_mm256_or_si256(r8, _mm256_slli_epi32(g8, 8)),
                                          _mm256_or_si256(_mm256_slli_epi32(b8, 16), _mm256_slli_epi32(a8, 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), words);
}

QUILVENOR_AVX512 void encode_row_avx512(const double* table, const PixelValue* values, std::size_t n, bool linear,
                                        std::uint8_t* bytes) noexcept {
    std::size_t p = 0;
    for (; p + 8 <= n; p += 8) encode8_avx512(table, values + p, linear, bytes + p * 4);
    if (p < n) encode_row_avx2(table, values + p, n - p, linear, bytes + p * 4);
}

// Stored-value decoding of two pixels per vector; as decode_encoded_avx2.
QUILVENOR_AVX512 void decode_encoded_avx512(const std::uint8_t* bytes, PixelValue* out, std::size_t n) noexcept {
    const __m128i alpha = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m512d scale = _mm512_set1_pd(255.0);
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p * 4));
        const __m128i m = _mm_min_epu8(px, _mm_shuffle_epi8(px, alpha));
        const __m512d first = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(m));
        const __m512d second = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_srli_si128(m, 8)));
        _mm512_storeu_pd(out[p].data(), _mm512_div_pd(first, scale));
        _mm512_storeu_pd(out[p + 2].data(), _mm512_div_pd(second, scale));
    }
    if (p < n) decode_encoded_avx2(bytes + p * 4, out + p, n - p);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

ColorPipeline::ColorPipeline()
    : decode_(decode_entries, 0.0), encode_(encode_entries + 1, 0.0), isa_(best_isa()) {
    for (std::uint32_t a = 1; a <= 255; ++a) {
        const double alpha = static_cast<double>(a) / 255.0;
        for (std::uint32_t c = 0; c <= 255; ++c) {
            const double u = static_cast<double>(std::min(c, a)) / static_cast<double>(a);
            const double lin = u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
            decode_[(a << 8) | c] = alpha * lin;
        }
    }
    for (std::size_t i = 0; i < encode_entries - 1; ++i) {
        const double t = static_cast<double>(i) / 16384.0;
        encode_[i] = t <= 0.0031308 ? t * 12.92 : std::pow(t, encode_exponent) * 1.055 + (-0.055);
    }
    encode_[encode_entries - 1] = std::bit_cast<double>(std::uint64_t{0x3FEFFFFFFFFFFFFF});
    encode_[encode_entries] = encode_[encode_entries - 1];
    for (std::uint32_t m = 0; m < 256; ++m) unit_[m] = static_cast<double>(m) / 255.0;
}

std::shared_ptr<const ColorPipeline> ColorPipeline::make() {
    // Built on first use; static initialisation is thread-safe.
    static const std::shared_ptr<const ColorPipeline> shared = std::make_shared<const ColorPipeline>();
    return shared;
}

PixelValue ColorPipeline::decode(std::uint32_t pixel, WorkingSpace space) const noexcept {
    const std::uint32_t a = pixel >> 24;
    if (a == 0) return {0.0, 0.0, 0.0, 0.0};
    const double alpha = unit_[a];
    const std::uint32_t r = pixel & 0xFF;
    const std::uint32_t g = (pixel >> 8) & 0xFF;
    const std::uint32_t b = (pixel >> 16) & 0xFF;
    if (space == WorkingSpace::srgb_linear) {
        const double* row = decode_.data() + (a << 8);
        return {row[r], row[g], row[b], alpha};
    }
    return {unit_[std::min(r, a)], unit_[std::min(g, a)], unit_[std::min(b, a)], alpha};
}

std::uint32_t ColorPipeline::encode(const PixelValue& value, WorkingSpace space) const noexcept {
    return encode(value, space, isa_);
}

std::uint32_t ColorPipeline::encode(const PixelValue& value, WorkingSpace space, Isa isa) const noexcept {
    if (isa != Isa::baseline) return encode_one_avx2(encode_.data(), value, space == WorkingSpace::srgb_linear);
    const double a = limit(value[3], 0.0, 1.0);
    const std::uint32_t a8 = q8(a);
    std::uint32_t bytes[3];
    if (space == WorkingSpace::srgb_linear && a > tiny_alpha) {
        const double* table = encode_.data();
        for (int k = 0; k < 3; ++k) {
            const double u = limit(limit(value[k], 0.0, a) / a, 0.0, 1.0);
            const double t = u * 16384.0;
            // t lies in [0, 16384] (or is NaN), so truncation is the floor.
            const std::size_t i = t >= 0.0 ? static_cast<std::size_t>(t) : 0;
            const std::size_t j = std::min<std::size_t>(i + 1, encode_entries - 1);
            const double f = t - static_cast<double>(i);
            const double e = std::fma(table[i], 1.0 - f, f * table[j]);
            bytes[k] = std::min(a8, q8(a * e));
        }
    } else {
        for (int k = 0; k < 3; ++k) bytes[k] = std::min(a8, q8(limit(value[k], 0.0, a)));
    }
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | a8 << 24;
}

void ColorPipeline::decode_row(const std::uint8_t* bytes, WorkingSpace space,
                               std::span<PixelValue> out) const noexcept {
    decode_row(bytes, space, out, isa_);
}

void ColorPipeline::decode_row(const std::uint8_t* bytes, WorkingSpace space, std::span<PixelValue> out,
                               Isa isa) const noexcept {
    if (isa != Isa::baseline) {
        if (space == WorkingSpace::srgb_linear) {
            decode_linear_avx2(decode_.data(), bytes, out.data(), out.size());
        } else if (isa == Isa::avx512) {
            decode_encoded_avx512(bytes, out.data(), out.size());
        } else {
            decode_encoded_avx2(bytes, out.data(), out.size());
        }
        return;
    }
    for (std::size_t p = 0; p < out.size(); ++p) out[p] = decode(load_pixel(bytes + p * 4), space);
}

void ColorPipeline::encode_row(std::span<const PixelValue> values, WorkingSpace space,
                               std::uint8_t* bytes) const noexcept {
    encode_row(values, space, bytes, isa_);
}

void ColorPipeline::encode_row(std::span<const PixelValue> values, WorkingSpace space, std::uint8_t* bytes,
                               Isa isa) const noexcept {
    const bool linear = space == WorkingSpace::srgb_linear;
    switch (isa) {
        case Isa::avx512: encode_row_avx512(encode_.data(), values.data(), values.size(), linear, bytes); return;
        case Isa::avx2: encode_row_avx2(encode_.data(), values.data(), values.size(), linear, bytes); return;
        case Isa::baseline: break;
    }
    for (std::size_t p = 0; p < values.size(); ++p) store_pixel(bytes + p * 4, encode(values[p], space, isa));
}

}  // namespace quilvenor::raster
