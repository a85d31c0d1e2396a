#pragma once

#include <expected>
#include <span>

#include "core/parameter.hpp"
#include "graph/definition.hpp"
#include "runtime/error.hpp"

namespace quilvenor::runtime::parameters {

// Descriptor defaults overlaid with the node's constant bindings. Types,
// ranges and unknown identifiers are validation's concern, not checked here;
// any binding to an exposed graph parameter fails.
[[nodiscard]] std::expected<core::OperationParameters, EvaluationError> resolve(
    const graph::NodeDefinition& node, std::span<const core::ParameterDescriptor> descriptors);

}  // namespace quilvenor::runtime::parameters
