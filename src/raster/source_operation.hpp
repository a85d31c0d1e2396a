#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "core/operation.hpp"
#include "raster/definition_error.hpp"

namespace quilvenor::raster {

// What the two source operations have in common: one "result" output and no
// input, so no demand, damage passed through, and an analysis that counts
// only output samples. They plan but never compute: the runtime serves source
// nodes from its stores.
class SourceOperation : public core::Operation {
public:
    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept final { return descriptor_; }
    // Always empty.
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const final;
    // The damaged region, unchanged.
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const final;
    [[nodiscard]] std::set<core::ConformanceFeature> conformance() const final { return {2, 3, 5}; }

protected:
    // The pieces in which the two sources differ.
    struct Definition {
        std::string_view identity;
        core::ProductSpec product;
        core::ProductFormat format;
        core::AlphaSemantics alpha;
        core::WorkingSpace working_space;
        core::AuthoringDescriptor authoring;
    };

    explicit SourceOperation(core::OperationDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    // The validated descriptor of a source with the given pieces.
    [[nodiscard]] static std::expected<core::OperationDescriptor, OperationDefinitionError> describe(
        Definition definition);
    // The analysis of a request whose memory estimate and support the caller decided.
    [[nodiscard]] static core::OperationAnalysis analysis(
        const core::OperationRequest& request, const std::expected<core::MemoryEstimate, core::EstimateError>& estimate,
        bool supported);

private:
    core::OperationDescriptor descriptor_;
};

}  // namespace quilvenor::raster
