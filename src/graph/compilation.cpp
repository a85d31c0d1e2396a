/*
 * Compiles a graph definition into an ordered plan. compile validates the whole graph; then plan
 * walks backwards from the outputs with reachable_nodes, finds each node's reads with
 * dependencies, and orders the reachable nodes so each comes after those it reads. The ordering
 * keeps, per node, a count of reads not yet planned and always takes the smallest ready
 * identifier, so the same graph always yields the same order.
 */
#include "graph/compilation.hpp"

#include <map>

namespace quilvenor::graph {

std::string_view text(const ValidationFailure& failure) noexcept {
    if (const core::DiagnosticError* error = failure.diagnostic_error()) return core::text(*error);
    return graph_failed_validation_text;
}

namespace compilation {

std::set<NodeId> reachable_nodes(const GraphDefinition& graph) {
    std::vector<NodeId> stack;
    for (const auto& [name, output] : graph.outputs()) stack.push_back(output.node);
    std::set<NodeId> reachable;
    while (!stack.empty()) {
        const NodeId id = stack.back();
        stack.pop_back();
        // A node already seen is skipped, so a node read by several others is expanded once and a
        // cycle cannot loop forever.
        if (!reachable.insert(id).second) continue;
        // An identifier with no node stays in the set but adds nothing further.
        if (const NodeDefinition* node = graph.find_node(id)) {
            for (const auto& [port, binding] : node->inputs) {
                if (const NodeOutput* source = binding.as_node()) stack.push_back(source->node);
            }
        }
    }
    return reachable;
}

std::set<NodeId> dependencies(const NodeDefinition* node, const std::set<NodeId>& reachable) {
    std::set<NodeId> result;
    if (node == nullptr) return result;
    for (const auto& [port, binding] : node->inputs) {
        const NodeOutput* source = binding.as_node();
        if (source != nullptr && reachable.contains(source->node)) result.insert(source->node);
    }
    return result;
}

namespace {

// Only for a validated graph: without cycles and dangling references every
// reachable node becomes ready exactly once.
CompiledPlan plan(const GraphDefinition& graph) {
    const std::set<NodeId> reachable = reachable_nodes(graph);
    std::map<NodeId, std::set<NodeId>> reads;
    // Per node, how many of the nodes it reads are not planned yet.
    std::map<NodeId, std::size_t> waiting;
    std::map<NodeId, std::vector<NodeId>> dependents;
    std::set<NodeId> ready;
    for (NodeId id : reachable) {
        std::set<NodeId> deps = dependencies(graph.find_node(id), reachable);
        for (NodeId d : deps) dependents[d].push_back(id);
        // For example, an output reading node 3, which reads nodes 1 and 2: nodes 1 and 2 start
        // ready and node 3 waits on 2; planning 1 then 2 drops node 3's count to 0 and plans it
        // last.
        if (deps.empty()) ready.insert(id);
        waiting.emplace(id, deps.size());
        reads.emplace(id, std::move(deps));
    }

    std::vector<CompiledNode> nodes;
    nodes.reserve(reachable.size());
    while (!ready.empty()) {
        const NodeId id = *ready.begin();
        ready.erase(ready.begin());
        const NodeDefinition* definition = graph.find_node(id);
        if (definition == nullptr) continue;
        const std::set<NodeId>& deps = reads.at(id);
        nodes.push_back(CompiledNode{id, definition->clone(), std::vector<NodeId>(deps.begin(), deps.end())});
        if (const auto d = dependents.find(id); d != dependents.end()) {
            for (NodeId next : d->second) {
                if (--waiting.at(next) == 0) ready.insert(next);
            }
        }
    }
    nodes.shrink_to_fit();
    return CompiledPlan{std::move(nodes), graph.content_id(), graph.outputs()};
}

}  // namespace

std::expected<CompiledPlan, ValidationFailure> compile(const GraphDefinition& graph, const OperationCatalog& catalog,
                                                       const core::CapabilitySet& capabilities) {
    auto report = validation::validate_graph(graph, catalog, capabilities);
    // A diagnostic that could not be formed becomes a failure carrying that error, not findings.
    if (!report) return std::unexpected(ValidationFailure(report.error()));
    if (!report->valid) return std::unexpected(ValidationFailure(std::move(report->diagnostics)));
    return plan(graph);
}

}  // namespace compilation

}  // namespace quilvenor::graph
