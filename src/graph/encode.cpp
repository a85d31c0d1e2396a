/*
 * Converts an in-memory graph definition into wire records. graph() walks the definition's inputs,
 * exposed parameters, nodes and outputs in the order their containers yield them, and hands each
 * piece to node(), product(), parameter_value(), node_output(), string_map() and
 * unknown_records_wire(). These functions keep no state between calls and each returns a freshly
 * built wire value, so they can be called in any order. Enumerations cross by static_cast, which
 * carries the core enumerator's underlying number into the wire enum. Product formats are the one
 * exception: they are renumbered by family.
 */
#include "graph/encode.hpp"

#include <bit>

namespace quilvenor::graph::encode {

namespace {

// Builds the wire form of any record that has a label and annotations; both nodes and the whole
// graph use it.
template <class Authoring>
wire::AuthoringWire authoring(const Authoring& a) {
    return wire::AuthoringWire{a.label, string_map(a.annotations)};
}

}  // namespace

wire::ProductWire product(const core::ProductSpec& spec) {
    // The kind keeps its underlying number. The format stays empty unless the spec carries one.
    wire::ProductWire out{static_cast<wire::ProductKindWire>(spec.kind), std::nullopt};
    if (spec.format) {
        // Raster formats stand at positions 0 to 2, coverage formats at 3 to 5.
        const unsigned base = spec.format->family == core::FormatFamily::raster ? 0 : 3;
        // For example, a coverage format with code 1 becomes wire value 4, and a raster format
        // with code 2 stays 2.
        out.format = static_cast<wire::ProductFormatWire>(base + spec.format->code);
    }
    return out;
}

wire::ParameterValueWire parameter_value(const core::ParameterValue& value) {
    using W = wire::ParameterValueWire;
    W out;
    // The stored type decides which accessor is dereferenced, and the wire alternative chosen
    // matches it one for one.
    switch (value.type()) {
        case core::ParameterType::boolean: out.value.emplace<W::boolean>(*value.as_boolean()); break;
        case core::ParameterType::integer: out.value.emplace<W::integer>(*value.as_integer()); break;
        case core::ParameterType::scalar:
            // bit_cast keeps every bit of the double, so -0.0 and NaN payloads survive the trip;
            // 1.0 travels as 0x3FF0000000000000.
            out.value.emplace<W::scalar_bits>(std::bit_cast<std::uint64_t>(*value.as_scalar()));
            break;
        case core::ParameterType::text: out.value.emplace<W::text>(*value.as_text()); break;
        case core::ParameterType::enumeration: out.value.emplace<W::enumeration>(*value.as_enum()); break;
    }
    return out;
}

wire::NodeOutputWire node_output(const NodeOutput& output) {
    return wire::NodeOutputWire{output.node.value(), output.port.str()};
}

wire::StringMapWire string_map(const Annotations& annotations) {
    // Already ordered by name with one value per name.
    return wire::StringMapWire(annotations.begin(), annotations.end());
}

std::vector<wire::UnknownRecordWire> unknown_records_wire(const UnknownRecords& records) {
    std::vector<wire::UnknownRecordWire> out;
    out.reserve(records.size());
    // Records keep their order, kind and payload exactly as held.
    for (const UnknownRecord& r : records) out.push_back(wire::UnknownRecordWire{r.kind(), r.payload()});
    return out;
}

wire::NodeWire node(NodeId id, const NodeDefinition& node) {
    wire::NodeWire out;
    out.id = id.value();
    out.operation_id = node.operation.id();
    out.operation_version = node.operation.version();
    out.parameters.reserve(node.parameters.size());
    // Parameters go out in map order. A binding is either a constant, encoded through
    // parameter_value, or the name of an exposed parameter.
    for (const auto& [parameter, binding] : node.parameters) {
        wire::NamedParameterBindingWire entry{parameter.str(), {}};
        if (const auto* constant = binding.as_constant()) {
            entry.binding.value.emplace<wire::ParameterBindingWire::constant>(parameter_value(*constant));
        } else {
            entry.binding.value.emplace<wire::ParameterBindingWire::exposed>(binding.as_exposed()->str());
        }
        out.parameters.push_back(std::move(entry));
    }
    out.inputs.reserve(node.inputs.size());
    for (const auto& [port, binding] : node.inputs) {
        wire::NamedInputBindingWire entry{port.str(), {}};
        // An input is fed either by another node's output (node id and port) or by a named graph
        // input.
        if (const auto* source = binding.as_node()) {
            entry.binding.value.emplace<wire::InputBindingWire::node>(node_output(*source));
        } else {
            entry.binding.value.emplace<wire::InputBindingWire::graph_input>(binding.as_graph_input()->str());
        }
        out.inputs.push_back(std::move(entry));
    }
    // Without a source revision the wire field keeps its default.
    if (node.source_revision) out.source_revision = node.source_revision->to_hex();
    out.unknown_records = unknown_records_wire(node.unknown_records);
    out.authoring = authoring(node.authoring);
    return out;
}

wire::GraphWire graph(const GraphDefinition& definition) {
    wire::GraphWire out;
    out.schema_version = definition.schema_version();
    out.revision_id = definition.revision_id();
    // The stored identity goes out as hex text.
    out.content_id = definition.content_id().to_hex();
    out.inputs.reserve(definition.inputs().size());
    for (const auto& [name, spec] : definition.inputs()) {
        out.inputs.push_back(wire::NamedProductWire{name.str(), product(spec)});
    }
    out.exposed_parameters.reserve(definition.exposed_parameters().size());
    for (const auto& [name, exposed] : definition.exposed_parameters()) {
        out.exposed_parameters.push_back(wire::NamedExposedParameterWire{
            name.str(),
            wire::ExposedParameterWire{exposed.node.value(), exposed.parameter.str(),
                                       static_cast<wire::ParameterTypeWire>(exposed.parameter_type),
                                       static_cast<wire::UnitWire>(exposed.unit),
                                       parameter_value(exposed.default_value)},
        });
    }
    out.nodes.reserve(definition.nodes().size());
    // Nodes go out in the definition's key order, each paired with its own id.
    for (const auto& [id, definition_node] : definition.nodes()) out.nodes.push_back(node(id, definition_node));
    out.outputs.reserve(definition.outputs().size());
    for (const auto& [name, output] : definition.outputs()) {
        out.outputs.push_back(wire::NamedOutputWire{name.str(), node_output(output)});
    }
    out.unknown_records = unknown_records_wire(definition.unknown_records());
    out.authoring = authoring(definition.authoring());
    return out;
}

}  // namespace quilvenor::graph::encode
