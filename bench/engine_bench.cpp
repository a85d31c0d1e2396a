// The engine's fixed costs and end-to-end evaluations: construction, source
// intake of 48 MB, the per-call overhead of a 1 x 1 source region, and whole
// affine and coverage evaluations including the output allocation and the
// revision hash that the kernel benchmarks leave out.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "engine/engine.hpp"
#include "graph/builder.hpp"

namespace quilvenor::engine {
namespace {

// The result of make is dereferenced without a check, so the id must be one that make accepts.
graph::NodeId nid(std::uint64_t v) { return *graph::NodeId::make(v); }

// A fixed seed keeps the data identical across runs. Each colour is drawn modulo alpha + 1, so it
// never exceeds alpha and the pixels are valid premultiplied; an alpha of 0 forces all three
// colours to 0.
std::vector<std::uint8_t> random_rgba8(std::size_t pixels) {
    std::mt19937 rng(41);
    std::vector<std::uint8_t> out(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
        const auto a = static_cast<std::uint8_t>(rng());
        for (int c = 0; c < 3; ++c) out[4 * p + c] = static_cast<std::uint8_t>(rng() % (a + 1u));
        out[4 * p + 3] = a;
    }
    return out;
}

// This wraps the graph builder with chainable calls. Builder results are discarded, so a bad step
// surfaces only when compile fails. The source is always node 1.
class Graph {
public:
    // Every operation is requested at version 1.
    Graph& node(std::uint64_t id, const char* operation) {
        (void)builder_.add_node(nid(id), *core::OperationIdentity::make(operation, 1));
        return *this;
    }
    // The source always takes node id 1, and the feed and output calls in the benchmarks rely on
    // that.
    Graph& source(const char* operation, const core::ContentId& revision) {
        node(1, operation);
        (void)builder_.set_source_revision(nid(1), revision);
        return *this;
    }
    // This links the upstream node's "result" port to the downstream node's "source" port.
    Graph& feed(std::uint64_t from, std::uint64_t to) {
        (void)builder_.connect({nid(from), *core::PortId::make("result")}, nid(to), *core::PortId::make("source"));
        return *this;
    }
    // The graph output is named "result", the name every evaluate call asks for.
    Graph& output(std::uint64_t node) {
        (void)builder_.add_output(*graph::GraphName::make("result"), {nid(node), *core::PortId::make("result")});
        return *this;
    }
    // Every parameter is bound as a constant, so nothing varies between evaluations.
    Graph& set(std::uint64_t node, const char* id, core::ParameterValue value) {
        (void)builder_.set_parameter(nid(node), *core::ParameterId::make(id),
                                     graph::ParameterBinding::constant(std::move(value)));
        return *this;
    }
    Graph& integer(std::uint64_t node, const char* id, std::int64_t v) {
        return set(node, id, core::ParameterValue::integer(v));
    }
    Graph& scalar(std::uint64_t node, const char* id, double v) {
        // Scalar and enumeration values are built through checked results that are dereferenced,
        // while integer values are built directly.
        return set(node, id, *core::ParameterValue::scalar(v));
    }
    Graph& choice(std::uint64_t node, const char* id, const char* v) {
        return set(node, id, *core::ParameterValue::enumeration(v));
    }
    // The six matrix entries are written in the order m11, m12, m21, m22, tx, ty, matching the
    // layout of the rotation arrays below.
    Graph& affine(std::uint64_t node, std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh,
                  const double (&m)[6]) {
        integer(node, "source_width", sw).integer(node, "source_height", sh);
        integer(node, "destination_width", dw).integer(node, "destination_height", dh);
        const char* names[] = {"source_m11", "source_m12", "source_m21", "source_m22", "source_tx", "source_ty"};
        for (int k = 0; k < 6; ++k) scalar(node, names[k], m[k]);
        return *this;
    }
    // A graph that fails to compile prints the engine's message and aborts, since no benchmark can
    // run without a plan.
    [[nodiscard]] graph::CompiledPlan compile(const Engine& engine) const {
        auto plan = engine.compile(builder_.build());
        if (!plan) {
            std::fprintf(stderr, "graph failed to compile: %s\n", std::string(plan.error().text()).c_str());
            std::abort();
        }
        return std::move(*plan);
    }

private:
    graph::GraphBuilder builder_{1, 1};
};

// Memory and scratch limits of 2^40 bytes each keep the budget from ever refusing these
// evaluations.
core::ExecutionBudget ample() {
    core::ExecutionBudget b;
    b.memory_bytes = std::uint64_t{1} << 40;
    b.scratch_bytes = std::uint64_t{1} << 40;
    return b;
}

// The whole of Engine::make is timed, including discarding the engine it returns.
void BM_EngineMake(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Engine::make());
}

// Includes the copy the binding layer makes into the vector handed over.
void BM_AddRgba8(benchmark::State& state) {
    // 4000 x 3000 pixels at four bytes each make 48,000,000 bytes per intake.
    const std::vector<std::uint8_t> pixels = random_rgba8(4000 * 3000);
    auto engine = *Engine::make();
    // The const vector is passed as is, so each iteration includes the copy into the vector the
    // engine takes.
    for (auto _ : state) benchmark::DoNotOptimize(engine.add_rgba8(pixels, 4000, 3000));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}

void BM_EvaluateSourcePixel(benchmark::State& state) {
    auto engine = *Engine::make();
    // A 64 x 64 source keeps the data small, so the timing is dominated by fixed costs.
    const auto id = *engine.add_rgba8(random_rgba8(64 * 64), 64, 64);
    const auto plan = Graph().source("quilvenor.source.raster", id.content_id()).output(1).compile(engine);
    // The 1 x 1 region at (3, 5) lies inside the source and measures per-call overhead.
    const auto region = *core::IntRect::make(3, 5, 1, 1);
    const auto budget = ample();
    for (auto _ : state) benchmark::DoNotOptimize(engine.evaluate(plan, "result", region, 1, budget));
}

// The rotation of the benchmark script through a whole evaluation.
void BM_EvaluateAffine(benchmark::State& state) {
    // This is the same centre-fixed 10 degree rotation as the kernel benchmark, built from the
    // same formulas.
    const std::int64_t w = 4000, h = 3000;
    auto engine = *Engine::make();
    const auto id = *engine.add_rgba8(random_rgba8(w * h), w, h);
    const double a = 10 * std::acos(-1.0) / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double m[6] = {c, -s, s, c, cx - c * cx - s * cy, cy + s * cx - c * cy};
    Graph g;
    g.source("quilvenor.source.raster", id.content_id());
    // Kind 0 is nearest, 1 is bilinear in encoded sRGB and 2 is bilinear in linear light.
    if (state.range(0) == 0) {
        g.node(2, "quilvenor.resample.affine-nearest");
    } else {
        g.node(2, "quilvenor.resample.affine-bilinear");
        g.choice(2, "working_space", state.range(0) == 1 ? "srgb_encoded" : "srgb_linear");
    }
    // Source and destination have the same size, and node 2 is both fed by the source and exposed
    // as the output.
    g.feed(1, 2).output(2).affine(2, w, h, w, h, m);
    const auto plan = g.compile(engine);
    const auto region = *core::IntRect::make(0, 0, w, h);
    const auto budget = ample();
    for (auto _ : state) {
        auto result = engine.evaluate(plan, "result", region, 1, budget);
        // A failed evaluation marks the run as skipped.
        if (!result) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(result);
    }
}

void BM_EvaluateCoverageArea(benchmark::State& state) {
    const std::int64_t w = 8000, h = 6000;
    auto engine = *Engine::make();
    std::mt19937 rng(31);
    // 8000 x 6000 one-byte samples are again 48,000,000 bytes.
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(w * h));
    for (auto& v : samples) v = static_cast<std::uint8_t>(rng());
    const auto id = *engine.add_coverage8(std::move(samples), w, h);
    // A scale of 2 with offset 0.5 is the pixel-centre mapping for 2:1, since (k − 1) / 2 with k =
    // 2 gives 0.5. The destination is 4000 x 3000.
    const double m[6] = {2, 0, 0, 2, 0.5, 0.5};
    Graph g;
    g.source("quilvenor.source.coverage", id.content_id()).node(2, "quilvenor.resample.coverage-affine");
    g.feed(1, 2).output(2).choice(2, "filter", "area").affine(2, w, h, w / 2, h / 2, m);
    const auto plan = g.compile(engine);
    const auto region = *core::IntRect::make(0, 0, w / 2, h / 2);
    const auto budget = ample();
    for (auto _ : state) {
        auto result = engine.evaluate(plan, "result", region, 1, budget);
        if (!result) state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(result);
    }
}

// The same with the rows copied into a store buffer, which large sources
// take in huge pages.
void BM_AddRgba8StoreBuffer(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = random_rgba8(4000 * 3000);
    auto engine = *Engine::make();
    for (auto _ : state) {
        // Allocation, zeroing and the copy all sit inside the timed loop, so they are counted with
        // the intake.
        auto buffer = store::ByteBuffer::zeroed(pixels.size());
        std::memcpy(buffer.span().data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(engine.add_rgba8_buffer(std::move(buffer), 4000, 3000));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// The peer of source intake: a plain copy into fresh memory.
void BM_CopyVector(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = random_rgba8(4000 * 3000);
    for (auto _ : state) {
        // A fresh vector is constructed from the pixels each iteration, giving a plain copy to
        // compare intake against.
        std::vector<std::uint8_t> copy(pixels);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}

// Fixed costs are reported in microseconds and bulk work in milliseconds.
BENCHMARK(BM_EngineMake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AddRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddRgba8StoreBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateSourcePixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateAffine)->ArgName("kind")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateCoverageArea)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quilvenor::engine

// Google Benchmark's macro supplies main.
BENCHMARK_MAIN();
