/*
 * Checks a graph definition against an operation catalogue and a capability set, collecting
 * diagnostics. validate_graph runs check_node on each node, check_output on each graph output, and
 * then one cycle check. All of them push findings into one shared Validator. Only a failure to
 * form a diagnostic ends the run early. A node whose operation is missing, or whose descriptor
 * fails validate, gets that single finding and no parameter or port checks. into_report then
 * derives validity from whether any error diagnostic was collected.
 */
#include "graph/validation.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace quilvenor::graph {

namespace {

// A diagnostic code with its fixed message. Both views point at string literals, so the constants
// below may outlive any call.
struct Finding {
    std::string_view code;
    std::string_view message;
};

constexpr Finding unknown_operation{"UNKNOWN_OPERATION", "The requested operation semantic version is unavailable."};
constexpr Finding invalid_descriptor{"INVALID_OPERATION_DESCRIPTOR",
                                     "The operation descriptor is incomplete or contradictory."};
constexpr Finding missing_capability{"MISSING_CAPABILITY",
                                     "The selected execution contract lacks a required capability."};
constexpr Finding unknown_parameter{"UNKNOWN_PARAMETER",
                                    "The node binds a parameter absent from its operation descriptor."};
constexpr Finding invalid_parameter_binding{
    "INVALID_PARAMETER_BINDING", "The parameter binding violates its declared type, unit, range, or target."};
constexpr Finding unknown_input_port{"UNKNOWN_INPUT_PORT",
                                     "The node binds an input absent from its operation descriptor."};
constexpr Finding input_type_mismatch{"INPUT_TYPE_MISMATCH",
                                      "The connected product does not match the input port contract."};
constexpr Finding missing_required_input{"MISSING_REQUIRED_INPUT", "A required operation input is not connected."};
constexpr Finding invalid_graph_output{"INVALID_GRAPH_OUTPUT",
                                       "A graph output references a missing node or output port."};
constexpr Finding graph_cycle{"GRAPH_CYCLE", "The graph contains a dependency cycle."};

using Step = std::expected<void, core::DiagnosticError>;

Step push(Validator& v, const Finding& f, core::DiagnosticTarget target) {
    return v.push(f.code, std::move(target), f.message);
}

// A node target plus the parameter's name, for findings about one parameter binding.
core::DiagnosticTarget parameter_target(NodeId id, const NodeDefinition& node, const core::ParameterId& parameter) {
    core::DiagnosticTarget t = validation::target(id, node.operation);
    t.parameter = parameter.str();
    return t;
}

// Only input ports match. A binding to a name the descriptor uses only for an output port is
// therefore reported as an unknown input port.
const core::PortDescriptor* find_input_port(const core::OperationDescriptor& d, const core::PortId& id) noexcept {
    for (const core::PortDescriptor& p : d.ports) {
        if (!p.is_output && p.id == id) return &p;
    }
    return nullptr;
}

// A constant is valid when the declared descriptor accepts its value. An exposed binding is valid
// only when all of the following hold: the graph's entry exists, it points back at this very node
// and parameter, its type and unit equal the declared ones, and its default passes the declared
// check. For example, an entry made for node 3 but used from node 4 fails.
bool binding_is_valid(const Validator& v, NodeId id, const core::ParameterId& parameter,
                      const core::ParameterDescriptor& declared, const ParameterBinding& binding) {
    if (const core::ParameterValue* value = binding.as_constant()) {
        return declared.validate_value(*value).has_value();
    }
    const ExposedParameters& exposed = v.graph().exposed_parameters();
    const auto entry = exposed.find(*binding.as_exposed());
    if (entry == exposed.end()) return false;
    const ExposedParameter& e = entry->second;
    return e.node == id && e.parameter == parameter && e.parameter_type == declared.type &&
           e.unit == declared.unit && declared.validate_value(e.default_value).has_value();
}

Step check_node(Validator& v, NodeId id, const NodeDefinition& node) {
    const core::Operation* operation = v.catalog().find(node.operation);
    // Here, and after an invalid descriptor, the result of push is returned even on success. The
    // node's remaining checks are skipped because nothing further can be judged without a usable
    // descriptor.
    if (operation == nullptr) return push(v, unknown_operation, validation::target(id, node.operation));
    const core::OperationDescriptor& descriptor = operation->descriptor();
    if (!descriptor.validate()) return push(v, invalid_descriptor, validation::target(id, node.operation));

    const auto& required = descriptor.computation.required_capabilities;
    // One finding is pushed no matter how many required capabilities are missing.
    const bool lacks = std::any_of(required.begin(), required.end(),
                                   [&](const core::Capability& c) { return !v.capabilities().contains(c); });
    if (lacks) {
        if (auto s = push(v, missing_capability, validation::target(id, node.operation)); !s) return s;
    }

    for (const auto& [parameter, binding] : node.parameters) {
        const core::ParameterDescriptor* declared = descriptor.find_parameter(parameter.view());
        if (declared == nullptr) {
            if (auto s = push(v, unknown_parameter, parameter_target(id, node, parameter)); !s) return s;
            // An undeclared parameter has no descriptor to check its binding against, so the
            // binding check is skipped.
            continue;
        }
        if (!binding_is_valid(v, id, parameter, *declared, binding)) {
            if (auto s = push(v, invalid_parameter_binding, parameter_target(id, node, parameter)); !s) return s;
        }
    }

    for (const auto& [port, binding] : node.inputs) {
        const core::PortDescriptor* declared = find_input_port(descriptor, port);
        if (declared == nullptr) {
            if (auto s = push(v, unknown_input_port, validation::target(id, node.operation, port.view())); !s) {
                return s;
            }
            continue;
        }
        std::optional<core::ProductSpec> delivered;
        // The delivered product comes from the source node's output port or from the graph input's
        // declared spec. It stays empty when the source node, its operation, the port or the graph
        // input is absent.
        if (const NodeOutput* source = binding.as_node()) {
            delivered = v.output_product(*source);
        } else {
            const GraphInputs& inputs = v.graph().inputs();
            if (const auto input = inputs.find(*binding.as_graph_input()); input != inputs.end()) {
                delivered = input->second;
            }
        }
        // A missing source and a source of the wrong product both produce INPUT_TYPE_MISMATCH.
        if (!delivered || *delivered != declared->product) {
            if (auto s = push(v, input_type_mismatch, validation::target(id, node.operation, port.view())); !s) {
                return s;
            }
        }
    }

    for (const core::PortDescriptor& p : descriptor.ports) {
        // Only required input ports with no binding of that id are reported. Bindings to
        // undeclared ports were already reported above.
        if (p.is_output || !p.required || node.inputs.contains(p.id)) continue;
        if (auto s = push(v, missing_required_input, validation::target(id, node.operation, p.id.view())); !s) {
            return s;
        }
    }
    return {};
}

Step check_output(Validator& v, const NodeOutput& output) {
    if (v.output_product(output)) return {};
    // The target is built by hand because the node may be absent. The operation is filled in only
    // when the node exists.
    core::DiagnosticTarget t;
    if (const NodeDefinition* node = v.graph().find_node(output.node)) t.operation = node->operation.id();
    t.node = output.node.to_string();
    t.port = output.port.str();
    return push(v, invalid_graph_output, std::move(t));
}

// Kahn's count over the edges to existing nodes: fewer nodes taken than held
// means some node waits on a cycle.
bool has_cycle(const Nodes& nodes) {
    // in_degree holds the number of distinct existing upstream nodes. Two ports fed by the same
    // node count once, and sources that are not in the graph are ignored.
    std::map<NodeId, std::size_t> in_degree;
    std::map<NodeId, std::vector<NodeId>> downstream;
    for (const auto& [id, node] : nodes) {
        std::set<NodeId> upstream;
        for (const auto& [port, binding] : node.inputs) {
            const NodeOutput* source = binding.as_node();
            if (source != nullptr && nodes.contains(source->node)) upstream.insert(source->node);
        }
        in_degree[id] = upstream.size();
        for (NodeId u : upstream) downstream[u].push_back(id);
    }
    // For a loop A→B→A, both nodes start with degree 1, so none is available, counted stays 0, and
    // 0 < 2 reports a cycle.
    std::deque<NodeId> available;
    for (const auto& [id, degree] : in_degree) {
        if (degree == 0) available.push_back(id);
    }
    std::size_t counted = 0;
    while (!available.empty()) {
        const NodeId taken = available.front();
        available.pop_front();
        ++counted;
        if (const auto d = downstream.find(taken); d != downstream.end()) {
            for (NodeId next : d->second) {
                // A node becomes available only once every distinct upstream node has been taken.
                if (--in_degree[next] == 0) available.push_back(next);
            }
        }
    }
    return counted < nodes.size();
}

}  // namespace

