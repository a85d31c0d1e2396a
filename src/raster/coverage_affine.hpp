#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "core/operation.hpp"
#include "raster/definition_error.hpp"

namespace quilvenor::raster {

// How coverage samples are reconstructed, read from the enum parameter
// "filter".
enum class CoverageFilter : std::uint8_t { nearest = 0, linear = 1, area = 2 };

// Code 2 when "filter" is absent, not an enum, or another text.
[[nodiscard]] std::expected<CoverageFilter, core::DemandError> coverage_filter(
    const core::OperationParameters& parameters);

// Resamples a Coverage8 field through an output-to-source affine transform.
class CoverageAffineOperation final : public core::OperationKernel {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const CoverageAffineOperation>, OperationDefinitionError>
    make();

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
    // One demand on the source port. Under clamp edges the rectangle always
    // holds the border row and column the clamped reads need.
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const override;
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const override;
    // Output bytes width * height for a coverage8 request inside the destination.
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override;
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const override;
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const override;

    [[nodiscard]] const core::PortId& source_port() const noexcept { return source_port_; }

private:
    CoverageAffineOperation(core::PortId source_port, core::OperationDescriptor descriptor)
        : source_port_(std::move(source_port)), descriptor_(std::move(descriptor)) {}

    core::PortId source_port_;
    core::OperationDescriptor descriptor_;
};

}  // namespace quilvenor::raster
