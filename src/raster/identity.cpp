/*
 * Implements the identity raster operation, which copies its source port into its result port over
 * the same region. make builds and validates the descriptor, and demand and damage pass the region
 * through unchanged. execute checks that ports, regions, dimensions and formats all agree, then
 * copy_samples moves the bytes row by row in bounds-checked chunks. The budget is polled before
 * each chunk.
 */
#include "raster/identity.hpp"

#include <algorithm>
#include <cstring>

#include "core/checked.hpp"
#include "raster/region_memory.hpp"
#include "raster/lanczos_operation.hpp"

namespace quilvenor::raster {

using core::KernelError;

std::expected<std::shared_ptr<const IdentityOperation>, OperationDefinitionError> IdentityOperation::make() {
    // The identity builds its source port before checking its identifier.
    auto source = core::PortId::make("source");
    // Each failing make is wrapped in the variant, so code() reflects which kind of error it
    // holds.
    if (!source) return std::unexpected(OperationDefinitionError{source.error()});
    auto identity = core::OperationIdentity::make("quilvenor.core.identity", 1);
    if (!identity) return std::unexpected(OperationDefinitionError{identity.error()});
    auto result = core::PortId::make("result");
    if (!result) return std::unexpected(OperationDefinitionError{result.error()});

    core::ComputationDescriptor computation;
    computation.formats = {core::rgba8_format};
    computation.alpha = {core::AlphaSemantics::premultiplied};
    computation.working_spaces = {core::WorkingSpace::srgb_encoded};
    // All four edge modes are accepted. The input region must equal the request, so no sample
    // outside it is read and no edge mode changes the result.
    computation.edge_modes = {core::EdgeMode::clamp, core::EdgeMode::transparent, core::EdgeMode::reflect,
                              core::EdgeMode::wrap};
    computation.quality_tiers = {core::standard_quality};
    computation.computation_class = core::ComputationClass::identity;

    std::vector<core::PortDescriptor> ports;
    ports.push_back(core::PortDescriptor{*source, core::rgba8_spec, false, true});
    ports.push_back(core::PortDescriptor{std::move(*result), core::rgba8_spec, true, true});
    core::OperationDescriptor descriptor{
        std::move(*identity),
        std::move(ports),
        {},
        std::move(computation),
        {"Exact raster identity",
         "Copies the requested regional raster samples without numerical change.",
         {"Verify graph, demand, damage, publication, and frontend parity."},
         {"This operation intentionally performs no image adjustment."}},
        1,
        core::OperationCategory::identity,
        false,
    };
    if (auto ok = descriptor.validate(); !ok) return std::unexpected(OperationDefinitionError{ok.error()});
    // The source id was copied into its port descriptor above, so it can still be moved into the
    // operation for backward_demand.
    return std::shared_ptr<const IdentityOperation>(new IdentityOperation(std::move(*source), std::move(descriptor)));
}

std::expected<std::vector<core::InputDemand>, core::DemandError> IdentityOperation::backward_demand(
    const core::OperationRequest& request) const {
    // The only demand is the source port over exactly the requested region.
    return std::vector<core::InputDemand>{core::InputDemand{source_port_, request.region}};
}

std::expected<core::IntRect, core::DemandError> IdentityOperation::forward_damage(
    const core::DamageRequest& request) const {
    return request.region;
}

std::expected<core::MemoryEstimate, core::EstimateError> IdentityOperation::memory(
    const core::OperationRequest& request) const {
    return region_memory(request);
}

core::OperationAnalysis IdentityOperation::analyze(const core::OperationRequest& request) const {
    const auto estimate = memory(request);
    // An overflowing sample count reads as 0 here. Support depends only on the estimate and the
    // product.
    const std::uint64_t samples =
        core::checked_mul(request.region.width(), request.region.height()).value_or(0);
    core::OperationAnalysis a;
    a.memory = estimate.value_or(core::MemoryEstimate{});
    a.source_samples = samples;
    a.output_samples = samples;
    a.work_samples = samples;
    a.computation_class = core::ComputationClass::identity;
    a.supported = estimate.has_value() && request.product == core::rgba8_spec;
    return a;
}

std::expected<void, KernelError> IdentityOperation::execute(const core::OperationRequest& request,
                                                            std::span<const core::PortView> inputs,
                                                            std::span<const core::PortViewMut> outputs,
                                                            const core::ExecutionBudget& budget) const {
    // Any arity other than one input and one output is reported as a wrong product.
    if (inputs.size() != 1 || outputs.size() != 1) return std::unexpected(KernelError::wrong_product);
    const core::PortView& in = inputs[0];
    const core::PortViewMut& out = outputs[0];
    const auto violation = std::unexpected(KernelError::contract_violation);
    // Ports are matched by their view name, so a null port, or one with another name, is a
    // contract violation.
    if (in.port == nullptr || in.port->view() != "source") return violation;
    if (out.port == nullptr || out.port->view() != "result") return violation;
    if (in.region != request.region || out.region != request.region) return violation;
    if (in.view.width() != out.view.width() || in.view.height() != out.view.height() ||
        in.view.format() != out.view.format()) {
        return violation;
    }
    // The request must name a format matching the input's; the output format already equals it by
    // the check above.
    if (!request.product.format || *request.product.format != in.view.format()) return violation;
    return identity::copy_samples(in.view, out.view, budget);
}

namespace identity {

std::expected<void, KernelError> copy_samples(const core::ProductView& input, const core::ProductViewMut& output,
                                              const core::ExecutionBudget& budget) {
    const auto violation = std::unexpected(KernelError::contract_violation);
    // The row length is width * bytes per sample, taken from the input alone. The output's
    // dimensions must already match, as execute checks.
    const std::uint64_t bps = input.format().bytes_per_sample();
    const auto row = core::checked_mul(input.width(), bps);
    if (!row) return violation;
    const std::uint64_t height = input.height();
    if (height == 0) return {};
    // chunk is the number of bytes copied between cancellation checks.
    const std::uint64_t chunk = bps * chunk_samples;
    // Zero-byte rows copy nothing, so the budget is not polled on this path.
    if (*row == 0) {
        // Every row offset is checked; the largest one decides for all.
        if (!core::checked_mul(height - 1, input.stride()) || !core::checked_mul(height - 1, output.stride())) {
            return violation;
        }
        return {};
    }
    const std::uint8_t* const src = input.data().data();
    std::uint8_t* const dst = output.data().data();
    const std::uint64_t src_len = input.data().size();
    const std::uint64_t dst_len = output.data().size();
    // A cancelled copy leaves earlier rows complete and the current row partly copied.
    for (std::uint64_t r = 0; r < height; ++r) {
        const auto src_row = core::checked_mul(r, input.stride());
        const auto dst_row = core::checked_mul(r, output.stride());
        if (!src_row || !dst_row) return violation;
        for (std::uint64_t start = 0; start < *row; start += chunk) {
            if (budget.should_cancel_now()) return std::unexpected(KernelError::cancelled);
            const std::uint64_t n = std::min(chunk, *row - start);
            const auto src_at = core::checked_add(start, *src_row);
            const auto dst_at = core::checked_add(start, *dst_row);
            if (!src_at || !dst_at) return violation;
            const auto src_end = core::checked_add(*src_at, n);
            const auto dst_end = core::checked_add(*dst_at, n);
            // Both chunk ends are checked against their spans before copying. memcpy also requires
            // that source and destination do not overlap.
            if (!src_end || !dst_end || *src_end > src_len || *dst_end > dst_len) return violation;
            std::memcpy(dst + *dst_at, src + *src_at, n);
        }
    }
    return {};
}

}  // namespace identity

}  // namespace quilvenor::raster
