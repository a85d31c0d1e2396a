/*
 * Defines the Coverage8 affine resampling operation. make builds its descriptor from the shared
 * affine geometry parameters plus the "filter" and "edge_mode" enums, and keeps the "source" port
 * id. backward_demand and analyze turn the affine contract and the request region into source
 * rectangles. execute parses the same parameters again, checks both views against the contract,
 * and then runs either an integer-area plan or the general coverage sampler. coverage_filter is
 * used both when planning and when executing, so the two always agree on which filter applies.
 */
#include "raster/coverage_affine.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/checked.hpp"
#include "raster/affine_contract.hpp"
#include "raster/coverage_affine_cpu.hpp"
#include "raster/coverage_area_cpu.hpp"
#include "raster/lanczos_operation.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

using core::DemandError;
using core::IntRect;
using core::KernelError;

std::expected<CoverageFilter, DemandError> coverage_filter(const core::OperationParameters& parameters) {
    const core::ParameterValue* value = parameters.get_named("filter");
    // A missing parameter and a non-enum value both leave the name null here, so either one fails
    // the same way as an unknown name.
    const std::string* name = value != nullptr ? value->as_enum() : nullptr;
    if (name == nullptr) return std::unexpected(DemandError::invalid_parameters);
    if (*name == "nearest") return CoverageFilter::nearest;
    if (*name == "linear") return CoverageFilter::linear;
    if (*name == "area") return CoverageFilter::area;
    return std::unexpected(DemandError::invalid_parameters);
}

namespace {

// The edge modes the affine contract accepts.
std::expected<EdgeMode, DemandError> affine_edge(const core::OperationParameters& parameters) {
    auto edge = edge_mode(parameters);
    // edge_mode may accept more modes than these two; every other mode is refused because the
    // affine contract handles only clamp and transparent.
    if (!edge || (*edge != EdgeMode::clamp && *edge != EdgeMode::transparent)) {
        return std::unexpected(DemandError::invalid_parameters);
    }
    return *edge;
}

}  // namespace

std::expected<std::shared_ptr<const CoverageAffineOperation>, OperationDefinitionError>
CoverageAffineOperation::make() {
    // The allowed values of the two enum parameters; the defaults given below are "linear" and
    // "transparent".
    static constexpr std::array<std::string_view, 3> filters = {"nearest", "linear", "area"};
    static constexpr std::array<std::string_view, 2> edges = {"transparent", "clamp"};
    auto identity = core::OperationIdentity::make("quilvenor.resample.coverage-affine", 1);
    if (!identity) return std::unexpected(OperationDefinitionError{identity.error()});
    auto source = lanczos_operation::port("source", core::coverage8_spec, false);
    if (!source) return std::unexpected(OperationDefinitionError{source.error()});
    auto result = lanczos_operation::port("result", core::coverage8_spec, true);
    if (!result) return std::unexpected(OperationDefinitionError{result.error()});
    auto parameters = affine_geometry_parameters();
    if (!parameters) return std::unexpected(OperationDefinitionError{parameters.error()});
    auto filter = lanczos_operation::enum_parameter("filter", "linear", filters);
    if (!filter) return std::unexpected(OperationDefinitionError{filter.error()});
    parameters->push_back(std::move(*filter));
    auto edge = lanczos_operation::enum_parameter("edge_mode", "transparent", edges);
    if (!edge) return std::unexpected(OperationDefinitionError{edge.error()});
    parameters->push_back(std::move(*edge));

    // Starts from the computation descriptor shared with the Lanczos operations, then narrows the
    // format, alpha, working space and edge modes to the Coverage8 case.
    core::ComputationDescriptor computation = lanczos_operation::computation_descriptor();
    computation.formats = {core::coverage8_format};
    computation.alpha = {core::AlphaSemantics::coverage};
    computation.working_spaces = {core::WorkingSpace::srgb_linear};
    computation.edge_modes = {core::EdgeMode::transparent, core::EdgeMode::clamp};

    std::vector<core::PortDescriptor> ports;
    ports.push_back(std::move(*source));
    ports.push_back(std::move(*result));
    core::OperationDescriptor descriptor{
        std::move(*identity),
        std::move(ports),
        std::move(*parameters),
        std::move(computation),
        {"Affine Coverage8 sampling",
         "Samples scalar coverage through an explicit output-to-source affine transform with transparent edges and "
         "range-preserving linear interpolation.",
         {"Project masks and coverage fields into explicit destination-coordinate storage."},
         {}},
        1,
        core::OperationCategory::resampling,
        false,
    };
    // The descriptor is validated before any instance exists, so a bad definition surfaces as an
    // OperationDefinitionError from make.
    if (auto ok = descriptor.validate(); !ok) return std::unexpected(OperationDefinitionError{ok.error()});
    auto source_port = core::PortId::make("source");
    if (!source_port) return std::unexpected(OperationDefinitionError{source_port.error()});
    // The constructor is private, so make is the only way to build one; the stored source port
    // names the single demand and the damage source.
    return std::shared_ptr<const CoverageAffineOperation>(
        new CoverageAffineOperation(std::move(*source_port), std::move(descriptor)));
}

