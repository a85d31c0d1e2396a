/*
 * Declares the raster product errors and the traits that make `TightProduct` a raster product: its
 * format type, error type, revision type, format family and label. The explicit-instantiation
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
enum class RasterProductError : std::uint8_t {
    wrong_family = 0,
    layout_overflow = 1,
    span_inconsistent = 2,
    length_mismatch = 3,
};

[[nodiscard]] std::string_view text(RasterProductError e) noexcept;

struct RasterProductTraits {
    using Format = core::RasterFormat;
    using Error = RasterProductError;
    using Revision = RasterRevisionId;
    static constexpr core::FormatFamily family = core::FormatFamily::raster;
    // The length 24 includes the string's terminating zero byte.
    static constexpr std::string_view label{"QUILVENOR_RASTER_SOURCE\0", 24};
};

using RasterProduct = TightProduct<RasterProductTraits>;
extern template class TightProduct<RasterProductTraits>;

}  // namespace quilvenor::store
