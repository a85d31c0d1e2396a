/*
 * Creates the Lanczos3 resize operation. It passes its identifier, the shared resize parameter
 * list, its authoring text and the contract builder that reads those parameters to
 * define_lanczos_operation, then wraps the resulting implementation.
 */
#include "raster/lanczos3.hpp"

#include "raster/lanczos_operation.hpp"

namespace quilvenor::raster {

std::expected<std::shared_ptr<const Lanczos3Operation>, OperationDefinitionError> Lanczos3Operation::make() {
    auto implementation = define_lanczos_operation({
        "quilvenor.resample.lanczos3",
        lanczos_operation::resize_parameters,
        {"Scale-aware Lanczos3 resize",
         "Resizes premultiplied RGBA8 rasters with pixel-center mapping, a normalized three-lobe sinc window, and "
         "widened minification support.",
         {"Build high-quality image pyramid levels and exact axis-aligned resized products."},
         {"Negative filter lobes can ring around high-contrast edges; use a locally bounded sampler when ringing "
          "is unacceptable."}},
        &LanczosContract::from_resize_parameters,
    });
    // Any definition failure, such as a rejected identifier or parameter list, is passed through
    // unchanged.
    if (!implementation) return std::unexpected(implementation.error());
    // Built with new rather than make_shared because the constructor is private.
    return std::shared_ptr<const Lanczos3Operation>(new Lanczos3Operation(std::move(*implementation)));
}

}  // namespace quilvenor::raster