std::expected<std::vector<core::InputDemand>, DemandError> CoverageAffineOperation::backward_demand(
    const core::OperationRequest& request) const {
    auto contract = AffineGeometryContract::from_parameters(request.parameters);
    if (!contract) return std::unexpected(contract.error());
    auto filter = coverage_filter(request.parameters);
    if (!filter) return std::unexpected(filter.error());
    // Only "clamp" widens the plan; any other value plans transparent edges
    // and is left for the kernel to refuse.
    const auto edge = edge_mode(request.parameters);
    const bool clamp = edge && *edge == EdgeMode::clamp;
    // An area footprint reaches half its scale, at least half a pixel, to
    // either side of its position.
    const core::AffineTransform& t = contract->transform;
    // Example: m11 = 3 gives reach_x = 1.5; m11 = 0.25 is raised to 1 and gives 0.5. Nearest and
    // linear filters add no reach.
    const bool area = *filter == CoverageFilter::area;
    const double reach_x = area ? std::max(std::fabs(t.m11()), 1.0) * 0.5 : 0.0;
    const double reach_y = area ? std::max(std::fabs(t.m22()), 1.0) * 0.5 : 0.0;
    // The source rectangle is widened by the reach on each axis and, under clamp, planned with
    // clamped edges.
    auto rect = AffineGeometryContract::source_demand_with_reach(
        *contract, request.region, clamp ? EdgeMode::clamp : EdgeMode::transparent, reach_x, reach_y);
    if (!rect) return std::unexpected(rect.error());
    return std::vector<core::InputDemand>{core::InputDemand{source_port_, *rect}};
}

std::expected<IntRect, DemandError> CoverageAffineOperation::forward_damage(const core::DamageRequest& request) const {
    // Delegates to the helper shared by the affine operations, naming this operation's source
    // port.
    return affine_forward_damage(source_port_, request);
}

std::expected<core::MemoryEstimate, core::EstimateError> CoverageAffineOperation::memory(
    const core::OperationRequest& request) const {
    // Uses the shared affine estimate, sized for the coverage8 pixel spec.
    return affine_memory(request, core::coverage8_spec);
}

core::OperationAnalysis CoverageAffineOperation::analyze(const core::OperationRequest& request) const {
    const auto estimate = memory(request);
    core::OperationAnalysis a;
    // A failed estimate yields a default estimate here, and also marks the analysis unsupported
    // below.
    a.memory = estimate.value_or(core::MemoryEstimate{});
    a.support_x = 1;
    a.support_y = 1;
    if (auto contract = AffineGeometryContract::from_parameters(request.parameters)) {
        // The source sample count always assumes transparent edges with no area reach, whatever
        // the filter and edge mode. A contract or rectangle that fails leaves it at its default.
        if (auto r = AffineGeometryContract::source_demand_with_edge(*contract, request.region,
                                                                     EdgeMode::transparent)) {
            a.source_samples = core::checked_mul(r->width(), r->height()).value_or(0);
        }
    }
    a.output_samples = core::checked_mul(request.region.width(), request.region.height()).value_or(0);
    // Counts four work samples per output pixel. At 2^62 or more output samples the product would
    // overflow, so the count saturates instead.
    a.work_samples = a.output_samples >= (std::uint64_t{1} << 62) ? UINT64_MAX : a.output_samples * 4;
    a.computation_class = core::ComputationClass::resampling;
    // Supported only when memory can be estimated and the request asks for standard quality.
    a.supported = estimate.has_value() && request.quality == core::standard_quality;
    return a;
}

std::expected<void, KernelError> CoverageAffineOperation::execute(const core::OperationRequest& request,
                                                                  std::span<const core::PortView> inputs,
                                                                  std::span<const core::PortViewMut> outputs,
                                                                  const core::ExecutionBudget& budget) const {
    // Every parameter or view failure in execute reports contract_violation; only a wrong number
    // of views reports wrong_product.
    const auto violation = std::unexpected(KernelError::contract_violation);
    if (inputs.size() != 1 || outputs.size() != 1) return std::unexpected(KernelError::wrong_product);
    auto contract = AffineGeometryContract::from_parameters(request.parameters);
    if (!contract) return violation;
    auto filter = coverage_filter(request.parameters);
    if (!filter) return violation;
    // Unlike backward_demand, which plans any unknown edge as transparent, execute refuses an edge
    // other than clamp or transparent.
    auto edge = affine_edge(request.parameters);
    if (!edge) return violation;
    const core::PortView& in = inputs[0];
    const core::PortViewMut& out = outputs[0];
    // The views must fit the contract and request region, and both must use the coverage8 format,
    // before any pixel is read.
    if (!affine_views_fit(*contract, request, in, out, core::coverage8_format)) return violation;
    const CoverageAffineCall call{*contract, *filter, *edge == EdgeMode::clamp, &in, &out};
    // An error stops execution. An empty plan falls through to the general sampler, and a present
    // plan runs the integer-area kernel instead.
    auto plan = integer_area_plan(call, request.region);
    if (!plan) return std::unexpected(plan.error());
    if (*plan) return sample_integer_area(call, **plan, request.region, budget);
    return sample_coverage_affine(call, request.region, budget);
}

}  // namespace quilvenor::raster
