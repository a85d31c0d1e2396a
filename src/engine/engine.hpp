#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/descriptor.hpp"
#include "core/execution.hpp"
#include "core/geometry.hpp"
#include "engine/error.hpp"
#include "graph/compilation.hpp"
#include "graph/definition.hpp"
#include "runtime/evaluation.hpp"
#include "runtime/registry.hpp"
#include "runtime/requirements.hpp"
#include "store/byte_buffer.hpp"
#include "store/coverage_source_store.hpp"
#include "store/source_store.hpp"

namespace quilvenor::engine {

// The native engine: the fixed catalogue of eight operations, the two
// retained source stores and the (empty) set of offered capabilities.
//
// Thread use: compile, requirements and evaluate only read the engine and may
// run at once from several threads; add_rgba8 and add_coverage8 change the
// stores and need exclusive access. The engine creates no thread.
class Engine {
public:
    // Builds and registers the catalogue in its fixed order: raster source,
    // coverage source, identity, Lanczos3, Lanczos3 view, affine bilinear,
    // affine nearest, coverage affine. The first failure aborts.
    [[nodiscard]] static std::expected<Engine, EngineError> make();

    Engine(Engine&&) noexcept = default;
    Engine& operator=(Engine&&) noexcept = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Source intake. `tight_rows` holds exactly width * 4 (rgba8, premultiplied
    // and sRGB-encoded) or width * 1 (coverage8) bytes per row, rows one after
    // another without gaps. The identity is the hash of the content; content
    // already stored keeps the stored product and returns the same identity.
    // Failures: EngineError 2 or 3 (product), 4 (store).
    [[nodiscard]] std::expected<store::RasterRevisionId, EngineError> add_rgba8(std::vector<std::uint8_t> tight_rows,
                                                                                std::uint64_t width,
                                                                                std::uint64_t height);
    [[nodiscard]] std::expected<store::CoverageRevisionId, EngineError> add_coverage8(
        std::vector<std::uint8_t> tight_rows, std::uint64_t width, std::uint64_t height);
    // The same over a store buffer, which becomes the product's without a
    // copy: a caller packing rows into store::ByteBuffer::zeroed memory gets
    // huge pages for large sources.
    [[nodiscard]] std::expected<store::RasterRevisionId, EngineError> add_rgba8_buffer(store::ByteBuffer tight_rows,
                                                                                std::uint64_t width,
                                                                                std::uint64_t height);
    [[nodiscard]] std::expected<store::CoverageRevisionId, EngineError> add_coverage8_buffer(store::ByteBuffer tight_rows,
                                                                                      std::uint64_t width,
                                                                                      std::uint64_t height);

    // Validates the graph against the catalogue and capabilities, then plans
    // the nodes its outputs need. Failure: EngineError 5, "graph failed
    // validation" (diagnostics kept) or a diagnostic error's text.
    [[nodiscard]] std::expected<graph::CompiledPlan, EngineError> compile(const graph::GraphDefinition& graph) const;

    // The memory and scratch budgets with which evaluating this request
    // passes every budget check. Reads no store, runs no kernel; its failure
    // is the evaluation error itself, not wrapped.
    [[nodiscard]] std::expected<runtime::EvaluationRequirements, runtime::EvaluationError> requirements(
        const graph::CompiledPlan& plan, std::string_view output_name, const core::IntRect& region,
        core::QualityTier quality = core::standard_quality) const;

    // Evaluates exactly `region` of the named output under the caller's
    // budget on the calling thread. The plan may come from any engine; its
    // operations are looked up here by identity. Failure: EngineError 6
    // carrying the evaluation error.
    [[nodiscard]] std::expected<runtime::EvaluationResult, EngineError> evaluate(
        const graph::CompiledPlan& plan, std::string_view output_name, const core::IntRect& region,
        core::QualityTier quality, const core::ExecutionBudget& budget) const;

    [[nodiscard]] const runtime::OperationSet& registry() const noexcept { return registry_; }
    [[nodiscard]] const store::RasterSourceStore& raster_sources() const noexcept { return raster_sources_; }
    [[nodiscard]] const store::CoverageSourceStore& coverage_sources() const noexcept { return coverage_sources_; }
    [[nodiscard]] const core::CapabilitySet& capabilities() const noexcept { return capabilities_; }

private:
    explicit Engine(runtime::OperationSet registry) noexcept : registry_(std::move(registry)) {}

    runtime::OperationSet registry_;
    store::RasterSourceStore raster_sources_;
    store::CoverageSourceStore coverage_sources_;
    core::CapabilitySet capabilities_;
};

}  // namespace quilvenor::engine
