#include "raster/sampling_contract.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/checked.hpp"

namespace quilvenor::raster {

namespace {

using core::DemandError;

constexpr auto invalid = [] { return std::unexpected(DemandError::invalid_parameters); };

constexpr std::int64_t max_size = 2147483647;
// Radii at or beyond this would give tap counts outside the signed 64-bit range.
constexpr double max_radius = 4611686018427387904.0;  // 2^62
// Below this magnitude consecutive sample positions are spaced finely enough
// that the tap ranges of neighbouring output indices always touch.
constexpr double contiguous_limit = 1125899906842624.0;  // 2^50

std::optional<std::uint64_t> read_size(const core::OperationParameters& parameters, std::string_view name) {
    const core::ParameterValue* value = parameters.get_named(name);
    if (value == nullptr) return std::nullopt;
    const auto v = value->as_integer();
    if (!v || *v < 1 || *v > max_size) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// Pixel-centre mapping of one resized axis.
std::optional<AxisContract> resize_axis(std::uint64_t source, std::uint64_t destination, EdgeMode edge) {
    const double step = static_cast<double>(source) / static_cast<double>(destination);
    const double origin = std::fma(step, 0.5, -0.5);
    if (!std::isfinite(origin) || !std::isfinite(step) || step == 0.0) return std::nullopt;
    return AxisContract{source, destination, origin, step, edge};
}

std::optional<AxisContract> view_axis(const core::OperationParameters& parameters, std::string_view center_name,
                                      std::string_view step_name, std::uint64_t source, std::uint64_t destination,
                                      EdgeMode edge) {
    const core::ParameterValue* center = parameters.get_named(center_name);
    const core::ParameterValue* step = parameters.get_named(step_name);
    if (center == nullptr || step == nullptr) return std::nullopt;
    const auto c = center->as_scalar();
    const auto s = step->as_scalar();
    if (!c || !s) return std::nullopt;
    if (!(*s > 0.0) || !std::isfinite(*c) || !std::isfinite(*s)) return std::nullopt;
    return AxisContract{source, destination, *c, *s, edge};
}

// Non-negative remainder of index modulo a positive period.
std::int64_t positive_mod(std::int64_t index, std::int64_t period) noexcept {
    std::int64_t r = index % period;
    if (r < 0) r += period;
    return r;
}

// Hull of the mapped indices of the taps a .. b (a <= b), or none when no tap
// maps to a source index. Agrees with map_index tap by tap.
std::optional<AxisInterval> hull_of_taps(std::int64_t a, std::int64_t b, std::int64_t n, EdgeMode edge) noexcept {
    // b - a fits in 64 unsigned bits for any a <= b.
    const std::uint64_t span = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    const AxisInterval whole{0, n};
    switch (edge) {
    case EdgeMode::clamp:
        return AxisInterval{std::clamp<std::int64_t>(a, 0, n - 1), std::clamp<std::int64_t>(b, 0, n - 1) + 1};
    case EdgeMode::reflect: {
        if (n == 1) return AxisInterval{0, 1};
        if (n > (std::int64_t{1} << 62)) break;  // folded indices would overflow: served as transparent
        const std::int64_t period = 2 * n - 2;
        if (span >= static_cast<std::uint64_t>(period) - 1) return whole;
        const std::int64_t ra = positive_mod(a, period);
        // Whether the range passes through a residue: the distance from a to the
        // next index with that residue is within the span.
        const auto reaches = [&](std::int64_t residue) {
            return static_cast<std::uint64_t>(positive_mod(residue - ra, period)) <= span;
        };
        const std::int64_t fa = *map_index(a, static_cast<std::uint64_t>(n), edge);
        const std::int64_t fb = *map_index(b, static_cast<std::uint64_t>(n), edge);
        const std::int64_t lo = reaches(0) ? 0 : std::min(fa, fb);
        const std::int64_t hi = reaches(n - 1) ? n - 1 : std::max(fa, fb);
        return AxisInterval{lo, hi + 1};
    }
    case EdgeMode::wrap: {
        if (span >= static_cast<std::uint64_t>(n) - 1) return whole;
        const std::int64_t ra = positive_mod(a, n);
        const std::int64_t rb = positive_mod(b, n);
        if (ra <= rb) return AxisInterval{ra, rb + 1};
        return whole;
    }
    case EdgeMode::transparent:
        break;
    }
    if (b < 0 || a > n - 1) return std::nullopt;
    return AxisInterval{std::max<std::int64_t>(a, 0), std::min(b, n - 1) + 1};
}

void extend(std::optional<AxisInterval>& hull, const AxisInterval& part) noexcept {
    if (!hull) {
        hull = part;
    } else {
        hull->first = std::min(hull->first, part.first);
        hull->end = std::max(hull->end, part.end);
    }
}

}  // namespace

std::expected<EdgeMode, DemandError> edge_mode(const core::OperationParameters& parameters) {
    const core::ParameterValue* value = parameters.get_named("edge_mode");
    const std::string* name = value == nullptr ? nullptr : value->as_enum();
    if (name == nullptr) return invalid();
    if (*name == "clamp") return EdgeMode::clamp;
    if (*name == "transparent") return EdgeMode::transparent;
    if (*name == "reflect") return EdgeMode::reflect;
    if (*name == "wrap") return EdgeMode::wrap;
    return invalid();
}

std::expected<WorkingSpace, DemandError> working_space(const core::OperationParameters& parameters) {
    const core::ParameterValue* value = parameters.get_named("working_space");
    const std::string* name = value == nullptr ? nullptr : value->as_enum();
    if (name == nullptr) return invalid();
    if (*name == "srgb_encoded") return WorkingSpace::srgb_encoded;
    if (*name == "srgb_linear") return WorkingSpace::srgb_linear;
    return invalid();
}

std::expected<SizeParameters, DemandError> read_sizes(const core::OperationParameters& parameters) {
    const auto sw = read_size(parameters, "source_width");
    if (!sw) return invalid();
    const auto sh = read_size(parameters, "source_height");
    if (!sh) return invalid();
    const auto dw = read_size(parameters, "destination_width");
    if (!dw) return invalid();
    const auto dh = read_size(parameters, "destination_height");
    if (!dh) return invalid();
    return SizeParameters{*sw, *sh, *dw, *dh};
}

std::int64_t saturating_int(double v) noexcept {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(v)) return 0;
    if (v >= limit) return INT64_MAX;
    if (v < -limit) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> map_index(std::int64_t index, std::uint64_t len, EdgeMode edge) noexcept {
    // A zero length has no index to fold onto.
    if ((len >> 63) != 0 || len == 0) return std::nullopt;
    const auto n = static_cast<std::int64_t>(len);
    if (index >= 0 && index < n) return index;
    switch (edge) {
    case EdgeMode::clamp:
        return index < 0 ? 0 : n - 1;
    case EdgeMode::transparent:
        return std::nullopt;
    case EdgeMode::reflect: {
        if (n == 1) return 0;
        if (len > (std::uint64_t{1} << 62)) return std::nullopt;
        const std::int64_t period = 2 * n - 2;
        const std::int64_t r = positive_mod(index, period);
        return r < n ? r : period - r;
    }
    case EdgeMode::wrap:
        return positive_mod(index, n);
    }
    return std::nullopt;
}

double support_radius(double step) noexcept { return 3.0 / std::min(1.0 / step, 1.0); }

std::optional<TapRange> tap_range(double center, double radius) noexcept {
    const double lo = center - radius;
    const double hi = center + radius;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    const auto first = core::checked_add<std::int64_t>(saturating_int(std::floor(lo)), 1);
    const auto last = core::checked_sub<std::int64_t>(saturating_int(std::ceil(hi)), 1);
    if (!first || !last) return std::nullopt;
    if (*last >= *first) {
        const auto span = core::checked_sub(*last, *first);
        if (!span || !core::checked_add<std::int64_t>(*span, 1)) return std::nullopt;
    }
    return TapRange{*first, *last};
}

std::expected<AxisInterval, DemandError> required_axis(const AxisContract& axis, std::int64_t start,
                                                       std::int64_t count) noexcept {
    if (count < 0) return invalid();
    const auto end = core::checked_add(start, count);
    if (!end) return invalid();
    if (count == 0) return AxisInterval{};
    if (!(axis.step > 0.0) || !std::isfinite(axis.step) || !std::isfinite(axis.origin)) return invalid();
    const double r = support_radius(axis.step);
    if (!(r >= 3.0 && r < max_radius)) return invalid();

    const auto center = [&](std::int64_t i) { return std::fma(static_cast<double>(i), axis.step, axis.origin); };
    const auto range_at = [&](std::int64_t i) { return tap_range(center(i), r); };
    // Positions grow monotonically with the index, so the tap ranges of the
    // interior indices are representable when those of both ends are.
    const auto head = range_at(start);
    const auto tail = range_at(*end - 1);
    if (!head || !tail) return invalid();
    if (axis.source_len == 0 || (axis.source_len >> 63) != 0) return AxisInterval{};
    const auto n = static_cast<std::int64_t>(axis.source_len);
    const EdgeMode edge = (axis.edge == EdgeMode::reflect && n > (std::int64_t{1} << 62)) ? EdgeMode::transparent
                                                                                          : axis.edge;

    std::optional<AxisInterval> hull;
    const auto empty = [](const TapRange& taps) { return taps.first > taps.last; };
    if (edge == EdgeMode::clamp && empty(*head) && empty(*tail) &&
        (center(start) < 0.0) == (center(*end - 1) < 0.0)) {
        // So far out that c - r and c + r round to one value, indices can have no
        // taps at all; any index that has some clamps them all onto one edge pixel.
        for (std::int64_t i = start; i < *end && !hull; ++i) {
            const auto taps = range_at(i);
            if (!taps) return invalid();
            if (!empty(*taps)) hull = hull_of_taps(taps->first, taps->last, n, edge);
        }
    } else if (edge == EdgeMode::clamp) {
        // Clamping is monotonic and drops no tap: the outermost taps bound the hull.
        hull = AxisInterval{std::clamp<std::int64_t>(head->first, 0, n - 1),
                            std::clamp<std::int64_t>(tail->last, 0, n - 1) + 1};
    } else if (edge == EdgeMode::transparent) {
        // The indices with a tap inside the source are those whose last tap is
        // not left of it and whose first tap is not right of it: a contiguous run,
        // found by bisection on the monotonic tap bounds.
        std::int64_t lo = start, hi = *end;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            const auto taps = range_at(mid);
            if (!taps) return invalid();
            if (taps->last >= 0) hi = mid; else lo = mid + 1;
        }
        const std::int64_t i0 = lo;
        lo = start;
        hi = *end;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            const auto taps = range_at(mid);
            if (!taps) return invalid();
            if (taps->first <= n - 1) lo = mid + 1; else hi = mid;
        }
        const std::int64_t i1_end = lo;
        if (i0 < i1_end) {
            const auto a = range_at(i0);
            const auto b = range_at(i1_end - 1);
            if (!a || !b) return invalid();
            hull = AxisInterval{std::max<std::int64_t>(a->first, 0), std::min<std::int64_t>(b->last, n - 1) + 1};
        }
    } else if (std::fabs(center(start)) < contiguous_limit && std::fabs(center(*end - 1)) < contiguous_limit) {
        // Neighbouring tap ranges touch, so together they are one range.
        hull = hull_of_taps(head->first, tail->last, n, edge);
    } else {
        for (std::int64_t i = start; i < *end; ++i) {
            const auto taps = range_at(i);
            if (!taps) return invalid();
            if (taps->first > taps->last) continue;
            if (const auto part = hull_of_taps(taps->first, taps->last, n, edge)) extend(hull, *part);
            if (hull && hull->first == 0 && hull->end == n) break;
        }
    }
    if (!hull) return AxisInterval{};
    return *hull;
}

