// Lanczos3 kernel timings without the engine around it: the resize cases of
// the Python benchmark, each pass on its own, and the colour conversions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/invocation.hpp"
#include "core/parameter.hpp"
#include "raster/lanczos3.hpp"
#include "raster/lanczos_coefficients.hpp"
#include "raster/lanczos_kernel.hpp"
#include "raster/lanczos_kernel_passes.hpp"
#include "raster/raster_color.hpp"

namespace {

using namespace quilvenor;

// Random straight RGBA premultiplied with rounding, as the Python benchmark
// feeds Pillow's "RGBa".
std::vector<std::uint8_t> premultiplied(std::uint64_t width, std::uint64_t height, std::uint64_t seed) {
    // Each pixel takes one 64-bit draw. Bits 0 to 23 give the three colours and bits 24 to 31 the
    // alpha.
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> bytes(width * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint64_t v = rng();
        const std::uint32_t a = (v >> 24) & 0xFF;
        // Adding 127 before dividing by 255 rounds to nearest. A colour of 255 at alpha 128 gives
        // (32640 + 127) / 255, which is 128 after integer division. An alpha of 0 zeroes all
        // colours.
        for (int k = 0; k < 3; ++k) bytes[i + k] = std::uint8_t((((v >> (8 * k)) & 0xFF) * a + 127) / 255);
        bytes[i + 3] = std::uint8_t(a);
    }
    return bytes;
}

// Only sizes, the edge mode and the working space are set; no matrix is given. Repeated names
// overwrite through insert_or_assign.
core::OperationParameters resize_parameters(std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh,
                                            const char* space) {
    core::OperationParameters p;
    const auto set = [&](const char* name, core::ParameterValue v) {
        p.values().insert_or_assign(*core::ParameterId::make(name), std::move(v));
    };
    set("source_width", core::ParameterValue::integer(sw));
    set("source_height", core::ParameterValue::integer(sh));
    set("destination_width", core::ParameterValue::integer(dw));
    set("destination_height", core::ParameterValue::integer(dh));
    set("edge_mode", *core::ParameterValue::enumeration("clamp"));
    set("working_space", *core::ParameterValue::enumeration(space));
    return p;
}

const core::PortId source_port = *core::PortId::make("source");
const core::PortId result_port = *core::PortId::make("result");

// Whole-image resize through the operation, warm coefficient tables.
void resize(benchmark::State& state, std::int64_t sw, std::int64_t sh, std::int64_t dw, std::int64_t dh,
            const char* space) {
    const auto op = *raster::Lanczos3Operation::make();
    const std::vector<std::uint8_t> source = premultiplied(std::uint64_t(sw), std::uint64_t(sh), 11);
    const core::IntRect region = *core::IntRect::make(0, 0, std::uint64_t(dw), std::uint64_t(dh));
    const core::OperationRequest request{region, resize_parameters(sw, sh, dw, dh, space), core::rgba8_spec,
                                         core::standard_quality};
    // The input rectangle comes from the operation's own backward demand for the request.
    const core::IntRect demand = (*op->backward_demand(request))[0].region;
    std::vector<std::uint8_t> out(std::uint64_t(dw * dh * 4));
    // The input view takes the demand rectangle's size, with rows of demand.width() × 4 bytes
    // starting at the front of the source buffer.
    const auto in_view = *core::ProductView::make(source, demand.width(), demand.height(), demand.width() * 4,
                                                  core::rgba8_format);
    const auto out_view = *core::ProductViewMut::make(out, std::uint64_t(dw), std::uint64_t(dh),
                                                      std::uint64_t(dw) * 4, core::rgba8_format);
    const core::PortView inputs[] = {{demand, &source_port, in_view}};
    const core::PortViewMut outputs[] = {{region, &result_port, out_view}};
    core::ExecutionBudget budget;
    // The scratch allowance is exactly what the operation reports needing for this request.
    budget.scratch_bytes = op->memory(request)->scratch_bytes;
    for (auto _ : state) {
        // Only execute is inside the loop; building the views and the budget stays outside the
        // timing.
        const auto status = op->execute(request, inputs, outputs, budget);
        if (!status) state.SkipWithError("kernel failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Items are output pixels, so 1000 x 750 counts 750,000 per iteration.
    state.SetItemsProcessed(state.iterations() * dw * dh);
}

// The down cases are 4:1 on each axis and the up cases 1:2, each in both working spaces.
BENCHMARK_CAPTURE(resize, down_encoded, 4000, 3000, 1000, 750, "srgb_encoded")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, down_linear, 4000, 3000, 1000, 750, "srgb_linear")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, up_encoded, 1000, 750, 2000, 1500, "srgb_encoded")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(resize, up_linear, 1000, 750, 2000, 1500, "srgb_linear")->Unit(benchmark::kMillisecond);

// The step is source length over destination length, and the offset maps destination pixel centres
// onto source pixel centres. For 4000 to 1000 the step is 4 and the offset 1.5, the middle of
// source pixels 0 to 3. For 1000 to 2000 the step is 0.5 and the offset −0.25.
raster::AxisContract axis(std::uint64_t source_len, std::uint64_t destination_len) {
    const double step = double(source_len) / double(destination_len);
    return {source_len, destination_len, step * 0.5 - 0.5, step, core::EdgeMode::clamp};
}

// The horizontal pass of one source row.
void filter_columns(benchmark::State& state, std::uint64_t source_len, std::uint64_t destination_len,
                    raster::Isa isa) {
    if (!raster::isa_supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    // The table covers destination columns 0 up to destination_len, and the taps are cut to source
    // columns 0 up to source_len.
    const auto table = *raster::AxisTable::build(axis(source_len, destination_len), 0, destination_len, {});
    const auto taps = *raster::lanczos_pass::ColumnTaps::make(*table, 0, source_len);
    // Every input pixel holds the same constant value, so the run measures throughput alone.
    raster::lanczos_pass::PixelRow decoded(source_len, raster::PixelValue{0.25, 0.5, 0.125, 0.75});
    raster::lanczos_pass::PixelRow out(destination_len);
    for (auto _ : state) {
        raster::lanczos_pass::filter_columns(taps, decoded.data(), out, isa);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are output pixels of the one row.
    state.SetItemsProcessed(state.iterations() * std::int64_t(destination_len));
}

BENCHMARK_CAPTURE(filter_columns, down_baseline, 4000, 1000, raster::Isa::baseline);
BENCHMARK_CAPTURE(filter_columns, down_avx2, 4000, 1000, raster::Isa::avx2);
BENCHMARK_CAPTURE(filter_columns, down_avx512, 4000, 1000, raster::Isa::avx512);
BENCHMARK_CAPTURE(filter_columns, up_baseline, 1000, 2000, raster::Isa::baseline);
BENCHMARK_CAPTURE(filter_columns, up_avx2, 1000, 2000, raster::Isa::avx2);
BENCHMARK_CAPTURE(filter_columns, up_avx512, 1000, 2000, raster::Isa::avx512);

// The vertical pass of one output row.
void filter_rows(benchmark::State& state, std::size_t taps, std::uint64_t width, raster::Isa isa) {
    if (!raster::isa_supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    std::vector<raster::lanczos_pass::PixelRow> rows(taps, raster::lanczos_pass::PixelRow(
                                                               width, raster::PixelValue{0.25, 0.5, 0.125, 0.75}));
    std::vector<const raster::PixelValue*> pointers;
    for (const auto& row : rows) pointers.push_back(row.data());
    // The equal weights of 1 / taps sum to 1, so in exact arithmetic the output equals the input
    // value.
    const std::vector<double> weights(taps, 1.0 / double(taps));
    raster::lanczos_pass::PixelRow out(width);
    for (auto _ : state) {
        raster::lanczos_pass::filter_rows(pointers, weights, 0, out, isa);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(width));
}

// Lanczos3 spans 2 × 3 = 6 taps at unit scale and widens by the step when reducing, so a 4:1
// reduction needs 24 rows and the 1:2 enlargement needs 6.
BENCHMARK_CAPTURE(filter_rows, down_baseline, 24, 1000, raster::Isa::baseline);
BENCHMARK_CAPTURE(filter_rows, down_avx2, 24, 1000, raster::Isa::avx2);
BENCHMARK_CAPTURE(filter_rows, down_avx512, 24, 1000, raster::Isa::avx512);
BENCHMARK_CAPTURE(filter_rows, up_baseline, 6, 2000, raster::Isa::baseline);
BENCHMARK_CAPTURE(filter_rows, up_avx2, 6, 2000, raster::Isa::avx2);
BENCHMARK_CAPTURE(filter_rows, up_avx512, 6, 2000, raster::Isa::avx512);

// Decoding one row of pixels.
void decode_row(benchmark::State& state, core::WorkingSpace space, raster::Isa isa) {
    if (!raster::isa_supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    // The pipeline is built once, outside the timed loop.
    const auto pipeline = raster::ColorPipeline::make();
    // One row of 4000 premultiplied pixels is built from its own seed.
    const std::vector<std::uint8_t> bytes = premultiplied(4000, 1, 5);
    raster::lanczos_pass::PixelRow out(4000);
    for (auto _ : state) {
        pipeline->decode_row(bytes.data(), space, out, isa);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4000);
}

BENCHMARK_CAPTURE(decode_row, encoded_baseline, core::WorkingSpace::srgb_encoded, raster::Isa::baseline);
BENCHMARK_CAPTURE(decode_row, encoded_avx2, core::WorkingSpace::srgb_encoded, raster::Isa::avx2);
BENCHMARK_CAPTURE(decode_row, linear_baseline, core::WorkingSpace::srgb_linear, raster::Isa::baseline);
BENCHMARK_CAPTURE(decode_row, linear_avx2, core::WorkingSpace::srgb_linear, raster::Isa::avx2);
BENCHMARK_CAPTURE(decode_row, encoded_avx512, core::WorkingSpace::srgb_encoded, raster::Isa::avx512);

// Encoding filtered values, a quarter of them overshooting their alpha.
void encode_row(benchmark::State& state, core::WorkingSpace space, raster::Isa isa) {
    if (!raster::isa_supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    const auto pipeline = raster::ColorPipeline::make();
    std::mt19937_64 rng(7);
    // Alpha and the colour factors are drawn from −0.05 to 1.05, so values can fall below zero,
    // exceed one or exceed their alpha, all cases the encoder has to clamp.
    std::uniform_real_distribution<double> unit(-0.05, 1.05);
    std::vector<raster::PixelValue> values(4000);
    for (auto& v : values) {
        const double a = unit(rng);
        v = {a * unit(rng), a * unit(rng), a * unit(rng), a};
    }
    // Each 32-bit element holds one encoded four-byte pixel.
    std::vector<std::uint32_t> out(values.size());
    for (auto _ : state) {
        // The row encoder writes four bytes per pixel into the storage of out.
        pipeline->encode_row(values, space, reinterpret_cast<std::uint8_t*>(out.data()), isa);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4000);
}

BENCHMARK_CAPTURE(encode_row, encoded_baseline, core::WorkingSpace::srgb_encoded, raster::Isa::baseline);
BENCHMARK_CAPTURE(encode_row, encoded_avx2, core::WorkingSpace::srgb_encoded, raster::Isa::avx2);
BENCHMARK_CAPTURE(encode_row, linear_baseline, core::WorkingSpace::srgb_linear, raster::Isa::baseline);
BENCHMARK_CAPTURE(encode_row, linear_avx2, core::WorkingSpace::srgb_linear, raster::Isa::avx2);
BENCHMARK_CAPTURE(encode_row, encoded_avx512, core::WorkingSpace::srgb_encoded, raster::Isa::avx512);
BENCHMARK_CAPTURE(encode_row, linear_avx512, core::WorkingSpace::srgb_linear, raster::Isa::avx512);

// Pixel-at-a-time encoding, as kernels that cannot batch use it.
void encode_pixels(benchmark::State& state, core::WorkingSpace space) {
    // The seed and distribution match encode_row, so both benchmarks encode the same values and
    // compare directly.
    const auto pipeline = raster::ColorPipeline::make();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-0.05, 1.05);
    std::vector<raster::PixelValue> values(4000);
    for (auto& v : values) {
        const double a = unit(rng);
        v = {a * unit(rng), a * unit(rng), a * unit(rng), a};
    }
    std::vector<std::uint32_t> out(values.size());
    for (auto _ : state) {
        // Each call returns one pixel's four encoded bytes packed in a 32-bit value.
        for (std::size_t p = 0; p < values.size(); ++p) out[p] = pipeline->encode(values[p], space);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4000);
}

BENCHMARK_CAPTURE(encode_pixels, encoded, core::WorkingSpace::srgb_encoded);
BENCHMARK_CAPTURE(encode_pixels, linear, core::WorkingSpace::srgb_linear);

}  // namespace

// Google Benchmark's macro supplies main.
BENCHMARK_MAIN();
