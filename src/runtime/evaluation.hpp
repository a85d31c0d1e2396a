#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/analysis.hpp"
#include "core/execution.hpp"
#include "core/geometry.hpp"
#include "core/identity.hpp"
#include "core/report.hpp"
#include "core/view.hpp"
#include "graph/compilation.hpp"
#include "runtime/demand.hpp"
#include "runtime/error.hpp"
#include "runtime/product_key.hpp"
#include "runtime/registry.hpp"
#include "store/coverage_source_store.hpp"
#include "store/image_product.hpp"
#include "store/source_store.hpp"

namespace quilvenor::runtime {

// What evaluation keeps for one evaluated node: its product, whose pixel
// (0, 0) lies at the origin of the demanded region it covers.
struct Produced {
    store::ImageProduct product;
    ProductKey key;
    core::IntRect region;
};

using ProducedMap = std::map<graph::NodeId, Produced>;

// One evaluated node, in evaluation order.
struct EvaluationRecord {
    graph::NodeId node;
    core::IntRect region;
    ProductKey product_key;
    // Served from a store because the node carries a source revision.
    bool from_source = false;

    friend bool operator==(const EvaluationRecord&, const EvaluationRecord&) = default;
};

// The one published outcome of an evaluation.
struct EvaluationResult {
    store::ImageProduct product;
    core::EvaluationReport report;
    std::vector<EvaluationRecord> records;
    core::ContentId graph_content_id;
    // Always set by evaluation.
    std::optional<ProductKey> product_key;
};

namespace evaluation {

// Output bytes, scratch and both auxiliary counts, summed with overflow
// detection: what a kernel holds against the memory limit while it runs.
[[nodiscard]] std::optional<std::uint64_t> estimate_total(const core::MemoryEstimate& e);

// The result of running one kernel.
struct KernelOutcome {
    store::ImageProduct product;
    // One per input demand, in the order the operation returned them.
    std::vector<ProductKey> upstream_keys;
    // The bytes held before the node plus the four counts of its estimate.
    std::uint64_t transient_bytes = 0;
};

// Runs one demanded computing node under the budget: estimate and budget
// checks, borrowed input views of exactly the demanded regions, one
// zero-filled output buffer of exactly the demanded region, which becomes
// the new product's buffer.
[[nodiscard]] std::expected<KernelOutcome, EvaluationError> execute_kernel(
    const graph::CompiledNode& node, const NodeDemand& demand, core::QualityTier quality,
    const core::ExecutionBudget& budget, const OperationSet& operations, const ProducedMap& produced,
    std::uint64_t bytes_held);

// A borrowed view of the requested part of a product covering `covered`; no
// pixel is copied. An empty request yields an empty view of its own width and
// height, wherever it lies.
[[nodiscard]] std::expected<core::ProductView, EvaluationError> regional_view(const store::ImageProduct& product,
                                                                              const core::IntRect& covered,
                                                                              const core::IntRect& requested);

// The product itself when the request is exactly what it covers, otherwise a
// tight copy of the requested part with its own revision identity.
[[nodiscard]] std::expected<store::ImageProduct, EvaluationError> crop_product(const store::ImageProduct& product,
                                                                               const core::IntRect& covered,
                                                                               const core::IntRect& requested);

// Produces exactly `region` of the named output: source nodes from the
// stores, all others through their kernels, on the calling thread.
[[nodiscard]] std::expected<EvaluationResult, EvaluationError> evaluate(
    const OperationSet& operations, const store::RasterSourceStore& raster_sources,
    const store::CoverageSourceStore& coverage_sources, const graph::CompiledPlan& plan, std::string_view output_name,
    const core::IntRect& region, core::QualityTier quality, const core::ExecutionBudget& budget);

}  // namespace evaluation
}  // namespace quilvenor::runtime
