#pragma once

#include <expected>
#include <memory>

#include "core/operation.hpp"
#include "raster/definition_error.hpp"

namespace quilvenor::raster {

// Copies the requested region of its single input without numerical change.
class IdentityOperation final : public core::OperationKernel {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const IdentityOperation>, OperationDefinitionError> make();

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
    // One demand on "source" for exactly the requested region.
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const override;
    // The damaged region, unchanged.
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const override;
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override;
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> cancellation() const noexcept override {
        return {4096, 1};
    }
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const override;
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const override;

    [[nodiscard]] const core::PortId& source_port() const noexcept { return source_port_; }

private:
    IdentityOperation(core::PortId source_port, core::OperationDescriptor descriptor)
        : source_port_(std::move(source_port)), descriptor_(std::move(descriptor)) {}

    core::PortId source_port_;
    core::OperationDescriptor descriptor_;
};

namespace identity {

// Samples copied between two cancellation tests.
inline constexpr std::uint64_t chunk_samples = 4096;

// Copies the input's rows into the output unchanged, in chunks of 4096
// samples, each preceded by a cancellation test; bytes between rows are
// neither read nor written.
[[nodiscard]] std::expected<void, core::KernelError> copy_samples(const core::ProductView& input,
                                                                  const core::ProductViewMut& output,
                                                                  const core::ExecutionBudget& budget);

}  // namespace identity

}  // namespace quilvenor::raster
