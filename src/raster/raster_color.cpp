#include "raster/raster_color.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quilvenor::raster {

namespace {

// 1 / 2.4 as the nearest 64-bit float.
constexpr double encode_exponent = 0.4166666666666667;
constexpr double tiny_alpha = 2.220446049250313e-16;  // 2^-52

constexpr double limit(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// v * 255 rounded half up in one rounding; NaN reads as 0.
std::uint32_t q8(double v) noexcept {
    const double f = std::floor(std::fma(v, 255.0, 0.5));
    if (!(f >= 0.0)) return 0;
    if (f >= 255.0) return 255;
    return static_cast<std::uint32_t>(f);
}

}  // namespace

ColorPipeline::ColorPipeline() : decode_(decode_entries, 0.0), encode_(encode_entries, 0.0) {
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
}

std::shared_ptr<const ColorPipeline> ColorPipeline::make() {
    // Built on first use; static initialisation is thread-safe.
    static const std::shared_ptr<const ColorPipeline> shared = std::make_shared<const ColorPipeline>();
    return shared;
}

PixelValue ColorPipeline::decode(std::uint32_t pixel, WorkingSpace space) const noexcept {
    const std::uint32_t a = pixel >> 24;
    if (a == 0) return {0.0, 0.0, 0.0, 0.0};
    const double alpha = static_cast<double>(a) / 255.0;
    const std::uint32_t r = pixel & 0xFF;
    const std::uint32_t g = (pixel >> 8) & 0xFF;
    const std::uint32_t b = (pixel >> 16) & 0xFF;
    if (space == WorkingSpace::srgb_linear) {
        const double* row = decode_.data() + (a << 8);
        return {row[r], row[g], row[b], alpha};
    }
    return {static_cast<double>(std::min(r, a)) / 255.0, static_cast<double>(std::min(g, a)) / 255.0,
            static_cast<double>(std::min(b, a)) / 255.0, alpha};
}

std::uint32_t ColorPipeline::encode(const PixelValue& value, WorkingSpace space) const noexcept {
    const double a = limit(value[3], 0.0, 1.0);
    const std::uint32_t a8 = q8(a);
    std::uint32_t bytes[3];
    if (space == WorkingSpace::srgb_linear && a > tiny_alpha) {
        const double* table = encode_.data();
        for (int k = 0; k < 3; ++k) {
            const double u = limit(limit(value[k], 0.0, a) / a, 0.0, 1.0);
            const double t = u * 16384.0;
            const std::size_t i = t >= 0.0 ? static_cast<std::size_t>(std::floor(t)) : 0;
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

}  // namespace quilvenor::raster
