/*
 * Defines the nearest-neighbor affine operation and the affine_raster helpers shared by the affine
 * raster operations: descriptor construction, backward demand and analysis. Each slot of the
 * operation rebuilds the geometry contract from the request parameters and delegates. Demand goes
 * to source_demand_with_edge, damage to affine_forward_damage, memory to affine_memory, and
 * execution to prepare_affine_raster followed by sample_affine_nearest. Instances come only from
 * make, since the constructor is private.
 */
#include "raster/affine_nearest.hpp"

#include <array>

#include "core/checked.hpp"
#include "raster/affine_contract.hpp"
#include "raster/affine_nearest_cpu.hpp"
#include "raster/lanczos_operation.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

namespace affine_raster {

// The parameters come out as the ten geometry descriptors, then edge_mode defaulting to
// transparent, then working_space defaulting to srgb_linear, the last only when with_working_space
// is set. Each failing step is wrapped in OperationDefinitionError and returned at once, and the
// finished descriptor must also pass validate.
std::expected<core::OperationDescriptor, OperationDefinitionError> describe(std::string_view identifier,
                                                                            std::string_view summary,
                                                                            std::string_view details,
                                                                            std::string_view use,
                                                                            std::string_view limitation,
                                                                            bool with_working_space) {
    static constexpr std::array<std::string_view, 2> edges = {"transparent", "clamp"};
    static constexpr std::array<std::string_view, 2> spaces = {"srgb_encoded", "srgb_linear"};
    auto identity = core::OperationIdentity::make(identifier, 1);
    if (!identity) return std::unexpected(OperationDefinitionError{identity.error()});
    auto ports = lanczos_operation::ports();
    if (!ports) return std::unexpected(OperationDefinitionError{ports.error()});
    auto parameters = affine_geometry_parameters();
    if (!parameters) return std::unexpected(OperationDefinitionError{parameters.error()});
    auto edge = lanczos_operation::enum_parameter("edge_mode", "transparent", edges);
    if (!edge) return std::unexpected(OperationDefinitionError{edge.error()});
    parameters->push_back(std::move(*edge));
    if (with_working_space) {
        auto space = lanczos_operation::enum_parameter("working_space", "srgb_linear", spaces);
        if (!space) return std::unexpected(OperationDefinitionError{space.error()});
        parameters->push_back(std::move(*space));
    }
    core::ComputationDescriptor computation = lanczos_operation::computation_descriptor();
    // Advertises only the two edge modes the affine contract accepts; any other mode would fail
    // demand with invalid_parameters.
    computation.edge_modes = {core::EdgeMode::transparent, core::EdgeMode::clamp};
    core::OperationDescriptor descriptor{
        std::move(*identity),
        std::move(*ports),
        std::move(*parameters),
        std::move(computation),
        {std::string(summary), std::string(details), {std::string(use)}, {std::string(limitation)}},
        1,
        core::OperationCategory::resampling,
        false,
    };
    if (auto ok = descriptor.validate(); !ok) return std::unexpected(OperationDefinitionError{ok.error()});
    return descriptor;
}

// A contract error passes through unchanged, while an unreadable edge mode becomes
// invalid_parameters. On success the result always holds exactly one demand, on the source port.
std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
    const core::PortId& source_port, const core::OperationRequest& request) {
    auto contract = AffineGeometryContract::from_parameters(request.parameters);
    if (!contract) return std::unexpected(contract.error());
    auto edge = edge_mode(request.parameters);
    if (!edge) return std::unexpected(core::DemandError::invalid_parameters);
    auto rect = AffineGeometryContract::source_demand_with_edge(*contract, request.region, *edge);
    if (!rect) return std::unexpected(rect.error());
    return std::vector<core::InputDemand>{core::InputDemand{source_port, *rect}};
}

// Never fails. Each count that cannot be derived falls back to zero, and the operation is marked
// supported only when the memory estimate succeeds and the request asks for standard quality.
core::OperationAnalysis analyze(const core::PortId& source_port, const core::OperationRequest& request,
                                bool bilinear) {
    const auto estimate = affine_memory(request, core::rgba8_spec);
    core::OperationAnalysis a;
    // A failed estimate leaves an empty MemoryEstimate instead of an error.
    a.memory = estimate.value_or(core::MemoryEstimate{});
    a.support_x = bilinear ? 1 : 0;
    a.support_y = bilinear ? 1 : 0;
    // Source samples count the demanded rectangle. A failed demand skips this step, and an
    // overflowing product gives zero.
    if (auto demand = backward_demand(source_port, request)) {
        const core::IntRect& r = demand->front().region;
        a.source_samples = core::checked_mul(r.width(), r.height()).value_or(0);
    }
    // An overflowing output count becomes zero, which also zeroes the work count below.
    a.output_samples = core::checked_mul(request.region.width(), request.region.height()).value_or(0);
    if (bilinear) {
        // Four taps per output saturate: from 2^62 outputs upward, multiplying by four would
        // exceed 2^64, so UINT64_MAX is stored instead.
        a.work_samples = a.output_samples >= (std::uint64_t{1} << 62) ? UINT64_MAX : a.output_samples * 4;
    } else {
        a.work_samples = a.output_samples;
    }
    a.computation_class = core::ComputationClass::resampling;
    a.supported = estimate.has_value() && request.quality == core::standard_quality;
    return a;
}

}  // namespace affine_raster

// Builds the descriptor, then the source port identifier, and returns the first failure of either.
// The operation is handed out as a shared pointer to const.
std::expected<std::shared_ptr<const AffineNearestOperation>, OperationDefinitionError>
AffineNearestOperation::make() {
    auto descriptor = affine_raster::describe(
        "quilvenor.resample.affine-nearest", "Affine nearest-neighbor raster sampling",
        "Selects premultiplied RGBA8 pixels through an explicit output-to-source affine transform with explicit "
        "transparent or clamped edges.",
        "Project pixel-art and discrete raster fields without interpolation.",
        "Nearest-neighbor minification can alias high-frequency source detail.", false);
    if (!descriptor) return std::unexpected(descriptor.error());
    auto source = core::PortId::make("source");
    if (!source) return std::unexpected(OperationDefinitionError{source.error()});
    return std::shared_ptr<const AffineNearestOperation>(
        new AffineNearestOperation(std::move(*source), std::move(*descriptor)));
}

std::expected<std::vector<core::InputDemand>, core::DemandError> AffineNearestOperation::backward_demand(
    const core::OperationRequest& request) const {
    return affine_raster::backward_demand(source_port_, request);
}

std::expected<core::IntRect, core::DemandError> AffineNearestOperation::forward_damage(
    const core::DamageRequest& request) const {
    return affine_forward_damage(source_port_, request);
}

std::expected<core::MemoryEstimate, core::EstimateError> AffineNearestOperation::memory(
    const core::OperationRequest& request) const {
    return affine_memory(request, core::rgba8_spec);
}

core::OperationAnalysis AffineNearestOperation::analyze(const core::OperationRequest& request) const {
    return affine_raster::analyze(source_port_, request, false);
}

// A validation failure in prepare_affine_raster returns before any output byte is written.
std::expected<void, core::KernelError> AffineNearestOperation::execute(const core::OperationRequest& request,
                                                                       std::span<const core::PortView> inputs,
                                                                       std::span<const core::PortViewMut> outputs,
                                                                       const core::ExecutionBudget& budget) const {
    auto call = prepare_affine_raster(request, inputs, outputs, false);
    if (!call) return std::unexpected(call.error());
    return sample_affine_nearest(*call, request.region, budget);
}

}  // namespace quilvenor::raster
