#pragma once

#include <expected>
#include <map>
#include <span>
#include <string_view>

#include "core/descriptor.hpp"
#include "core/geometry.hpp"
#include "core/identity.hpp"
#include "core/invocation.hpp"
#include "core/product.hpp"
#include "graph/compilation.hpp"
#include "graph/definition.hpp"
#include "runtime/error.hpp"
#include "runtime/registry.hpp"

namespace quilvenor::runtime {

// What one node must produce for a request: one output port over one region
// of its own pixel coordinates, of the type its descriptor declares.
struct NodeDemand {
    core::PortId port;
    core::IntRect region;
    core::ProductSpec product;

    friend bool operator==(const NodeDemand&, const NodeDemand&) = default;
};

// One entry per demanded node; a node without one is not needed.
using DemandPlan = std::map<graph::NodeId, NodeDemand>;

namespace demand {

// The product type a node output delivers: the first output port of that
// name in the node's operation descriptor.
[[nodiscard]] std::expected<core::ProductSpec, EvaluationError> product_for_output(
    std::span<const graph::CompiledNode> nodes, const graph::NodeOutput& output, const OperationSet& operations);

// Plans backwards from the named output over exactly the requested region
// (never clipped), merging several consumers' demands of one node by union.
[[nodiscard]] std::expected<DemandPlan, EvaluationError> plan(const graph::CompiledPlan& plan,
                                                              std::string_view output_name, const core::IntRect& region,
                                                              core::QualityTier quality,
                                                              const OperationSet& operations);

// The request every operation call of a demanded node receives.
[[nodiscard]] core::OperationRequest request(const NodeDemand& demand, core::OperationParameters parameters,
                                             core::QualityTier quality);

// The output a plan publishes under this name, or none.
[[nodiscard]] const graph::NodeOutput* find_output(const graph::CompiledPlan& plan, std::string_view name);

}  // namespace demand
}  // namespace quilvenor::runtime
