#pragma once

#include <expected>
#include <memory>

#include "core/operation.hpp"
#include "raster/definition_error.hpp"

namespace quilvenor::raster {

// Copies the source pixel nearest to each output pixel's mapped position.
class AffineNearestOperation final : public core::OperationKernel {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const AffineNearestOperation>, OperationDefinitionError>
    make();

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
    // One demand on the source port; may be empty under transparent edges.
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const override;
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const override;
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override;
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const override;
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const override;

    [[nodiscard]] const core::PortId& source_port() const noexcept { return source_port_; }

private:
    AffineNearestOperation(core::PortId source_port, core::OperationDescriptor descriptor)
        : source_port_(std::move(source_port)), descriptor_(std::move(descriptor)) {}

    core::PortId source_port_;
    core::OperationDescriptor descriptor_;
};

// The request-dependent slots both affine raster operations share.
namespace affine_raster {

// Builds the descriptor of an affine raster operation; the working space
// parameter follows the edge mode when asked for.
[[nodiscard]] std::expected<core::OperationDescriptor, OperationDefinitionError> describe(
    std::string_view identifier, std::string_view summary, std::string_view details, std::string_view use,
    std::string_view limitation, bool with_working_space);

[[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
    const core::PortId& source_port, const core::OperationRequest& request);

// support and work differ: nearest reads one tap, bilinear four.
[[nodiscard]] core::OperationAnalysis analyze(const core::PortId& source_port, const core::OperationRequest& request,
                                              bool bilinear);

}  // namespace affine_raster

}  // namespace quilvenor::raster
