/*
 * Publishes GraphBuilder, a mutable native graph::GraphBuilder behind a borrow flag, and Graph, an
 * immutable graph::GraphDefinition. Every builder method first takes the flag (exclusively for
 * changes, shared for build), converts its Python arguments, then makes the validated native
 * values, such as NodeId, OperationIdentity, PortId, GraphName, ParameterId and ContentId, before
 * calling the builder; any failure along the way raises GraphError. build() returns a new Graph
 * snapshot and leaves the builder usable, and a Graph can also be decoded by from_json; its
 * to_json and three getters only read the definition.
 */
#include "python/graph.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/parameter.hpp"
#include "graph/serialization.hpp"
#include "python/errors.hpp"

namespace quilvenor::python {

namespace {

// Shared by every method that takes a node id: when NodeId::make refuses the value, this raises
// GraphError with the fixed node-id text.
PyObject* node_id_not_positive() { return errors::graph(graph::node_id_not_positive_text).raise(); }

graph::GraphBuilder& builder_of(PyObject* self) { return native<PyGraphBuilder>(self).builder; }

// revision_id is positional and schema_version defaults to 1. The schema version is tested before
// the revision, so GraphBuilder(0, schema_version=0) reports the schema error, and both zero tests
// run only after both conversions succeed.
PyObject* builder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("revision_id"), keyword_default("schema_version")};
    PyObject* a[2];
    if (!match_arguments({"GraphBuilder.__new__()", parameters}, args, kwargs, a)) return nullptr;
    const auto revision_id = to_u64(a[0], "revision_id");
    if (!revision_id) return nullptr;
    const auto schema_version = a[1] != nullptr ? to_u32(a[1], "schema_version") : std::uint32_t{1};
    if (!schema_version) return nullptr;
    if (*schema_version == 0) return errors::graph(graph::schema_version_not_positive_text).raise();
    if (*revision_id == 0) return errors::graph(graph::revision_id_not_positive_text).raise();
    return new_instance<PyGraphBuilder>(type, *revision_id, *schema_version);
}

// semantic_version defaults to 1; the node id is validated before the operation identity, and any
// refusal by the builder itself is raised as GraphError too.
PyObject* builder_add_node(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("node_id"), positional("operation_id"),
                                               keyword_default("semantic_version")};
    PyObject* a[3];
    if (!match_arguments({"GraphBuilder.add_node()", parameters}, args, kwargs, a)) return nullptr;
    // The exclusive borrow is taken before any argument is converted and held until return; every
    // changing method below follows the same order.
    auto borrow = Borrow::exclusive(native<PyGraphBuilder>(self).borrow);
    if (!borrow) return nullptr;
    const auto node_id = to_u64(a[0], "node_id");
    if (!node_id) return nullptr;
    const auto operation_id = to_text(a[1], "operation_id");
    if (!operation_id) return nullptr;
    const auto version = a[2] != nullptr ? to_u32(a[2], "semantic_version") : std::uint32_t{1};
    if (!version) return nullptr;

    const auto node = graph::NodeId::make(*node_id);
    if (!node) return node_id_not_positive();
    // The operation text and version are checked together; an invalid pair raises GraphError with
    // the identity error's text.
    auto operation = core::OperationIdentity::make(*operation_id, *version);
    if (!operation) return errors::graph(operation.error()).raise();
    if (auto added = builder_of(self).add_node(*node, std::move(*operation)); !added) {
        return errors::graph(added.error()).raise();
    }
    return none();
}

