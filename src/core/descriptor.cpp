/*
 * Turns descriptor error codes into their fixed texts and checks an operation descriptor's
 * structure, reporting only the first rule it finds broken. `validate` runs its checks in a fixed
 * order: version, authoring texts, quality tiers, ports, parameters, then raster semantics. So
 * when several rules are broken, the earliest check decides which text the caller sees. A
 * parameter failure keeps the parameter's own error beside the code, and `text` forwards to it.
 * The two lookups scan linearly and return a pointer to the first entry whose identifier matches,
 * or null.
 */
#include "core/descriptor.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace quilvenor::core {

std::string_view text(const DescriptorError& e) noexcept {
    switch (e.code) {
        case DescriptorErrorCode::serialization_version: return "descriptor serialization version must be positive";
        case DescriptorErrorCode::missing_output: return "operation descriptor requires an output port";
        case DescriptorErrorCode::optional_output: return "operation output ports cannot be optional";
        case DescriptorErrorCode::duplicate_port: return "operation descriptor contains a duplicate port identifier";
        case DescriptorErrorCode::duplicate_parameter:
            return "operation descriptor contains a duplicate parameter identifier";
        case DescriptorErrorCode::parameter: return text(e.value);
        case DescriptorErrorCode::missing_quality_tier: return "operation descriptor requires a quality tier";
        case DescriptorErrorCode::format_outside_contract:
            return "operation port format is absent from the computation contract";
        case DescriptorErrorCode::missing_raster_semantics:
            return "raster computation requires alpha, working-space, and edge semantics";
        case DescriptorErrorCode::empty_authoring: return "operation summary and details must not be empty";
    }
    // Reached only for a code outside the enumerators; yields an empty view.
    return {};
}

std::expected<void, DescriptorError> OperationDescriptor::validate() const {
    const auto fail = [](DescriptorErrorCode code) { return std::unexpected(DescriptorError{code}); };
    if (serialization_version == 0) return fail(DescriptorErrorCode::serialization_version);
    if (is_blank(authoring.summary)) return fail(DescriptorErrorCode::empty_authoring);
    if (is_blank(authoring.details)) return fail(DescriptorErrorCode::empty_authoring);
    if (computation.quality_tiers.empty()) return fail(DescriptorErrorCode::missing_quality_tier);
    // No ports at all is reported as a missing output before any port is examined.
    if (ports.empty()) return fail(DescriptorErrorCode::missing_output);
    bool has_output = false;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortDescriptor& port = ports[i];
        // Each port is compared only with the ports before it, so the second occurrence of an
        // identifier is the one reported.
        const bool duplicate = std::any_of(ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(i),
                                           [&](const PortDescriptor& p) { return p.id == port.id; });
        if (duplicate) return fail(DescriptorErrorCode::duplicate_port);
        if (port.is_output && !port.required) return fail(DescriptorErrorCode::optional_output);
        // Only ports that name a format are held to the contract's format list.
        if (port.product.format) {
            const auto& formats = computation.formats;
            if (std::find(formats.begin(), formats.end(), *port.product.format) == formats.end()) {
                return fail(DescriptorErrorCode::format_outside_contract);
            }
        }
        has_output = has_output || port.is_output;
    }
    // Ports exist but none is an output.
    if (!has_output) return fail(DescriptorErrorCode::missing_output);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const ParameterDescriptor& parameter = parameters[i];
        const bool duplicate =
            std::any_of(parameters.begin(), parameters.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const ParameterDescriptor& p) { return p.id == parameter.id; });
        if (duplicate) return fail(DescriptorErrorCode::duplicate_parameter);
        // The parameter's own error is kept so `text` can forward to its message.
        if (auto ok = parameter.validate(); !ok) {
            return std::unexpected(DescriptorError{DescriptorErrorCode::parameter, ok.error()});
        }
    }
    // Raster semantics are required only when the contract lists formats; a contract without
    // formats passes with none.
    if (!computation.formats.empty() &&
        (computation.alpha.empty() || computation.working_spaces.empty() || computation.edge_modes.empty())) {
        return fail(DescriptorErrorCode::missing_raster_semantics);
    }
    return {};
}

// The pointer refers into `ports`, so it is valid only while that vector is unchanged. It is null
// when nothing matches.
const PortDescriptor* OperationDescriptor::find_port(std::string_view id) const noexcept {
    for (const PortDescriptor& p : ports) {
        if (p.id.view() == id) return &p;
    }
    return nullptr;
}

const ParameterDescriptor* OperationDescriptor::find_parameter(std::string_view id) const noexcept {
    for (const ParameterDescriptor& p : parameters) {
        if (p.id.view() == id) return &p;
    }
    return nullptr;
}

}  // namespace quilvenor::core
