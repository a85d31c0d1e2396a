#pragma once

#include <expected>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "core/descriptor.hpp"
#include "core/diagnostic.hpp"
#include "core/error.hpp"
#include "core/identity.hpp"
#include "graph/definition.hpp"
#include "graph/identity.hpp"
#include "graph/validation.hpp"

namespace quilvenor::graph {

// One planned node. The definition is a deep copy; the plan holds no
// operation, so every user looks the operation up again by identity.
struct CompiledNode {
    NodeId id;
    NodeDefinition definition;
    // Ascending, distinct: the planned nodes its node bindings read.
    std::vector<NodeId> dependencies;

    friend bool operator==(const CompiledNode&, const CompiledNode&) = default;
};

// The nodes some graph output needs, each after every node it reads.
struct CompiledPlan {
    std::vector<CompiledNode> nodes;
    core::ContentId content_id;
    GraphOutputs outputs;

    friend bool operator==(const CompiledPlan&, const CompiledPlan&) = default;
};

inline constexpr std::string_view graph_failed_validation_text = "graph failed validation";

// Why compilation refused a graph: the findings of a failed validation, or
// the error of a diagnostic that could not be formed.
class ValidationFailure {
public:
    explicit ValidationFailure(std::vector<core::Diagnostic> diagnostics) : cause_(std::move(diagnostics)) {}
    explicit ValidationFailure(core::DiagnosticError error) noexcept : cause_(error) {}

    // The findings, in check order; null for a diagnostic error.
    [[nodiscard]] const std::vector<core::Diagnostic>* diagnostics() const noexcept {
        return std::get_if<std::vector<core::Diagnostic>>(&cause_);
    }
    [[nodiscard]] const core::DiagnosticError* diagnostic_error() const noexcept {
        return std::get_if<core::DiagnosticError>(&cause_);
    }

    friend bool operator==(const ValidationFailure&, const ValidationFailure&) = default;

private:
    std::variant<std::vector<core::Diagnostic>, core::DiagnosticError> cause_;
};

// "graph failed validation" for findings, whatever their number; the
// diagnostic error's own text otherwise.
[[nodiscard]] std::string_view text(const ValidationFailure& failure) noexcept;

namespace compilation {

// The node identifiers reachable backwards from the graph outputs; may name
// absent nodes in a graph that was not validated.
[[nodiscard]] std::set<NodeId> reachable_nodes(const GraphDefinition& graph);

// The distinct nodes that a node's node bindings read within the reachable
// set; empty for an absent node.
[[nodiscard]] std::set<NodeId> dependencies(const NodeDefinition* node, const std::set<NodeId>& reachable);

// Validates the whole graph against the catalogue and capability set, and
// refuses it on any finding, also in nodes no output needs. Otherwise plans
// the reachable nodes, always taking the smallest ready identifier first.
[[nodiscard]] std::expected<CompiledPlan, ValidationFailure> compile(const GraphDefinition& graph,
                                                                     const OperationCatalog& catalog,
                                                                     const core::CapabilitySet& capabilities);

}  // namespace compilation

}  // namespace quilvenor::graph
