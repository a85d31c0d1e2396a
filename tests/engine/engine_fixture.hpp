/*
 * Supplies the engine tests with premultiplied random pixels, the identifiers of the catalogue
 * operations, a recorder for graph definitions and an engine factory. The recorder drives
 * GraphBuilder through one chained call per node, edge, output or parameter. Each builder refusal
 * is only a nonfatal test failure, and chaining goes on with whatever the builder holds. Tests
 * therefore see the failed step reported and then usually fail again at compile.
 */
#pragma once

// Graphs over the real catalogue, built through the graph builder.

#include <gtest/gtest.h>

#include <vector>

#include "../fixture_support.hpp"
#include "engine/engine.hpp"
#include "graph/builder.hpp"

namespace quilvenor::engine::testing {

using test_support::budget;
using test_support::bytes_of;
using test_support::nid;
using test_support::random_bytes;
using test_support::rect;

// Premultiplied rgba8: no colour byte above alpha.
inline std::vector<std::uint8_t> random_rgba8(std::size_t pixels, unsigned seed) {
    auto out = random_bytes(pixels * 4, seed);
    for (std::size_t p = 0; p < pixels; ++p) {
        // Taking each colour byte modulo alpha + 1 keeps it at or below alpha: an alpha of 0
        // forces colour 0, and an alpha of 255 leaves the random byte as it is.
        for (int c = 0; c < 3; ++c) out[4 * p + c] = static_cast<std::uint8_t>(out[4 * p + c] % (out[4 * p + 3] + 1));
    }
    return out;
}

inline const char* const raster_source = "quilvenor.source.raster";
inline const char* const coverage_source = "quilvenor.source.coverage";
inline const char* const identity_op = "quilvenor.core.identity";
inline const char* const lanczos3 = "quilvenor.resample.lanczos3";
inline const char* const lanczos3_view = "quilvenor.resample.lanczos3-view";
inline const char* const affine_bilinear = "quilvenor.resample.affine-bilinear";
inline const char* const affine_nearest = "quilvenor.resample.affine-nearest";
inline const char* const coverage_affine = "quilvenor.resample.coverage-affine";

class GraphRecorder {
public:
    GraphRecorder& node(std::uint64_t id, const char* operation) {
        // Every operation is recorded at version 1, matching the registry lookups in the
        // construction test.
        EXPECT_TRUE(builder_.add_node(nid(id), *core::OperationIdentity::make(operation, 1)));
        return *this;
    }
    GraphRecorder& source(std::uint64_t id, const char* operation, const core::ContentId& revision) {
        node(id, operation);
        // Pins the source node to a stored revision by content id; evaluation later looks that
        // content up in whichever engine runs the plan.
        EXPECT_TRUE(builder_.set_source_revision(nid(id), revision));
        return *this;
    }
    // Connects `from`'s result to `to`'s source.
    GraphRecorder& feed(std::uint64_t from, std::uint64_t to) {
        // Only the "result" and "source" ports are wired, so the recorder builds chains in which
        // each node takes a single input.
        EXPECT_TRUE(
            builder_.connect({nid(from), *core::PortId::make("result")}, nid(to), *core::PortId::make("source")));
        return *this;
    }
    GraphRecorder& output(const char* name, std::uint64_t node) {
        EXPECT_TRUE(builder_.add_output(*graph::GraphName::make(name), {nid(node), *core::PortId::make("result")}));
        return *this;
    }
    GraphRecorder& integer(std::uint64_t node, const char* id, std::int64_t v) {
        return set(node, id, core::ParameterValue::integer(v));
    }
    GraphRecorder& scalar(std::uint64_t node, const char* id, double v) {
        return set(node, id, *core::ParameterValue::scalar(v));
    }
    GraphRecorder& choice(std::uint64_t node, const char* id, const char* v) {
        return set(node, id, *core::ParameterValue::enumeration(v));
    }
    // The four sizes every resampling operation takes.
    GraphRecorder& sizes(std::uint64_t node, std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh) {
        // The four integer parameters are set in order through the same chain, so one refused name
        // fails only its own expectation.
        return integer(node, "source_width", sw)
            .integer(node, "source_height", sh)
            .integer(node, "destination_width", dw)
            .integer(node, "destination_height", dh);
    }
    [[nodiscard]] graph::GraphDefinition build() const { return builder_.build(); }

private:
    GraphRecorder& set(std::uint64_t node, const char* id, core::ParameterValue value) {
        EXPECT_TRUE(builder_.set_parameter(nid(node), *core::ParameterId::make(id),
                                           graph::ParameterBinding::constant(std::move(value))));
        return *this;
    }

    graph::GraphBuilder builder_{1, 1};
};

inline Engine new_engine() {
    // A failed Engine::make is recorded as a test failure before its result is dereferenced.
    auto engine = Engine::make();
    EXPECT_TRUE(engine);
    return std::move(*engine);
}

}  // namespace quilvenor::engine::testing
