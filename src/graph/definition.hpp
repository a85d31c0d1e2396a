#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/identity.hpp"
#include "core/parameter.hpp"
#include "core/product.hpp"
#include "graph/identity.hpp"

namespace quilvenor::graph {

// Producers' texts for the two positive numbers of a definition.
inline constexpr std::string_view schema_version_not_positive_text = "graph schema version must be positive";
inline constexpr std::string_view revision_id_not_positive_text = "graph revision identifier must be positive";

enum class GraphRecordError : std::uint8_t {
    name_not_canonical = 0,
    unknown_record_kind_empty = 1,
};

[[nodiscard]] std::string_view text(GraphRecordError e) noexcept;

// Names a graph input, an exposed parameter or a graph output.
class GraphName : public core::CanonicalName<struct GraphNameTag> {
public:
    [[nodiscard]] static std::expected<GraphName, GraphRecordError> make(std::string_view text);

private:
    using CanonicalName::CanonicalName;
};

// One output port of one node.
struct NodeOutput {
    NodeId node;
    core::PortId port;

    friend bool operator==(const NodeOutput&, const NodeOutput&) = default;
};

// What feeds one input port: another node's output or a named graph input.
class InputBinding {
public:
    [[nodiscard]] static InputBinding node(NodeOutput output) { return InputBinding(Value(std::move(output))); }
    [[nodiscard]] static InputBinding graph_input(GraphName name) { return InputBinding(Value(std::move(name))); }

    [[nodiscard]] const NodeOutput* as_node() const noexcept { return std::get_if<NodeOutput>(&value_); }
    [[nodiscard]] const GraphName* as_graph_input() const noexcept { return std::get_if<GraphName>(&value_); }

    friend bool operator==(const InputBinding&, const InputBinding&) = default;

private:
    using Value = std::variant<NodeOutput, GraphName>;
    explicit InputBinding(Value value) : value_(std::move(value)) {}

    Value value_;
};

// The value source of one operation parameter: a constant or an exposed
// graph parameter.
class ParameterBinding {
public:
    [[nodiscard]] static ParameterBinding constant(core::ParameterValue value) {
        return ParameterBinding(Value(std::move(value)));
    }
    [[nodiscard]] static ParameterBinding exposed(GraphName name) { return ParameterBinding(Value(std::move(name))); }

    [[nodiscard]] const core::ParameterValue* as_constant() const noexcept {
        return std::get_if<core::ParameterValue>(&value_);
    }
    [[nodiscard]] const GraphName* as_exposed() const noexcept { return std::get_if<GraphName>(&value_); }

    friend bool operator==(const ParameterBinding&, const ParameterBinding&) = default;

private:
    using Value = std::variant<core::ParameterValue, GraphName>;
    explicit ParameterBinding(Value value) : value_(std::move(value)) {}

    Value value_;
};

// A graph-level parameter standing for one parameter of one node. Nothing
// ties the default to the type until validation looks.
struct ExposedParameter {
    NodeId node;
    core::ParameterId parameter;
    core::ParameterType parameter_type;
    core::Unit unit;
    core::ParameterValue default_value;

    friend bool operator==(const ExposedParameter&, const ExposedParameter&) = default;
};

// An opaque record kept for forward compatibility. The kind is stored exactly
// as given, white space included.
class UnknownRecord {
public:
    // Fails when the kind holds nothing but Unicode white space.
    [[nodiscard]] static std::expected<UnknownRecord, GraphRecordError> make(std::string kind,
                                                                            std::vector<std::uint8_t> payload);

    [[nodiscard]] const std::string& kind() const noexcept { return kind_; }
    [[nodiscard]] const std::vector<std::uint8_t>& payload() const noexcept { return payload_; }

    friend bool operator==(const UnknownRecord&, const UnknownRecord&) = default;

private:
    UnknownRecord(std::string kind, std::vector<std::uint8_t> payload)
        : kind_(std::move(kind)), payload_(std::move(payload)) {}

