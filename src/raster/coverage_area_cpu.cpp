#include "raster/coverage_area_cpu.hpp"

#include <cmath>

#include "core/checked.hpp"

namespace quilvenor::raster {

using core::KernelError;

namespace {

// The integer nearest to a coefficient from 1 to 2147483647 lying within
// 1e-12 of it.
std::optional<std::uint64_t> integer_scale(double m) noexcept {
    if (!std::isfinite(m) || m < 1.0 || m > 2147483647.0) return std::nullopt;
    const double r = std::round(m);
    if (!(std::fabs(m - r) <= 1e-12)) return std::nullopt;
    return static_cast<std::uint64_t>(r);
}

// The integer nearest to a block edge from -2^31 to 2^31 - 1 lying within
// 1e-9 of it.
std::optional<std::int64_t> integer_origin(double o) noexcept {
    if (!std::isfinite(o) || o < -2147483648.0 || o > 2147483647.0) return std::nullopt;
    const double r = std::round(o);
    if (!(std::fabs(o - r) <= 1e-9)) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::expected<std::optional<IntegerAreaPlan>, KernelError> integer_area_plan(const CoverageAffineCall& call,
                                                                             const core::IntRect& region) {
    using Plan = std::optional<IntegerAreaPlan>;
    if (call.filter != CoverageFilter::area) return Plan{};
    const core::AffineTransform& t = call.contract.transform;
    const auto kx = integer_scale(t.m11());
    const auto ky = integer_scale(t.m22());
    if (!kx || !ky) return Plan{};
    if (t.m12() != 0.0 || t.m21() != 0.0) return Plan{};
    const double x = static_cast<double>(region.x());
    const double y = static_cast<double>(region.y());
    // The left and top edges of the first output pixel's source block.
    const double ox = (map_x(t, x, y) - t.m11() * 0.5) + 0.5;
    const double oy = (map_y(t, x, y) - t.m22() * 0.5) + 0.5;
    const auto x0 = integer_origin(ox);
    const auto y0 = integer_origin(oy);
    if (!x0 || !y0) return Plan{};
    const auto span_x = core::checked_mul(region.width(), *kx);
    const auto span_y = core::checked_mul(region.height(), *ky);
    if (!span_x || !span_y || *span_x > core::max_extent || *span_y > core::max_extent) {
        return std::unexpected(KernelError::contract_violation);
    }
    const auto end_x = core::checked_add(*x0, static_cast<std::int64_t>(*span_x));
    const auto end_y = core::checked_add(*y0, static_cast<std::int64_t>(*span_y));
    if (!end_x || !end_y || !core::checked_mul(*kx, *ky)) return std::unexpected(KernelError::contract_violation);
    const core::IntRect& view = call.input->region;
    const bool inside_source = *x0 >= 0 && *y0 >= 0 &&
                               *end_x <= static_cast<std::int64_t>(call.contract.source_width) &&
                               *end_y <= static_cast<std::int64_t>(call.contract.source_height);
    const bool inside_view = *x0 >= view.x() && *y0 >= view.y() && *end_x <= view.right() && *end_y <= view.bottom();
    if (!inside_source || !inside_view) return Plan{};
    return Plan{IntegerAreaPlan{*x0, *y0, *kx, *ky}};
}

std::expected<void, KernelError> sample_integer_area(const CoverageAffineCall& call, const IntegerAreaPlan& plan,
                                                     const core::IntRect& region,
                                                     const core::ExecutionBudget& budget) {
    if (region.is_empty()) return {};
    const core::PortView& in = *call.input;
    const core::ProductViewMut& out = call.output->view;
    const std::uint64_t n = plan.kx * plan.ky;
    // The block lies inside the view (checked by the plan), so every offset
    // below is within the view's rows.
    const auto first_column = static_cast<std::uint64_t>(plan.x0 - in.region.x());
    const auto first_row = static_cast<std::uint64_t>(plan.y0 - in.region.y());
    for (std::uint64_t row = 0; row < region.height(); ++row) {
        const std::uint64_t block_row = first_row + row * plan.ky;
        std::uint8_t* dst = out.row(row);
        for (std::uint64_t column = 0; column < region.width(); ++column) {
            if (budget.should_cancel_now()) return std::unexpected(KernelError::cancelled);
            const std::uint64_t block_column = first_column + column * plan.kx;
            unsigned __int128 sum = 0;
            for (std::uint64_t r = 0; r < plan.ky; ++r) {
                const std::uint8_t* src = in.view.row(block_row + r) + block_column;
                std::uint64_t row_sum = 0;
                for (std::uint64_t c = 0; c < plan.kx; ++c) row_sum += src[c];
                sum += row_sum;
            }
            const unsigned __int128 value = (sum + n / 2) / n;
            if (value > 255) return std::unexpected(KernelError::contract_violation);
            dst[column] = static_cast<std::uint8_t>(value);
        }
    }
    return {};
}

}  // namespace quilvenor::raster
