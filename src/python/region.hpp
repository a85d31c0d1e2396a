#pragma once

#include "core/geometry.hpp"
#include "python/binding.hpp"

namespace quilvenor::python {

// Published as Region.
struct PyRegion {
    core::IntRect rect;
};

[[nodiscard]] PyTypeObject* region_type();

}  // namespace quilvenor::python