    std::string kind_;
    std::vector<std::uint8_t> payload_;
};

using Annotations = std::map<std::string, std::string>;

// Human data, never part of the content identity.
struct NodeAuthoring {
    std::optional<std::string> label;
    Annotations annotations;

    friend bool operator==(const NodeAuthoring&, const NodeAuthoring&) = default;
};

struct GraphAuthoring {
    std::optional<std::string> label;
    Annotations annotations;

    friend bool operator==(const GraphAuthoring&, const GraphAuthoring&) = default;
};

using ParameterBindings = std::map<core::ParameterId, ParameterBinding>;
using InputBindings = std::map<core::PortId, InputBinding>;
using UnknownRecords = std::vector<UnknownRecord>;

struct NodeDefinition {
    core::OperationIdentity operation;
    ParameterBindings parameters;
    InputBindings inputs;
    std::optional<core::ContentId> source_revision;
    UnknownRecords unknown_records;
    NodeAuthoring authoring;

    // Records own all their data, so a copy shares nothing with its source.
    [[nodiscard]] NodeDefinition clone() const { return *this; }

    friend bool operator==(const NodeDefinition&, const NodeDefinition&) = default;
};

using GraphInputs = std::map<GraphName, core::ProductSpec>;
using ExposedParameters = std::map<GraphName, ExposedParameter>;
using Nodes = std::map<NodeId, NodeDefinition>;
using GraphOutputs = std::map<GraphName, NodeOutput>;

// The record set a definition is made from.
struct GraphRecords {
    GraphInputs inputs;
    ExposedParameters exposed_parameters;
    Nodes nodes;
    GraphOutputs outputs;
    UnknownRecords unknown_records;

    friend bool operator==(const GraphRecords&, const GraphRecords&) = default;
};

// One immutable graph revision. References between records are not checked
// here; validation reports them.
class GraphDefinition {
public:
    // The only way to make a definition: computes the content identity from
    // the schema version and the records, never from the revision or the
    // authoring. Checks nothing.
    [[nodiscard]] static GraphDefinition make(std::uint32_t schema_version, std::uint64_t revision_id,
                                              GraphRecords records, GraphAuthoring authoring);

    [[nodiscard]] std::uint32_t schema_version() const noexcept { return schema_version_; }
    [[nodiscard]] std::uint64_t revision_id() const noexcept { return revision_id_; }
    [[nodiscard]] const core::ContentId& content_id() const noexcept { return content_id_; }
    [[nodiscard]] const GraphRecords& records() const noexcept { return records_; }
    [[nodiscard]] const GraphInputs& inputs() const noexcept { return records_.inputs; }
    [[nodiscard]] const ExposedParameters& exposed_parameters() const noexcept {
        return records_.exposed_parameters;
    }
    [[nodiscard]] const Nodes& nodes() const noexcept { return records_.nodes; }
    [[nodiscard]] const GraphOutputs& outputs() const noexcept { return records_.outputs; }
    [[nodiscard]] const UnknownRecords& unknown_records() const noexcept { return records_.unknown_records; }
    [[nodiscard]] const GraphAuthoring& authoring() const noexcept { return authoring_; }

    // The node with this identifier, or none.
    [[nodiscard]] const NodeDefinition* find_node(NodeId id) const noexcept;

    friend bool operator==(const GraphDefinition&, const GraphDefinition&) = default;

private:
    GraphDefinition(std::uint32_t schema_version, std::uint64_t revision_id, core::ContentId content_id,
                    GraphRecords records, GraphAuthoring authoring)
        : schema_version_(schema_version),
          revision_id_(revision_id),
          content_id_(content_id),
          records_(std::move(records)),
          authoring_(std::move(authoring)) {}

    std::uint32_t schema_version_;
    std::uint64_t revision_id_;
    core::ContentId content_id_;
    GraphRecords records_;
    GraphAuthoring authoring_;
};

}  // namespace quilvenor::graph
