/*
 * Declares the core's one-byte error spaces, one enum per area (identity, values, regions, views,
 * product specs, diagnostics, estimates, demands, kernels), together with a text lookup for each.
 * The numeric value of a variant is fixed, and each space has its own text overload. DemandError
 * puts the two region overflows first, and to_demand_error carries a RegionError into it.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace quilvenor::core {

// The core's error spaces: one-byte codes in their fixed variant order, each
// with a fixed English text.

enum class IdentityError : std::uint8_t {
    // Code 0, listed first because the identifier is checked before the version.
    semantic_id_not_canonical = 0,
    version_not_positive = 1,
    content_id_length = 2,
    content_id_digit = 3,
};

enum class ValueError : std::uint8_t {
    // Code 0 of the value space; DescriptorError uses it as the default value when its code is not
    // the parameter case.
    scalar_not_finite = 0,
    identifier_not_canonical = 1,
    range_maximum_below_minimum = 2,
    type_mismatch = 3,
    out_of_range = 4,
};

enum class RegionError : std::uint8_t {
    coordinate_overflow = 0,
    extent_overflow = 1,
};

enum class ViewError : std::uint8_t {
    row_exceeds_stride = 0,
    buffer_too_short = 1,
    layout_overflow = 2,
};

enum class ProductSpecError : std::uint8_t {
    // The space's only variant.
    format_required = 0,
};

enum class DiagnosticError : std::uint8_t {
    code_not_canonical = 0,
    message_empty = 1,
};

enum class EstimateError : std::uint8_t {
    overflow = 0,
    unsupported_product = 1,
    invalid_parameters = 2,
};

// Codes 0 and 1 are the two RegionError variants carried through.
enum class DemandError : std::uint8_t {
    // Same code as RegionError::coordinate_overflow, so a region failure keeps its number when
    // carried into a demand.
    region_coordinate_overflow = 0,
    region_extent_overflow = 1,
    invalid_parameters = 2,
    outside_domain = 3,
};

enum class KernelError : std::uint8_t {
    cancelled = 0,
    wrong_product = 1,
    contract_violation = 2,
    budget_insufficient = 3,
};

[[nodiscard]] std::string_view text(IdentityError e) noexcept;
[[nodiscard]] std::string_view text(ValueError e) noexcept;
[[nodiscard]] std::string_view text(RegionError e) noexcept;
[[nodiscard]] std::string_view text(ViewError e) noexcept;
[[nodiscard]] std::string_view text(ProductSpecError e) noexcept;
[[nodiscard]] std::string_view text(DiagnosticError e) noexcept;
[[nodiscard]] std::string_view text(EstimateError e) noexcept;
[[nodiscard]] std::string_view text(DemandError e) noexcept;
[[nodiscard]] std::string_view text(KernelError e) noexcept;

// Any input other than coordinate_overflow becomes region_extent_overflow; with the two-variant
// RegionError this maps 0 to 0 and 1 to 1.
[[nodiscard]] constexpr DemandError to_demand_error(RegionError e) noexcept {
    return e == RegionError::coordinate_overflow ? DemandError::region_coordinate_overflow
                                                 : DemandError::region_extent_overflow;
}

}  // namespace quilvenor::core
