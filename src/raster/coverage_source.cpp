#include "raster/coverage_source.hpp"

#include "core/checked.hpp"
#include "raster/lanczos_operation.hpp"

namespace quilvenor::raster {

std::expected<std::shared_ptr<const CoverageSourceOperation>, OperationDefinitionError>
CoverageSourceOperation::make() {
    auto identity = core::OperationIdentity::make("quilvenor.source.coverage", 1);
    if (!identity) return std::unexpected(OperationDefinitionError{identity.error()});
    auto result = lanczos_operation::port("result", core::coverage8_spec, true);
    if (!result) return std::unexpected(OperationDefinitionError{result.error()});

    core::ComputationDescriptor computation;
    computation.formats = {core::coverage8_format};
    computation.alpha = {core::AlphaSemantics::coverage};
    computation.working_spaces = {core::WorkingSpace::srgb_linear};
    computation.edge_modes = {core::EdgeMode::transparent};
    computation.quality_tiers = {core::standard_quality};
    computation.computation_class = core::ComputationClass::source;

    core::OperationDescriptor descriptor{
        std::move(*identity),
        {std::move(*result)},
        {},
        std::move(computation),
        {"Immutable coverage source",
         "Provides exact regional Coverage8 samples from one retained native revision.",
         {"Bind host-owned immutable masks and coverage fields to a graph."},
         {"The source revision must remain available for the complete evaluation."}},
        1,
        core::OperationCategory::source,
        true,
    };
    if (auto ok = descriptor.validate(); !ok) return std::unexpected(OperationDefinitionError{ok.error()});
    return std::shared_ptr<const CoverageSourceOperation>(new CoverageSourceOperation(std::move(descriptor)));
}

std::expected<std::vector<core::InputDemand>, core::DemandError> CoverageSourceOperation::backward_demand(
    const core::OperationRequest&) const {
    return std::vector<core::InputDemand>{};
}

std::expected<core::IntRect, core::DemandError> CoverageSourceOperation::forward_damage(
    const core::DamageRequest& request) const {
    return request.region;
}

std::expected<core::MemoryEstimate, core::EstimateError> CoverageSourceOperation::memory(
    const core::OperationRequest& request) const {
    if (request.product != core::coverage8_spec) return std::unexpected(core::EstimateError::unsupported_product);
    const auto samples = core::checked_mul(request.region.width(), request.region.height());
    if (!samples) return std::unexpected(core::EstimateError::overflow);
    return core::MemoryEstimate{*samples, 0, 0, 0};
}

core::OperationAnalysis CoverageSourceOperation::analyze(const core::OperationRequest& request) const {
    const auto estimate = memory(request);
    const std::uint64_t samples =
        core::checked_mul(request.region.width(), request.region.height()).value_or(0);
    core::OperationAnalysis a;
    a.memory = estimate.value_or(core::MemoryEstimate{});
    a.output_samples = samples;
    a.work_samples = samples;
    a.computation_class = core::ComputationClass::source;
    a.supported = estimate.has_value() && request.quality == core::standard_quality;
    return a;
}

}  // namespace quilvenor::raster
