/*
 * Converts between packed premultiplied RGBA8 pixels and PixelValue doubles, either keeping the
 * stored values scaled by 1/255 or mapping them to linear light through tables. The constructor
 * builds a decode table for every (alpha, colour) byte pair, an interpolated encode table with a
 * padded last entry, and a byte-to-unit table; make shares one instance, so these are built once
 * before any conversion. Each conversion dispatches on Isa: baseline runs scalar loops, while the
 * AVX2 and AVX-512 paths use the color_simd helpers, and vector row loops finish their tails with
 * narrower forms.
 */
#include "raster/raster_color.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "raster/raster_color_simd.hpp"

namespace quilvenor::raster {

namespace {

// 1 / 2.4 as the nearest 64-bit float.
constexpr double encode_exponent = 0.4166666666666667;
// At or below this alpha the curve is skipped and colours are quantised directly, so no division
// by a vanishing alpha happens.
constexpr double tiny_alpha = 2.220446049250313e-16;  // 2^-52

// A NaN v passes through unchanged, since both comparisons are false.
constexpr double limit(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// v * 255 rounded half up in one rounding; NaN reads as 0. For the
// non-negative sums that reach the cast, truncation is the floor.
std::uint32_t q8(double v) noexcept {
    // Adding 0.5 inside the fused multiply-add rounds exact halves up: v = 0.5 gives 127.5 + 0.5 =
    // 128, stored as 128.
    const double f = std::fma(v, 255.0, 0.5);
    // Written as a negated comparison so that NaN, like any negative, gives 0.
    if (!(f >= 0.0)) return 0;
    if (f >= 255.0) return 255;
    return static_cast<std::uint32_t>(f);
}

// Assembling the word byte by byte puts red in the low byte whatever the host byte order;
// store_pixel undoes it.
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

#define QUILVENOR_AVX2 __attribute__((target(QUILVENOR_COLOR_AVX2_TARGET)))

// The single-pixel encoding in AVX2: each lane is one channel of the same pixel, which is why the
// alpha permute broadcasts lane 3.
QUILVENOR_AVX2 std::uint32_t encode_one_avx2(const double* pairs, const PixelValue& value, bool linear) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d v = _mm256_loadu_pd(value.data());
    // Alpha limited to [0, 1] in every lane; a NaN alpha would read as 0.
    const __m256d a = _mm256_min_pd(_mm256_max_pd(_mm256_permute4x64_pd(v, 0xFF), zero), one);
    // Colours limited to [0, a]; the alpha lane holds a itself.
    const __m256d c = _mm256_min_pd(_mm256_max_pd(v, zero), a);
    __m256d x = c;
    // All lanes of a hold the same alpha, so lane 0 decides the curve for the whole pixel.
    if (linear && _mm256_cvtsd_f64(a) > color_simd::tiny_alpha) {
        // a exceeds tiny_alpha here, so the quotient is finite; a NaN colour was already turned
        // into 0 by max, which returns its second operand for a NaN.
        const __m256d u = _mm256_min_pd(_mm256_max_pd(_mm256_div_pd(c, a), zero), one);
        const __m256d t = _mm256_mul_pd(u, _mm256_set1_pd(16384.0));
        const __m128i i = _mm256_cvttpd_epi32(t);
        const __m256d f = _mm256_sub_pd(t, _mm256_cvtepi32_pd(i));
        // Entries i and j are neighbours (the table repeats its last entry once
        // more), so one 16-byte load fetches both for each colour.
        const __m128d p0 = _mm_loadu_pd(pairs + _mm_cvtsi128_si32(i));
        const __m128d p1 = _mm_loadu_pd(pairs + _mm_extract_epi32(i, 1));
        const __m128d p2 = _mm_loadu_pd(pairs + _mm_extract_epi32(i, 2));
        const __m256d ti = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpacklo_pd(p0, p1)), p2, 1);
        const __m256d tj =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_unpackhi_pd(p0, p1)), _mm_unpackhi_pd(p2, p2), 1);
        // The same fused expression as the scalar path: t = 100.25 gives i = 100, f = 0.25 and e =
        // 0.75 * T[100] + 0.25 * T[101].
        const __m256d e = _mm256_fmadd_pd(ti, _mm256_sub_pd(one, f), _mm256_mul_pd(f, tj));
        // Mask 0b1000 takes lane 3 from a, so the alpha lane stays alpha instead of being run
        // through the curve.
        x = _mm256_blend_pd(_mm256_mul_pd(a, e), a, 0b1000);
    }
    const __m128i q = color_simd::q8_avx2(x);
    // Colour bytes never above the alpha byte in lane 3.
    const __m128i limited = _mm_min_epi32(q, _mm_shuffle_epi32(q, 0xFF));
    // Both packs saturate unsigned, but q8 already keeps values in [0, 255], so they only narrow
    // the four lanes to the bytes r, g, b, a.
    const __m128i words = _mm_packus_epi32(limited, limited);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

