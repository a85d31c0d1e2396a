#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/analysis.hpp"
#include "core/descriptor.hpp"
#include "core/error.hpp"
#include "core/execution.hpp"
#include "core/geometry.hpp"
#include "core/invocation.hpp"

namespace quilvenor::core {

class OperationKernel;

// A catalogue entry. Operations are shared, immutable and hold no per-call
// state, so every slot may be called from several threads at once.
class Operation {
public:
    virtual ~Operation() = default;

    [[nodiscard]] virtual const OperationDescriptor& descriptor() const noexcept = 0;
    // One demand per input the request needs, in input order.
    [[nodiscard]] virtual std::expected<std::vector<InputDemand>, DemandError> backward_demand(
        const OperationRequest& request) const = 0;
    [[nodiscard]] virtual std::expected<IntRect, DemandError> forward_damage(const DamageRequest& request) const = 0;
    [[nodiscard]] virtual std::expected<MemoryEstimate, EstimateError> memory(
        const OperationRequest& request) const = 0;
    // Samples between two cancellation tests, and a second count.
    [[nodiscard]] virtual std::pair<std::uint64_t, std::uint64_t> cancellation() const noexcept { return {1, 1}; }
    [[nodiscard]] virtual std::set<ConformanceFeature> conformance() const { return {0, 1, 2, 3, 4, 5}; }
    [[nodiscard]] virtual OperationAnalysis analyze(const OperationRequest& request) const = 0;
    [[nodiscard]] bool quality(QualityTier tier) const noexcept { return tier == standard_quality; }

    // The computing side of this entry, if it has one.
    [[nodiscard]] virtual const OperationKernel* kernel() const noexcept { return nullptr; }
};

// An operation that computes. The runtime hands it one input view per demand
// it returned, in order, and one zero-filled output view of the requested
// region; it fills the whole output or fails.
class OperationKernel : public Operation {
public:
    [[nodiscard]] virtual std::expected<void, KernelError> execute(const OperationRequest& request,
                                                                   std::span<const PortView> inputs,
                                                                   std::span<const PortViewMut> outputs,
                                                                   const ExecutionBudget& budget) const = 0;

    [[nodiscard]] const OperationKernel* kernel() const noexcept final { return this; }
};

}  // namespace quilvenor::core
