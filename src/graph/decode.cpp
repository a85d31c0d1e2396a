/*
 * Decodes wire records into graph records, stopping at the first broken rule. graph checks the
 * stated content identity's syntax and the two positive numbers, then decodes inputs, exposed
 * parameters, nodes, outputs and unknown records in that order. Each entry goes through helpers
 * such as node, node_output and parameter_value, and insert_unique refuses repeated keys. Last it
 * builds the definition and compares the recomputed identity with the stated one, so a mismatch is
 * reported only once every record has decoded.
 */
#include "graph/decode.hpp"

#include <bit>
#include <cstdint>

#include "core/identity.hpp"

namespace quilvenor::graph::decode {

namespace {

// Wraps an error so each helper can return it directly as a failed Decoded of any type.
std::unexpected<GraphCodecError> fail(GraphCodecError e) { return std::unexpected(std::move(e)); }

// Any refusal by NodeId::make is reported with the fixed not-positive node text, whatever its
// cause.
Decoded<NodeId> node_id(std::uint64_t value) {
    const auto id = NodeId::make(value);
    if (!id) return fail(GraphCodecError::invalid_text(node_id_not_positive_text));
    return *id;
}

// Serves GraphName, PortId and ParameterId, each made from text, with the make error passed to the
// matching invalid overload.
template <class Id>
Decoded<Id> identifier(std::string_view text) {
    auto id = Id::make(text);
    if (!id) return fail(GraphCodecError::invalid(id.error()));
    return std::move(*id);
}

// Keys are tested after the entry's own rules, so the later of two entries
// with one key is the one reported.
template <class Map, class Key, class Value>
Decoded<void> insert_unique(Map& map, Key&& key, Value&& value) {
    // With two inputs both named a, the first is inserted and the second fails here, after its own
    // name and product were already decoded.
    if (!map.try_emplace(std::forward<Key>(key), std::forward<Value>(value)).second) {
        return fail(GraphCodecError::invalid_text(duplicate_key_text));
    }
    return {};
}

Decoded<ParameterBinding> parameter_binding(wire::ParameterBindingWire&& wire) {
    // The exposed alternative is tested first; any other wire value is read as a constant.
    if (auto* name = std::get_if<wire::ParameterBindingWire::exposed>(&wire.value)) {
        auto exposed = identifier<GraphName>(*name);
        if (!exposed) return fail(exposed.error());
        return ParameterBinding::exposed(std::move(*exposed));
    }
    auto value = parameter_value(std::move(std::get<wire::ParameterBindingWire::constant>(wire.value)));
    if (!value) return fail(value.error());
    return ParameterBinding::constant(std::move(*value));
}

Decoded<InputBinding> input_binding(wire::InputBindingWire&& wire) {
    // A node source is tested first; any other wire value is taken as a graph input name.
    if (auto* source = std::get_if<wire::InputBindingWire::node>(&wire.value)) {
        auto output = node_output(std::move(*source));
        if (!output) return fail(output.error());
        return InputBinding::node(std::move(*output));
    }
    auto name = identifier<GraphName>(std::get<wire::InputBindingWire::graph_input>(wire.value));
    if (!name) return fail(name.error());
    return InputBinding::graph_input(std::move(*name));
}

}  // namespace

Decoded<core::ProductSpec> product(const wire::ProductWire& wire) {
    // The kind is converted by cast; only the family agreement below and ProductSpec::make test
    // it.
    const auto kind = static_cast<core::ProductKind>(wire.kind);
    std::optional<core::ProductFormat> format;
    if (wire.format) {
        const auto position = static_cast<std::uint8_t>(*wire.format);
        // Format positions 0 to 2 are raster formats taken as they are, and later positions are
        // coverage formats counted from 3; for example position 4 becomes the coverage format at
        // position 1.
        format = position < 3 ? core::ProductFormat{core::FormatFamily::raster, position}
                              : core::ProductFormat{core::FormatFamily::coverage, static_cast<std::uint8_t>(position - 3)};
    }
    const bool raster = kind == core::ProductKind::raster;
    const bool coverage = kind == core::ProductKind::coverage;
    // A format must match the kind's family: with a raster kind only raster formats pass, with a
    // coverage kind only coverage formats, and with any other kind every format fails here.
    if (format) {
        const bool agrees = (raster && format->family == core::FormatFamily::raster) ||
                            (coverage && format->family == core::FormatFamily::coverage);
        if (!agrees) return fail(GraphCodecError::invalid_text(kind_format_disagree_text));
    }
    auto spec = core::ProductSpec::make(kind, format);
    if (!spec) return fail(GraphCodecError::invalid(spec.error()));
    return *spec;
}

Decoded<core::ParameterValue> parameter_value(wire::ParameterValueWire&& wire) {
    using W = wire::ParameterValueWire;
    // Dispatches on the wire alternative's index; booleans, integers and text cannot fail, while
    // scalars and enumerations go through checked constructors.
    switch (wire.value.index()) {
        case W::boolean: return core::ParameterValue::boolean(std::get<W::boolean>(wire.value));
        case W::integer: return core::ParameterValue::integer(std::get<W::integer>(wire.value));
        // The wire keeps the scalar as its raw 64-bit pattern, reinterpreted here as a double with
        // std::bit_cast.
        case W::scalar_bits: {
            // The value itself refuses an infinity or a NaN pattern.
            auto value = core::ParameterValue::scalar(std::bit_cast<double>(std::get<W::scalar_bits>(wire.value)));
            if (!value) return fail(GraphCodecError::invalid(value.error()));
            return std::move(*value);
        }
        case W::text: return core::ParameterValue::text(std::move(std::get<W::text>(wire.value)));
        // The only alternative left after the four cases above is the enumeration.
        default: {
            auto value = core::ParameterValue::enumeration(std::get<W::enumeration>(wire.value));
            if (!value) return fail(GraphCodecError::invalid(value.error()));
            return std::move(*value);
        }
    }
}

Decoded<NodeOutput> node_output(wire::NodeOutputWire&& wire) {
    // The node identifier is tested before the port name, so when both are bad the node failure is
    // reported.
    const auto node = node_id(wire.node);
    if (!node) return fail(node.error());
    auto port = identifier<core::PortId>(wire.port);
    if (!port) return fail(port.error());
    return NodeOutput{*node, std::move(*port)};
}

Decoded<UnknownRecords> unknown_records(std::vector<wire::UnknownRecordWire>&& wire) {
    UnknownRecords out;
    out.reserve(wire.size());
    for (wire::UnknownRecordWire& record : wire) {
        auto made = UnknownRecord::make(std::move(record.kind), std::move(record.payload));
        // The first blank kind ends the decode; the records already built are dropped.
        if (!made) return fail(GraphCodecError::invalid(made.error()));
        out.push_back(std::move(*made));
    }
    return out;
}

Annotations string_map(wire::StringMapWire&& wire) { return Annotations(std::move(wire)); }

NodeAuthoring node_authoring(wire::AuthoringWire&& wire) {
    return NodeAuthoring{std::move(wire.label), string_map(std::move(wire.annotations))};
}

Decoded<std::pair<NodeId, NodeDefinition>> node(wire::NodeWire&& wire) {
    const auto id = node_id(wire.id);
    if (!id) return fail(id.error());
    // The operation identity is formed before any binding is looked at, so its failure wins over a
    // bad parameter or input.
    auto operation = core::OperationIdentity::make(wire.operation_id, wire.operation_version);
    if (!operation) return fail(GraphCodecError::invalid(operation.error()));

    ParameterBindings parameters;
    for (wire::NamedParameterBindingWire& entry : wire.parameters) {
        auto parameter = identifier<core::ParameterId>(entry.parameter);
        if (!parameter) return fail(parameter.error());
        auto binding = parameter_binding(std::move(entry.binding));
        if (!binding) return fail(binding.error());
        // Within each parameter the name, then the binding, then uniqueness are tested, so a bad
        // binding under a repeated name reports the binding.
        if (auto r = insert_unique(parameters, std::move(*parameter), std::move(*binding)); !r) return fail(r.error());
    }

    InputBindings inputs;
    for (wire::NamedInputBindingWire& entry : wire.inputs) {
        auto port = identifier<core::PortId>(entry.port);
        if (!port) return fail(port.error());
        auto binding = input_binding(std::move(entry.binding));
        if (!binding) return fail(binding.error());
        if (auto r = insert_unique(inputs, std::move(*port), std::move(*binding)); !r) return fail(r.error());
    }

    std::optional<core::ContentId> source_revision;
    if (wire.source_revision) {
        const auto revision = core::ContentId::parse(*wire.source_revision);
        if (!revision) return fail(GraphCodecError::invalid(revision.error()));
        source_revision = *revision;
    }

    auto records = unknown_records(std::move(wire.unknown_records));
    if (!records) return fail(records.error());

    return std::pair<NodeId, NodeDefinition>{
        *id,
        NodeDefinition{std::move(*operation), std::move(parameters), std::move(inputs), source_revision,
                       std::move(*records), node_authoring(std::move(wire.authoring))},
    };
}

Decoded<GraphDefinition> graph(wire::GraphWire&& wire) {
    // The stated identity is parsed first, so malformed text fails before any record is looked at,
    // though it is compared only at the end.
    const auto stated = core::ContentId::parse(wire.content_id);
    if (!stated) return fail(GraphCodecError::invalid(stated.error()));
    if (wire.schema_version == 0) return fail(GraphCodecError::invalid_text(schema_version_not_positive_text));
    if (wire.revision_id == 0) return fail(GraphCodecError::invalid_text(revision_id_not_positive_text));

    GraphRecords records;
    for (wire::NamedProductWire& entry : wire.inputs) {
        auto name = identifier<GraphName>(entry.name);
        if (!name) return fail(name.error());
        const auto spec = product(entry.product);
        if (!spec) return fail(spec.error());
        if (auto r = insert_unique(records.inputs, std::move(*name), *spec); !r) return fail(r.error());
    }

    for (wire::NamedExposedParameterWire& entry : wire.exposed_parameters) {
        auto name = identifier<GraphName>(entry.name);
        if (!name) return fail(name.error());
        wire::ExposedParameterWire& p = entry.parameter;
        const auto node = node_id(p.node);
        if (!node) return fail(node.error());
        auto parameter = identifier<core::ParameterId>(p.parameter);
        if (!parameter) return fail(parameter.error());
        auto default_value = parameter_value(std::move(p.default_value));
        if (!default_value) return fail(default_value.error());
        ExposedParameter exposed{*node, std::move(*parameter), static_cast<core::ParameterType>(p.parameter_type),
                                 static_cast<core::Unit>(p.unit), std::move(*default_value)};
        if (auto r = insert_unique(records.exposed_parameters, std::move(*name), std::move(exposed)); !r) {
            return fail(r.error());
        }
    }

    for (wire::NodeWire& entry : wire.nodes) {
        auto decoded = node(std::move(entry));
        if (!decoded) return fail(decoded.error());
        // Nodes are keyed by their decoded identifier, so two nodes with one identifier fail as a
        // duplicate key.
        if (auto r = insert_unique(records.nodes, decoded->first, std::move(decoded->second)); !r) {
            return fail(r.error());
        }
    }

    for (wire::NamedOutputWire& entry : wire.outputs) {
        auto name = identifier<GraphName>(entry.name);
        if (!name) return fail(name.error());
        auto output = node_output(std::move(entry.output));
        if (!output) return fail(output.error());
        if (auto r = insert_unique(records.outputs, std::move(*name), std::move(*output)); !r) return fail(r.error());
    }

    auto unknown = unknown_records(std::move(wire.unknown_records));
    if (!unknown) return fail(unknown.error());
    records.unknown_records = std::move(*unknown);

    // The graph's authoring has the node authoring wire shape and is moved field by field into
    // GraphAuthoring.
    NodeAuthoring authoring = node_authoring(std::move(wire.authoring));
    GraphDefinition definition = GraphDefinition::make(
        wire.schema_version, wire.revision_id, std::move(records),
        GraphAuthoring{std::move(authoring.label), std::move(authoring.annotations)});
    // The recomputed identity covers only the schema version and the records, so authoring and
    // revision identifier never cause a mismatch.
    if (definition.content_id() != *stated) return fail(GraphCodecError::content_mismatch());
    return definition;
}

}  // namespace quilvenor::graph::decode
