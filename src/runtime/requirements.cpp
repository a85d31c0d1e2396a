/*
 * Computes the budgets an evaluation would need by planning demand, then walking the plan's nodes
 * in order and keeping, in `retained`, the output bytes of every demanded node seen so far, which
 * are never released. A source node only adds its output bytes. A computing node's peak is its
 * memory estimate plus what was retained before it; only afterwards are its own output bytes
 * added. Nodes with no demand are skipped.
 */
#include "runtime/requirements.hpp"

#include <algorithm>

#include "core/checked.hpp"
#include "runtime/demand.hpp"
#include "runtime/evaluation.hpp"
#include "runtime/parameters.hpp"

namespace quilvenor::runtime::requirements {

std::expected<EvaluationRequirements, EvaluationError> evaluation_requirements(const graph::CompiledPlan& plan,
                                                                               std::string_view output_name,
                                                                               const core::IntRect& region,
                                                                               core::QualityTier quality,
                                                                               const OperationSet& operations) {
    auto demands = demand::plan(plan, output_name, region, quality, operations);
    if (!demands) return std::unexpected(demands.error());

    // For example, a source with 100 output bytes sets this to 100 and the memory need to 100. A
    // following kernel with a 150-byte estimate and 40 output bytes then needs 150 + 100 = 250,
    // and this becomes 140.
    std::uint64_t retained = 0;
    EvaluationRequirements needs;
    for (const auto& node : plan.nodes) {
        const auto entry = demands->find(node.id);
        if (entry == demands->end()) continue;
        const NodeDemand& demand = entry->second;

        // A demand without a format has no sample size, so its output bytes cannot be counted.
        if (!demand.product.format) return std::unexpected(EvaluationErrorCode::product_layout);
        const auto area = core::checked_mul(demand.region.width(), demand.region.height());
        if (!area) return std::unexpected(EvaluationError::region(core::RegionError::extent_overflow));
        const auto bytes = core::checked_mul(*area, demand.product.format->bytes_per_sample());
        if (!bytes) return std::unexpected(EvaluationError::estimate_overflow());

        // Source nodes run no kernel and need no scratch, so they raise only the retained total.
        if (node.definition.source_revision) {
            const auto held = core::checked_add(retained, *bytes);
            if (!held) return std::unexpected(EvaluationError::estimate_overflow());
            retained = *held;
            needs.memory_bytes = std::max(needs.memory_bytes, retained);
            continue;
        }

        const auto* operation = operations.find(node.definition.operation);
        if (operation == nullptr) return std::unexpected(EvaluationErrorCode::operation_unavailable);
        auto parameters = parameters::resolve(node.definition, operation->descriptor().parameters);
        if (!parameters) return std::unexpected(parameters.error());
        const auto estimate = operation->memory(demand::request(demand, std::move(*parameters), quality));
        if (!estimate) return std::unexpected(EvaluationError::estimate(estimate.error()));

        auto total = evaluation::estimate_total(*estimate);
        // The node's own output is already in its estimate, so the sum uses the bytes retained
        // before the node, not after.
        if (total) total = core::checked_add(*total, retained);
        if (!total) return std::unexpected(EvaluationError::estimate_overflow());
        const auto held = core::checked_add(retained, *bytes);
        if (!held) return std::unexpected(EvaluationError::estimate_overflow());
        retained = *held;
        needs.scratch_bytes = std::max(needs.scratch_bytes, estimate->scratch_bytes);
        // The scratch need is the largest single estimate, because scratch is counted per kernel
        // rather than summed over nodes.
        needs.memory_bytes = std::max({needs.memory_bytes, *total, retained});
    }
    return needs;
}

}  // namespace quilvenor::runtime::requirements
