/*
 * Declares the resize operation: a LanczosKernelOperation whose whole behaviour comes from the
 * implementation given to its private constructor, so make() is the only way to create one.
 */
#pragma once

#include <expected>
#include <memory>

#include "raster/definition_error.hpp"
#include "raster/lanczos_kernel.hpp"

namespace quilvenor::raster {

// "quilvenor.resample.lanczos3": resizes with pixel-centre mapping.
class Lanczos3Operation final : public LanczosKernelOperation {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const Lanczos3Operation>, OperationDefinitionError> make();

private:
    explicit Lanczos3Operation(LanczosImplementation implementation)
        : LanczosKernelOperation(std::move(implementation)) {}
};

}  // namespace quilvenor::raster
