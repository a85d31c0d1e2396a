/*
 * Declares a final SourceOperation that can be built only through make, since its constructor is
 * private; it overrides memory and analyze.
 */
#pragma once

#include <expected>
#include <memory>

#include "raster/definition_error.hpp"
#include "raster/source_operation.hpp"

namespace quilvenor::raster {

// Stands for a retained raster revision.
class RasterSourceOperation final : public SourceOperation {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const RasterSourceOperation>, OperationDefinitionError> make();

    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override;
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest& request) const override;

private:
    // The descriptor is taken by value and moved into the base.
    explicit RasterSourceOperation(core::OperationDescriptor descriptor) : SourceOperation(std::move(descriptor)) {}
};

}  // namespace quilvenor::raster
