/*
 * Test fixtures for the raster operations: parameter maps built by chained setters, random images
 * addressed in absolute coordinates, borrowed regional views that keep the parent image's stride,
 * zeroed output buffers sized to one region, and execution budgets, one of them already cancelled.
 * Params keeps one core::OperationParameters that every setter writes into. Image::view and
 * Image::at both convert absolute coordinates to byte offsets relative to the image's own x and y,
 * so an image placed away from the origin is read with the same coordinates the runtime would use.
 */
#pragma once

// Fixtures shared by the raster operation tests: parameter maps, images with
// their borrowed regional views, and budgets.

#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/execution.hpp"
#include "core/geometry.hpp"
#include "core/invocation.hpp"
#include "core/parameter.hpp"

namespace quilvenor::core {

// Placed in the core namespace so that googletest finds it by argument-dependent lookup and prints
// failing rectangles as (x, y, width, height).
inline void PrintTo(const IntRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

}  // namespace quilvenor::core

namespace quilvenor::raster::testing {

// Unwraps IntRect::make directly, so callers must pass a rectangle that make accepts.
inline core::IntRect rect(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h) {
    return *core::IntRect::make(x, y, w, h);
}

// An ordered parameter map built from chained setters.
class Params {
public:
    Params& integer(std::string_view name, std::int64_t v) { return set(name, core::ParameterValue::integer(v)); }
    // Scalar and enumeration values are unwrapped from their factories, so the value must be one
    // those factories accept; integer and text values are wrapped directly.
    Params& scalar(std::string_view name, double v) { return set(name, *core::ParameterValue::scalar(v)); }
    Params& enumeration(std::string_view name, std::string_view v) {
        return set(name, *core::ParameterValue::enumeration(v));
    }
    Params& text(std::string_view name, std::string v) { return set(name, core::ParameterValue::text(std::move(v))); }
    // Removing a name lets a test build a map that lacks one required parameter, such as "missing
    // edge".
    Params& erase(std::string_view name) {
        values_.values().erase(*core::ParameterId::make(name));
        return *this;
    }
    [[nodiscard]] const core::OperationParameters& get() const noexcept { return values_; }
    // The implicit conversion lets a Params be passed wherever const OperationParameters& is
    // expected.
    operator const core::OperationParameters&() const noexcept { return values_; }

private:
    Params& set(std::string_view name, core::ParameterValue v) {
        // insert_or_assign makes the last setter win, so resize(...).enumeration("edge_mode",
        // "wrap") replaces the "clamp" that resize set.
        values_.values().insert_or_assign(*core::ParameterId::make(name), std::move(v));
        return *this;
    }
    core::OperationParameters values_;
};

// The defaults give the identity: m11 and m22 are 1, the rest 0.
struct Transform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tx = 0, ty = 0;
};

// The ten geometry parameters of the affine operations.
inline Params affine_params(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh, Transform t = {}) {
    Params p;
    p.integer("source_width", sw)
        .integer("source_height", sh)
        .integer("destination_width", dw)
        .integer("destination_height", dh)
        .scalar("source_m11", t.m11)
        .scalar("source_m12", t.m12)
        .scalar("source_m21", t.m21)
        .scalar("source_m22", t.m22)
        .scalar("source_tx", t.tx)
        .scalar("source_ty", t.ty);
    return p;
}

// Tightly packed samples of bps bytes, covering (0, 0, width, height) unless
// placed elsewhere.
struct Image {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bps = 4;
    std::vector<std::uint8_t> bytes;

    static Image random(std::uint64_t width, std::uint64_t height, std::uint64_t bps, std::mt19937_64& rng) {
        // The buffer is width * height * bps bytes, so 3 by 2 samples at 4 bytes each take 24
        // bytes.
        Image im{0, 0, width, height, bps, std::vector<std::uint8_t>(width * height * bps)};
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : im.bytes) b = static_cast<std::uint8_t>(byte(rng));
        return im;
    }

    [[nodiscard]] std::uint64_t stride() const noexcept { return width * bps; }
    // Expects a point inside the image. With x = 5, y = 2, width 3 and bps 4, the stride is 12 and
    // at(6, 3) is 1 * 12 + 1 * 4 = 16 bytes in.
    [[nodiscard]] const std::uint8_t* at(std::int64_t column, std::int64_t row) const {
        return bytes.data() + static_cast<std::uint64_t>(row - y) * stride() +
               static_cast<std::uint64_t>(column - x) * bps;
    }
    // Packs the first four bytes of the sample with byte 0 lowest, so it needs bps of at least 4.
    [[nodiscard]] std::uint32_t pixel(std::int64_t column, std::int64_t row) const {
        const std::uint8_t* p = at(column, row);
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }

    // A borrowed view of a sub-rectangle keeping this image's stride, as the
    // runtime hands upstream products to a kernel.
    [[nodiscard]] core::ProductView view(const core::IntRect& r, core::ProductFormat format) const {
        // An empty region's origin may lie anywhere, even outside the image, so it gets an empty
        // span instead of an offset into bytes.
        if (r.width() == 0 || r.height() == 0) {
            return *core::ProductView::make({}, r.width(), r.height(), stride(), format);
        }
        // The view starts at the region's top-left byte but keeps the full image stride, so its
        // rows are not packed when the region is narrower than the image.
        const std::uint64_t offset = static_cast<std::uint64_t>(r.y() - y) * stride() +
                                     static_cast<std::uint64_t>(r.x() - x) * bps;
        return *core::ProductView::make(std::span<const std::uint8_t>(bytes).subspan(offset), r.width(),
                                        r.height(), stride(), format);
    }
};

// A zeroed output buffer of exactly one region.
struct Output {
    core::IntRect region;
    std::uint64_t bps;
    std::vector<std::uint8_t> bytes;

    Output(core::IntRect r, std::uint64_t bytes_per_sample)
        : region(r), bps(bytes_per_sample), bytes(r.width() * r.height() * bytes_per_sample) {}

    [[nodiscard]] core::ProductViewMut view(core::ProductFormat format) {
        // Unlike Image::view, the stride here is region.width() * bps, so rows are tightly packed.
        return *core::ProductViewMut::make(bytes, region.width(), region.height(), region.width() * bps, format);
    }
};

inline core::ExecutionBudget budget() { return core::ExecutionBudget{}; }

// Cancels through the budget's cancellation handle before returning, so an operation receives a
// budget that is cancelled from the start.
inline core::ExecutionBudget cancelled_budget() {
    core::ExecutionBudget b;
    b.cancellation->cancel();
    return b;
}

}  // namespace quilvenor::raster::testing
