/*
 * Declares the bilinear affine resampling kernel and the free sampling function it runs. Instances
 * come only from make, because the constructor is private. execute forwards to
 * sample_affine_bilinear, whose isa parameter defaults to best_isa() and can be passed to pin a
 * row kernel.
 */
#pragma once

#include <expected>
#include <memory>

#include "core/operation.hpp"
#include "raster/affine_contract.hpp"
#include "raster/definition_error.hpp"
#include "raster/raster_color.hpp"

namespace quilvenor::raster {

// A forward declaration is enough because sample_affine_bilinear takes the call only by reference.
struct AffineRasterCall;

// Mixes the four source pixels around each mapped position with bilinear
// weights in the chosen working space.
class AffineBilinearOperation final : public core::OperationKernel {
public:
    // Returns the built instance, or the first descriptor or port error.
    [[nodiscard]] static std::expected<std::shared_ptr<const AffineBilinearOperation>, OperationDefinitionError>
    make();

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
    // One demand on the source port; may be empty under transparent edges.
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const override;
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const override;
    // The estimate is for RGBA8 output.
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override;
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const override;
    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const override;

    [[nodiscard]] const core::PortId& source_port() const noexcept { return source_port_; }
    [[nodiscard]] const ColorPipeline& pipeline() const noexcept { return *pipeline_; }

private:
    // Reached only through make, which validates the descriptor and port id first.
    AffineBilinearOperation(core::PortId source_port, std::shared_ptr<const ColorPipeline> pipeline,
                            core::OperationDescriptor descriptor)
        : source_port_(std::move(source_port)), pipeline_(std::move(pipeline)), descriptor_(std::move(descriptor)) {}

    core::PortId source_port_;
    // Read-only pipeline whose decode table and encode pairs the row kernels read directly.
    std::shared_ptr<const ColorPipeline> pipeline_;
    core::OperationDescriptor descriptor_;
};

// Writes the bilinear sample of every output pixel of the region, row by row,
// testing cancellation before each one.
[[nodiscard]] std::expected<void, core::KernelError> sample_affine_bilinear(const AffineRasterCall& call,
                                                                            const ColorPipeline& pipeline,
                                                                            const core::IntRect& region,
                                                                            const core::ExecutionBudget& budget,
                                                                            Isa isa = best_isa());

}  // namespace quilvenor::raster
