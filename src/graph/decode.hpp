#pragma once

// Wire records to graph records: each record tested by itself in a fixed
// order, the first failing test reported, then the content identity
// recomputed and compared with the one the document states. References
// between records are left to validation.

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "core/parameter.hpp"
#include "core/product.hpp"
#include "graph/codec_error.hpp"
#include "graph/definition.hpp"
#include "graph/wire.hpp"

namespace quilvenor::graph::decode {

inline constexpr std::string_view kind_format_disagree_text = "product kind and format disagree";
inline constexpr std::string_view duplicate_key_text = "canonical graph contains a duplicate stable key";

template <class T>
using Decoded = std::expected<T, GraphCodecError>;

[[nodiscard]] Decoded<GraphDefinition> graph(wire::GraphWire&& wire);
[[nodiscard]] Decoded<std::pair<NodeId, NodeDefinition>> node(wire::NodeWire&& wire);
[[nodiscard]] Decoded<NodeOutput> node_output(wire::NodeOutputWire&& wire);
[[nodiscard]] Decoded<core::ParameterValue> parameter_value(wire::ParameterValueWire&& wire);
[[nodiscard]] Decoded<core::ProductSpec> product(const wire::ProductWire& wire);
[[nodiscard]] Decoded<UnknownRecords> unknown_records(std::vector<wire::UnknownRecordWire>&& wire);
[[nodiscard]] NodeAuthoring node_authoring(wire::AuthoringWire&& wire);
[[nodiscard]] Annotations string_map(wire::StringMapWire&& wire);

}  // namespace quilvenor::graph::decode