std::expected<void, core::DiagnosticError> Validator::push(std::string_view code, core::DiagnosticTarget target,
                                                           std::string_view message) {
    // Formation can fail. In that case nothing is appended and the error goes back to the caller.
    auto diagnostic = core::Diagnostic::error(code, std::move(target), message);
    if (!diagnostic) return std::unexpected(diagnostic.error());
    diagnostics_.push_back(std::move(*diagnostic));
    return {};
}

std::optional<core::ProductSpec> Validator::output_product(const NodeOutput& output) const {
    // The lookup does not check the descriptor's validity, so an output port of an invalid
    // descriptor still yields its product.
    const NodeDefinition* node = graph_.find_node(output.node);
    if (node == nullptr) return std::nullopt;
    const core::Operation* operation = catalog_.find(node->operation);
    if (operation == nullptr) return std::nullopt;
    for (const core::PortDescriptor& p : operation->descriptor().ports) {
        if (p.is_output && p.id == output.port) return p.product;
    }
    return std::nullopt;
}

ValidationReport Validator::into_report() && {
    // Validity is computed before the diagnostics are moved into the report. Diagnostics of other
    // severities do not affect it.
    const bool valid = std::none_of(diagnostics_.begin(), diagnostics_.end(), [](const core::Diagnostic& d) {
        return d.severity == core::DiagnosticSeverity::error;
    });
    return ValidationReport{std::move(diagnostics_), valid};
}

