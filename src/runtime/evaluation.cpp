/*
 * Evaluates one named output of a compiled plan within an execution budget. evaluate plans the
 * demands, then visits the nodes in plan order. Source nodes are served by cropping stored
 * products, and other nodes run their kernels on views into upstream products that are already
 * produced. Each result is kept in a map keyed by node id, with a ProductKey derived from the keys
 * of its inputs. bytes_held sums the bytes of every kept product and is checked against the memory
 * budget at each step. The report gives the peak, the count of evaluated nodes and the total
 * demanded samples.
 */
#include "runtime/evaluation.hpp"

#include <algorithm>

#include "core/checked.hpp"
#include "runtime/parameters.hpp"

namespace quilvenor::runtime::evaluation {

// Sums the four estimate parts with overflow checks; any overflow gives none, which callers report
// as estimate overflow.
std::optional<std::uint64_t> estimate_total(const core::MemoryEstimate& e) {
    auto total = core::checked_add(e.output_bytes, e.scratch_bytes);
    if (total) total = core::checked_add(*total, e.first_auxiliary_bytes);
    if (total) total = core::checked_add(*total, e.second_auxiliary_bytes);
    return total;
}

std::expected<KernelOutcome, EvaluationError> execute_kernel(const graph::CompiledNode& node, const NodeDemand& demand,
                                                             core::QualityTier quality,
                                                             const core::ExecutionBudget& budget,
                                                             const OperationSet& operations,
                                                             const ProducedMap& produced, std::uint64_t bytes_held) {
    const auto* operation = operations.find(node.definition.operation);
    const auto* kernel = operations.find_kernel(node.definition.operation);
    if (operation == nullptr || kernel == nullptr) return std::unexpected(EvaluationErrorCode::operation_unavailable);

    auto parameters = parameters::resolve(node.definition, operation->descriptor().parameters);
    if (!parameters) return std::unexpected(parameters.error());
    const core::OperationRequest request = demand::request(demand, std::move(*parameters), quality);

    // Three memory checks run before any input is touched: scratch alone against the scratch
    // budget, the whole estimate against memory_bytes, then the estimate plus bytes already held
    // by earlier products. For example, with memory_bytes 1000, bytes_held 600 and an estimate
    // totalling 500, the second check passes but the third fails with memory_limit.
    const auto estimate = operation->memory(request);
    if (!estimate) return std::unexpected(EvaluationError::estimate(estimate.error()));
    if (estimate->scratch_bytes > budget.scratch_bytes) return std::unexpected(EvaluationErrorCode::memory_limit);
    const auto total = estimate_total(*estimate);
    if (!total) return std::unexpected(EvaluationError::estimate_overflow());
    if (*total > budget.memory_bytes) return std::unexpected(EvaluationErrorCode::memory_limit);
    const auto transient = core::checked_add(*total, bytes_held);
    if (!transient) return std::unexpected(EvaluationError::estimate_overflow());
    if (*transient > budget.memory_bytes) return std::unexpected(EvaluationErrorCode::memory_limit);

    // Each input region is looked up in the upstream product, and regional_view returns
    // outside_source_bounds when the upstream region does not cover it.
    const auto demands = operation->backward_demand(request);
    if (!demands) return std::unexpected(EvaluationError::demand(demands.error()));

    std::vector<core::PortView> inputs;
    std::vector<ProductKey> upstream_keys;
    inputs.reserve(demands->size());
    upstream_keys.reserve(demands->size());
    for (const auto& input : *demands) {
        const auto binding = node.definition.inputs.find(input.port);
        if (binding == node.definition.inputs.end()) return std::unexpected(EvaluationErrorCode::incompatible_demands);
        const auto* upstream = binding->second.as_node();
        if (upstream == nullptr) return std::unexpected(EvaluationErrorCode::external_inputs_unavailable);
        // An upstream node missing from produced was not evaluated earlier in plan order, and this
        // is reported as operation_unavailable.
        const auto found = produced.find(upstream->node);
        if (found == produced.end()) return std::unexpected(EvaluationErrorCode::operation_unavailable);
        auto view = regional_view(found->second.product, found->second.region, input.region);
        if (!view) return std::unexpected(view.error());
        // The PortView points at the port inside *demands, which stays alive until this function
        // returns, after the kernel call.
        inputs.push_back(core::PortView{input.region, &input.port, *view});
        upstream_keys.push_back(found->second.key);
    }

    // The output buffer is tightly packed: the row bytes are width times bytes per sample, and the
    // total is row times height, both overflow-checked. For example, a 100x50 region at 4 bytes
    // per sample gives a 400-byte row and 20000 bytes.
    if (!demand.product.format) return std::unexpected(EvaluationErrorCode::product_layout);
    const core::ProductFormat format = *demand.product.format;
    const auto row = core::checked_mul(demand.region.width(), format.bytes_per_sample());
    const auto size = row ? core::checked_mul(*row, demand.region.height()) : std::nullopt;
    // A layout no single buffer can address is refused here, since the vector
    // would throw something other than an allocation failure for it.
    if (!size || *size > std::vector<std::uint8_t>().max_size()) {
        return std::unexpected(EvaluationErrorCode::product_layout);
    }
    // The buffer is zero-filled before the kernel runs, so any samples the kernel leaves unwritten
    // read as zero.
    store::ByteBuffer buffer = store::ByteBuffer::zeroed(*size);
    const auto output_view =
        core::ProductViewMut::make(buffer.span(), demand.region.width(), demand.region.height(), *row, format);
    if (!output_view) return std::unexpected(EvaluationErrorCode::product_layout);
    const core::PortViewMut outputs[] = {core::PortViewMut{demand.region, &demand.port, *output_view}};

    if (auto status = kernel->execute(request, inputs, outputs, budget); !status) {
        return std::unexpected(EvaluationError::kernel(status.error()));
    }

    auto product =
        store::ImageProduct::from_buffer(std::move(buffer), demand.region.width(), demand.region.height(), format);
    if (!product) return std::unexpected(EvaluationErrorCode::product_layout);
    // transient is the estimated total plus the bytes held before this node; evaluate folds it
    // into the peak.
    return KernelOutcome{std::move(*product), std::move(upstream_keys), *transient};
}

// Gives a borrowed view of requested inside a product that spans covered. The view shares the
// product's stride, so its rows step over the columns outside the request. For example, with
// covered at (10,20), a stride of 400 and 4 bytes per sample, a request at (12,23) starts 3*400 +
// 2*4 = 1208 bytes in.
std::expected<core::ProductView, EvaluationError> regional_view(const store::ImageProduct& product,
                                                                const core::IntRect& covered,
                                                                const core::IntRect& requested) {
    const core::ProductFormat format = product.format();
    if (requested.is_empty()) {
        // An empty region borrows nothing, so it needs no place in the
        // product: transparent-edge demands beyond a source are such regions.
        const auto row = core::checked_mul(requested.width(), format.bytes_per_sample());
        if (!row) return std::unexpected(EvaluationErrorCode::product_layout);
        auto view = core::ProductView::make({}, requested.width(), requested.height(), *row, format);
        if (!view) return std::unexpected(EvaluationErrorCode::product_layout);
        return *view;
    }
    // requested must lie wholly inside covered; the offset checks below guard the subtraction and
    // its sign.
    if (core::IntRect::intersection(covered, requested) != requested) {
        return std::unexpected(EvaluationErrorCode::outside_source_bounds);
    }
    const auto dx = core::checked_sub(requested.x(), covered.x());
    const auto dy = core::checked_sub(requested.y(), covered.y());
    if (!dx || !dy || *dx < 0 || *dy < 0) return std::unexpected(EvaluationErrorCode::outside_source_bounds);

    const auto row_offset = core::checked_mul(static_cast<std::uint64_t>(*dy), product.stride());
    const auto column_offset = core::checked_mul(static_cast<std::uint64_t>(*dx), format.bytes_per_sample());
    const auto offset = row_offset && column_offset ? core::checked_add(*row_offset, *column_offset) : std::nullopt;
    if (!offset) return std::unexpected(EvaluationErrorCode::product_layout);

    const auto whole = product.view();
    if (!whole) return std::unexpected(EvaluationErrorCode::product_layout);
    const auto data = whole->data();
    // The offset is bounded by the data size before subspan, which would be undefined for an
    // offset past the end.
    if (*offset > data.size()) return std::unexpected(EvaluationErrorCode::product_layout);
    auto view =
        core::ProductView::make(data.subspan(*offset), requested.width(), requested.height(), product.stride(), format);
    if (!view) return std::unexpected(EvaluationErrorCode::product_layout);
    return *view;
}

// An exact match returns the product itself. Otherwise the covered part is copied with copy_from
// into a new raster or coverage product, chosen by the view's format family.
std::expected<store::ImageProduct, EvaluationError> crop_product(const store::ImageProduct& product,
                                                                 const core::IntRect& covered,
                                                                 const core::IntRect& requested) {
    if (requested == covered) return product;
    const auto view = regional_view(product, covered, requested);
    if (!view) return std::unexpected(view.error());
    if (view->format().family == core::FormatFamily::raster) {
        auto copy = store::RasterProduct::copy_from(*view);
        if (!copy) return std::unexpected(EvaluationErrorCode::product_layout);
        return store::ImageProduct(std::move(*copy));
    }
    auto copy = store::CoverageProduct::copy_from(*view);
    if (!copy) return std::unexpected(EvaluationErrorCode::product_layout);
    return store::ImageProduct(std::move(*copy));
}

namespace {

// A stored product of the demanded family and format, or none.
std::optional<store::ImageProduct> stored_source(const store::RasterSourceStore& raster_sources,
                                                 const store::CoverageSourceStore& coverage_sources,
                                                 const core::ContentId& revision, core::ProductFormat format) {
    // A stored revision whose format differs from the demanded one counts as absent, so a mismatch
    // surfaces as source_unavailable rather than as a layout error.
    if (format.family == core::FormatFamily::raster) {
        const auto stored = raster_sources.find(store::RasterRevisionId(revision));
        if (!stored || stored->product_format() != format) return std::nullopt;
        return store::ImageProduct(*stored);
    }
    const auto stored = coverage_sources.find(store::CoverageRevisionId(revision));
    if (!stored || stored->product_format() != format) return std::nullopt;
    return store::ImageProduct(*stored);
}

std::expected<store::ImageProduct, EvaluationError> serve_source(const store::RasterSourceStore& raster_sources,
                                                                 const store::CoverageSourceStore& coverage_sources,
                                                                 const core::ContentId& revision,
                                                                 const NodeDemand& demand,
                                                                 const core::ExecutionBudget& budget,
                                                                 std::uint64_t bytes_held) {
    if (!demand.product.format) return std::unexpected(EvaluationErrorCode::source_unavailable);
    const auto stored = stored_source(raster_sources, coverage_sources, revision, *demand.product.format);
    if (!stored) return std::unexpected(EvaluationErrorCode::source_unavailable);

    // The stored product spans (0,0) to its width and height, so a demanded region must lie inside
    // it unless that region is empty.
    const auto covered = core::IntRect::make(0, 0, stored->width(), stored->height());
    if (!covered) return std::unexpected(EvaluationError::region(core::RegionError::extent_overflow));
    const core::IntRect& region = demand.region;
    // An empty region needs no pixel of the source, wherever it lies.
    if (!region.is_empty() && core::IntRect::intersection(*covered, region) != region) {
        return std::unexpected(EvaluationErrorCode::outside_source_bounds);
    }

    // The memory check counts only the cropped bytes plus those already held, and it runs before
    // the crop is made.
    const auto row = core::checked_mul(region.width(), demand.product.format->bytes_per_sample());
    const auto bytes = row ? core::checked_mul(*row, region.height()) : std::nullopt;
    if (!bytes) return std::unexpected(EvaluationErrorCode::product_layout);
    const auto held = core::checked_add(*bytes, bytes_held);
    if (!held) return std::unexpected(EvaluationError::estimate_overflow());
    if (*held > budget.memory_bytes) return std::unexpected(EvaluationErrorCode::memory_limit);

    return crop_product(*stored, *covered, region);
}

}  // namespace

std::expected<EvaluationResult, EvaluationError> evaluate(const OperationSet& operations,
                                                          const store::RasterSourceStore& raster_sources,
                                                          const store::CoverageSourceStore& coverage_sources,
                                                          const graph::CompiledPlan& plan, std::string_view output_name,
                                                          const core::IntRect& region, core::QualityTier quality,
                                                          const core::ExecutionBudget& budget) {
    // Cancellation is polled before planning and again before each demanded node.
    if (budget.should_cancel_now()) return std::unexpected(EvaluationErrorCode::cancelled);
    auto demands = demand::plan(plan, output_name, region, quality, operations);
    if (!demands) return std::unexpected(demands.error());

    ProducedMap produced;
    std::uint64_t bytes_held = 0;
    std::uint64_t peak = 0;
    std::uint64_t samples = 0;
    std::vector<EvaluationRecord> records;

    // Plan order puts producers before consumers, so each node's upstream products are already in
    // produced when it runs; nodes absent from the demand plan are skipped.
    for (const auto& node : plan.nodes) {
        const auto entry = demands->find(node.id);
        if (entry == demands->end()) continue;
        const NodeDemand& demand = entry->second;
        if (budget.should_cancel_now()) return std::unexpected(EvaluationErrorCode::cancelled);

        std::optional<store::ImageProduct> product;
        std::vector<ProductKey> upstream_keys;
        std::uint64_t transient = 0;
        // A node with a source revision is served from the stores, and no kernel or memory
        // estimate of its operation is consulted.
        const bool from_source = node.definition.source_revision.has_value();
        if (from_source) {
            auto served = serve_source(raster_sources, coverage_sources, *node.definition.source_revision, demand,
                                       budget, bytes_held);
            if (!served) return std::unexpected(served.error());
            product.emplace(std::move(*served));
        } else {
            auto outcome = execute_kernel(node, demand, quality, budget, operations, produced, bytes_held);
            if (!outcome) return std::unexpected(outcome.error());
            product.emplace(std::move(outcome->product));
            upstream_keys = std::move(outcome->upstream_keys);
            transient = outcome->transient_bytes;
        }

        // Products are not released during the walk, so bytes_held only grows, and each kept
        // product is charged against memory_bytes.
        const auto held = core::checked_add(bytes_held, product->byte_length());
        if (!held) return std::unexpected(EvaluationError::estimate_overflow());
        if (*held > budget.memory_bytes) return std::unexpected(EvaluationErrorCode::memory_limit);
        bytes_held = *held;
        // peak also takes the kernel's transient figure, which counts the estimate on top of
        // everything held before that node.
        peak = std::max({peak, bytes_held, transient});

        // samples sums the demanded areas of every evaluated node, sources included. For example,
        // two demanded nodes with 10x10 and 12x12 regions total 244.
        const auto area = core::checked_mul(demand.region.width(), demand.region.height());
        if (!area) return std::unexpected(EvaluationError::region(core::RegionError::extent_overflow));
        const auto total_samples = core::checked_add(samples, *area);
        if (!total_samples) return std::unexpected(EvaluationError::estimate_overflow());
        samples = *total_samples;

        // The key combines the plan's content id, the node, its upstream keys, region, port,
        // product and quality; source nodes pass no upstream keys.
        const ProductKey key = product_key::derive(plan.content_id, node.id, upstream_keys, demand.region,
                                                   demand.port.view(), demand.product, quality);
        records.push_back(EvaluationRecord{node.id, demand.region, key, from_source});
        produced.emplace(node.id, Produced{std::move(*product), key, demand.region});
    }

    // extract moves the output's product out of the map before the remaining products are released
    // by clear.
    const auto* output = demand::find_output(plan, output_name);
    if (output == nullptr) return std::unexpected(EvaluationErrorCode::output_unavailable);
    auto result = produced.extract(output->node);
    // The result is empty when the output's node is not among the plan's nodes, so it was never
    // produced.
    if (result.empty()) return std::unexpected(EvaluationErrorCode::operation_unavailable);
    produced.clear();

    core::EvaluationReport report;
    report.peak_memory_bytes = peak;
    report.evaluated_nodes = records.size();
    report.produced_samples = samples;
    Produced& out = result.mapped();
    return EvaluationResult{std::move(out.product), std::move(report), std::move(records), plan.content_id, out.key};
}

}  // namespace quilvenor::runtime::evaluation
