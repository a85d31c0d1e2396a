/*
 * Lets validation and compilation tests declare the operations a graph uses as descriptors alone.
 * `describe` builds a descriptor that meets the core rules: it fills authoring text and the
 * standard quality tier. When any port names a format, it also gathers those formats and sets one
 * alpha, working-space and edge mode. TestCatalog::add wraps each descriptor in a
 * DescribedOperation keyed by its identity, and find returns a non-owning pointer to it.
 */
#pragma once

// Small operations whose descriptors the tests declare, and a catalogue over
// them, for validation and compilation.

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/descriptor.hpp"
#include "core/operation.hpp"
#include "graph/validation.hpp"
#include "graph_fixtures.hpp"

namespace quilvenor::graph::testing {

// Only the descriptor matters to the graph model.
class DescribedOperation final : public core::Operation {
public:
    explicit DescribedOperation(core::OperationDescriptor d) : descriptor_(std::move(d)) {}

    // Apart from the descriptor, every method returns a fixed result: no input demands, damage
    // equal to the requested region, a default memory estimate and a default analysis.
    const core::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
    std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest&) const override {
        return std::vector<core::InputDemand>{};
    }
    std::expected<core::IntRect, core::DemandError> forward_damage(const core::DamageRequest& r) const override {
        return r.region;
    }
    std::expected<core::MemoryEstimate, core::EstimateError> memory(const core::OperationRequest&) const override {
        return core::MemoryEstimate{};
    }
    core::OperationAnalysis analyze(const core::OperationRequest&) const override { return {}; }

private:
    core::OperationDescriptor descriptor_;
};

// Inputs pass `false` in the third field and outputs pass `true`. Outputs are always marked
// required, while inputs are required unless told otherwise.
inline core::PortDescriptor input(std::string_view id, core::ProductSpec product, bool required = true) {
    return core::PortDescriptor{port(id), product, false, required};
}
inline core::PortDescriptor output(std::string_view id, core::ProductSpec product) {
    return core::PortDescriptor{port(id), product, true, true};
}

// A descriptor that passes the core rules unless the test breaks it.
inline core::OperationDescriptor describe(std::string_view id, std::uint32_t version,
                                          std::vector<core::PortDescriptor> ports,
                                          std::vector<core::ParameterDescriptor> parameters = {}) {
    core::OperationDescriptor d{op(id, version), std::move(ports), std::move(parameters), {}, {}};
    d.authoring.summary = "Test operation.";
    d.authoring.details = "Declared by a graph test.";
    d.computation.quality_tiers = {core::standard_quality};
    // Each port's format is added once, in order of first appearance, so the two rgba8 ports of a
    // source and the three of a mix yield a single format.
    for (const core::PortDescriptor& p : d.ports) {
        if (p.product.format && std::find(d.computation.formats.begin(), d.computation.formats.end(),
                                          *p.product.format) == d.computation.formats.end()) {
            d.computation.formats.push_back(*p.product.format);
        }
    }
    // The alpha, working-space and edge-mode lists are filled only when there is a format for them
    // to apply to.
    if (!d.computation.formats.empty()) {
        d.computation.alpha = {core::AlphaSemantics::premultiplied};
        d.computation.working_spaces = {core::WorkingSpace::srgb_encoded};
        d.computation.edge_modes = {core::EdgeMode::clamp};
    }
    return d;
}

class TestCatalog final : public OperationCatalog {
public:
    // The identity is copied before the descriptor is moved away. Adding a second descriptor with
    // the same identity replaces the first.
    void add(core::OperationDescriptor d) {
        core::OperationIdentity identity = d.identity;
        operations_.insert_or_assign(std::move(identity),
                                     std::make_shared<const DescribedOperation>(std::move(d)));
    }

    // The pointer stays valid while the catalogue holds the entry, that is, until it is replaced
    // or the catalogue is destroyed.
    const core::Operation* find(const core::OperationIdentity& identity) const noexcept override {
        const auto it = operations_.find(identity);
        return it == operations_.end() ? nullptr : it->second.get();
    }

private:
    std::map<core::OperationIdentity, std::shared_ptr<const core::Operation>> operations_;
};

}  // namespace quilvenor::graph::testing
