#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/descriptor.hpp"
#include "core/geometry.hpp"
#include "graph/compilation.hpp"
#include "runtime/error.hpp"
#include "runtime/registry.hpp"

namespace quilvenor::runtime {

// The smallest memory and scratch budgets with which every budget check of
// the evaluation of one request passes.
struct EvaluationRequirements {
    std::uint64_t memory_bytes = 0;
    std::uint64_t scratch_bytes = 0;

    friend bool operator==(const EvaluationRequirements&, const EvaluationRequirements&) = default;
};

namespace requirements {

// Plans demand and replays evaluation's memory accounting without reading
// the stores or running kernels. Takes no budget and never tests cancellation.
[[nodiscard]] std::expected<EvaluationRequirements, EvaluationError> evaluation_requirements(
    const graph::CompiledPlan& plan, std::string_view output_name, const core::IntRect& region,
    core::QualityTier quality, const OperationSet& operations);

}  // namespace requirements
}  // namespace quilvenor::runtime
