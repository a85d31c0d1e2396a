#pragma once

// Shorthands for building graph records in tests; every argument is known to
// be valid, so the expected values are unwrapped directly.

#include <cstdint>
#include <string_view>

#include "core/identity.hpp"
#include "graph/definition.hpp"
#include "graph/identity.hpp"

namespace quilvenor::graph::testing {

inline NodeId nid(std::uint64_t value) { return *NodeId::make(value); }
inline core::PortId port(std::string_view text) { return *core::PortId::make(text); }
inline core::ParameterId param(std::string_view text) { return *core::ParameterId::make(text); }
inline GraphName name(std::string_view text) { return *GraphName::make(text); }
inline core::OperationIdentity op(std::string_view id, std::uint32_t version = 1) {
    return *core::OperationIdentity::make(id, version);
}
inline NodeOutput out(std::uint64_t node, std::string_view port_name = "result") {
    return NodeOutput{nid(node), port(port_name)};
}
inline NodeDefinition node_of(std::string_view operation, std::uint32_t version = 1) {
    return NodeDefinition{op(operation, version), {}, {}, {}, {}, {}};
}
inline InputBinding from(std::uint64_t node, std::string_view port_name = "result") {
    return InputBinding::node(out(node, port_name));
}

}  // namespace quilvenor::graph::testing
