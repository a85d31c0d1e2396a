#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/identity.hpp"
#include "graph/definition.hpp"
#include "graph/identity.hpp"

namespace quilvenor::graph {

enum class GraphBuilderError : std::uint8_t {
    node_exists = 0,
    node_missing = 1,
    output_exists = 2,
};

[[nodiscard]] std::string_view text(GraphBuilderError e) noexcept;

// The one mutable form of a graph. Mutators test only the records they refer
// to and change nothing when they fail; names, operations, ports and cycles
// are left to validation.
class GraphBuilder {
public:
    // The holder has already refused a zero revision or schema version.
    GraphBuilder(std::uint64_t revision_id, std::uint32_t schema_version) noexcept
        : revision_id_(revision_id), schema_version_(schema_version) {}

    std::expected<void, GraphBuilderError> add_node(NodeId id, core::OperationIdentity operation);
    // Replaces any earlier binding of the destination port.
    std::expected<void, GraphBuilderError> connect(NodeOutput source, NodeId destination, core::PortId port);
    // Replaces any earlier binding of the parameter.
    std::expected<void, GraphBuilderError> set_parameter(NodeId id, core::ParameterId parameter,
                                                         ParameterBinding binding);
    std::expected<void, GraphBuilderError> add_output(GraphName name, NodeOutput output);

    // The holder's direct field writes.
    std::expected<void, GraphBuilderError> set_source_revision(NodeId id, core::ContentId revision);
    // Replaces the whole authoring: the label (or none) and no annotations.
    void set_label(std::optional<std::string> label);

    // A new definition from copies of the records; the builder stays usable
    // and later changes never reach it.
    [[nodiscard]] GraphDefinition build() const;

    [[nodiscard]] std::uint64_t revision_id() const noexcept { return revision_id_; }
    [[nodiscard]] std::uint32_t schema_version() const noexcept { return schema_version_; }
    [[nodiscard]] const GraphRecords& records() const noexcept { return records_; }
    [[nodiscard]] const GraphAuthoring& authoring() const noexcept { return authoring_; }

private:
    std::uint64_t revision_id_;
    std::uint32_t schema_version_;
    GraphRecords records_;
    GraphAuthoring authoring_;
};

}  // namespace quilvenor::graph