QUILVENOR_AVX2 void encode_row_avx2(const double* pairs, const PixelValue* values, std::size_t n, bool linear,
                                    std::uint8_t* bytes) noexcept {
    std::size_t p = 0;
    // Four pixels per step: channels4_avx2 turns four pixel vectors into channel vectors, and
    // encode4_avx2 returns 16 bytes; leftover pixels take the one-pixel form.
    for (; p + 4 <= n; p += 4) {
        __m256d r, g, b, a;
        color_simd::channels4_avx2(_mm256_loadu_pd(values[p].data()), _mm256_loadu_pd(values[p + 1].data()),
                                   _mm256_loadu_pd(values[p + 2].data()), _mm256_loadu_pd(values[p + 3].data()), r,
                                   g, b, a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + p * 4), color_simd::encode4_avx2(pairs, r, g, b, a, linear));
    }
    for (; p < n; ++p) store_pixel(bytes + p * 4, encode_one_avx2(pairs, values[p], linear));
}

// Single loads beat gathers here.
QUILVENOR_AVX2 void decode_linear_avx2(const double* table, const std::uint8_t* bytes, PixelValue* out,
                                       std::size_t n) noexcept {
    // Each pixel is four scalar loads from its alpha row of the table.
    for (std::size_t p = 0; p < n; ++p) {
        _mm256_storeu_pd(out[p].data(), color_simd::decode_linear_avx2(table, load_pixel(bytes + p * 4)));
    }
}

// Stored-value decoding divides min(byte, alpha) by 255 in every lane: the
// alpha lane holds alpha itself, and alpha 0 gives zeros.
QUILVENOR_AVX2 inline __m256d unit_avx2(__m128i bytes) noexcept {
    // A true division, so each lane equals the scalar unit_ entry m / 255 bit for bit.
    return _mm256_div_pd(_mm256_cvtepi32_pd(_mm_cvtepu8_epi32(bytes)), _mm256_set1_pd(255.0));
}

QUILVENOR_AVX2 void decode_encoded_avx2(const std::uint8_t* bytes, PixelValue* out, std::size_t n) noexcept {
    // Spreads byte 3 of each pixel over that pixel's four bytes; the unsigned minimum then limits
    // every colour byte to its alpha, leaves alpha as is, and makes alpha 0 give all zeros, as
    // decode does.
    const __m128i alpha = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p * 4));
        const __m128i m = _mm_min_epu8(px, _mm_shuffle_epi8(px, alpha));
        _mm256_storeu_pd(out[p].data(), unit_avx2(m));
        // Each 4-byte shift brings the next pixel into the low four bytes that unit_avx2 reads.
        _mm256_storeu_pd(out[p + 1].data(), unit_avx2(_mm_srli_si128(m, 4)));
        _mm256_storeu_pd(out[p + 2].data(), unit_avx2(_mm_srli_si128(m, 8)));
        _mm256_storeu_pd(out[p + 3].data(), unit_avx2(_mm_srli_si128(m, 12)));
    }
    for (; p < n; ++p) {
        // The tail pixel sits in the low four bytes; the other shuffle indices read zeros that no
        // lane uses.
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

#define QUILVENOR_AVX512 __attribute__((target(QUILVENOR_COLOR_AVX512_TARGET)))

QUILVENOR_AVX512 void encode_row_avx512(const double* pairs, const PixelValue* values, std::size_t n, bool linear,
                                        std::uint8_t* bytes) noexcept {
    std::size_t p = 0;
    // Each 512-bit load holds two pixels, so four loads cover eight; up to seven leftover pixels
    // go to the AVX2 row form.
    for (; p + 8 <= n; p += 8) {
        __m512d r, g, b, a;
        color_simd::channels8_avx512(_mm512_loadu_pd(values[p].data()), _mm512_loadu_pd(values[p + 2].data()),
                                     _mm512_loadu_pd(values[p + 4].data()), _mm512_loadu_pd(values[p + 6].data()), r,
                                     g, b, a);
        // Eight 32-bit pixel words make 32 bytes.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + p * 4),
                            color_simd::encode8_avx512(pairs, r, g, b, a, linear));
    }
    if (p < n) encode_row_avx2(pairs, values + p, n - p, linear, bytes + p * 4);
}

