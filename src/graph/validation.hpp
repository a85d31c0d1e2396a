#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/descriptor.hpp"
#include "core/diagnostic.hpp"
#include "core/error.hpp"
#include "core/identity.hpp"
#include "core/operation.hpp"
#include "core/product.hpp"
#include "graph/definition.hpp"
#include "graph/identity.hpp"

namespace quilvenor::graph {

// The operations a graph is checked and compiled against. An identity matches
// only with equal identifier text and equal version.
class OperationCatalog {
public:
    virtual ~OperationCatalog() = default;

    // Null when the catalogue holds no such operation.
    [[nodiscard]] virtual const core::Operation* find(const core::OperationIdentity& identity) const noexcept = 0;
};

struct ValidationReport {
    // In the order the checks found them.
    std::vector<core::Diagnostic> diagnostics;
    // No diagnostic of error severity.
    bool valid = true;
};

// The working context of one validation.
class Validator {
public:
    Validator(const GraphDefinition& graph, const OperationCatalog& catalog,
              const core::CapabilitySet& capabilities) noexcept
        : graph_(graph), catalog_(catalog), capabilities_(capabilities) {}

    // Appends one error diagnostic; a diagnostic that cannot be formed ends
    // the validation with the error.
    [[nodiscard]] std::expected<void, core::DiagnosticError> push(std::string_view code,
                                                                  core::DiagnosticTarget target,
                                                                  std::string_view message);

    // The product a node output delivers: none when the node, its operation
    // or an output port of that name is absent. Does not judge the descriptor.
    [[nodiscard]] std::optional<core::ProductSpec> output_product(const NodeOutput& output) const;

    [[nodiscard]] const GraphDefinition& graph() const noexcept { return graph_; }
    [[nodiscard]] const OperationCatalog& catalog() const noexcept { return catalog_; }
    [[nodiscard]] const core::CapabilitySet& capabilities() const noexcept { return capabilities_; }
    [[nodiscard]] const std::vector<core::Diagnostic>& diagnostics() const noexcept { return diagnostics_; }

    [[nodiscard]] ValidationReport into_report() &&;

private:
    std::vector<core::Diagnostic> diagnostics_;
    const GraphDefinition& graph_;
    const OperationCatalog& catalog_;
    const core::CapabilitySet& capabilities_;
};

namespace validation {

// Checks every node, every output and the graph for cycles, collecting every
// finding in a fixed order. Fails only when a diagnostic cannot be formed.
[[nodiscard]] std::expected<ValidationReport, core::DiagnosticError> validate_graph(
    const GraphDefinition& graph, const OperationCatalog& catalog, const core::CapabilitySet& capabilities);

// Operation text (without version) and decimal node; the port when given.
[[nodiscard]] core::DiagnosticTarget target(NodeId node, const core::OperationIdentity& operation,
                                            std::optional<std::string_view> port = std::nullopt);

}  // namespace validation

}  // namespace quilvenor::graph
