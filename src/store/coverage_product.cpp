/*
 * Maps each coverage product error to its message and instantiates the coverage tight product
 * here. A value outside the four named errors falls through to an empty view.
 */
#include "store/coverage_product.hpp"

namespace quilvenor::store {

std::string_view text(CoverageProductError e) noexcept {
    switch (e) {
        case CoverageProductError::wrong_family: return "coverage products require a coverage view";
        case CoverageProductError::layout_overflow:
            return "canonical coverage layout exceeds the addressable byte domain";
        case CoverageProductError::span_inconsistent: return "borrowed coverage source span is inconsistent";
        case CoverageProductError::length_mismatch: return "owned coverage byte length does not match its tight layout";
    }
    return {};
}

// Together with the extern declaration in the header, this compiles the template's members for
// coverage in this file only.
template class TightProduct<CoverageProductTraits>;

}  // namespace quilvenor::store