// Stored-value decoding of two pixels per vector; as decode_encoded_avx2.
QUILVENOR_AVX512 void decode_encoded_avx512(const std::uint8_t* bytes, PixelValue* out, std::size_t n) noexcept {
    const __m128i alpha = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m512d scale = _mm512_set1_pd(255.0);
    std::size_t p = 0;
    // Each 256-bit widening takes eight bytes, two pixels, into eight doubles; the shift by 8
    // brings pixels 2 and 3 down.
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
            // A colour byte above alpha reads as alpha, and c == a gives u = 1 and an entry of
            // exactly alpha, which the vector decoding reads as its alpha lane.
            const double u = static_cast<double>(std::min(c, a)) / static_cast<double>(a);
            // The sRGB decoding curve, then premultiplied by alpha at the store.
            const double lin = u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
            decode_[(a << 8) | c] = alpha * lin;
        }
    }
    // Entries 0 to 16382 come from the sRGB encoding curve at t = i / 16384; the last two are set
    // after the loop.
    for (std::size_t i = 0; i < encode_entries - 1; ++i) {
        const double t = static_cast<double>(i) / 16384.0;
        encode_[i] = t <= 0.0031308 ? t * 12.92 : std::pow(t, encode_exponent) * 1.055 + (-0.055);
    }
    encode_[encode_entries - 1] = std::bit_cast<double>(std::uint64_t{0x3FEFFFFFFFFFFFFF});
    // The pad copy lets a 16-byte read at index 16384 stay inside the vector.
    encode_[encode_entries] = encode_[encode_entries - 1];
    for (std::uint32_t m = 0; m < 256; ++m) unit_[m] = static_cast<double>(m) / 255.0;
}

std::shared_ptr<const ColorPipeline> ColorPipeline::make() {
    // Built on first use; static initialisation is thread-safe.
    static const std::shared_ptr<const ColorPipeline> shared = std::make_shared<const ColorPipeline>();
    return shared;
}

// Alpha 0 returns zeros whatever the colour bytes. With a = 128 and red 200, the encoded path
// reads unit_[128], so red equals alpha.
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
    // avx2 and avx512 both take the single-pixel AVX2 form.
    if (isa != Isa::baseline) return encode_one_avx2(encode_.data(), value, space == WorkingSpace::srgb_linear);
    const double a = limit(value[3], 0.0, 1.0);
    const std::uint32_t a8 = q8(a);
    std::uint32_t bytes[3];
    // The curve applies only in linear space and above tiny_alpha; otherwise the colour is limited
    // to [0, a] and quantised as is.
    if (space == WorkingSpace::srgb_linear && a > tiny_alpha) {
        const double* table = encode_.data();
        for (int k = 0; k < 3; ++k) {
            const double u = limit(limit(value[k], 0.0, a) / a, 0.0, 1.0);
            const double t = u * 16384.0;
            // t lies in [0, 16384] (or is NaN), so truncation is the floor.
            const std::size_t i = t >= 0.0 ? static_cast<std::size_t>(t) : 0;
            // j is capped at the last entry, so t = 16384 gives i = j = 16384 and f = 0; this path
            // never reads the pad entry.
            const std::size_t j = std::min<std::size_t>(i + 1, encode_entries - 1);
            const double f = t - static_cast<double>(i);
            const double e = std::fma(table[i], 1.0 - f, f * table[j]);
            // Limiting to a8 keeps the colour byte at or below alpha: a = 0.5 gives a8 = 128, and
            // a * e cannot push red past it.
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
    // Linear decoding shares one AVX2 table loop for both vector ISAs; only the stored-value
    // decoding has an AVX-512 form.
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
    // Only Isa::baseline reaches this loop, so each pixel takes the scalar encode.
    for (std::size_t p = 0; p < values.size(); ++p) store_pixel(bytes + p * 4, encode(values[p], space, isa));
}

}  // namespace quilvenor::raster
