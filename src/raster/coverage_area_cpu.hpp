#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/error.hpp"
#include "core/execution.hpp"
#include "core/geometry.hpp"
#include "raster/coverage_affine_cpu.hpp"

namespace quilvenor::raster {

// An integer downscale whose output pixels average whole kx by ky blocks of
// source samples, the first block's top-left sample at (x0, y0).
struct IntegerAreaPlan {
    std::int64_t x0;
    std::int64_t y0;
    std::uint64_t kx;
    std::uint64_t ky;
};

// The plan when the exact integer path applies to this call and region,
// none when the general path must run; an overflow while forming the block
// footprint is a contract violation.
[[nodiscard]] std::expected<std::optional<IntegerAreaPlan>, core::KernelError> integer_area_plan(
    const CoverageAffineCall& call, const core::IntRect& region);

// Each output byte is the block's exact average rounded half up.
[[nodiscard]] std::expected<void, core::KernelError> sample_integer_area(const CoverageAffineCall& call,
                                                                         const IntegerAreaPlan& plan,
                                                                         const core::IntRect& region,
                                                                         const core::ExecutionBudget& budget,
                                                                         Isa isa = best_isa());

}  // namespace quilvenor::raster
