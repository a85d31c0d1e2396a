#pragma once

#include <expected>
#include <memory>

#include "core/operation.hpp"
#include "raster/definition_error.hpp"
#include "raster/lanczos_kernel.hpp"

namespace quilvenor::raster {

// "quilvenor.resample.lanczos3": resizes with pixel-centre mapping.
class Lanczos3Operation final : public core::OperationKernel {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const Lanczos3Operation>, OperationDefinitionError> make();

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept override {
        return implementation_.descriptor();
    }
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const override {
        return implementation_.backward_demand(request);
    }
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const override {
        return implementation_.forward_damage(request);
    }
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override {
        return implementation_.memory(request);
    }
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const override {
        return implementation_.analyze(request);
    }
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const override {
        return implementation_.execute(request, inputs, outputs, budget);
    }

    [[nodiscard]] const LanczosImplementation& implementation() const noexcept { return implementation_; }

private:
    explicit Lanczos3Operation(LanczosImplementation implementation) : implementation_(std::move(implementation)) {}

    LanczosImplementation implementation_;
};

}  // namespace quilvenor::raster
