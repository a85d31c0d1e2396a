/*
 * Builds the descriptors that tell callers what the Lanczos resize accepts: its two RGBA8 ports,
 * its integer size parameters and enumerated options, and the computation contract. Each builder
 * validates its identifiers through the core factories and returns the first error it meets, so a
 * caller gets either a complete descriptor or an error. ports composes port, and resize_parameters
 * composes size_parameter and enum_parameter into a fixed list.
 */
#include "raster/lanczos_operation.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace quilvenor::raster::lanczos_operation {

using core::ParameterDescriptor;
using core::ParameterType;
using core::Unit;
using core::ValueError;

// The identifier is the only step that can fail, and its error is forwarded unchanged; the last
// descriptor field is true for every port built here.
std::expected<core::PortDescriptor, ValueError> port(std::string_view id, core::ProductSpec product,
                                                     bool is_output) {
    auto port_id = core::PortId::make(id);
    if (!port_id) return std::unexpected(port_id.error());
    return core::PortDescriptor{std::move(*port_id), product, is_output, true};
}

// The input comes first and the output second, and the first failing identifier ends the build
// with its error, so no partial list is returned.
std::expected<std::vector<core::PortDescriptor>, ValueError> ports() {
    auto source = port("source", core::rgba8_spec, false);
    if (!source) return std::unexpected(source.error());
    auto result = port("result", core::rgba8_spec, true);
    if (!result) return std::unexpected(result.error());
    std::vector<core::PortDescriptor> out;
    out.push_back(std::move(*source));
    out.push_back(std::move(*result));
    return out;
}

std::expected<ParameterDescriptor, ValueError> size_parameter(std::string_view id) {
    auto parameter_id = core::ParameterId::make(id);
    if (!parameter_id) return std::unexpected(parameter_id.error());
    // The default of 1 and the range 1 to max_size are both integers; no choices are listed.
    return ParameterDescriptor{std::move(*parameter_id),
                               ParameterType::integer,
                               core::ParameterValue::integer(1),
                               core::ParameterRange::integer(1, max_size),
                               std::nullopt,
                               {},
                               Unit::pixels};
}

std::expected<std::vector<ParameterDescriptor>, ValueError> resize_parameters() {
    // The result follows these arrays: the four sizes in this order, then edge_mode, then
    // working_space, six entries in all.
    static constexpr std::array<std::string_view, 4> sizes = {"source_width", "source_height",
                                                              "destination_width", "destination_height"};
    static constexpr std::array<std::string_view, 4> edges = {"clamp", "transparent", "reflect", "wrap"};
    static constexpr std::array<std::string_view, 2> spaces = {"srgb_encoded", "srgb_linear"};
    std::vector<ParameterDescriptor> out;
    for (std::string_view id : sizes) {
        auto p = size_parameter(id);
        if (!p) return std::unexpected(p.error());
        out.push_back(std::move(*p));
    }
    // Each default, clamp and srgb_linear, is one of the cases passed with it.
    auto edge = enum_parameter("edge_mode", "clamp", edges);
    if (!edge) return std::unexpected(edge.error());
    out.push_back(std::move(*edge));
    auto space = enum_parameter("working_space", "srgb_linear", spaces);
    if (!space) return std::unexpected(space.error());
    out.push_back(std::move(*space));
    return out;
}

std::expected<ParameterDescriptor, ValueError> enum_parameter(std::string_view id, std::string_view default_case,
                                                              std::span<const std::string_view> cases) {
    // Every failure here is a non-canonical name, whichever name it was.
    auto parameter_id = core::ParameterId::make(id);
    if (!parameter_id) return std::unexpected(ValueError::identifier_not_canonical);
    auto default_value = core::ParameterValue::enumeration(default_case);
    if (!default_value) return std::unexpected(ValueError::identifier_not_canonical);
    // Cases are copied in the given order and each must be canonical; an empty span gives an empty
    // choices list.
    std::vector<std::string> choices;
    choices.reserve(cases.size());
    for (std::string_view c : cases) {
        if (!core::is_canonical_identifier(c)) return std::unexpected(ValueError::identifier_not_canonical);
        choices.emplace_back(c);
    }
    return ParameterDescriptor{std::move(*parameter_id),
                               ParameterType::enumeration,
                               std::move(*default_value),
                               std::nullopt,
                               std::nullopt,
                               std::move(choices),
                               Unit::unitless};
}

std::expected<ParameterDescriptor, ValueError> scalar_parameter(std::string_view id, double default_value,
                                                                std::optional<core::ScalarRange> range) {
    auto parameter_id = core::ParameterId::make(id);
    // An identifier failure is reported as identifier_not_canonical, while errors from the default
    // value and the range are forwarded as they come.
    if (!parameter_id) return std::unexpected(ValueError::identifier_not_canonical);
    auto value = core::ParameterValue::scalar(default_value);
    if (!value) return std::unexpected(value.error());
    std::optional<core::ParameterRange> checked_range;
    // Without a range the descriptor has none; with one, both bounds pass through
    // ParameterRange::scalar first.
    if (range) {
        auto r = core::ParameterRange::scalar(range->minimum, range->maximum);
        if (!r) return std::unexpected(r.error());
        checked_range = *r;
    }
    return ParameterDescriptor{std::move(*parameter_id), ParameterType::scalar, std::move(*value), checked_range,
                               std::nullopt,           {},                     Unit::pixels};
}

// Both limits are max_size. The contract lists one format, one alpha semantics, one quality tier,
// both working spaces and the same four edge modes that resize_parameters offers as edge_mode
// cases.
core::ComputationDescriptor computation_descriptor() {
    core::ComputationDescriptor c;
    c.first_limit = static_cast<std::uint64_t>(max_size);
    c.second_limit = static_cast<std::uint64_t>(max_size);
    c.formats = {core::rgba8_format};
    c.alpha = {core::AlphaSemantics::premultiplied};
    c.working_spaces = {core::WorkingSpace::srgb_encoded, core::WorkingSpace::srgb_linear};
    c.edge_modes = {core::EdgeMode::clamp, core::EdgeMode::transparent, core::EdgeMode::reflect,
                    core::EdgeMode::wrap};
    c.quality_tiers = {core::standard_quality};
    c.computation_class = core::ComputationClass::resampling;
    c.first_flag = true;
    c.second_flag = true;
    return c;
}

}  // namespace quilvenor::raster::lanczos_operation
