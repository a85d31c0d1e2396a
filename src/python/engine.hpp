#pragma once

#include "engine/engine.hpp"
#include "graph/compilation.hpp"
#include "python/binding.hpp"

namespace quilvenor::python {

// Published as Engine: one native engine behind a borrow flag. Source intake
// borrows it exclusively; compilation, requirements and evaluation share it.
struct PyEngine {
    explicit PyEngine(engine::Engine engine) noexcept : engine(std::move(engine)) {}

    BorrowFlag borrow;
    engine::Engine engine;
};

// Published as CompiledGraph: one plan, owned and never changed; tied to no
// engine.
struct PyCompiledGraph {
    graph::CompiledPlan plan;
};

[[nodiscard]] PyTypeObject* engine_type();
[[nodiscard]] PyTypeObject* compiled_graph_type();

}  // namespace quilvenor::python
