#include "runtime/parameters.hpp"

namespace quilvenor::runtime::parameters {

std::expected<core::OperationParameters, EvaluationError> resolve(
    const graph::NodeDefinition& node, std::span<const core::ParameterDescriptor> descriptors) {
    core::OperationParameters::Map values;
    // Assigning in descriptor order lets a later repeat win, as a stable sort
    // by identifier followed by a map build would.
    for (const auto& descriptor : descriptors) values.insert_or_assign(descriptor.id, descriptor.default_value);
    for (const auto& [id, binding] : node.parameters) {
        const auto* constant = binding.as_constant();
        if (constant == nullptr) return std::unexpected(EvaluationErrorCode::exposed_parameters_unavailable);
        values.insert_or_assign(id, *constant);
    }
    return core::OperationParameters(std::move(values));
}

}  // namespace quilvenor::runtime::parameters
