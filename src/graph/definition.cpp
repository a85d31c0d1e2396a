/*
 * Holds the out-of-line parts of the graph records: error text, the checked constructors of
 * GraphName and UnknownRecord, definition construction and node lookup.
 */
#include "graph/definition.hpp"

#include "core/unicode.hpp"
#include "graph/normalization.hpp"

namespace quilvenor::graph {

std::string_view text(GraphRecordError e) noexcept {
    switch (e) {
        case GraphRecordError::name_not_canonical: return "graph name is not canonical";
        case GraphRecordError::unknown_record_kind_empty: return "unknown record kind must not be empty";
    }
    return {};
}

std::expected<GraphName, GraphRecordError> GraphName::make(std::string_view text) {
    if (!core::is_canonical_identifier(text)) return std::unexpected(GraphRecordError::name_not_canonical);
    // The view is copied into an owned string, so the name never refers to the caller's buffer.
    return GraphName(std::string(text));
}

std::expected<UnknownRecord, GraphRecordError> UnknownRecord::make(std::string kind,
                                                                   std::vector<std::uint8_t> payload) {
    if (core::is_blank(kind)) return std::unexpected(GraphRecordError::unknown_record_kind_empty);
    return UnknownRecord(std::move(kind), std::move(payload));
}

GraphDefinition GraphDefinition::make(std::uint32_t schema_version, std::uint64_t revision_id, GraphRecords records,
                                      GraphAuthoring authoring) {
    // The identity is computed before the records are moved into the definition, since the move
    // would leave nothing to compute it from.
    const core::ContentId id = normalization::content_id(schema_version, records);
    return GraphDefinition(schema_version, revision_id, id, std::move(records), std::move(authoring));
}

const NodeDefinition* GraphDefinition::find_node(NodeId id) const noexcept {
    const auto it = records_.nodes.find(id);
    // The pointer refers into this definition's own map and is valid only while the definition
    // exists.
    return it == records_.nodes.end() ? nullptr : &it->second;
}

}  // namespace quilvenor::graph
