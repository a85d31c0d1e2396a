/*
 * Implements the graph builder's mutators over one GraphRecords value and one GraphAuthoring
 * value, plus the text of its three errors. Each mutator looks up the records it names before
 * changing anything, so a failed call leaves the builder as it was. build copies the current
 * records and authoring into a new definition, so the builder can keep being changed afterwards.
 */
#include "graph/builder.hpp"

namespace quilvenor::graph {

std::string_view text(GraphBuilderError e) noexcept {
    switch (e) {
        case GraphBuilderError::node_exists: return "graph builder node already exists";
        case GraphBuilderError::node_missing: return "graph builder node does not exist";
        case GraphBuilderError::output_exists: return "graph builder output already exists";
    }
    // Reached only for a value outside the three enumerators; the text is then empty.
    return {};
}

std::expected<void, GraphBuilderError> GraphBuilder::add_node(NodeId id, core::OperationIdentity operation) {
    if (records_.nodes.contains(id)) return std::unexpected(GraphBuilderError::node_exists);
    // A new node starts with no bindings, no source revision, no unknown records and empty
    // authoring.
    records_.nodes.emplace(id, NodeDefinition{std::move(operation), {}, {}, std::nullopt, {}, {}});
    return {};
}

std::expected<void, GraphBuilderError> GraphBuilder::connect(NodeOutput source, NodeId destination,
                                                             core::PortId port) {
    if (!records_.nodes.contains(source.node)) return std::unexpected(GraphBuilderError::node_missing);
    const auto target = records_.nodes.find(destination);
    if (target == records_.nodes.end()) return std::unexpected(GraphBuilderError::node_missing);
    target->second.inputs.insert_or_assign(std::move(port), InputBinding::node(std::move(source)));
    return {};
}

std::expected<void, GraphBuilderError> GraphBuilder::set_parameter(NodeId id, core::ParameterId parameter,
                                                                   ParameterBinding binding) {
    const auto node = records_.nodes.find(id);
    if (node == records_.nodes.end()) return std::unexpected(GraphBuilderError::node_missing);
    node->second.parameters.insert_or_assign(std::move(parameter), std::move(binding));
    return {};
}

std::expected<void, GraphBuilderError> GraphBuilder::add_output(GraphName name, NodeOutput output) {
    // The node is checked before the name, so when both fail the caller gets node_missing, not
    // output_exists; only the node is tested, never the port.
    if (!records_.nodes.contains(output.node)) return std::unexpected(GraphBuilderError::node_missing);
    if (records_.outputs.contains(name)) return std::unexpected(GraphBuilderError::output_exists);
    records_.outputs.emplace(std::move(name), std::move(output));
    return {};
}

std::expected<void, GraphBuilderError> GraphBuilder::set_source_revision(NodeId id, core::ContentId revision) {
    const auto node = records_.nodes.find(id);
    if (node == records_.nodes.end()) return std::unexpected(GraphBuilderError::node_missing);
    node->second.source_revision = revision;
    return {};
}

void GraphBuilder::set_label(std::optional<std::string> label) {
    authoring_ = GraphAuthoring{std::move(label), {}};
}

GraphDefinition GraphBuilder::build() const {
    return GraphDefinition::make(schema_version_, revision_id_, records_, authoring_);
}

}  // namespace quilvenor::graph
