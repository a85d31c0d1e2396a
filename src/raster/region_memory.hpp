#pragma once

#include <expected>

#include "core/analysis.hpp"
#include "core/error.hpp"
#include "core/invocation.hpp"

namespace quilvenor::raster {

// The requested region at its product format's sample size, with no working
// memory. The kind is not examined: a coverage format is estimated at its own
// size; a product without a format is unsupported.
[[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> region_memory(
    const core::OperationRequest& request);

}  // namespace quilvenor::raster
