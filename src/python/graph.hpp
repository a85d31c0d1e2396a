#pragma once

#include <cstdint>

#include "graph/builder.hpp"
#include "graph/definition.hpp"
#include "python/binding.hpp"

namespace quilvenor::python {

// Published as GraphBuilder: one native builder behind a borrow flag.
struct PyGraphBuilder {
    PyGraphBuilder(std::uint64_t revision_id, std::uint32_t schema_version) noexcept
        : builder(revision_id, schema_version) {}

    BorrowFlag borrow;
    graph::GraphBuilder builder;
};

// Published as Graph: one definition, owned and never changed.
struct PyGraph {
    graph::GraphDefinition definition;
};

[[nodiscard]] PyTypeObject* graph_builder_type();
[[nodiscard]] PyTypeObject* graph_type();

}  // namespace quilvenor::python
