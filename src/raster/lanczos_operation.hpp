#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/descriptor.hpp"
#include "core/error.hpp"
#include "core/parameter.hpp"
#include "core/product.hpp"

// Descriptor pieces shared by the resampling operations.
namespace quilvenor::raster::lanczos_operation {

inline constexpr std::int64_t max_size = 2147483647;

// One required port; every port of the catalogue is required.
[[nodiscard]] std::expected<core::PortDescriptor, core::ValueError> port(std::string_view id,
                                                                         core::ProductSpec product,
                                                                         bool is_output);

// The "source" input and "result" output, both rgba8 premultiplied encoded.
[[nodiscard]] std::expected<std::vector<core::PortDescriptor>, core::ValueError> ports();

// An integer size in pixels: default 1, range 1 to 2147483647.
[[nodiscard]] std::expected<core::ParameterDescriptor, core::ValueError> size_parameter(std::string_view id);

// The four sizes, "edge_mode" and "working_space" of the Lanczos3 resize.
[[nodiscard]] std::expected<std::vector<core::ParameterDescriptor>, core::ValueError> resize_parameters();

// Unitless, no range; the cases keep their order.
[[nodiscard]] std::expected<core::ParameterDescriptor, core::ValueError> enum_parameter(
    std::string_view id, std::string_view default_case, std::span<const std::string_view> cases);

// Unit pixels. The range bounds are checked as given (finite, maximum not
// below minimum).
[[nodiscard]] std::expected<core::ParameterDescriptor, core::ValueError> scalar_parameter(
    std::string_view id, double default_value, std::optional<core::ScalarRange> range = std::nullopt);

// The Lanczos computation contract.
[[nodiscard]] core::ComputationDescriptor computation_descriptor();

}  // namespace quilvenor::raster::lanczos_operation
