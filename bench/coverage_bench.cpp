// The coverage affine kernel: the benchmark script's 2:1 area reduction of
// 8000 x 6000 on the integer path, a 3:1 one, and the general path's filters
// on a rotation. Only the kernel is timed.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>

#include "raster/coverage_affine.hpp"
#include "raster/coverage_area_cpu.hpp"
#include "raster_test_support.hpp"

namespace quilvenor::raster {
namespace {

using testing::Image;
using testing::Params;

const core::PortId source_port = *core::PortId::make("source");
const core::PortId result_port = *core::PortId::make("result");

// Runs the kernel through the operation (best path), or the integer area
// path of the given instruction set.
void run_kernel(benchmark::State& state, const Params& p, std::int64_t sw, std::int64_t sh, std::int64_t dw,
                std::int64_t dh, std::optional<Isa> isa = {}) {
    if (isa && !isa_supported(*isa)) {
        state.SkipWithError("instruction set not supported");
        return;
    }
    const auto op = *CoverageAffineOperation::make();
    std::mt19937_64 rng(31);
    const Image src = Image::random(static_cast<std::uint64_t>(sw), static_cast<std::uint64_t>(sh), 1, rng);
    const core::IntRect region = testing::rect(0, 0, static_cast<std::uint64_t>(dw), static_cast<std::uint64_t>(dh));
    const core::OperationRequest request{region, p.get(), core::coverage8_spec, 1};
    const core::IntRect demand = op->backward_demand(request)->front().region;
    const core::PortView in{demand, &source_port, src.view(demand, core::coverage8_format)};
    testing::Output out(region, 1);
    const core::PortViewMut o{region, &result_port, out.view(core::coverage8_format)};
    const CoverageAffineCall call{*AffineGeometryContract::from_parameters(p), CoverageFilter::area, false, &in, &o};
    const auto plan = integer_area_plan(call, region);
    const core::ExecutionBudget budget;
    for (auto _ : state) {
        auto status = isa ? sample_integer_area(call, **plan, region, budget, *isa)
                           : op->execute(request, std::span(&in, 1), std::span(&o, 1), budget);
        if (!status) state.SkipWithError("kernel failed");
        benchmark::DoNotOptimize(out.bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * dw * dh);
}

// Integer k:1 reduction with pixel-centre mapping.
void BM_CoverageIntegerArea(benchmark::State& state) {
    const auto sw = state.range(0), sh = state.range(1), k = state.range(2);
    const double offset = static_cast<double>(k - 1) / 2;
    Params p = testing::affine_params(sw, sh, sw / k, sh / k,
                                      {static_cast<double>(k), 0, 0, static_cast<double>(k), offset, offset});
    p.enumeration("filter", "area").enumeration("edge_mode", "transparent");
    run_kernel(state, p, sw, sh, sw / k, sh / k, static_cast<Isa>(state.range(3)));
}

// A 10 degree rotation of 2000 x 1500 through the general path.
void BM_CoverageGeneral(benchmark::State& state) {
    static const char* const filters[] = {"nearest", "linear", "area"};
    const std::int64_t w = 2000, h = 1500;
    const double a = 10 * std::acos(-1.0) / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    // The area filter takes no shear: it runs a 1.5 : 1 scale instead.
    const bool area = state.range(0) == 2;
    const testing::Transform t = area ? testing::Transform{1.5, 0, 0, 1.5, 0.25, 0.25}
                                      : testing::Transform{c, -s, s, c, cx - c * cx - s * cy, cy + s * cx - c * cy};
    Params p = testing::affine_params(w, h, area ? w * 2 / 3 : w, area ? h * 2 / 3 : h, t);
    p.enumeration("filter", filters[state.range(0)]).enumeration("edge_mode", "clamp");
    run_kernel(state, p, w, h, area ? w * 2 / 3 : w, area ? h * 2 / 3 : h);
}

BENCHMARK(BM_CoverageIntegerArea)
    ->ArgNames({"sw", "sh", "k", "isa"})  // 0 baseline, 1 AVX2, 2 AVX-512
    ->ArgsProduct({{8000}, {6000}, {2}, {0, 1, 2}})
    ->Args({8000, 6000, 3, 2})
    ->Args({2000, 1500, 2, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverageGeneral)->ArgName("filter")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quilvenor::raster

BENCHMARK_MAIN();
