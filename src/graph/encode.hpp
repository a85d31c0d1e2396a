#pragma once

// Graph records to wire records: owned copies of every text and byte list,
// every map walked in key order.

#include <vector>

#include "core/parameter.hpp"
#include "core/product.hpp"
#include "graph/definition.hpp"
#include "graph/wire.hpp"

namespace quilvenor::graph::encode {

// The stored content identity is copied, never recomputed.
[[nodiscard]] wire::GraphWire graph(const GraphDefinition& definition);
[[nodiscard]] wire::NodeWire node(NodeId id, const NodeDefinition& node);
[[nodiscard]] wire::ProductWire product(const core::ProductSpec& spec);
// Scalars travel as their 64-bit IEEE 754 pattern.
[[nodiscard]] wire::ParameterValueWire parameter_value(const core::ParameterValue& value);
[[nodiscard]] wire::NodeOutputWire node_output(const NodeOutput& output);
[[nodiscard]] wire::StringMapWire string_map(const Annotations& annotations);
[[nodiscard]] std::vector<wire::UnknownRecordWire> unknown_records_wire(const UnknownRecords& records);

}  // namespace quilvenor::graph::encode
