#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/error.hpp"
#include "core/execution.hpp"
#include "core/invocation.hpp"
#include "raster/affine_contract.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

// What the affine raster kernels have checked before their first pixel.
struct AffineRasterCall {
    AffineGeometryContract contract;
    EdgeMode edge;
    WorkingSpace working_space;  // read by the bilinear kernel only
    const core::PortView* input;
    const core::PortViewMut* output;
};

// The checks both affine raster kernels make, in their fixed order; the
// working space is read only when asked for.
[[nodiscard]] std::expected<AffineRasterCall, core::KernelError> prepare_affine_raster(
    const core::OperationRequest& request, std::span<const core::PortView> inputs,
    std::span<const core::PortViewMut> outputs, bool reads_working_space);

// Reads one RGBA8 pixel at source index (mx, my) from a view covering its
// port region; a position outside the view is a contract violation.
[[nodiscard]] inline std::expected<std::uint32_t, core::KernelError> read_rgba8(const core::PortView& input,
                                                                               std::int64_t mx,
                                                                               std::int64_t my) noexcept {
    std::int64_t dx;
    std::int64_t dy;
    if (__builtin_sub_overflow(mx, input.region.x(), &dx) || __builtin_sub_overflow(my, input.region.y(), &dy) ||
        dx < 0 || dy < 0 || static_cast<std::uint64_t>(dx) >= input.view.width() ||
        static_cast<std::uint64_t>(dy) >= input.view.height()) {
        return std::unexpected(core::KernelError::contract_violation);
    }
    std::uint64_t offset;
    std::uint64_t end;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(dy), input.view.stride(), &offset) ||
        __builtin_add_overflow(offset, static_cast<std::uint64_t>(dx) * 4, &offset) ||
        __builtin_add_overflow(offset, std::uint64_t{4}, &end) || end > input.view.data().size()) {
        return std::unexpected(core::KernelError::contract_violation);
    }
    const std::uint8_t* p = input.view.data().data() + offset;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Writes the nearest source pixel of every output pixel of the region, row
// by row, testing cancellation before each one. Every path writes the same
// bytes; one the processor lacks runs as the scalar path.
[[nodiscard]] std::expected<void, core::KernelError> sample_affine_nearest(const AffineRasterCall& call,
                                                                           const core::IntRect& region,
                                                                           const core::ExecutionBudget& budget,
                                                                           Isa isa = best_isa());

}  // namespace quilvenor::raster
