/*
 * Defines the immutable coverage source operation. make builds its descriptor from the coverage8
 * product and format with coverage alpha, memory reports the request's sample count, and analyze
 * derives support from that estimate.
 */
#include "raster/coverage_source.hpp"

#include "core/checked.hpp"

namespace quilvenor::raster {

std::expected<std::shared_ptr<const CoverageSourceOperation>, OperationDefinitionError>
CoverageSourceOperation::make() {
    auto descriptor = describe({
        "quilvenor.source.coverage",
        core::coverage8_spec,
        core::coverage8_format,
        core::AlphaSemantics::coverage,
        core::WorkingSpace::srgb_linear,
        {"Immutable coverage source",
         "Provides exact regional Coverage8 samples from one retained native revision.",
         {"Bind host-owned immutable masks and coverage fields to a graph."},
         {"The source revision must remain available for the complete evaluation."}},
    });
    // A describe failure is passed on unchanged.
    if (!descriptor) return std::unexpected(descriptor.error());
    return std::shared_ptr<const CoverageSourceOperation>(new CoverageSourceOperation(std::move(*descriptor)));
}

std::expected<core::MemoryEstimate, core::EstimateError> CoverageSourceOperation::memory(
    const core::OperationRequest& request) const {
    // Any product other than coverage8 is refused before any arithmetic.
    if (request.product != core::coverage8_spec) return std::unexpected(core::EstimateError::unsupported_product);
    // If width * height overflows 64 bits, the estimate reports overflow instead of wrapping.
    const auto samples = core::checked_mul(request.region.width(), request.region.height());
    if (!samples) return std::unexpected(core::EstimateError::overflow);
    return core::MemoryEstimate{*samples, 0, 0, 0};
}

core::OperationAnalysis CoverageSourceOperation::analyze(const core::OperationRequest& request) const {
    const auto estimate = memory(request);
    // Support requires both a successful estimate and the standard quality tier. The estimate is
    // passed on either way.
    return analysis(request, estimate, estimate.has_value() && request.quality == core::standard_quality);
}

}  // namespace quilvenor::raster
