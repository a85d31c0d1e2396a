// The affine raster kernels on the benchmark script's case, a 10 degree
// rotation of a 4000 x 3000 premultiplied image onto the same size, and a
// smaller one for quick profiles, on each instruction-set path. Only the
// kernel is timed: the output buffer is allocated once, and no product is
// built or hashed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "raster/affine_bilinear.hpp"
#include "raster/affine_nearest.hpp"
#include "raster/affine_nearest_cpu.hpp"
#include "raster_test_support.hpp"

namespace quilvenor::raster {
namespace {

using testing::Image;
using testing::Params;

// The port views built in the benchmarks hold these identifiers by address, so they are kept at
// namespace scope for the whole run.
const core::PortId source_port = *core::PortId::make("source");
const core::PortId result_port = *core::PortId::make("result");

// The fixed seed gives every instruction-set path the same bytes. Each colour channel is then
// clamped to the pixel's alpha so the image is valid premultiplied data: a pixel (200, 50, 90,
// 120) becomes (120, 50, 90, 120). The loop assumes four bytes per pixel.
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
    // Degrees become radians through acos(-1), which is pi.
    const double a = degrees * std::acos(-1.0) / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // Centres sit on integer indices, so a 4000-wide image has its centre at 1999.5.
    const double cx = (static_cast<double>(w) - 1) / 2, cy = (static_cast<double>(h) - 1) / 2;
    // The translation is the centre minus the centre's image under the linear part, (c·cx + s·cy,
    // −s·cx + c·cy), so the rotation leaves (cx, cy) fixed.
    Params p = testing::affine_params(w, h, w, h, {c, -s, s, c, cx - c * cx - s * cy, cy + s * cx - c * cy});
    p.enumeration("edge_mode", edge);
    return p;
}

// Runs the kernel of one instruction-set path over the whole destination.
void run_kernel(benchmark::State& state, const AffineBilinearOperation* bilinear, const Params& p, std::int64_t w,
                std::int64_t h, Isa isa) {
    // An unsupported path returns before any buffer is built, so no iteration runs.
    if (!isa_supported(isa)) {
        state.SkipWithError("instruction set not supported");
        return;
    }
    // The source, output and prepared call are all built before the timed loop.
    const Image src = premultiplied(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    const core::IntRect region = testing::rect(0, 0, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    const core::OperationRequest request{region, p.get(), core::rgba8_spec, 1};
    const auto nearest = *AffineNearestOperation::make();
    // Both kernels take the source rectangle from the nearest operation's backward demand, and the
    // input view covers only that rectangle.
    const core::IntRect demand = nearest->backward_demand(request)->front().region;
    const core::PortView in{demand, &source_port, src.view(demand, core::rgba8_format)};
    testing::Output out(region, 4);
    const core::PortViewMut o{region, &result_port, out.view(core::rgba8_format)};
    // The last argument tells the preparation whether the bilinear kernel will consume the call.
    const auto call = prepare_affine_raster(request, std::span(&in, 1), std::span(&o, 1), bilinear != nullptr);
    const core::ExecutionBudget budget;
    for (auto _ : state) {
        // A null bilinear operation selects the nearest kernel. The bilinear kernel also takes
        // that operation's colour pipeline, which is why the operation must outlive this loop.
        auto status = bilinear != nullptr ? sample_affine_bilinear(*call, bilinear->pipeline(), region, budget, isa)
                                          : sample_affine_nearest(*call, region, budget, isa);
        if (!status) state.SkipWithError("kernel failed");
        // Together these keep the compiler from discarding the kernel's writes to the output.
        benchmark::DoNotOptimize(out.bytes.data());
        benchmark::ClobberMemory();
    }
    // Items are destination pixels, so the 4000 x 3000 case counts 12,000,000 per iteration.
    state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_AffineNearest(benchmark::State& state) {
    // Range 0 is the width, 1 the height, 2 selects clamp edges and 3 is the instruction set.
    const auto w = state.range(0), h = state.range(1);
    run_kernel(state, nullptr, rotation(w, h, 10, state.range(2) ? "clamp" : "transparent"), w, h,
               static_cast<Isa>(state.range(3)));
}

void BM_AffineBilinear(benchmark::State& state) {
    // The operation is created per run and held here, so the pointer passed to run_kernel stays
    // valid for the whole run.
    const auto op = *AffineBilinearOperation::make();
    const auto w = state.range(0), h = state.range(1);
    // Range 4 gives the angle and range 3 the edge mode, while range 2 below picks the working
    // space.
    Params p = rotation(w, h, static_cast<double>(state.range(4)), state.range(3) ? "clamp" : "transparent");
    p.enumeration("working_space", state.range(2) ? "srgb_linear" : "srgb_encoded");
    run_kernel(state, op.get(), p, w, h, static_cast<Isa>(state.range(5)));
}

// Instruction sets: 0 baseline, 1 AVX2, 2 AVX-512.
BENCHMARK(BM_AffineNearest)
    ->ArgNames({"w", "h", "clamp", "isa"})
    ->ArgsProduct({{4000}, {3000}, {0, 1}, {0, 1, 2}})
    ->Args({1000, 750, 0, 2})
    ->Unit(benchmark::kMillisecond);
// The product gives six runs at 10 degrees with transparent edges. The extra cases, all on
// AVX-512, add linear light with clamp, a 0 degree identity, a 90 degree turn and the 1000 x 750
// profile case.
BENCHMARK(BM_AffineBilinear)
    ->ArgNames({"w", "h", "linear", "clamp", "degrees", "isa"})
    ->ArgsProduct({{4000}, {3000}, {0, 1}, {0}, {10}, {0, 1, 2}})
    ->Args({4000, 3000, 1, 1, 10, 2})
    ->Args({4000, 3000, 0, 0, 0, 2})
    ->Args({4000, 3000, 0, 0, 90, 2})
    ->Args({1000, 750, 1, 0, 10, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quilvenor::raster

// Google Benchmark's macro supplies main, which runs every registered case.
BENCHMARK_MAIN();
