/*
 * Declares the coverage product errors and the traits that make `TightProduct` a coverage product:
 * its format type, error type, revision type, format family and label. The explicit-instantiation
 * declaration keeps other files from instantiating the template again.
 */
#pragma once

#include <cstdint>
#include <string_view>

#include "core/product.hpp"
#include "store/revision_id.hpp"
#include "store/tight_product.hpp"

namespace quilvenor::store {

// One byte each, with fixed values, so the numbering does not depend on the order of the names.
enum class CoverageProductError : std::uint8_t {
    wrong_family = 0,
    layout_overflow = 1,
    span_inconsistent = 2,
    length_mismatch = 3,
};

[[nodiscard]] std::string_view text(CoverageProductError e) noexcept;

struct CoverageProductTraits {
    using Format = core::CoverageFormat;
    using Error = CoverageProductError;
    using Revision = CoverageRevisionId;
    static constexpr core::FormatFamily family = core::FormatFamily::coverage;
    // The length 26 includes the string's terminating zero byte.
    static constexpr std::string_view label{"QUILVENOR_COVERAGE_SOURCE\0", 26};
};

using CoverageProduct = TightProduct<CoverageProductTraits>;
extern template class TightProduct<CoverageProductTraits>;

}  // namespace quilvenor::store
