/*
 * Builds the shared descriptor and planning answers of the source operations. describe assembles
 * one output port and a computation descriptor limited to the given format, alpha and working
 * space, the transparent edge and standard quality, and then validates it. backward_demand and
 * forward_damage report no inputs and an unchanged region. analysis counts the requested area as
 * both the output and the work samples.
 */
#include "raster/source_operation.hpp"

#include "core/checked.hpp"
#include "raster/lanczos_operation.hpp"

namespace quilvenor::raster {

std::expected<core::OperationDescriptor, OperationDefinitionError> SourceOperation::describe(Definition definition) {
    // Any failure of the identity, the port or the final validation is returned wrapped in
    // OperationDefinitionError, so describe yields only a validated descriptor.
    auto identity = core::OperationIdentity::make(definition.identity, 1);
    if (!identity) return std::unexpected(OperationDefinitionError{identity.error()});
    auto result = lanczos_operation::port("result", definition.product, true);
    if (!result) return std::unexpected(OperationDefinitionError{result.error()});

    core::ComputationDescriptor computation;
    computation.formats = {definition.format};
    computation.alpha = {definition.alpha};
    computation.working_spaces = {definition.working_space};
    computation.edge_modes = {core::EdgeMode::transparent};
    computation.quality_tiers = {core::standard_quality};
    computation.computation_class = core::ComputationClass::source;

    core::OperationDescriptor descriptor{
        std::move(*identity),
        {std::move(*result)},
        {},
        std::move(computation),
        std::move(definition.authoring),
        1,
        core::OperationCategory::source,
        true,
    };
    if (auto ok = descriptor.validate(); !ok) return std::unexpected(OperationDefinitionError{ok.error()});
    return descriptor;
}

std::expected<std::vector<core::InputDemand>, core::DemandError> SourceOperation::backward_demand(
    const core::OperationRequest&) const {
    return std::vector<core::InputDemand>{};
}

std::expected<core::IntRect, core::DemandError> SourceOperation::forward_damage(
    const core::DamageRequest& request) const {
    return request.region;
}

core::OperationAnalysis SourceOperation::analysis(
    const core::OperationRequest& request, const std::expected<core::MemoryEstimate, core::EstimateError>& estimate,
    bool supported) {
    // An area that overflows 64 bits counts as 0 samples rather than failing, and an absent memory
    // estimate becomes a default MemoryEstimate, so analysis itself never fails.
    const std::uint64_t samples =
        core::checked_mul(request.region.width(), request.region.height()).value_or(0);
    core::OperationAnalysis a;
    a.memory = estimate.value_or(core::MemoryEstimate{});
    a.output_samples = samples;
    a.work_samples = samples;
    a.computation_class = core::ComputationClass::source;
    a.supported = supported;
    return a;
}

}  // namespace quilvenor::raster
