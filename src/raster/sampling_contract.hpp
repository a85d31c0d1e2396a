#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/descriptor.hpp"
#include "core/error.hpp"
#include "core/geometry.hpp"
#include "core/parameter.hpp"

namespace quilvenor::raster {

using core::EdgeMode;
using core::WorkingSpace;

// Parameter readers. Any fault (absent, another value type, another text) is
// DemandError::invalid_parameters; callers in other error spaces map it to
// their own "operation parameters are invalid".
[[nodiscard]] std::expected<EdgeMode, core::DemandError> edge_mode(const core::OperationParameters& parameters);
[[nodiscard]] std::expected<WorkingSpace, core::DemandError> working_space(
    const core::OperationParameters& parameters);

// "source_width", "source_height", "destination_width" and
// "destination_height", each an integer from 1 to 2147483647.
struct SizeParameters {
    std::uint64_t source_width, source_height, destination_width, destination_height;
};
[[nodiscard]] std::expected<SizeParameters, core::DemandError> read_sizes(const core::OperationParameters& parameters);

// Float to signed 64-bit, saturating at both limits (NaN gives 0).
[[nodiscard]] std::int64_t saturating_int(double v) noexcept;

// Folds a source index onto a source of len pixels under an edge mode, or
// answers none where the edge supplies no sample.
[[nodiscard]] std::optional<std::int64_t> map_index(std::int64_t index, std::uint64_t len, EdgeMode edge) noexcept;

// Sampling geometry of one axis: output index i samples the source at
// fma(i, step, origin), source pixel j centred at j.
struct AxisContract {
    std::uint64_t source_len = 1;
    std::uint64_t destination_len = 1;
    double origin = 0.0;
    double step = 1.0;
    EdgeMode edge = EdgeMode::clamp;

    friend bool operator==(const AxisContract&, const AxisContract&) = default;
};

// Lanczos3 support radius: 3 source pixels, widened by the step when minifying.
[[nodiscard]] double support_radius(double step) noexcept;

// The taps of one output index: every integer j with c - r < j < c + r.
// first > last means no taps.
struct TapRange {
    std::int64_t first;
    std::int64_t last;
};

// None when the range is not representable in signed 64-bit indices (a
// non-finite bound, or a bound or tap count beyond the range).
[[nodiscard]] std::optional<TapRange> tap_range(double center, double radius) noexcept;

// The smallest index of [lo, hi) at which a predicate that holds from some
// index onwards holds (hi when it never does), found by bisection.
template <class Predicate>
[[nodiscard]] std::int64_t first_index_where(std::int64_t lo, std::int64_t hi, Predicate&& holds) {
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (holds(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Half-open interval [first, end) of source indices.
struct AxisInterval {
    std::int64_t first = 0;
    std::int64_t end = 0;

    friend bool operator==(const AxisInterval&, const AxisInterval&) = default;
};

// Hull of the source indices the taps of output indices start .. start +
// count - 1 read, [0, 0) when none is read.
[[nodiscard]] std::expected<AxisInterval, core::DemandError> required_axis(const AxisContract& axis,
                                                                           std::int64_t start,
                                                                           std::int64_t count) noexcept;

// Geometry contract of one Lanczos3 invocation; both axes carry the same edge.
struct LanczosContract {
    AxisContract x;
    AxisContract y;
    std::uint64_t source_width = 1;
    std::uint64_t source_height = 1;
    std::uint64_t destination_width = 1;
    std::uint64_t destination_height = 1;
    WorkingSpace working_space = WorkingSpace::srgb_linear;

    // Pixel-centre resize of source_width x source_height onto
    // destination_width x destination_height.
    [[nodiscard]] static std::expected<LanczosContract, core::DemandError> from_resize_parameters(
        const core::OperationParameters& parameters);
    // Explicit grid: output index 0 samples source_center, each further index
    // advances source_step.
    [[nodiscard]] static std::expected<LanczosContract, core::DemandError> from_view_parameters(
        const core::OperationParameters& parameters);

    // The source rectangle the filter reads for an output region.
    [[nodiscard]] std::expected<core::IntRect, core::DemandError> source_demand(const core::IntRect& region) const;

    friend bool operator==(const LanczosContract&, const LanczosContract&) = default;
};

// The signature of a Lanczos operation's contract builder.
using LanczosContractBuilder = std::expected<LanczosContract, core::DemandError> (*)(
    const core::OperationParameters&);

}  // namespace quilvenor::raster
