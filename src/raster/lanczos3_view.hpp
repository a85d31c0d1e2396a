#pragma once

#include <expected>
#include <memory>

#include "raster/definition_error.hpp"
#include "raster/lanczos_kernel.hpp"

namespace quilvenor::raster {

// "quilvenor.resample.lanczos3-view": samples the source on an explicit
// grid of a centre and a step per axis.
class Lanczos3ViewOperation final : public LanczosKernelOperation {
public:
    [[nodiscard]] static std::expected<std::shared_ptr<const Lanczos3ViewOperation>, OperationDefinitionError> make();

private:
    explicit Lanczos3ViewOperation(LanczosImplementation implementation)
        : LanczosKernelOperation(std::move(implementation)) {}
};

}  // namespace quilvenor::raster
