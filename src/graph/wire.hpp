/*
 * Declares the owned records of the graph document. GraphWire is the root: it holds header fields,
 * then vectors of named entries whose order is kept as given, then unknown records and authoring.
 * Each node carries its own bindings, unknown records and authoring. Enumerations have explicit
 * numeric values. Each tagged struct pairs a Tag enum with a std::variant whose alternative
 * indices equal those tags, so a reader can fill a variant by index. Every struct has defaulted
 * equality, which compares members in declaration order.
 */
#pragma once

// The records of the canonical graph document, member for member, as owned
// values. Members are declared in document order; tagged values hold their
// variants in tag order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quilvenor::graph::wire {

// Every enumerator has an explicit value, so the numbers do not depend on declaration position.
enum class ProductKindWire : std::uint8_t {
    raster = 0,
    coverage = 1,
    vector = 2,
    graphic = 3,
    scalar = 4,
    color = 5,
    transform = 6,
    metadata = 7,
};

enum class ProductFormatWire : std::uint8_t {
    rgba8_premultiplied_encoded = 0,
    rgba16_premultiplied_linear = 1,
    rgba32_float_premultiplied_linear = 2,
    coverage8 = 3,
    coverage16 = 4,
    coverage32_float = 5,
};

enum class ParameterTypeWire : std::uint8_t { boolean = 0, integer = 1, scalar = 2, text = 3, enumeration = 4 };

enum class UnitWire : std::uint8_t { unitless = 0, pixels = 1, degrees = 2, ratio = 3, percent = 4 };

struct ProductWire {
    ProductKindWire kind{};
    // An empty format means the product names only its kind.
    std::optional<ProductFormatWire> format;
    friend bool operator==(const ProductWire&, const ProductWire&) = default;
};

struct NamedProductWire {
    std::string name;
    ProductWire product;
    friend bool operator==(const NamedProductWire&, const NamedProductWire&) = default;
};

// "boolean", "integer", "scalar_bits" (the IEEE 754 pattern), "text", "enum".
struct ParameterValueWire {
    // The Tag values are the variant's alternative indices, and a reader selects the alternative
    // by these indices.
    enum Tag : std::size_t { boolean = 0, integer = 1, scalar_bits = 2, text = 3, enumeration = 4 };
    // Text and enumeration are both std::string. They can only be told apart by index, and
    // std::get<std::string> would not compile here.
    std::variant<bool, std::int64_t, std::uint64_t, std::string, std::string> value;
    friend bool operator==(const ParameterValueWire&, const ParameterValueWire&) = default;
};

struct ExposedParameterWire {
    // The node is referenced by its numeric id, not by position in the node list.
    std::uint64_t node = 0;
    std::string parameter;
    ParameterTypeWire parameter_type{};
    UnitWire unit{};
    ParameterValueWire default_value;  // "default"
    friend bool operator==(const ExposedParameterWire&, const ExposedParameterWire&) = default;
};

struct NamedExposedParameterWire {
    std::string name;
    ExposedParameterWire parameter;
    friend bool operator==(const NamedExposedParameterWire&, const NamedExposedParameterWire&) = default;
};

// "constant" with a value, or "exposed" with a graph name.
struct ParameterBindingWire {
    enum Tag : std::size_t { constant = 0, exposed = 1 };
    // Index 0 holds a constant value; index 1 holds the name of a graph-level exposed parameter.
    std::variant<ParameterValueWire, std::string> value;
    friend bool operator==(const ParameterBindingWire&, const ParameterBindingWire&) = default;
};

struct NamedParameterBindingWire {
    std::string parameter;
    ParameterBindingWire binding;
    friend bool operator==(const NamedParameterBindingWire&, const NamedParameterBindingWire&) = default;
};

struct NodeOutputWire {
    std::uint64_t node = 0;
    std::string port;
    friend bool operator==(const NodeOutputWire&, const NodeOutputWire&) = default;
};

// "graph_input" with a graph name, or "node" with a node output.
struct InputBindingWire {
    enum Tag : std::size_t { graph_input = 0, node = 1 };
    // Index 0 holds a graph input name; index 1 holds a node output.
    std::variant<std::string, NodeOutputWire> value;
    friend bool operator==(const InputBindingWire&, const InputBindingWire&) = default;
};

struct NamedInputBindingWire {
    std::string port;
    InputBindingWire binding;
    friend bool operator==(const NamedInputBindingWire&, const NamedInputBindingWire&) = default;
};

struct NamedOutputWire {
    std::string name;
    NodeOutputWire output;
    friend bool operator==(const NamedOutputWire&, const NamedOutputWire&) = default;
};

struct UnknownRecordWire {
    std::string kind;
    // Unknown records keep their kind and raw payload, so they can be carried through unread.
    std::vector<std::uint8_t> payload;
    friend bool operator==(const UnknownRecordWire&, const UnknownRecordWire&) = default;
};

// Annotation names in byte order; a name read twice keeps its last value.
using StringMapWire = std::map<std::string, std::string>;

struct AuthoringWire {
    // The label may be absent, while the annotations are an always-present, possibly empty map.
    std::optional<std::string> label;
    StringMapWire annotations;
    friend bool operator==(const AuthoringWire&, const AuthoringWire&) = default;
};

struct NodeWire {
    std::uint64_t id = 0;
    std::string operation_id;
    std::uint32_t operation_version = 0;
    std::vector<NamedParameterBindingWire> parameters;
    std::vector<NamedInputBindingWire> inputs;
    // The source revision is held as optional text.
    std::optional<std::string> source_revision;
    std::vector<UnknownRecordWire> unknown_records;
    AuthoringWire authoring;
    friend bool operator==(const NodeWire&, const NodeWire&) = default;
};

struct GraphWire {
    std::uint32_t schema_version = 0;
    // revision_id and authoring are carried in the document. normal_form receives only the schema
    // version and the records.
    std::uint64_t revision_id = 0;
    std::string content_id;
    std::vector<NamedProductWire> inputs;
    std::vector<NamedExposedParameterWire> exposed_parameters;
    std::vector<NodeWire> nodes;
    std::vector<NamedOutputWire> outputs;
    std::vector<UnknownRecordWire> unknown_records;
    AuthoringWire authoring;
    friend bool operator==(const GraphWire&, const GraphWire&) = default;
};

}  // namespace quilvenor::graph::wire
