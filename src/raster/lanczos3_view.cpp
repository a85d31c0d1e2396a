/*
 * Defines the view variant of the Lanczos3 operation. It extends the resize parameters with a
 * source-window centre and step per axis, and hands them, together with
 * LanczosContract::from_view_parameters, to define_lanczos_operation. The same kernel as the
 * resize then samples an explicit output grid.
 */
#include "raster/lanczos3_view.hpp"

#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "raster/lanczos_operation.hpp"

namespace quilvenor::raster {

namespace {

// Returns the extended list, or the first ValueError raised while building any descriptor.
std::expected<std::vector<core::ParameterDescriptor>, core::ValueError> view_parameters() {
    // Steps run from the smallest positive normal double to the largest finite one.
    constexpr core::ScalarRange step_range{std::numeric_limits<double>::min(), std::numeric_limits<double>::max()};
    struct Scalar {
        std::string_view id;
        double default_value;
        std::optional<core::ScalarRange> range;
    };
    // The resize parameters with the window's centre and step between the
    // four sizes and the edge mode.
    auto out = lanczos_operation::resize_parameters();
    // A failed resize parameter list is returned as it is.
    if (!out) return out;
    std::vector<core::ParameterDescriptor> window;
    // Centres take any value and default to 0. Steps default to 1 and must lie in step_range,
    // which excludes zero and negative steps.
    for (const Scalar& s : {Scalar{"source_center_x", 0.0, std::nullopt}, Scalar{"source_center_y", 0.0, std::nullopt},
                            Scalar{"source_step_x", 1.0, step_range}, Scalar{"source_step_y", 1.0, step_range}}) {
        auto p = lanczos_operation::scalar_parameter(s.id, s.default_value, s.range);
        if (!p) return std::unexpected(p.error());
        window.push_back(std::move(*p));
    }
    // Moving the four new descriptors in at position 4 gives the order: sizes, centres, steps,
    // then the rest of the resize parameters.
    out->insert(out->begin() + 4, std::make_move_iterator(window.begin()), std::make_move_iterator(window.end()));
    return out;
}

}  // namespace

std::expected<std::shared_ptr<const Lanczos3ViewOperation>, OperationDefinitionError>
Lanczos3ViewOperation::make() {
    auto implementation = define_lanczos_operation({
        "quilvenor.resample.lanczos3-view",
        view_parameters,
        {"Phase-stable Lanczos3 sampled view",
         "Samples an axis-aligned source-coordinate window onto an explicit output grid with stable crop and pixel "
         "phase.",
         {"Produce exact settled viewport and source-region raster products."},
         {"Rotation, skew, perspective, and nonlinear mappings require a general transform sampler."}},
        &LanczosContract::from_view_parameters,
    });
    // Any definition failure is passed through unchanged, as in the resize operation.
    if (!implementation) return std::unexpected(implementation.error());
    return std::shared_ptr<const Lanczos3ViewOperation>(new Lanczos3ViewOperation(std::move(*implementation)));
}

}  // namespace quilvenor::raster
