/*
 * Provides a source operation that yields premultiplied RGBA8 samples in sRGB-encoded space. make
 * builds the descriptor and wraps it in a shared const object. memory sizes a request through
 * region_memory, and analyze reuses that estimate.
 */
#include "raster/raster_source.hpp"

#include "raster/region_memory.hpp"

namespace quilvenor::raster {

std::expected<std::shared_ptr<const RasterSourceOperation>, OperationDefinitionError> RasterSourceOperation::make() {
    auto descriptor = describe({
        "quilvenor.source.raster",
        core::rgba8_spec,
        core::rgba8_format,
        core::AlphaSemantics::premultiplied,
        core::WorkingSpace::srgb_encoded,
        {"Immutable raster source",
         "Provides exact regional samples from one retained native source revision.",
         {"Bind host-owned immutable raster content to a graph."},
         {"The source revision must remain available for the complete evaluation."}},
    });
    // A describe failure is passed on unchanged, so no operation is created.
    if (!descriptor) return std::unexpected(descriptor.error());
    return std::shared_ptr<const RasterSourceOperation>(new RasterSourceOperation(std::move(*descriptor)));
}

std::expected<core::MemoryEstimate, core::EstimateError> RasterSourceOperation::memory(
    const core::OperationRequest& request) const {
    return region_memory(request);
}

core::OperationAnalysis RasterSourceOperation::analyze(const core::OperationRequest& request) const {
    const auto estimate = memory(request);
    // The request is marked supported only when an estimate exists and the product is exactly
    // rgba8_spec; the estimate is passed along either way.
    return analysis(request, estimate, estimate.has_value() && request.product == core::rgba8_spec);
}

}  // namespace quilvenor::raster
