// The affine raster kernels on the benchmark script's case, a 10 degree
// rotation of a 4000 x 3000 premultiplied image onto the same size, and a
// smaller one for quick profiles. Only the kernel is timed: the output buffer
// is allocated once, and no product is built or hashed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "raster/affine_bilinear.hpp"
#include "raster/affine_nearest.hpp"
#include "raster_test_support.hpp"

namespace quilvenor::raster {
namespace {

using testing::Image;
using testing::Params;

const core::PortId source_port = *core::PortId::make("source");
const core::PortId result_port = *core::PortId::make("result");

Image premultiplied(std::uint64_t w, std::uint64_t h) {
    std::mt19937_64 rng(21);
    Image im = Image::random(w, h, 4, rng);
    for (std::size_t i = 0; i < im.bytes.size(); i += 4) {
        for (int c = 0; c < 3; ++c) im.bytes[i + c] = std::min(im.bytes[i + c], im.bytes[i + 3]);
    }
    return im;
}

// A rotation about the image centre, pixel centres at integer indices.
Params rotation(std::int64_t w, std::int64_t h, double degrees, const char* edge) {
    const double a = degrees * std::acos(-1.0) / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = (static_cast<double>(w) - 1) / 2, cy = (static_cast<double>(h) - 1) / 2;
    Params p = testing::affine_params(w, h, w, h, {c, -s, s, c, cx - c * cx - s * cy, cy + s * cx - c * cy});
    p.enumeration("edge_mode", edge);
    return p;
}

void run_kernel(benchmark::State& state, const core::OperationKernel& op, const Params& p, std::int64_t w,
                std::int64_t h) {
    const Image src = premultiplied(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    const core::IntRect region = testing::rect(0, 0, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    const core::OperationRequest request{region, p.get(), core::rgba8_spec, 1};
    const core::IntRect demand = op.backward_demand(request)->front().region;
    const core::PortView in{demand, &source_port, src.view(demand, core::rgba8_format)};
    testing::Output out(region, 4);
    const core::PortViewMut o{region, &result_port, out.view(core::rgba8_format)};
    const core::ExecutionBudget budget;
    for (auto _ : state) {
        auto status = op.execute(request, std::span(&in, 1), std::span(&o, 1), budget);
        if (!status) state.SkipWithError("kernel failed");
        benchmark::DoNotOptimize(out.bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_AffineNearest(benchmark::State& state) {
    const auto op = *AffineNearestOperation::make();
    const auto w = state.range(0), h = state.range(1);
    run_kernel(state, *op, rotation(w, h, 10, state.range(2) ? "clamp" : "transparent"), w, h);
}

void BM_AffineBilinear(benchmark::State& state) {
    const auto op = *AffineBilinearOperation::make();
    const auto w = state.range(0), h = state.range(1);
    const double degrees = static_cast<double>(state.range(4));
    Params p = rotation(w, h, degrees, state.range(3) ? "clamp" : "transparent");
    p.enumeration("working_space", state.range(2) ? "srgb_linear" : "srgb_encoded");
    run_kernel(state, *op, p, w, h);
}

BENCHMARK(BM_AffineNearest)
    ->ArgNames({"w", "h", "clamp"})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Args({1000, 750, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AffineBilinear)
    ->ArgNames({"w", "h", "linear", "clamp", "degrees"})
    ->Args({4000, 3000, 0, 0, 10})
    ->Args({4000, 3000, 1, 0, 10})
    ->Args({4000, 3000, 1, 1, 10})
    ->Args({4000, 3000, 0, 0, 0})
    ->Args({4000, 3000, 0, 0, 90})
    ->Args({1000, 750, 1, 0, 10})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quilvenor::raster

BENCHMARK_MAIN();