// revision is text parsed by ContentId::parse; Engine.add_rgba8 and add_coverage8 return revisions
// as an identity's to_hex() text.
PyObject* builder_set_source_revision(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("node_id"), positional("revision")};
    PyObject* a[2];
    if (!match_arguments({"GraphBuilder.set_source_revision()", parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::exclusive(native<PyGraphBuilder>(self).borrow);
    if (!borrow) return nullptr;
    const auto node_id = to_u64(a[0], "node_id");
    if (!node_id) return nullptr;
    const auto revision = to_text(a[1], "revision");
    if (!revision) return nullptr;

    const auto node = graph::NodeId::make(*node_id);
    if (!node) return node_id_not_positive();
    const auto content = core::ContentId::parse(*revision);
    if (!content) return errors::graph(content.error()).raise();
    if (auto set = builder_of(self).set_source_revision(*node, *content); !set) {
        return errors::graph(set.error()).raise();
    }
    return none();
}

// All four arguments are converted first; validation then runs source node, source port,
// destination node, destination port, so the first invalid one in that order is reported.
PyObject* builder_connect(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("source_node"), positional("source_port"),
                                               positional("destination_node"), positional("destination_port")};
    PyObject* a[4];
    if (!match_arguments({"GraphBuilder.connect()", parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::exclusive(native<PyGraphBuilder>(self).borrow);
    if (!borrow) return nullptr;
    const auto source_node = to_u64(a[0], "source_node");
    if (!source_node) return nullptr;
    const auto source_port = to_text(a[1], "source_port");
    if (!source_port) return nullptr;
    const auto destination_node = to_u64(a[2], "destination_node");
    if (!destination_node) return nullptr;
    const auto destination_port = to_text(a[3], "destination_port");
    if (!destination_port) return nullptr;

    const auto source = graph::NodeId::make(*source_node);
    if (!source) return node_id_not_positive();
    auto from_port = core::PortId::make(*source_port);
    if (!from_port) return errors::graph(from_port.error()).raise();
    const auto destination = graph::NodeId::make(*destination_node);
    if (!destination) return node_id_not_positive();
    auto to_port = core::PortId::make(*destination_port);
    if (!to_port) return errors::graph(to_port.error()).raise();
    // The source node and port are paired into one NodeOutput, while the destination node and port
    // are passed separately.
    auto connected = builder_of(self).connect(graph::NodeOutput{*source, std::move(*from_port)}, *destination,
                                              std::move(*to_port));
    if (!connected) return errors::graph(connected.error()).raise();
    return none();
}

// port_name defaults to "result", the port taken when an output is given only a node.
PyObject* builder_add_output(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("name"), positional("node_id"),
                                               keyword_default("port_name")};
    PyObject* a[3];
    if (!match_arguments({"GraphBuilder.add_output()", parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::exclusive(native<PyGraphBuilder>(self).borrow);
    if (!borrow) return nullptr;
    const auto name = to_text(a[0], "name");
    if (!name) return nullptr;
    const auto node_id = to_u64(a[1], "node_id");
    if (!node_id) return nullptr;
    const auto port_name = a[2] != nullptr ? to_text(a[2], "port_name") : std::string("result");
    if (!port_name) return nullptr;

    // The output name is validated before the node and port, so an invalid name is reported ahead
    // of an invalid node id.
    auto graph_name = graph::GraphName::make(*name);
    if (!graph_name) return errors::graph(graph_name.error()).raise();
    const auto node = graph::NodeId::make(*node_id);
    if (!node) return node_id_not_positive();
    auto port = core::PortId::make(*port_name);
    if (!port) return errors::graph(port.error()).raise();
    auto added = builder_of(self).add_output(std::move(*graph_name), graph::NodeOutput{*node, std::move(*port)});
    if (!added) return errors::graph(added.error()).raise();
    return none();
}

// The common tail of the five parameter setters, once the value is made.
PyObject* store_parameter(PyObject* self, std::uint64_t node_id, const std::string& parameter,
                          core::ParameterValue value) {
    const auto node = graph::NodeId::make(node_id);
    if (!node) return node_id_not_positive();
    auto id = core::ParameterId::make(parameter);
    if (!id) return errors::graph(id.error()).raise();
    auto set = builder_of(self).set_parameter(*node, std::move(*id),
                                              graph::ParameterBinding::constant(std::move(value)));
    if (!set) return errors::graph(set.error()).raise();
    return none();
}

// Each of the five typed setters takes these same three positional arguments.
constexpr Parameter setter_parameters[] = {positional("node_id"), positional("parameter"), positional("value")};

// Matches and converts the setter's arguments, then hands the value to
// `make`, which returns the parameter value or the error to raise.
template <class Convert, class Make>
PyObject* parameter_setter(const char* call, PyObject* self, PyObject* args, PyObject* kwargs, Convert convert,
                           Make make) {
    // The value is converted by the setter's own Python-to-native function, and make applies the
    // parameter kind's rules; a ValueError from make becomes GraphError before the node or
    // parameter id is even validated.
    PyObject* a[3];
    if (!match_arguments({call, setter_parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::exclusive(native<PyGraphBuilder>(self).borrow);
    if (!borrow) return nullptr;
    const auto node_id = to_u64(a[0], "node_id");
    if (!node_id) return nullptr;
    const auto parameter = to_text(a[1], "parameter");
    if (!parameter) return nullptr;
    auto value = convert(a[2], "value");
    if (!value) return nullptr;
    // Every make must yield this expected type; for set_scalar and set_enum the lambda's return
    // type is deduced and converted here.
    std::expected<core::ParameterValue, core::ValueError> made = make(std::move(*value));
    if (!made) return errors::graph(made.error()).raise();
    return store_parameter(self, *node_id, *parameter, std::move(*made));
}

// to_bool converts the Python value and the lambda builds a Boolean parameter value from it.
PyObject* builder_set_boolean(PyObject* self, PyObject* args, PyObject* kwargs) {
    return parameter_setter("GraphBuilder.set_boolean()", self, args, kwargs, to_bool,
                            [](bool v) -> std::expected<core::ParameterValue, core::ValueError> {
                                return core::ParameterValue::boolean(v);
                            });
}

PyObject* builder_set_integer(PyObject* self, PyObject* args, PyObject* kwargs) {
    return parameter_setter("GraphBuilder.set_integer()", self, args, kwargs, to_i64,
                            [](std::int64_t v) -> std::expected<core::ParameterValue, core::ValueError> {
                                return core::ParameterValue::integer(v);
                            });
}

// Converted with to_double; any error from ParameterValue::scalar is raised as GraphError by
// parameter_setter.
PyObject* builder_set_scalar(PyObject* self, PyObject* args, PyObject* kwargs) {
    return parameter_setter("GraphBuilder.set_scalar()", self, args, kwargs, to_double,
                            [](double v) { return core::ParameterValue::scalar(v); });
}

// set_text and set_enum share to_text and differ only in the kind of ParameterValue built.
PyObject* builder_set_text(PyObject* self, PyObject* args, PyObject* kwargs) {
    return parameter_setter("GraphBuilder.set_text()", self, args, kwargs, to_text,
                            [](std::string v) -> std::expected<core::ParameterValue, core::ValueError> {
                                return core::ParameterValue::text(std::move(v));
                            });
}

PyObject* builder_set_enum(PyObject* self, PyObject* args, PyObject* kwargs) {
    return parameter_setter("GraphBuilder.set_enum()", self, args, kwargs, to_text,
                            [](std::string v) { return core::ParameterValue::enumeration(v); });
}

// None means no label: an empty optional is passed to set_label, and any other value must convert
// to text.
PyObject* builder_set_label(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("label")};
    PyObject* a[1];
    if (!match_arguments({"GraphBuilder.set_label()", parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::exclusive(native<PyGraphBuilder>(self).borrow);
    if (!borrow) return nullptr;
    std::optional<std::string> label;
    if (a[0] != Py_None) {
        label = to_text(a[0], "label");
        if (!label) return nullptr;
    }
    builder_of(self).set_label(std::move(label));
    return none();
}

// Only a shared borrow is taken because building reads the builder; each call makes a new Graph
// holding its definition by value, so later builder changes do not reach an earlier snapshot.
PyObject* builder_build(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!match_arguments({"GraphBuilder.build()", {}}, args, kwargs, {})) return nullptr;
    auto borrow = Borrow::shared(native<PyGraphBuilder>(self).borrow);
    if (!borrow) return nullptr;
    return new_instance<PyGraph>(graph_type(), PyGraph{builder_of(self).build()});
}

// Builder methods only; GraphBuilder exposes no properties.
PyTypeObject* create_builder_type() {
    static PyMethodDef methods[] = {
        method<builder_add_node>("add_node",
                                 "add_node($self, node_id, operation_id, *, semantic_version=1)\n--\n\n"
                                 "Add one stable node with explicit operation semantics."),
        method<builder_set_source_revision>("set_source_revision",
                                            "set_source_revision($self, node_id, revision)\n--\n\n"
                                            "Bind a canonical immutable source revision to one source node."),
        method<builder_connect>("connect",
                                "connect($self, source_node, source_port, destination_node, destination_port)"
                                "\n--\n\nConnect one named node output to one named input port."),
        method<builder_add_output>("add_output",
                                   "add_output($self, name, node_id, *, port_name=\"result\")\n--\n\n"
                                   "Publish one named graph output."),
        method<builder_set_boolean>("set_boolean",
                                    "set_boolean($self, node_id, parameter, value)\n--\n\n"
                                    "Set a canonical Boolean operation parameter."),
        method<builder_set_integer>("set_integer",
                                    "set_integer($self, node_id, parameter, value)\n--\n\n"
                                    "Set a canonical signed-integer operation parameter."),
        method<builder_set_scalar>("set_scalar",
                                   "set_scalar($self, node_id, parameter, value)\n--\n\n"
                                   "Set a canonical finite-scalar operation parameter."),
        method<builder_set_text>("set_text",
                                 "set_text($self, node_id, parameter, value)\n--\n\n"
                                 "Set a canonical text operation parameter."),
        method<builder_set_enum>("set_enum",
                                 "set_enum($self, node_id, parameter, value)\n--\n\n"
                                 "Set a canonical enum-case operation parameter."),
        method<builder_set_label>("set_label",
                                  "set_label($self, label)\n--\n\n"
                                  "Set graph-level authoring metadata excluded from computational identity."),
        method<builder_build>("build",
                              "build($self)\n--\n\n"
                              "Publish an immutable graph snapshot while keeping this builder reusable."),
        {},
    };
    // The constructor is builder_new, so argument checks and the zero tests run on every
    // GraphBuilder(...) call.
    return create_class<PyGraphBuilder>({
        "quilvenor._native.GraphBuilder",
        "GraphBuilder(revision_id, *, schema_version=1)\n--\n\n"
        "Mutable Python construction surface that publishes immutable graph snapshots.",
        constructor<builder_new>(),
        methods,
        nullptr,
    });
}

// Every use below only reads this reference; a Graph has no method that changes its definition.
const graph::GraphDefinition& definition_of(PyObject* self) { return native<PyGraph>(self).definition; }

// Static method: the first parameter is unused and the result is a new Graph; decode and
// verification failures become GraphError through the codec-error mapping.
PyObject* graph_from_json(PyObject*, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("serialized")};
    PyObject* a[1];
    if (!match_arguments({"Graph.from_json()", parameters}, args, kwargs, a)) return nullptr;
    const auto serialized = to_text(a[0], "serialized");
    if (!serialized) return nullptr;
    auto definition = graph::serialization::deserialize_graph(*serialized);
    if (!definition) return errors::graph(definition.error()).raise();
    return new_instance<PyGraph>(graph_type(), PyGraph{std::move(*definition)});
}

PyObject* graph_to_json(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!match_arguments({"Graph.to_json()", {}}, args, kwargs, {})) return nullptr;
    // Serialization of a stored definition can still fail, and that failure is raised as
    // GraphError.
    const auto text = graph::serialization::serialize_graph(definition_of(self));
    if (!text) return errors::graph(text.error()).raise();
    return new_text(*text);
}

// content_id is the identity's hex text; revision_id and schema_version are returned as Python
// ints through new_u64.
PyObject* graph_content_id(PyObject* self) { return new_text(definition_of(self).content_id().to_hex()); }
PyObject* graph_revision_id(PyObject* self) { return new_u64(definition_of(self).revision_id()); }
PyObject* graph_schema_version(PyObject* self) { return new_u64(definition_of(self).schema_version()); }

// Graph has no constructor; in this file instances come only from build() and from_json().
PyTypeObject* create_graph_type() {
    static PyGetSetDef properties[] = {
        property<graph_content_id>("content_id", "Return the normalized computational graph identity."),
        property<graph_revision_id>("revision_id", "Return the author-assigned graph revision number."),
        property<graph_schema_version>("schema_version", "Return the canonical graph schema version."),
        {},
    };
    // from_json is registered with METH_STATIC so it is called on the class rather than an
    // instance.
    static PyMethodDef methods[] = {
        method<graph_from_json>("from_json",
                                "from_json(serialized)\n--\n\nDecode and verify one canonical serialized graph.",
                                METH_STATIC),
        method<graph_to_json>("to_json", "to_json($self)\n--\n\nReturn canonical deterministic JSON."),
        {},
    };
    return create_class<PyGraph>({
        "quilvenor._native.Graph",
        "Immutable Python handle to one canonical graph revision.",
        nullptr,
        methods,
        properties,
    });
}

}  // namespace

// graph_type is also used by engine.cpp to check compile's graph argument.
PyTypeObject* graph_builder_type() { return held_type<create_builder_type>(); }
PyTypeObject* graph_type() { return held_type<create_graph_type>(); }

}  // namespace quilvenor::python
