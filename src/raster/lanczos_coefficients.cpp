#include "raster/lanczos_coefficients.hpp"

#include <algorithm>
#include <cmath>

#include "core/checked.hpp"

namespace quilvenor::raster {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double tiny = 2.220446049250313e-16;  // 2^-52
constexpr double two_to_64 = 18446744073709551616.0;

}  // namespace

double lanczos3_weight(double x) noexcept {
    if (x <= tiny) return 1.0;
    if (x >= 3.0) return 0.0;
    const double a = x * pi;
    const double s1 = std::sin(a);
    const double p = s1 / a;
    const double b = (x / 3.0) * pi;
    const double s2 = std::sin(b);
    return p * (s2 / b);
}

std::optional<std::uint64_t> tap_bound(double step) noexcept {
    const double k = std::ceil(6.0 / std::min(1.0 / step, 1.0));
    if (!(k >= 0.0 && k < two_to_64)) return std::nullopt;
    return core::checked_add<std::uint64_t>(static_cast<std::uint64_t>(k), 2);
}

std::optional<std::uint64_t> scratch_bytes(std::uint64_t n, double step) noexcept {
    const auto k = tap_bound(step);
    if (!k) return std::nullopt;
    const auto nk = core::checked_mul(n, *k);
    if (!nk) return std::nullopt;
    const auto taps = core::checked_mul<std::uint64_t>(*nk, 24);
    const auto indices = core::checked_mul<std::uint64_t>(n, 32);
    if (!taps || !indices) return std::nullopt;
    return core::checked_add(*taps, *indices);
}

namespace {

// The filter geometry of one axis: scale, support radius and the sample
// position of each output index of a table starting at start.
struct AxisGeometry {
    double scale;
    double radius;
    double step;
    double origin;
    std::int64_t start;

    explicit AxisGeometry(const AxisContract& axis, std::int64_t first) noexcept
        : scale(std::min(1.0 / axis.step, 1.0)),
          radius(3.0 / scale),
          step(axis.step),
          origin(axis.origin),
          start(first) {}

    [[nodiscard]] double center(std::uint64_t k) const noexcept {
        return std::fma(static_cast<double>(start + static_cast<std::int64_t>(k)), step, origin);
    }
};

}  // namespace

std::expected<std::vector<std::uint64_t>, core::KernelError> tap_offsets(const AxisContract& axis,
                                                                         std::int64_t start, std::uint64_t count,
                                                                         const core::ExecutionBudget& budget) {
    const auto invalid = [] { return std::unexpected(core::KernelError::contract_violation); };
    if (!(axis.step > 0.0) || !std::isfinite(axis.step)) return invalid();
    if (count > 0) {
        if (count - 1 > static_cast<std::uint64_t>(INT64_MAX)) return invalid();
        if (!core::checked_add(start, static_cast<std::int64_t>(count - 1))) return invalid();
    }
    // Far from the origin, positions round so coarsely that an index can collect
    // more taps than the bound memory estimates rely on; such a table is refused.
    const auto most_taps = tap_bound(axis.step);
    if (!most_taps) return invalid();
    const AxisGeometry geometry(axis, start);

    // Reserved, not filled: filling a table of many indices up front would
    // take long before the first cancellation test.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(count + 1);
    offsets.push_back(0);
    std::uint64_t total = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        // Counting is cheap per index, but a wide table has very many of them.
        if (budget.should_cancel_now()) return std::unexpected(core::KernelError::cancelled);
        const auto taps = tap_range(geometry.center(k), geometry.radius);
        if (!taps) return invalid();
        const std::int64_t n = taps->last - taps->first + 1;  // representable, checked by tap_range
        if (n < 0 || static_cast<std::uint64_t>(n) > *most_taps) return invalid();
        const auto sum = core::checked_add(total, static_cast<std::uint64_t>(n));
        if (!sum) return invalid();
        total = *sum;
        offsets.push_back(total);
    }
    return offsets;
}

std::expected<std::shared_ptr<const AxisTable>, core::KernelError> AxisTable::build(
    const AxisContract& axis, std::int64_t start, std::uint64_t count, const core::ExecutionBudget& budget) {
    const auto cancelled = [] { return std::unexpected(core::KernelError::cancelled); };
    const auto invalid = [] { return std::unexpected(core::KernelError::contract_violation); };
    if (budget.should_cancel_now()) return cancelled();
    // Sizing pass first, so that the table is allocated once at its exact size.
    auto sized = tap_offsets(axis, start, count, budget);
    if (!sized) return std::unexpected(sized.error());
    std::vector<std::uint64_t> offsets = std::move(*sized);
    const std::uint64_t total = offsets.back();
    const auto tap_charge = core::checked_mul<std::uint64_t>(total, 24);
    const auto index_charge = core::checked_mul<std::uint64_t>(count, 32);
    if (!tap_charge || !index_charge) return invalid();
    const auto charge = core::checked_add(*tap_charge, *index_charge);
    if (!charge) return invalid();

    const AxisGeometry geometry(axis, start);
    const double scale = geometry.scale;
    // Reserved and appended to tap by tap, like the offsets: a strong
    // minification gives one index tens of millions of taps.
    std::vector<std::int64_t> taps;
    std::vector<double> weights;
    taps.reserve(total);
    weights.reserve(total);
    for (std::uint64_t k = 0; k < count; ++k) {
        if (budget.should_cancel_now()) return cancelled();
        const double c = geometry.center(k);
        const std::int64_t first = tap_range(c, geometry.radius)->first;
        const std::uint64_t begin = offsets[k];
        const std::uint64_t end = offsets[k + 1];
        double sum = 0.0;
        std::int64_t j = first;
        for (std::uint64_t t = begin; t < end; ++t, ++j) {
            if (budget.should_cancel_now()) return cancelled();
            const double w = lanczos3_weight(std::fabs(scale * (c - static_cast<double>(j))));
            taps.push_back(map_index(j, axis.source_len, axis.edge).value_or(TapIndices::none));
            weights.push_back(w);
            sum += w;
        }
        if (!std::isfinite(sum) || std::fabs(sum) <= tiny) return invalid();
        for (std::uint64_t t = begin; t < end; ++t) weights[t] /= sum;
    }
    return std::make_shared<const AxisTable>(start, std::move(offsets), std::move(taps), std::move(weights),
                                             *charge);
}

}  // namespace quilvenor::raster
