#pragma once

#include <expected>
#include <memory>

#include "core/operation.hpp"
#include "raster/definition_error.hpp"

namespace quilvenor::raster {

// Stands for a retained raster revision: the runtime serves source nodes from
// its stores, so this operation plans but never computes.
class RasterSourceOperation final : public core::Operation {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const RasterSourceOperation>, OperationDefinitionError> make();

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
    // Always empty.
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const override;
    // The damaged region, unchanged.
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const override;
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override;
    [[nodiscard]] std::set<core::ConformanceFeature> conformance() const override { return {2, 3, 5}; }
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const override;

private:
    explicit RasterSourceOperation(core::OperationDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    core::OperationDescriptor descriptor_;
};

}  // namespace quilvenor::raster