namespace validation {

core::DiagnosticTarget target(NodeId node, const core::OperationIdentity& operation,
                              std::optional<std::string_view> port) {
    core::DiagnosticTarget t;
    t.operation = operation.id();
    // The node number is written with to_string, and the operation with id() alone, without its
    // version.
    t.node = node.to_string();
    if (port) t.port = std::string(*port);
    return t;
}

std::expected<ValidationReport, core::DiagnosticError> validate_graph(const GraphDefinition& graph,
                                                                      const OperationCatalog& catalog,
                                                                      const core::CapabilitySet& capabilities) {
    Validator v(graph, catalog, capabilities);
    // Nodes are checked first, outputs second and the cycle check last. The diagnostics keep that
    // order.
    for (const auto& [id, node] : graph.nodes()) {
        if (auto s = check_node(v, id, node); !s) return std::unexpected(s.error());
    }
    for (const auto& [name, output] : graph.outputs()) {
        if (auto s = check_output(v, output); !s) return std::unexpected(s.error());
    }
    if (has_cycle(graph.nodes())) {
        // A cycle is reported once, against an empty target, since no single node is named.
        if (auto s = push(v, graph_cycle, {}); !s) return std::unexpected(s.error());
    }
    return std::move(v).into_report();
}

}  // namespace validation

}  // namespace quilvenor::graph
