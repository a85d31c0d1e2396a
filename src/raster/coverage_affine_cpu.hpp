#pragma once

#include <cstdint>
#include <expected>

#include "core/error.hpp"
#include "core/execution.hpp"
#include "core/invocation.hpp"
#include "raster/affine_contract.hpp"
#include "raster/coverage_affine.hpp"

namespace quilvenor::raster {

// What the coverage kernel has checked before its first sample.
struct CoverageAffineCall {
    AffineGeometryContract contract;
    CoverageFilter filter;
    bool clamp;
    const core::PortView* input;
    const core::PortViewMut* output;
};

// Source sample (i, j) as a float. Outside the source it is 0 without
// reading, or under clamp the nearest border sample; a position outside the
// input view is a contract violation.
[[nodiscard]] std::expected<double, core::KernelError> read_sample(const core::PortView& input, std::int64_t i,
                                                                  std::int64_t j, std::uint64_t source_width,
                                                                  std::uint64_t source_height, bool clamp) noexcept;

// The general path: every filter and transform, one output sample at a time.
[[nodiscard]] std::expected<void, core::KernelError> sample_coverage_affine(const CoverageAffineCall& call,
                                                                            const core::IntRect& region,
                                                                            const core::ExecutionBudget& budget);

}  // namespace quilvenor::raster
