#pragma once

#include <memory>

#include "core/execution.hpp"
#include "python/binding.hpp"

namespace quilvenor::python {

// Published as CancellationToken.
struct PyCancellationToken {
    std::shared_ptr<core::CancellationState> state;
};

// Published as EvaluationBudget; the deadline is never set.
struct PyEvaluationBudget {
    core::ExecutionBudget budget;
};

[[nodiscard]] PyTypeObject* cancellation_token_type();
[[nodiscard]] PyTypeObject* evaluation_budget_type();

}  // namespace quilvenor::python
