/*
 * Maps every core error code to its fixed English text, with one text overload per error space.
 * Each switch names every variant and returns a string literal. A value outside the listed
 * variants falls out of the switch and gets an empty view. Callers such as DescriptorError's text
 * can show any core error without knowing its space.
 */
#include "core/error.hpp"

namespace quilvenor::core {

// Identity errors cover semantic IDs, versions and the two ways a 64-digit content ID can be
// malformed.
std::string_view text(IdentityError e) noexcept {
    switch (e) {
        case IdentityError::semantic_id_not_canonical: return "semantic operation ID is not canonical";
        case IdentityError::version_not_positive: return "semantic operation version must be positive";
        // Reported when the text is not exactly 64 characters long, before any digit is examined.
        case IdentityError::content_id_length: return "content ID must contain 64 hexadecimal digits";
        case IdentityError::content_id_digit: return "content ID contains a non-hexadecimal digit";
    }
    return {};
}

std::string_view text(ValueError e) noexcept {
    switch (e) {
        case ValueError::scalar_not_finite: return "parameter scalar must be finite";
        case ValueError::identifier_not_canonical: return "parameter identifier is not canonical";
        case ValueError::range_maximum_below_minimum: return "parameter range maximum is below its minimum";
        case ValueError::type_mismatch: return "parameter value does not match its declared type";
        case ValueError::out_of_range: return "parameter value is outside its declared range";
    }
    return {};
}

std::string_view text(RegionError e) noexcept {
    switch (e) {
        case RegionError::coordinate_overflow: return "region coordinate overflow";
        case RegionError::extent_overflow: return "region extent overflow";
    }
    return {};
}

std::string_view text(ViewError e) noexcept {
    switch (e) {
        case ViewError::row_exceeds_stride: return "packed product row exceeds its byte stride";
        case ViewError::buffer_too_short: return "borrowed product buffer is shorter than its declared layout";
        case ViewError::layout_overflow: return "borrowed product layout exceeds the addressable byte domain";
    }
    return {};
}

// The argument is unnamed because the space has only format_required, so every value gets the same
// text.
std::string_view text(ProductSpecError) noexcept {
    return "raster and coverage products require a concrete format";
}

std::string_view text(DiagnosticError e) noexcept {
    switch (e) {
        case DiagnosticError::code_not_canonical: return "diagnostic code is not canonical";
        case DiagnosticError::message_empty: return "diagnostic message must not be empty";
    }
    return {};
}

std::string_view text(EstimateError e) noexcept {
    switch (e) {
        case EstimateError::overflow: return "memory estimate overflow";
        case EstimateError::unsupported_product: return "operation does not support the requested product";
        // The same wording as DemandError::invalid_parameters, so the two spaces cannot be told
        // apart by text alone.
        case EstimateError::invalid_parameters: return "operation parameters are invalid";
    }
    return {};
}

std::string_view text(DemandError e) noexcept {
    switch (e) {
        // Both region variants reuse the RegionError texts, so a region failure reads the same
        // whether it comes straight from IntRect or through a demand.
        case DemandError::region_coordinate_overflow: return text(RegionError::coordinate_overflow);
        case DemandError::region_extent_overflow: return text(RegionError::extent_overflow);
        case DemandError::invalid_parameters: return "operation parameters are invalid";
        // Separate from the overflow cases: the region is well formed but falls outside what the
        // operation covers, as when AffineTransform::inverse meets a zero determinant.
        case DemandError::outside_domain: return "requested output region is outside the operation domain";
    }
    return {};
}

std::string_view text(KernelError e) noexcept {
    switch (e) {
        case KernelError::cancelled: return "operation execution was cancelled";
        case KernelError::wrong_product: return "operation execution requires another product";
        // Returned when an input or output product breaks the contract the operation declared, not
        // when the request itself is malformed.
        case KernelError::contract_violation: return "operation product violates its declared contract";
        case KernelError::budget_insufficient: return "operation execution budget is insufficient";
    }
    return {};
}

}  // namespace quilvenor::core
