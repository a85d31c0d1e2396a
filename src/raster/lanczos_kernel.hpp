#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/operation.hpp"
#include "raster/coefficient_cache.hpp"
#include "raster/definition_error.hpp"
#include "raster/lanczos_kernel_passes.hpp"
#include "raster/raster_color.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

// The separable Lanczos3 resampler behind both Lanczos operations; they differ
// only in the contract builder. Every slot keeps its working state local, so
// one implementation serves concurrent evaluations; only its coefficient cache
// changes, under its own lock.
class LanczosImplementation {
public:
    // Fails only if the "source" port identifier is refused.
    [[nodiscard]] static std::expected<LanczosImplementation, OperationDefinitionError> make(
        core::OperationDescriptor descriptor, LanczosContractBuilder builder);

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const;
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const;
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const;
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const;
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const;
    // The same on the given instruction-set level, which must be supported.
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget,
                                                                 Isa isa) const;

    [[nodiscard]] const core::PortId& source_port() const noexcept { return source_port_; }
    [[nodiscard]] const CoefficientCache& cache() const noexcept { return *cache_; }
    [[nodiscard]] LanczosContractBuilder contract_builder() const noexcept { return builder_; }

private:
    LanczosImplementation(core::PortId source_port, LanczosContractBuilder builder,
                          core::OperationDescriptor descriptor);

    core::PortId source_port_;
    std::shared_ptr<CoefficientCache> cache_;
    std::shared_ptr<const ColorPipeline> pipeline_;
    LanczosContractBuilder builder_;
    core::OperationDescriptor descriptor_;
};

// The catalogue entry both Lanczos operations share: every slot forwards to
// the implementation; each operation adds only its make().
class LanczosKernelOperation : public core::OperationKernel {
public:
    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept final {
        return implementation_.descriptor();
    }
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const final {
        return implementation_.backward_demand(request);
    }
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const final {
        return implementation_.forward_damage(request);
    }
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const final {
        return implementation_.memory(request);
    }
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const final {
        return implementation_.analyze(request);
    }
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const final {
        return implementation_.execute(request, inputs, outputs, budget);
    }

    [[nodiscard]] const LanczosImplementation& implementation() const noexcept { return implementation_; }

protected:
    explicit LanczosKernelOperation(LanczosImplementation implementation)
        : implementation_(std::move(implementation)) {}

private:
    LanczosImplementation implementation_;
};

// What distinguishes the two Lanczos operations' descriptors.
struct LanczosDefinition {
    std::string_view identifier;
    // Builds the parameter descriptors in declaration order.
    std::expected<std::vector<core::ParameterDescriptor>, core::ValueError> (*parameters)();
    core::AuthoringDescriptor authoring;
    LanczosContractBuilder builder;
};

// Checks the identifier, builds the ports, the parameters and the Lanczos
// computation contract, validates the descriptor and creates the
// implementation with its empty coefficient cache, failing at the first fault.
[[nodiscard]] std::expected<LanczosImplementation, OperationDefinitionError> define_lanczos_operation(
    LanczosDefinition definition);

}  // namespace quilvenor::raster