std::expected<LanczosContract, DemandError> LanczosContract::from_resize_parameters(
    const core::OperationParameters& parameters) {
    const auto sizes = read_sizes(parameters);
    if (!sizes) return invalid();
    const auto edge = edge_mode(parameters);
    if (!edge) return invalid();
    const auto x = resize_axis(sizes->source_width, sizes->destination_width, *edge);
    if (!x) return invalid();
    const auto y = resize_axis(sizes->source_height, sizes->destination_height, *edge);
    if (!y) return invalid();
    const auto space = raster::working_space(parameters);
    if (!space) return invalid();
    return LanczosContract{*x,
                           *y,
                           sizes->source_width,
                           sizes->source_height,
                           sizes->destination_width,
                           sizes->destination_height,
                           *space};
}

std::expected<LanczosContract, DemandError> LanczosContract::from_view_parameters(
    const core::OperationParameters& parameters) {
    const auto sizes = read_sizes(parameters);
    if (!sizes) return invalid();
    const auto edge = edge_mode(parameters);
    if (!edge) return invalid();
    const auto x = view_axis(parameters, "source_center_x", "source_step_x", sizes->source_width,
                             sizes->destination_width, *edge);
    if (!x) return invalid();
    const auto y = view_axis(parameters, "source_center_y", "source_step_y", sizes->source_height,
                             sizes->destination_height, *edge);
    if (!y) return invalid();
    const auto space = raster::working_space(parameters);
    if (!space) return invalid();
    return LanczosContract{*x,
                           *y,
                           sizes->source_width,
                           sizes->source_height,
                           sizes->destination_width,
                           sizes->destination_height,
                           *space};
}

