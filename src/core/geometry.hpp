#pragma once

#include <cstdint>
#include <expected>

#include "core/error.hpp"

namespace quilvenor::core {

inline constexpr std::uint64_t max_extent = static_cast<std::uint64_t>(INT64_MAX);

// Half-open rectangle of pixel indices. Every instance has extents of at most
// the signed 64-bit maximum and representable right and bottom edges.
class IntRect {
public:
    constexpr IntRect() noexcept = default;

    [[nodiscard]] static std::expected<IntRect, RegionError> make(std::int64_t x, std::int64_t y,
                                                                  std::uint64_t width,
                                                                  std::uint64_t height) noexcept;

    [[nodiscard]] constexpr std::int64_t x() const noexcept { return x_; }
    [[nodiscard]] constexpr std::int64_t y() const noexcept { return y_; }
    [[nodiscard]] constexpr std::uint64_t width() const noexcept { return width_; }
    [[nodiscard]] constexpr std::uint64_t height() const noexcept { return height_; }
    [[nodiscard]] constexpr std::int64_t right() const noexcept { return x_ + static_cast<std::int64_t>(width_); }
    [[nodiscard]] constexpr std::int64_t bottom() const noexcept { return y_ + static_cast<std::int64_t>(height_); }
    [[nodiscard]] constexpr bool is_empty() const noexcept { return width_ == 0 || height_ == 0; }

    // Both extents become 0 when either axis fails to overlap; the origin
    // stays at the larger corner.
    [[nodiscard]] static IntRect intersection(const IntRect& a, const IntRect& b) noexcept;
    // Bounding box of the non-empty operands.
    [[nodiscard]] static std::expected<IntRect, RegionError> union_of(const IntRect& a, const IntRect& b) noexcept;

    friend constexpr bool operator==(const IntRect&, const IntRect&) = default;

private:
    constexpr IntRect(std::int64_t x, std::int64_t y, std::uint64_t width, std::uint64_t height) noexcept
        : x_(x), y_(y), width_(width), height_(height) {}

    std::int64_t x_ = 0;
    std::int64_t y_ = 0;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
};

// Maps output pixel indices (X, Y) to source coordinates
// (m11 X + m21 Y + tx, m12 X + m22 Y + ty). All six are finite, never -0.
class AffineTransform {
public:
    [[nodiscard]] static std::expected<AffineTransform, DemandError> make(double m11, double m12, double m21,
                                                                          double m22, double tx,
                                                                          double ty) noexcept;

    [[nodiscard]] std::expected<AffineTransform, DemandError> inverse() const noexcept;

    [[nodiscard]] double m11() const noexcept { return m11_; }
    [[nodiscard]] double m12() const noexcept { return m12_; }
    [[nodiscard]] double m21() const noexcept { return m21_; }
    [[nodiscard]] double m22() const noexcept { return m22_; }
    [[nodiscard]] double tx() const noexcept { return tx_; }
    [[nodiscard]] double ty() const noexcept { return ty_; }

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;

private:
    AffineTransform(double m11, double m12, double m21, double m22, double tx, double ty) noexcept
        : m11_(m11), m12_(m12), m21_(m21), m22_(m22), tx_(tx), ty_(ty) {}

    double m11_, m12_, m21_, m22_, tx_, ty_;
};

}  // namespace quilvenor::core
