/*
 * Plans which region each node of a compiled graph must produce for one named output. plan seeds
 * the demand of the output's node, then walks the nodes in reverse order, asks each demanded
 * node's operation for its backward demand, and records or merges one NodeDemand per upstream
 * node. product_for_output supplies the product type of each node output. request builds the
 * OperationRequest used both here and by evaluation's kernel calls.
 */
#include "runtime/demand.hpp"

#include "runtime/parameters.hpp"

namespace quilvenor::runtime::demand {

std::expected<core::ProductSpec, EvaluationError> product_for_output(std::span<const graph::CompiledNode> nodes,
                                                                     const graph::NodeOutput& output,
                                                                     const OperationSet& operations) {
    // Only the first node with a matching id is examined. A missing operation, a missing output
    // port and an id that is not found all end in operation_unavailable.
    for (const auto& node : nodes) {
        if (node.id != output.node) continue;
        const auto* operation = operations.find(node.definition.operation);
        if (operation == nullptr) break;
        for (const auto& port : operation->descriptor().ports) {
            if (port.is_output && port.id == output.port) return port.product;
        }
        break;
    }
    return std::unexpected(EvaluationErrorCode::operation_unavailable);
}

core::OperationRequest request(const NodeDemand& demand, core::OperationParameters parameters,
                               core::QualityTier quality) {
    return core::OperationRequest{demand.region, std::move(parameters), demand.product, quality};
}

const graph::NodeOutput* find_output(const graph::CompiledPlan& plan, std::string_view name) {
    // A name that is not canonical cannot be among the outputs.
    auto key = graph::GraphName::make(name);
    if (!key) return nullptr;
    const auto it = plan.outputs.find(*key);
    return it == plan.outputs.end() ? nullptr : &it->second;
}

std::expected<DemandPlan, EvaluationError> plan(const graph::CompiledPlan& plan, std::string_view output_name,
                                                const core::IntRect& region, core::QualityTier quality,
                                                const OperationSet& operations) {
    const auto* output = find_output(plan, output_name);
    if (output == nullptr) return std::unexpected(EvaluationErrorCode::output_unavailable);
    auto product = product_for_output(plan.nodes, *output, operations);
    if (!product) return std::unexpected(product.error());

    DemandPlan demands;
    // The requested region is stored as given; bounds are checked later, when evaluation serves
    // sources or takes regional views.
    demands.emplace(output->node, NodeDemand{output->port, region, *product});

    // Consumers come after their producers, so walking backwards completes
    // each node's demand before its own inputs are planned.
    for (auto node = plan.nodes.rbegin(); node != plan.nodes.rend(); ++node) {
        // Nodes with no entry are not needed by the output, so they are skipped and their
        // operations are never looked up.
        const auto entry = demands.find(node->id);
        if (entry == demands.end()) continue;
        const auto* operation = operations.find(node->definition.operation);
        if (operation == nullptr) return std::unexpected(EvaluationErrorCode::operation_unavailable);
        auto parameters = parameters::resolve(node->definition, operation->descriptor().parameters);
        if (!parameters) return std::unexpected(parameters.error());
        auto inputs = operation->backward_demand(request(entry->second, std::move(*parameters), quality));
        if (!inputs) return std::unexpected(EvaluationError::demand(inputs.error()));

        for (const auto& input : *inputs) {
            const auto binding = node->definition.inputs.find(input.port);
            if (binding == node->definition.inputs.end()) {
                return std::unexpected(EvaluationErrorCode::incompatible_demands);
            }
            // Only bindings to another node's output can be planned; any other binding fails the
            // whole plan.
            const auto* upstream = binding->second.as_node();
            if (upstream == nullptr) return std::unexpected(EvaluationErrorCode::external_inputs_unavailable);
            auto upstream_product = product_for_output(plan.nodes, *upstream, operations);
            if (!upstream_product) return std::unexpected(upstream_product.error());

            // A node consumed more than once must be demanded on the same port with the same
            // product, and its region then grows by union_of. For example, [0,10) and [5,20) on
            // one axis become [0,20). An overflowing union fails as region arithmetic.
            auto [existing, added] =
                demands.try_emplace(upstream->node, NodeDemand{upstream->port, input.region, *upstream_product});
            if (added) continue;
            if (existing->second.port != upstream->port || existing->second.product != *upstream_product) {
                return std::unexpected(EvaluationErrorCode::incompatible_demands);
            }
            auto joined = core::IntRect::union_of(existing->second.region, input.region);
            if (!joined) return std::unexpected(EvaluationError::region(joined.error()));
            existing->second.region = *joined;
        }
    }
    return demands;
}

}  // namespace quilvenor::runtime::demand
