/*
 * Configurable wraps an operation or kernel base and sends backward demand and memory estimation
 * through std::function members that a test can reassign after construction. The descriptor is
 * built once from an OperationConfig. make_descriptor turns the config's ports into descriptor
 * ports, collects each distinct product format, and sets the remaining computation fields to
 * single fixed values. TestOperation has no kernel. TestKernel adds a replaceable run slot that
 * defaults to copy_first_input. By default, every input is demanded over the requested region, and
 * the estimate is exactly the output bytes.
 */
#pragma once

// Small configurable operations for exercising the runtime without the real
// catalogue: each slot the runtime calls can be replaced by a test.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/checked.hpp"
#include "core/descriptor.hpp"
#include "core/operation.hpp"

namespace quilvenor::runtime::testing {

// A port identifier with its product, rgba8 unless a test sets another.
struct PortSpec {
    std::string id;
    core::ProductSpec product = core::rgba8_spec;
};

// The defaults give a version-1 operation with no inputs, one 'result' output and no parameters.
struct OperationConfig {
    std::string id;
    std::uint32_t version = 1;
    std::vector<PortSpec> inputs{};
    std::vector<PortSpec> outputs = {PortSpec{"result"}};
    std::vector<core::ParameterDescriptor> parameters{};
};

using DemandFn =
    std::function<std::expected<std::vector<core::InputDemand>, core::DemandError>(const core::OperationRequest&)>;
using MemoryFn = std::function<std::expected<core::MemoryEstimate, core::EstimateError>(const core::OperationRequest&)>;
using ExecuteFn = std::function<std::expected<void, core::KernelError>(
    const core::OperationRequest&, std::span<const core::PortView>, std::span<const core::PortViewMut>,
    const core::ExecutionBudget&)>;

inline core::OperationDescriptor make_descriptor(const OperationConfig& config) {
    core::OperationDescriptor d{*core::OperationIdentity::make(config.id, config.version),
                                {},
                                config.parameters,
                                {},
                                {"Test operation", "Exercises the runtime.", {}, {}}};
    // Records each format once, in the order first seen; products whose kind has no format add
    // nothing.
    auto add_format = [&](const core::ProductSpec& spec) {
        if (!spec.format) return;
        auto& formats = d.computation.formats;
        if (std::find(formats.begin(), formats.end(), *spec.format) == formats.end()) formats.push_back(*spec.format);
    };
    for (const auto& p : config.inputs) {
        // Inputs are added first and outputs after, so descriptor port order follows the config;
        // the two groups differ only in the third field.
        d.ports.push_back({*core::PortId::make(p.id), p.product, false, true});
        add_format(p.product);
    }
    for (const auto& p : config.outputs) {
        d.ports.push_back({*core::PortId::make(p.id), p.product, true, true});
        add_format(p.product);
    }
    // Single-entry lists; quality tier 1 is the only tier these operations declare.
    d.computation.alpha = {core::AlphaSemantics::premultiplied};
    d.computation.working_spaces = {core::WorkingSpace::srgb_encoded};
    d.computation.edge_modes = {core::EdgeMode::transparent};
    d.computation.quality_tiers = {1};
    return d;
}

// Output bytes of the requested region in the requested format; nothing else.
inline std::expected<core::MemoryEstimate, core::EstimateError> exact_output_memory(
    const core::OperationRequest& request) {
    // Products without a format, such as scalars, cannot be sized, so the estimate refuses them.
    if (!request.product.format) return std::unexpected(core::EstimateError::unsupported_product);
    // Width times height times bytes per sample, with each step checked for overflow; for example,
    // a 4x4 rgba8 region is 4 * 4 * 4 = 64 bytes.
    auto bytes = core::checked_mul(request.region.width(), request.region.height());
    if (bytes) bytes = core::checked_mul(*bytes, request.product.format->bytes_per_sample());
    // Failure of either multiplication maps to the estimate's overflow error.
    if (!bytes) return std::unexpected(core::EstimateError::overflow);
    return core::MemoryEstimate{*bytes, 0, 0, 0};
}

template <class Base>
class Configurable : public Base {
public:
    // Input port ids are kept separately so the default demand can list them without reading the
    // descriptor again.
    explicit Configurable(const OperationConfig& config) : descriptor_(make_descriptor(config)) {
        for (const auto& p : config.inputs) inputs_.push_back(*core::PortId::make(p.id));
    }

    // Default: every input over exactly the requested region, in port order.
    DemandFn demand = [this](const core::OperationRequest& request) {
        // One demand per input, each over the output region unchanged.
        std::vector<core::InputDemand> out;
        for (const auto& port : inputs_) out.push_back({port, request.region});
        return std::expected<std::vector<core::InputDemand>, core::DemandError>(std::move(out));
    };
    MemoryFn estimate = exact_output_memory;

    [[nodiscard]] const core::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
    [[nodiscard]] std::expected<std::vector<core::InputDemand>, core::DemandError> backward_demand(
        const core::OperationRequest& request) const override {
        return demand(request);
    }
    // Damage passes through unchanged: the incoming region is reported as the damaged output
    // region.
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> forward_damage(
        const core::DamageRequest& request) const override {
        return request.region;
    }
    [[nodiscard]] std::expected<core::MemoryEstimate, core::EstimateError> memory(
        const core::OperationRequest& request) const override {
        return estimate(request);
    }
    // Returns a default analysis whatever the request.
    [[nodiscard]] core::OperationAnalysis analyze(const core::OperationRequest&) const override { return {}; }

    // Public so tests can edit the descriptor after construction, as the registry test does to
    // make one invalid.
    core::OperationDescriptor descriptor_;

private:
    std::vector<core::PortId> inputs_;
};

// An operation without a kernel, like the sources.
using TestOperation = Configurable<core::Operation>;

// Copies its first input's rows into the output when the sizes agree, and
// otherwise leaves the zero-filled output as it is.
inline std::expected<void, core::KernelError> copy_first_input(const core::OperationRequest&,
                                                               std::span<const core::PortView> inputs,
                                                               std::span<const core::PortViewMut> outputs,
                                                               const core::ExecutionBudget&) {
    // Only the first output and the first input are read.
    const auto& out = outputs[0].view;
    // With no inputs or an empty output, it succeeds without writing anything.
    if (inputs.empty() || out.width() == 0 || out.height() == 0) return {};
    const auto& in = inputs[0].view;
    // Mismatched sizes or formats also succeed, leaving the output as it was allocated.
    if (in.width() != out.width() || in.height() != out.height() || in.format() != out.format()) return {};
    // Copies row_bytes per row through row(), so the two views may have different strides.
    for (std::uint64_t r = 0; r < out.height(); ++r) std::copy_n(in.row(r), out.row_bytes(), out.row(r));
    return {};
}

// Adds execution to Configurable; execute passes its arguments unchanged to the run slot.
class TestKernel final : public Configurable<core::OperationKernel> {
public:
    using Configurable::Configurable;

    // Replaceable body of execute; defaults to copying the first input.
    ExecuteFn run = copy_first_input;

    [[nodiscard]] std::expected<void, core::KernelError> execute(const core::OperationRequest& request,
                                                                 std::span<const core::PortView> inputs,
                                                                 std::span<const core::PortViewMut> outputs,
                                                                 const core::ExecutionBudget& budget) const override {
        return run(request, inputs, outputs, budget);
    }
};

}  // namespace quilvenor::runtime::testing
