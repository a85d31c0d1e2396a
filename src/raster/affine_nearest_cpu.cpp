#include "raster/affine_nearest_cpu.hpp"

#include <cmath>

namespace quilvenor::raster {

using core::KernelError;

std::expected<AffineRasterCall, KernelError> prepare_affine_raster(const core::OperationRequest& request,
                                                                   std::span<const core::PortView> inputs,
                                                                   std::span<const core::PortViewMut> outputs,
                                                                   bool reads_working_space) {
    const auto violation = std::unexpected(KernelError::contract_violation);
    if (inputs.size() != 1 || outputs.size() != 1) return std::unexpected(KernelError::wrong_product);
    auto contract = AffineGeometryContract::from_parameters(request.parameters);
    if (!contract) return violation;
    WorkingSpace space = WorkingSpace::srgb_linear;
    if (reads_working_space) {
        auto s = working_space(request.parameters);
        if (!s) return violation;
        space = *s;
    }
    auto edge = edge_mode(request.parameters);
    if (!edge) return violation;
    const core::PortView& in = inputs[0];
    const core::PortViewMut& out = outputs[0];
    if (in.port == nullptr || in.port->view() != "source" || out.port == nullptr || out.port->view() != "result") {
        return violation;
    }
    if (in.view.format() != core::rgba8_format || out.view.format() != core::rgba8_format ||
        request.product.format != core::rgba8_format) {
        return violation;
    }
    if (in.view.width() != in.region.width() || in.view.height() != in.region.height() ||
        out.view.width() != request.region.width() || out.view.height() != request.region.height() ||
        out.region != request.region) {
        return violation;
    }
    if (!AffineGeometryContract::validate_output_region(contract->destination_width, contract->destination_height,
                                                        request.region)) {
        return violation;
    }
    return AffineRasterCall{*contract, *edge, space, &in, &out};
}

std::expected<void, KernelError> sample_affine_nearest(const AffineRasterCall& call, const core::IntRect& region,
                                                       const core::ExecutionBudget& budget) {
    if (region.is_empty()) return {};
    const core::AffineTransform& t = call.contract.transform;
    const std::uint64_t sw = call.contract.source_width;
    const std::uint64_t sh = call.contract.source_height;
    const core::ProductViewMut& out = call.output->view;
    for (std::uint64_t row = 0; row < region.height(); ++row) {
        const double y = static_cast<double>(region.y() + static_cast<std::int64_t>(row));
        const double row_x = std::fma(t.m21(), y, t.tx());
        const double row_y = std::fma(t.m22(), y, t.ty());
        std::uint8_t* dst = out.row(row);
        for (std::uint64_t column = 0; column < region.width(); ++column, dst += 4) {
            if (budget.should_cancel_now()) return std::unexpected(KernelError::cancelled);
            const double x = static_cast<double>(region.x() + static_cast<std::int64_t>(column));
            // std::round breaks ties away from zero.
            const std::int64_t ix = saturating_int(std::round(std::fma(t.m11(), x, row_x)));
            const std::int64_t iy = saturating_int(std::round(std::fma(t.m12(), x, row_y)));
            std::uint32_t pixel = 0;
            if (const auto mx = map_index(ix, sw, call.edge)) {
                if (const auto my = map_index(iy, sh, call.edge)) {
                    auto read = read_rgba8(*call.input, *mx, *my);
                    if (!read) return std::unexpected(read.error());
                    pixel = *read;
                }
            }
            dst[0] = static_cast<std::uint8_t>(pixel);
            dst[1] = static_cast<std::uint8_t>(pixel >> 8);
            dst[2] = static_cast<std::uint8_t>(pixel >> 16);
            dst[3] = static_cast<std::uint8_t>(pixel >> 24);
        }
    }
    return {};
}

}  // namespace quilvenor::raster
