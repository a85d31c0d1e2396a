/*
 * Maps each store error to its message; every code gets one text.
 */
#include "store/source_store.hpp"

namespace quilvenor::store {

std::string_view text(StoreError) noexcept { return "retained raster bytes exceed the accounting domain"; }

}  // namespace quilvenor::store