std::expected<core::IntRect, DemandError> LanczosContract::source_demand(const core::IntRect& region) const {
    if ((destination_width >> 63) != 0 || (destination_height >> 63) != 0) {
        return std::unexpected(DemandError::region_extent_overflow);
    }
    const auto domain = core::IntRect::make(0, 0, destination_width, destination_height);
    if (!domain) return std::unexpected(core::to_demand_error(domain.error()));
    if (core::IntRect::intersection(region, *domain) != region) return std::unexpected(DemandError::outside_domain);
    if (region.is_empty()) return core::IntRect{};
    // Both extents lie inside the domain, so they fit the signed range.
    const auto ax = required_axis(x, region.x(), static_cast<std::int64_t>(region.width()));
    if (!ax) return std::unexpected(ax.error());
    const auto ay = required_axis(y, region.y(), static_cast<std::int64_t>(region.height()));
    if (!ay) return std::unexpected(ay.error());
    if (ax->end < ax->first || ay->end < ay->first) return invalid();
    const auto rect = core::IntRect::make(ax->first, ay->first, static_cast<std::uint64_t>(ax->end - ax->first),
                                          static_cast<std::uint64_t>(ay->end - ay->first));
    if (!rect) return std::unexpected(core::to_demand_error(rect.error()));
    return *rect;
}

}  // namespace quilvenor::raster
