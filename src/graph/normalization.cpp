/*
 * Builds the byte string that a graph's content identity is hashed from, and hashes it.
 * normal_form sends the record sets through one Encoder in a fixed order: label, schema version,
 * graph inputs, exposed parameters, nodes, outputs, then the graph's unknown records. take() then
 * moves the buffer out. Every number is fixed-width little-endian, every text and byte list has a
 * u64 length in front, and every either-or part has a flag byte in front. The order of the calls
 * therefore defines the format, and reordering any of them changes every identity computed.
 */
#include "graph/normalization.hpp"

#include <bit>

#include "core/hash.hpp"

namespace quilvenor::graph::normalization {

namespace {

// The label ends with its zero byte, so its length is 24.
constexpr std::string_view content_label{"QUILVENOR_GRAPH_CONTENT\0", 24};

// Flag bytes that say which alternative of a binding follows. The two pairs share the values 0 and
// 1 because their place in the stream already tells which pair is meant.
constexpr std::uint8_t constant_flag = 0;
constexpr std::uint8_t exposed_flag = 1;
constexpr std::uint8_t graph_input_flag = 0;
constexpr std::uint8_t node_output_flag = 1;

}  // namespace

void Encoder::u32(std::uint32_t value) {
    // Low byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Encoder::u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Encoder::text(std::string_view value) {
    // The length comes first, so "ab" is written as eight bytes holding 2 and then the two
    // characters. Because of this, adjacent texts such as "a","bc" and "ab","c" encode
    // differently.
    u64(value.size());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void Encoder::bytes(std::span<const std::uint8_t> value) {
    u64(value.size());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void Encoder::product_spec(const core::ProductSpec& spec) {
    // The kind byte, then a presence byte, then the format's hash code only when a format is set.
    // That gives three bytes with a format and two without.
    byte(static_cast<std::uint8_t>(spec.kind));
    if (spec.format) {
        byte(1);
        byte(spec.format->hash_code());
    } else {
        byte(0);
    }
}

void Encoder::parameter_value(const core::ParameterValue& value) {
    // The type tag comes first, so a text and an enumeration holding the same string still encode
    // differently.
    byte(static_cast<std::uint8_t>(value.type()));
    switch (value.type()) {
        case core::ParameterType::boolean: byte(*value.as_boolean() ? 1 : 0); break;
        case core::ParameterType::integer: i64(*value.as_integer()); break;
        // The scalar is written as its raw 64-bit pattern. Values that compare equal but differ in
        // bits, such as 0.0 and -0.0, therefore give different bytes.
        case core::ParameterType::scalar: u64(std::bit_cast<std::uint64_t>(*value.as_scalar())); break;
        case core::ParameterType::text: text(*value.as_text()); break;
        case core::ParameterType::enumeration: text(*value.as_enum()); break;
    }
}

void Encoder::unknown_records(const UnknownRecords& records) {
    count(records.size());
    for (const UnknownRecord& record : records) {
        text(record.kind());
        bytes(record.payload());
    }
}

std::vector<std::uint8_t> normal_form(std::uint32_t schema_version, const GraphRecords& records) {
    // The structured binding requires GraphRecords to have exactly these five members, in this
    // order.
    const auto& [inputs, exposed_parameters, nodes, outputs, unknown_records] = records;
    Encoder e;
    // The label is written like a text: its length, then its bytes.
    e.text(content_label);
    // The schema version follows the label, so the same records under another schema version hash
    // differently.
    e.u32(schema_version);

    e.count(inputs.size());
    // Entries are written in the container's iteration order, so that order is part of the
    // identity.
    for (const auto& [name, spec] : inputs) {
        e.text(name.view());
        e.product_spec(spec);
    }

    e.count(exposed_parameters.size());
    for (const auto& [name, exposed] : exposed_parameters) {
        e.text(name.view());
        e.u64(exposed.node.value());
        e.text(exposed.parameter.view());
        e.byte(static_cast<std::uint8_t>(exposed.parameter_type));
        e.byte(static_cast<std::uint8_t>(exposed.unit));
        e.parameter_value(exposed.default_value);
    }

    e.count(nodes.size());
    for (const auto& [id, node] : nodes) {
        e.u64(id.value());
        e.text(node.operation.id());
        e.u32(node.operation.version());
        // A presence byte, then the revision bytes with their length only when a revision is set.
        if (node.source_revision) {
            e.byte(1);
            e.bytes(node.source_revision->bytes());
        } else {
            e.byte(0);
        }
        e.count(node.parameters.size());
        for (const auto& [parameter, binding] : node.parameters) {
            e.text(parameter.view());
            // A constant is written with its full tagged value, and an exposed binding only with
            // the graph name it refers to.
            if (const core::ParameterValue* value = binding.as_constant()) {
                e.byte(constant_flag);
                e.parameter_value(*value);
            } else {
                e.byte(exposed_flag);
                e.text(binding.as_exposed()->view());
            }
        }
        e.count(node.inputs.size());
        for (const auto& [port, binding] : node.inputs) {
            e.text(port.view());
            // A graph-input source is written by name. A node-output source is written by node id
            // and port.
            if (const GraphName* input = binding.as_graph_input()) {
                e.byte(graph_input_flag);
                e.text(input->view());
            } else {
                const NodeOutput& source = *binding.as_node();
                e.byte(node_output_flag);
                e.u64(source.node.value());
                e.text(source.port.view());
            }
        }
        e.unknown_records(node.unknown_records);
    }

    e.count(outputs.size());
    for (const auto& [name, output] : outputs) {
        e.text(name.view());
        e.u64(output.node.value());
        e.text(output.port.view());
    }

    // The graph-level unknown records come after every node, so they are never mixed with a node's
    // own records.
    e.unknown_records(unknown_records);
    return e.take();
}

core::ContentId content_id(std::uint32_t schema_version, const GraphRecords& records) {
    // The identity wraps the BLAKE3 digest of the complete normal form; nothing is hashed piece by
    // piece.
    return core::ContentId(core::blake3_digest(normal_form(schema_version, records)));
}

}  // namespace quilvenor::graph::normalization
