#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/analysis.hpp"
#include "core/descriptor.hpp"
#include "core/error.hpp"
#include "core/execution.hpp"
#include "core/geometry.hpp"
#include "core/invocation.hpp"
#include "core/parameter.hpp"
#include "raster/isa.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

// The geometry shared by the three affine operations, rebuilt from the
// parameters on every call.
struct AffineGeometryContract {
    std::uint64_t source_width = 1;
    std::uint64_t source_height = 1;
    std::uint64_t destination_width = 1;
    std::uint64_t destination_height = 1;
    // Output pixel indices to source coordinates, as given (not inverted).
    core::AffineTransform transform;

    // Fails with code 2 for any parameter fault, a matrix without a finite
    // inverse included.
    [[nodiscard]] static std::expected<AffineGeometryContract, core::DemandError> from_parameters(
        const core::OperationParameters& parameters);

    // Code 3 unless the region lies in the destination rectangle at the origin.
    [[nodiscard]] static std::expected<void, core::DemandError> validate_output_region(
        std::uint64_t destination_width, std::uint64_t destination_height, const core::IntRect& region) noexcept;

    // The source rectangle a region reads; only clamp and transparent edges.
    [[nodiscard]] static std::expected<core::IntRect, core::DemandError> source_demand_with_edge(
        const AffineGeometryContract& contract, const core::IntRect& region, core::EdgeMode edge) noexcept;

    // The same for footprints reaching reach_x and reach_y source pixels to
    // either side of each mapped position.
    [[nodiscard]] static std::expected<core::IntRect, core::DemandError> source_demand_with_reach(
        const AffineGeometryContract& contract, const core::IntRect& region, core::EdgeMode edge, double reach_x,
        double reach_y) noexcept;

    // The output rectangle a damaged source rectangle can change.
    [[nodiscard]] static std::expected<core::IntRect, core::DemandError> forward_damage(
        const AffineGeometryContract& contract, const core::IntRect& damaged, core::EdgeMode edge) noexcept;

    [[nodiscard]] core::IntRect destination() const noexcept;
};

// The source position of output pixel (x, y): the row term is rounded first,
// then the column term is added with a second rounding. Every consumer maps
// positions in exactly this form.
[[nodiscard]] inline double map_x(const core::AffineTransform& t, double x, double y) noexcept {
    return std::fma(t.m11(), x, std::fma(t.m21(), y, t.tx()));
}
[[nodiscard]] inline double map_y(const core::AffineTransform& t, double x, double y) noexcept {
    return std::fma(t.m12(), x, std::fma(t.m22(), y, t.ty()));
}

// The budget's cancellation test with its two fields read once per kernel
// call: stores through byte pointers would otherwise make the compiler reload
// them before every pixel. The clock is read only when there is a deadline.
class CancelProbe {
public:
    explicit CancelProbe(const core::ExecutionBudget& budget) noexcept
        : flag_(budget.cancellation.get()), deadline_(budget.deadline) {}

    [[nodiscard]] bool operator()() const noexcept {
        if (flag_ != nullptr && flag_->is_cancelled()) return true;
        return deadline_ && core::MonotonicInstant::now() >= *deadline_;
    }

private:
    const core::CancellationState* flag_;
    std::optional<core::MonotonicInstant> deadline_;
};

// Whether the single input and output are the "source" and "result" ports,
// both views and the request are in `format`, each view has its region's
// size, and the output region is the requested one, inside the destination.
[[nodiscard]] bool affine_views_fit(const AffineGeometryContract& contract, const core::OperationRequest& request,
                                    const core::PortView& in, const core::PortViewMut& out,
                                    core::ProductFormat format);

// Output bytes of a request for `product` whose region lies inside the
// destination, with no working memory.
[[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> affine_memory(
    const core::OperationRequest& request, core::ProductSpec product);

// The ten geometry parameters in declaration order: the four sizes, then
// the six transform coefficients (unitless scalars).
[[nodiscard]] std::expected<std::vector<core::ParameterDescriptor>, core::ValueError> affine_geometry_parameters();

// The forward damage every affine operation reports: the damaged port must
// be its source port, then contract, edge mode and contract damage.
[[nodiscard]] std::expected<core::IntRect, core::DemandError> affine_forward_damage(
    const core::PortId& source_port, const core::DamageRequest& request);

}  // namespace quilvenor::raster
