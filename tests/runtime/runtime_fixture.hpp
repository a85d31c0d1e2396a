/*
 * Test fixture pairing a `Runtime` with a `GraphRecorder`. The `Runtime` owns an operation
 * catalogue, raster and coverage stores, and seven test operations whose hooks tests replace. The
 * `GraphRecorder` wraps `GraphBuilder` in chained calls. Tests record a graph, then
 * `Runtime::compile` runs the real compilation against the catalogue. `evaluate` and
 * `requirements` forward to the evaluation and requirements code, defaulting to output "out" and
 * quality tier 1. Each builder call is wrapped in `EXPECT_TRUE`, so a failed step marks the test
 * failed while recording carries on.
 */
#pragma once

// A small catalogue of test operations with stores, and a graph recorder
// that goes through the graph builder and the real compilation.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../fixture_support.hpp"
#include "graph/builder.hpp"
#include "graph/compilation.hpp"
#include "runtime/evaluation.hpp"
#include "runtime/registry.hpp"
#include "runtime/requirements.hpp"
#include "store/coverage_source_store.hpp"
#include "store/source_store.hpp"
#include "test_operations.hpp"

namespace quilvenor::runtime::testing {

using test_support::budget;
using test_support::bytes_of;
using test_support::nid;
using test_support::random_bytes;
using test_support::rect;

// Records a graph through the builder.
class GraphRecorder {
public:
    // Adds a node whose operation identity is the given name and version. Node ids go through
    // `nid`, as they do for the other calls.
    GraphRecorder& node(std::uint64_t id, const char* operation, std::uint32_t version = 1) {
        EXPECT_TRUE(builder_.add_node(nid(id), *core::OperationIdentity::make(operation, version)));
        return *this;
    }
    // Wires an output port of node `from` to an input port of node `to`.
    GraphRecorder& connect(std::uint64_t from, const char* from_port, std::uint64_t to, const char* to_port) {
        EXPECT_TRUE(
            builder_.connect({nid(from), *core::PortId::make(from_port)}, nid(to), *core::PortId::make(to_port)));
        return *this;
    }
    // Binds a graph output name to a node's port, "result" by default.
    GraphRecorder& output(const char* name, std::uint64_t node, const char* port = "result") {
        EXPECT_TRUE(builder_.add_output(*graph::GraphName::make(name), {nid(node), *core::PortId::make(port)}));
        return *this;
    }
    // Sets the stored content a source node serves. Without it a source node cannot be evaluated.
    GraphRecorder& revision(std::uint64_t node, const core::ContentId& id) {
        EXPECT_TRUE(builder_.set_source_revision(nid(node), id));
        return *this;
    }
    // Binds a parameter to a constant value.
    GraphRecorder& parameter(std::uint64_t node, const char* id, core::ParameterValue value) {
        EXPECT_TRUE(builder_.set_parameter(nid(node), *core::ParameterId::make(id),
                                           graph::ParameterBinding::constant(std::move(value))));
        return *this;
    }
    [[nodiscard]] graph::GraphDefinition build() const { return builder_.build(); }

private:
    graph::GraphBuilder builder_{1, 1};
};

// Test catalogue:
//   test.source  raster source (no kernel), "result" rgba8
//   test.mask    coverage source (no kernel), "result" coverage8
//   test.copy    "source" rgba8 -> "result" rgba8, copies its input
//   test.pair    "a", "b" rgba8 -> "result" rgba8
//   test.split   "source" rgba8 -> "result" rgba8 and "alpha" coverage8
//   test.masked  "source" coverage8 -> "result" coverage8
//   test.fill    no input -> "result" rgba8, left zero
struct Runtime {
    // The catalogue the plans are compiled against and the evaluation looks operations up in.
    OperationSet operations;
    store::RasterSourceStore rasters;
    store::CoverageSourceStore coverages;
    // `source` and `mask` are registered as plain operations, without kernels, so evaluation can
    // only serve them from the stores.
    std::shared_ptr<TestOperation> source = std::make_shared<TestOperation>(OperationConfig{"test.source"});
    std::shared_ptr<TestOperation> mask =
        std::make_shared<TestOperation>(OperationConfig{"test.mask", 1, {}, {{"result", core::coverage8_spec}}});
    // Every operation from here on is registered as a `TestKernel`, whose `run`, `estimate` and
    // `demand` hooks tests replace.
    std::shared_ptr<TestKernel> copy = std::make_shared<TestKernel>(OperationConfig{"test.copy", 1, {{"source"}}});
    std::shared_ptr<TestKernel> pair = std::make_shared<TestKernel>(OperationConfig{"test.pair", 1, {{"a"}, {"b"}}});
    std::shared_ptr<TestKernel> split = std::make_shared<TestKernel>(
        OperationConfig{"test.split", 1, {{"source"}}, {{"result"}, {"alpha", core::coverage8_spec}}});
    std::shared_ptr<TestKernel> masked = std::make_shared<TestKernel>(
        OperationConfig{"test.masked", 1, {{"source", core::coverage8_spec}}, {{"result", core::coverage8_spec}}});
    std::shared_ptr<TestKernel> fill = std::make_shared<TestKernel>(OperationConfig{"test.fill"});

    Runtime() {
        EXPECT_TRUE(operations.register_operation(source));
        EXPECT_TRUE(operations.register_operation(mask));
        for (const auto& k : {copy, pair, split, masked, fill}) EXPECT_TRUE(operations.register_kernel(k));
    }

    // The byte count is width * height * bytes per sample for the chosen format, filled from
    // `random_bytes` with the given seed. The returned revision id is what a graph binds with
    // `revision`.
    store::RasterRevisionId add_raster(std::uint64_t w, std::uint64_t h, unsigned seed = 1,
                                       core::RasterFormat format = core::RasterFormat::rgba8_premultiplied_encoded) {
        const auto bps = core::ProductFormat::raster(format).bytes_per_sample();
        auto product = store::RasterProduct::from_tight_bytes(random_bytes(w * h * bps, seed), w, h, format);
        return *rasters.insert(*product);
    }
    // Coverage8 uses one byte per sample, so the buffer is width * height bytes.
    store::CoverageRevisionId add_coverage(std::uint64_t w, std::uint64_t h, unsigned seed = 1) {
        auto product =
            store::CoverageProduct::from_tight_bytes(random_bytes(w * h, seed), w, h, core::CoverageFormat::coverage8);
        return *coverages.insert(*product);
    }

    [[nodiscard]] std::expected<graph::CompiledPlan, graph::ValidationFailure> compile(
        const graph::GraphDefinition& graph) const {
        // Runs the real compilation with default options.
        return graph::compilation::compile(graph, operations, {});
    }
    [[nodiscard]] std::expected<EvaluationResult, EvaluationError> evaluate(const graph::CompiledPlan& plan,
                                                                            const core::IntRect& region,
                                                                            const core::ExecutionBudget& b,
                                                                            const char* output = "out",
                                                                            core::QualityTier quality = 1) const {
        // Reorders the fixture's arguments into the evaluation call: output name, then region,
        // quality tier and budget.
        return evaluation::evaluate(operations, rasters, coverages, plan, output, region, quality, b);
    }
    [[nodiscard]] std::expected<EvaluationRequirements, EvaluationError> requirements(
        const graph::CompiledPlan& plan, const core::IntRect& region, const char* output = "out") const {
        // Quality tier is always 1 here, matching the default of `evaluate`.
        return requirements::evaluation_requirements(plan, output, region, 1, operations);
    }
};

}  // namespace quilvenor::runtime::testing
