/*
 * Maps each raster product error to its message and instantiates the raster tight product here. A
 * value outside the four named errors falls through to an empty view.
 */
#include "store/raster_product.hpp"

namespace quilvenor::store {

std::string_view text(RasterProductError e) noexcept {
    switch (e) {
        case RasterProductError::wrong_family: return "raster products require a color raster view";
        case RasterProductError::layout_overflow: return "canonical raster layout exceeds the addressable byte domain";
        case RasterProductError::span_inconsistent: return "borrowed raster source span is inconsistent";
        case RasterProductError::length_mismatch: return "owned raster byte length does not match its tight layout";
    }
    return {};
}

// Together with the extern declaration in the header, this compiles the template's members for
// raster in this file only.
template class TightProduct<RasterProductTraits>;

}  // namespace quilvenor::store
