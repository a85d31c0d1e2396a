#include "raster/raster_source.hpp"

#include "core/checked.hpp"
#include "raster/lanczos_operation.hpp"

namespace quilvenor::raster {

std::expected<std::shared_ptr<const RasterSourceOperation>, OperationDefinitionError> RasterSourceOperation::make() {
    auto identity = core::OperationIdentity::make("quilvenor.source.raster", 1);
    if (!identity) return std::unexpected(OperationDefinitionError{identity.error()});
    auto result = lanczos_operation::port("result", core::rgba8_spec, true);
    if (!result) return std::unexpected(OperationDefinitionError{result.error()});

    core::ComputationDescriptor computation;
    computation.formats = {core::rgba8_format};
    computation.alpha = {core::AlphaSemantics::premultiplied};
    computation.working_spaces = {core::WorkingSpace::srgb_encoded};
    computation.edge_modes = {core::EdgeMode::transparent};
    computation.quality_tiers = {core::standard_quality};
    computation.computation_class = core::ComputationClass::source;

    core::OperationDescriptor descriptor{
        std::move(*identity),
        {std::move(*result)},
        {},
        std::move(computation),
        {"Immutable raster source",
         "Provides exact regional samples from one retained native source revision.",
         {"Bind host-owned immutable raster content to a graph."},
         {"The source revision must remain available for the complete evaluation."}},
        1,
        core::OperationCategory::source,
        true,
    };
    if (auto ok = descriptor.validate(); !ok) return std::unexpected(OperationDefinitionError{ok.error()});
    return std::shared_ptr<const RasterSourceOperation>(new RasterSourceOperation(std::move(descriptor)));
}

std::expected<std::vector<core::InputDemand>, core::DemandError> RasterSourceOperation::backward_demand(
    const core::OperationRequest&) const {
    return std::vector<core::InputDemand>{};
}

std::expected<core::IntRect, core::DemandError> RasterSourceOperation::forward_damage(
    const core::DamageRequest& request) const {
    return request.region;
}

std::expected<core::MemoryEstimate, core::EstimateError> RasterSourceOperation::memory(
    const core::OperationRequest& request) const {
    // The kind is not examined: a coverage format is estimated at its own size.
    if (!request.product.format) return std::unexpected(core::EstimateError::unsupported_product);
    const auto samples = core::checked_mul(request.region.width(), request.region.height());
    if (!samples) return std::unexpected(core::EstimateError::overflow);
    const auto bytes = core::checked_mul(*samples, request.product.format->bytes_per_sample());
    if (!bytes) return std::unexpected(core::EstimateError::overflow);
    return core::MemoryEstimate{*bytes, 0, 0, 0};
}

core::OperationAnalysis RasterSourceOperation::analyze(const core::OperationRequest& request) const {
    const auto estimate = memory(request);
    const std::uint64_t samples =
        core::checked_mul(request.region.width(), request.region.height()).value_or(0);
    core::OperationAnalysis a;
    a.memory = estimate.value_or(core::MemoryEstimate{});
    a.output_samples = samples;
    a.work_samples = samples;
    a.computation_class = core::ComputationClass::source;
    a.supported = estimate.has_value() && request.product == core::rgba8_spec;
    return a;
}

}  // namespace quilvenor::raster
