#pragma once

#include "store/coverage_product.hpp"
#include "store/source_store.hpp"

namespace quilvenor::store {

using CoverageSourceStore = SourceStore<CoverageProduct>;

}  // namespace quilvenor::store
