#include "raster/affine_bilinear.hpp"

#include <cmath>
#include <limits>

#include "raster/affine_contract.hpp"
#include "raster/affine_nearest.hpp"
#include "raster/affine_nearest_cpu.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

using core::KernelError;

std::expected<std::shared_ptr<const AffineBilinearOperation>, OperationDefinitionError>
AffineBilinearOperation::make() {
    auto descriptor = affine_raster::describe(
        "quilvenor.resample.affine-bilinear", "Affine bilinear raster sampling",
        "Samples premultiplied RGBA8 pixels through an explicit output-to-source affine transform with explicit "
        "transparent or clamped edges.",
        "Project raster fragments into explicit destination-coordinate storage.",
        "Strong minification should use a reconstruction filter with declared antialiasing support.", true);
    if (!descriptor) return std::unexpected(descriptor.error());
    auto source = core::PortId::make("source");
    if (!source) return std::unexpected(OperationDefinitionError{source.error()});
    return std::shared_ptr<const AffineBilinearOperation>(
        new AffineBilinearOperation(std::move(*source), ColorPipeline::make(), std::move(*descriptor)));
}

std::expected<std::vector<core::InputDemand>, core::DemandError> AffineBilinearOperation::backward_demand(
    const core::OperationRequest& request) const {
    return affine_raster::backward_demand(source_port_, request);
}

std::expected<core::IntRect, core::DemandError> AffineBilinearOperation::forward_damage(
    const core::DamageRequest& request) const {
    return affine_forward_damage(source_port_, request);
}

std::expected<core::MemoryEstimate, core::EstimateError> AffineBilinearOperation::memory(
    const core::OperationRequest& request) const {
    return affine_raster::memory(request);
}

core::OperationAnalysis AffineBilinearOperation::analyze(const core::OperationRequest& request) const {
    return affine_raster::analyze(source_port_, request, true);
}

std::expected<void, KernelError> AffineBilinearOperation::execute(const core::OperationRequest& request,
                                                                  std::span<const core::PortView> inputs,
                                                                  std::span<const core::PortViewMut> outputs,
                                                                  const core::ExecutionBudget& budget) const {
    auto call = prepare_affine_raster(request, inputs, outputs, true);
    if (!call) return std::unexpected(call.error());
    return sample_affine_bilinear(*call, *pipeline_, request.region, budget);
}

namespace {

// The next tap index, saturating where a position beyond the 64-bit range
// already saturated its first tap.
std::int64_t next_index(std::int64_t i) noexcept {
    return i == std::numeric_limits<std::int64_t>::max() ? i : i + 1;
}

}  // namespace

std::expected<void, KernelError> sample_affine_bilinear(const AffineRasterCall& call, const ColorPipeline& pipeline,
                                                        const core::IntRect& region,
                                                        const core::ExecutionBudget& budget) {
    if (region.is_empty()) return {};
    const core::AffineTransform& t = call.contract.transform;
    const std::uint64_t sw = call.contract.source_width;
    const std::uint64_t sh = call.contract.source_height;
    const EdgeMode edge = call.edge;
    const WorkingSpace space = call.working_space;
    const core::ProductViewMut& out = call.output->view;
    for (std::uint64_t row = 0; row < region.height(); ++row) {
        const double y = static_cast<double>(region.y() + static_cast<std::int64_t>(row));
        const double row_x = std::fma(t.m21(), y, t.tx());
        const double row_y = std::fma(t.m22(), y, t.ty());
        std::uint8_t* dst = out.row(row);
        for (std::uint64_t column = 0; column < region.width(); ++column, dst += 4) {
            if (budget.should_cancel_now()) return std::unexpected(KernelError::cancelled);
            const double x = static_cast<double>(region.x() + static_cast<std::int64_t>(column));
            const double sx = std::fma(t.m11(), x, row_x);
            const double sy = std::fma(t.m12(), x, row_y);
            const std::int64_t x0 = saturating_int(std::floor(sx));
            const std::int64_t y0 = saturating_int(std::floor(sy));
            const double fx = sx - static_cast<double>(x0);
            const double fy = sy - static_cast<double>(y0);
            const std::int64_t columns[2] = {x0, next_index(x0)};
            const std::int64_t rows[2] = {y0, next_index(y0)};
            const std::optional<std::int64_t> mapped_columns[2] = {map_index(columns[0], sw, edge),
                                                                   map_index(columns[1], sw, edge)};
            const std::optional<std::int64_t> mapped_rows[2] = {map_index(rows[0], sh, edge),
                                                                map_index(rows[1], sh, edge)};
            // Tap order p00, p10, p01, p11.
            PixelValue taps[4];
            for (int k = 0; k < 4; ++k) {
                const auto& mx = mapped_columns[k & 1];
                const auto& my = mapped_rows[k >> 1];
                if (!mx || !my) {
                    taps[k] = {0.0, 0.0, 0.0, 0.0};
                    continue;
                }
                auto read = read_rgba8(*call.input, *mx, *my);
                if (!read) return std::unexpected(read.error());
                taps[k] = pipeline.decode(*read, space);
            }
            const double w00 = (1.0 - fx) * (1.0 - fy);
            const double w10 = fx * (1.0 - fy);
            const double w01 = fy * (1.0 - fx);
            const double w11 = fx * fy;
            PixelValue sum;
            for (int c = 0; c < 4; ++c) {
                double s = 0.0 + taps[0][c] * w00;
                s = s + taps[1][c] * w10;
                s = s + taps[2][c] * w01;
                s = s + taps[3][c] * w11;
                sum[c] = s;
            }
            // Positions beyond the 64-bit range give meaningless weights; a NaN
            // alpha is written as a transparent pixel.
            const std::uint32_t pixel = std::isnan(sum[3]) ? 0 : pipeline.encode(sum, space);
            dst[0] = static_cast<std::uint8_t>(pixel);
            dst[1] = static_cast<std::uint8_t>(pixel >> 8);
            dst[2] = static_cast<std::uint8_t>(pixel >> 16);
            dst[3] = static_cast<std::uint8_t>(pixel >> 24);
        }
    }
    return {};
}

}  // namespace quilvenor::raster
