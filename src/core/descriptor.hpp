#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/identity.hpp"
#include "core/parameter.hpp"
#include "core/product.hpp"

namespace quilvenor::core {

// How a sample position outside the source is served; the codes are also the
// entries of a computation contract's edge-mode list.
enum class EdgeMode : std::uint8_t { clamp = 0, transparent = 1, reflect = 2, wrap = 3 };

// The colour space in which raster filters mix pixels.
enum class WorkingSpace : std::uint8_t { srgb_encoded = 0, srgb_linear = 1 };

enum class OperationCategory : std::uint8_t { identity = 0, resampling = 2, source = 4 };
enum class ComputationClass : std::uint8_t { identity = 0, resampling = 2, source = 3 };
enum class AlphaSemantics : std::uint8_t { premultiplied = 0, coverage = 2 };

using QualityTier = std::uint8_t;
inline constexpr QualityTier standard_quality = 1;

// An owned capability name; capability sets order their names as bytes.
using Capability = std::string;
using CapabilitySet = std::set<Capability>;

struct PortDescriptor {
    PortId id;
    ProductSpec product;
    bool is_output;
    // Required inputs must be connected in a graph; outputs are always required.
    bool required;
};

struct ComputationDescriptor {
    std::uint64_t first_limit = 0;
    std::uint64_t second_limit = 0;
    std::vector<ProductFormat> formats;
    std::vector<AlphaSemantics> alpha;
    std::vector<WorkingSpace> working_spaces;
    std::vector<EdgeMode> edge_modes;
    std::vector<QualityTier> quality_tiers;
    CapabilitySet required_capabilities;
    ComputationClass computation_class = ComputationClass::identity;
    bool first_flag = true;
    bool second_flag = true;
};

struct AuthoringDescriptor {
    std::string summary;
    std::string details;
    std::vector<std::string> uses;
    std::vector<std::string> limitations;
};

enum class DescriptorErrorCode : std::uint8_t {
    serialization_version = 0,
    missing_output = 1,
    optional_output = 2,
    duplicate_port = 3,
    duplicate_parameter = 4,
    parameter = 5,
    missing_quality_tier = 6,
    format_outside_contract = 7,
    missing_raster_semantics = 8,
    empty_authoring = 9,
};

// Variant 5 carries the parameter's ValueError and shows its text.
struct DescriptorError {
    DescriptorErrorCode code;
    ValueError value = ValueError::scalar_not_finite;

    friend bool operator==(const DescriptorError&, const DescriptorError&) = default;
};

[[nodiscard]] std::string_view text(const DescriptorError& e) noexcept;

// The static self-description of an operation, built once by its constructor.
struct OperationDescriptor {
    OperationIdentity identity;
    std::vector<PortDescriptor> ports;
    std::vector<ParameterDescriptor> parameters;
    ComputationDescriptor computation;
    AuthoringDescriptor authoring;
    std::uint32_t serialization_version = 1;
    OperationCategory category = OperationCategory::identity;
    bool is_source = false;

    [[nodiscard]] std::expected<void, DescriptorError> validate() const;

    // The port or parameter with the given identifier, or none.
    [[nodiscard]] const PortDescriptor* find_port(std::string_view id) const noexcept;
    [[nodiscard]] const ParameterDescriptor* find_parameter(std::string_view id) const noexcept;
};

}  // namespace quilvenor::core
