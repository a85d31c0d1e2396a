/*
 * Sizes a region as width times height times the format's bytes per sample, checking each multiply
 * for overflow.
 */
#include "raster/region_memory.hpp"

#include "core/checked.hpp"

namespace quilvenor::raster {

std::expected<core::MemoryEstimate, core::EstimateError> region_memory(const core::OperationRequest& request) {
    if (!request.product.format) return std::unexpected(core::EstimateError::unsupported_product);
    const auto samples = core::checked_mul(request.region.width(), request.region.height());
    if (!samples) return std::unexpected(core::EstimateError::overflow);
    const auto bytes = core::checked_mul(*samples, request.product.format->bytes_per_sample());
    if (!bytes) return std::unexpected(core::EstimateError::overflow);
    // A 100 by 50 region at 4 bytes per sample gives 20000 bytes; the other three fields stay
    // zero.
    return core::MemoryEstimate{*bytes, 0, 0, 0};
}

}  // namespace quilvenor::raster
