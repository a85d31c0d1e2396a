/*
 * Describes the kinds of products passed between operations and, for pixel products, their sample
 * format. ProductFormat pairs a family with a code from RasterFormat or CoverageFormat. From that
 * pair it derives the bytes per sample and the code byte used in hashing. ProductSpec ties a kind
 * to an optional format and requires one for raster and coverage kinds. Prebuilt constants cover
 * the 8-bit formats.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/error.hpp"

namespace quilvenor::core {

enum class ProductKind : std::uint8_t {
    raster = 0,
    coverage = 1,
    vector = 2,
    graphic = 3,
    scalar = 4,
    color = 5,
    transform = 6,
    metadata = 7,
};

enum class RasterFormat : std::uint8_t {
    rgba8_premultiplied_encoded = 0,
    rgba16_premultiplied_linear = 1,
    rgba32_float_premultiplied_linear = 2,
};

enum class CoverageFormat : std::uint8_t {
    coverage8 = 0,
    coverage16 = 1,
    coverage32_float = 2,
};

enum class FormatFamily : std::uint8_t { raster = 0, coverage = 1 };

// A raster or a coverage format: a family and the format's code within it.
struct ProductFormat {
    FormatFamily family;
    std::uint8_t code;

    [[nodiscard]] static constexpr ProductFormat raster(RasterFormat f) noexcept {
        return {FormatFamily::raster, static_cast<std::uint8_t>(f)};
    }
    [[nodiscard]] static constexpr ProductFormat coverage(CoverageFormat f) noexcept {
        return {FormatFamily::coverage, static_cast<std::uint8_t>(f)};
    }

    [[nodiscard]] constexpr std::uint64_t bytes_per_sample() const noexcept {
        constexpr std::uint64_t raster_bytes[3] = {4, 8, 16};
        constexpr std::uint64_t coverage_bytes[3] = {1, 2, 4};
        // The code indexes a per-family table: rgba16_premultiplied_linear (raster code 1) takes 8
        // bytes per sample, and coverage32_float (coverage code 2) takes 4.
        return family == FormatFamily::raster ? raster_bytes[code] : coverage_bytes[code];
    }

    // The code byte that hashed byte strings use: 0x10 plus the raster code,
    // 0x20 plus the coverage code.
    [[nodiscard]] constexpr std::uint8_t hash_code() const noexcept {
        // For example, coverage16 gives 0x20 + 1 = 0x21, and rgba32_float_premultiplied_linear
        // gives 0x10 + 2 = 0x12.
        return static_cast<std::uint8_t>((family == FormatFamily::raster ? 0x10 : 0x20) + code);
    }

    friend constexpr bool operator==(const ProductFormat&, const ProductFormat&) = default;
};

inline constexpr ProductFormat rgba8_format = ProductFormat::raster(RasterFormat::rgba8_premultiplied_encoded);
inline constexpr ProductFormat coverage8_format = ProductFormat::coverage(CoverageFormat::coverage8);

// The type of one product: raster and coverage kinds carry a format.
struct ProductSpec {
    ProductKind kind;
    std::optional<ProductFormat> format;

    [[nodiscard]] static std::expected<ProductSpec, ProductSpecError> make(
        ProductKind kind, std::optional<ProductFormat> format) noexcept {
        // Other kinds accept a format or none; only a raster or coverage kind without a format is
        // refused.
        if ((kind == ProductKind::raster || kind == ProductKind::coverage) && !format) {
            return std::unexpected(ProductSpecError::format_required);
        }
        return ProductSpec{kind, format};
    }

    friend constexpr bool operator==(const ProductSpec&, const ProductSpec&) = default;
};

// Aggregate constants built directly, already meeting make's format rule.
inline constexpr ProductSpec rgba8_spec{ProductKind::raster, rgba8_format};
inline constexpr ProductSpec coverage8_spec{ProductKind::coverage, coverage8_format};

}  // namespace quilvenor::core
