#pragma once

#include <cstdint>

#include "python/binding.hpp"

namespace quilvenor::python {

// Published as EvaluationRequirements; made only by Engine.requirements.
struct PyEvaluationRequirements {
    std::uint64_t memory_bytes;
    std::uint64_t scratch_bytes;
};

[[nodiscard]] PyTypeObject* evaluation_requirements_type();

}  // namespace quilvenor::python
