#pragma once

#include "python/binding.hpp"
#include "runtime/evaluation.hpp"

namespace quilvenor::python {

// Published as RasterResult and CoverageResult: one published evaluation,
// sharing its product's buffer; never changed.
struct PyRasterResult {
    runtime::EvaluationResult result;
};

struct PyCoverageResult {
    runtime::EvaluationResult result;
};

[[nodiscard]] PyTypeObject* raster_result_type();
[[nodiscard]] PyTypeObject* coverage_result_type();

// A new RasterResult or CoverageResult by the product's family.
[[nodiscard]] PyObject* wrap_result(runtime::EvaluationResult result);

}  // namespace quilvenor::python
