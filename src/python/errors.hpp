#pragma once

// The module's four exception types and the mapping of every native error
// onto them: only the error's text crosses the boundary.

#include <string_view>

#include "core/error.hpp"
#include "engine/error.hpp"
#include "graph/builder.hpp"
#include "graph/codec_error.hpp"
#include "graph/definition.hpp"
#include "python/binding.hpp"
#include "runtime/error.hpp"

namespace quilvenor::python {

// Process-wide exception types, created on first use and never released;
// each returns a borrowed reference, or nullptr with the error set.
PyObject* quilvenor_error_type();
PyObject* graph_error_type();
PyObject* evaluation_error_type();
PyObject* buffer_error_type();

namespace errors {

// GraphError, for graph construction and canonical JSON failures.
[[nodiscard]] PendingError graph(const graph::GraphCodecError& error);
[[nodiscard]] PendingError graph(graph::GraphBuilderError error);
[[nodiscard]] PendingError graph(graph::GraphRecordError error);
[[nodiscard]] PendingError graph(core::IdentityError error);
[[nodiscard]] PendingError graph(core::ValueError error);
// GraphError with a text of the module's own.
[[nodiscard]] PendingError graph(std::string_view text);

// QuilvenorError with the engine error's text (construction, source intake).
[[nodiscard]] PendingError engine(const engine::EngineError& error);

// EvaluationError with the error's text (requirements, evaluation).
[[nodiscard]] PendingError evaluation(const engine::EngineError& error);
[[nodiscard]] PendingError evaluation(const runtime::EvaluationError& error);

// QuilvenorError with a text of the module's own.
[[nodiscard]] PendingError quilvenor(std::string_view text);

// BufferError with one of the fixed intake texts.
[[nodiscard]] PendingError buffer(std::string_view text, Ref cause = {});

}  // namespace errors

}  // namespace quilvenor::python
