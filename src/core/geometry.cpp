/*
 * Builds validated rectangles and affine transforms. IntRect::make checks each extent against the
 * signed maximum and then that its far edge does not overflow, so right() and bottom() can never
 * overflow. Intersection always succeeds, while union can fail when the bounding box grows too
 * wide. AffineTransform rejects non-finite coefficients, turns -0 into +0 and inverts by dividing
 * the adjugate by the determinant.
 */
#include "core/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace quilvenor::core {

std::expected<IntRect, RegionError> IntRect::make(std::int64_t x, std::int64_t y, std::uint64_t width,
                                                  std::uint64_t height) noexcept {
    std::int64_t edge;
    // The extent is checked before the cast, so the cast below never turns a huge width negative;
    // width 2^63 fails here as extent_overflow.
    if (width > max_extent) return std::unexpected(RegionError::extent_overflow);
    // Only the overflow flag matters and edge is discarded; x = INT64_MAX - 1 with width 2
    // overflows and reports coordinate_overflow.
    if (__builtin_add_overflow(x, static_cast<std::int64_t>(width), &edge)) {
        return std::unexpected(RegionError::coordinate_overflow);
    }
    if (height > max_extent) return std::unexpected(RegionError::extent_overflow);
    if (__builtin_add_overflow(y, static_cast<std::int64_t>(height), &edge)) {
        return std::unexpected(RegionError::coordinate_overflow);
    }
    return IntRect(x, y, width, height);
}

IntRect IntRect::intersection(const IntRect& a, const IntRect& b) noexcept {
    const std::int64_t left = std::max(a.x_, b.x_);
    const std::int64_t top = std::max(a.y_, b.y_);
    const std::int64_t right = std::min(a.right(), b.right());
    const std::int64_t bottom = std::min(a.bottom(), b.bottom());
    // The strict comparisons make touching rectangles, where a.right() equals b.x(), give an empty
    // result.
    if (right > left && bottom > top) {
        // Both differences fit: each edge lies between the operands' edges.
        return IntRect(left, top, static_cast<std::uint64_t>(right) - static_cast<std::uint64_t>(left),
                       static_cast<std::uint64_t>(bottom) - static_cast<std::uint64_t>(top));
    }
    // The origin is the larger of the two corners even when nothing overlaps, and both extents are
    // set to 0.
    return IntRect(left, top, 0, 0);
}

std::expected<IntRect, RegionError> IntRect::union_of(const IntRect& a, const IntRect& b) noexcept {
    // An empty operand is skipped so its origin cannot stretch the box; when both are empty, b is
    // returned.
    if (a.is_empty()) return b;
    if (b.is_empty()) return a;
    const std::int64_t left = std::min(a.x_, b.x_);
    const std::int64_t top = std::min(a.y_, b.y_);
    const std::int64_t right = std::max(a.right(), b.right());
    const std::int64_t bottom = std::max(a.bottom(), b.bottom());
    // Unsigned differences of in-range signed edges are exact.
    const std::uint64_t width = static_cast<std::uint64_t>(right) - static_cast<std::uint64_t>(left);
    // The box can exceed the extent limit even though both operands are valid: left = -2^62 and
    // right = 2^62 give width 2^63.
    if (width > max_extent) return std::unexpected(RegionError::extent_overflow);
    const std::uint64_t height = static_cast<std::uint64_t>(bottom) - static_cast<std::uint64_t>(top);
    if (height > max_extent) return std::unexpected(RegionError::extent_overflow);
    return IntRect(left, top, width, height);
}

namespace {

// Since -0.0 == 0.0 holds, both zeros come out as +0.0, which keeps the defaulted equality and any
// byte encoding of a transform unique.
constexpr double positive_zero(double v) noexcept { return v == 0.0 ? 0.0 : v; }

}  // namespace

std::expected<AffineTransform, DemandError> AffineTransform::make(double m11, double m12, double m21, double m22,
                                                                  double tx, double ty) noexcept {
    for (double v : {m11, m12, m21, m22, tx, ty}) {
        // Any NaN or infinity is reported as region_coordinate_overflow.
        if (!std::isfinite(v)) return std::unexpected(DemandError::region_coordinate_overflow);
    }
    return AffineTransform(positive_zero(m11), positive_zero(m12), positive_zero(m21), positive_zero(m22),
                           positive_zero(tx), positive_zero(ty));
}

std::expected<AffineTransform, DemandError> AffineTransform::inverse() const noexcept {
    const double p = m12_ * m21_;
    // Computes m11*m22 - m12*m21, where fma keeps m11*m22 unrounded so only p and the final result
    // are rounded.
    const double det = std::fma(m11_, m22_, -p);
    if (!std::isfinite(det)) return std::unexpected(DemandError::region_coordinate_overflow);
    // A singular transform has no inverse, so this is reported as outside_domain rather than as
    // overflow.
    if (det == 0.0) return std::unexpected(DemandError::outside_domain);
    const double r = 1.0 / det;
    // The adjugate scaled by 1/det. For X ↦ 2X + 4 (m11 = m22 = 2, tx = 4), det = 4, r = 0.25, and
    // the output is {0.5, 0, 0, 0.5, -2, 0}, which maps s ↦ 0.5s - 2.
    const double out[6] = {
        m22_ * r,
        (-m12_) * r,
        (-m21_) * r,
        m11_ * r,
        (m21_ * ty_ - m22_ * tx_) * r,
        (m12_ * tx_ - m11_ * ty_) * r,
    };
    // A tiny finite det can make r or a product overflow to infinity, so every entry is checked
    // again.
    for (double v : out) {
        if (!std::isfinite(v)) return std::unexpected(DemandError::region_coordinate_overflow);
    }
    // Negated zero coefficients such as (-m12_) * r with m12_ = 0 give -0.0, which is normalized
    // here.
    return AffineTransform(positive_zero(out[0]), positive_zero(out[1]), positive_zero(out[2]),
                           positive_zero(out[3]), positive_zero(out[4]), positive_zero(out[5]));
}

}  // namespace quilvenor::core
