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

// Sample positions and tap ranges of one axis.
struct AxisWalk {
    double step;
    double origin;
    double radius;

    [[nodiscard]] double center(std::int64_t i) const noexcept {
        return std::fma(static_cast<double>(i), step, origin);
    }
    [[nodiscard]] std::optional<TapRange> taps(std::int64_t i) const noexcept { return tap_range(center(i), radius); }
    // The first index of [lo, hi) whose position is at least, or above, a value.
    [[nodiscard]] std::int64_t first_at_least(std::int64_t lo, std::int64_t hi, double value) const noexcept {
        return first_index_where(lo, hi, [&](std::int64_t i) { return center(i) >= value; });
    }
    [[nodiscard]] std::int64_t first_above(std::int64_t lo, std::int64_t hi, double value) const noexcept {
        return first_index_where(lo, hi, [&](std::int64_t i) { return center(i) > value; });
    }
};

// Whether the tap ranges of the indices between two positions are all
// non-empty and each touches the next, so that together they are the one
// range from the first index's first tap to the last index's last tap. With u
// the unit in the last place of the largest magnitude involved, neighbouring
// positions lie at most step + u apart and each range reaches to within
// u / 2 + 1 of c - r and of c + r; the margin absorbs this test's own rounding.
bool taps_touch(const AxisWalk& walk, double c_head, double c_tail) noexcept {
    const double reach = std::max(std::fabs(c_head), std::fabs(c_tail)) + walk.radius;
    int exponent = 0;
    std::frexp(reach, &exponent);
    const double u = std::ldexp(1.0, exponent - 53);
    return 2.0 * walk.radius >= (walk.step + 2.0 * u + 2.0) * (1.0 + 0x1p-40);
}

// Visits tap ranges whose union is that of the non-empty tap ranges of the
// indices [start, end), in time that does not grow with the run, for
// positions of magnitude 2^52 or more (whole numbers, as are c - r and c + r
// there); `visit` answers whether to go on.
// Returns false when it stopped before the whole union was visited.
//
// Within one binade [b, 2b) positions are multiples of its unit g, and away
// from the binade's ends c - r and c + r round to c -/+ rho * g, rho being
// r / g rounded to nearest (a tie, r = g / 2, going by the parity of c / g).
// There the ranges are [c - rho * g + 1, c + rho * g - 1]: all empty when r is
// below g / 2, and when it is above, each touches the next (positions advance
// by at most one unit, or by at most step + g when the step is a unit or more,
// and the ranges are then some 6 * step wide). Under a tie the ranges of every
// other position are empty and leave gaps; those positions, and the few near
// the binade's ends, are visited one by one, up to a bound.
template <class Visit>
bool visit_far_taps(const AxisWalk& walk, std::int64_t start, std::int64_t end, Visit&& visit) {
    constexpr int max_positions = 64;  // per stretch; the ends of a binade hold only a handful
    const double r = walk.radius;
    // Each distinct position of [lo, hi) in turn.
    const auto one_by_one = [&](std::int64_t lo, std::int64_t hi) {
        for (int seen = 0; lo < hi; ++seen) {
            if (seen == max_positions) return false;
            const double c = walk.center(lo);
            const auto taps = tap_range(c, r);
            if (!taps) return false;
            if (taps->first <= taps->last && !visit(*taps)) return false;
            lo = walk.first_above(lo, hi, c);
        }
        return true;
    };
    for (std::int64_t i = start; i < end;) {
        const double c = walk.center(i);
        const double magnitude = std::fabs(c);
        if (!(magnitude >= 0x1p52)) return false;
        const int exponent = std::ilogb(magnitude);
        const double b = std::ldexp(1.0, exponent);
        const double g = std::ldexp(1.0, exponent - 52);
        // Positions move up through the binades on the positive side, and
        // towards zero on the negative side.
        const bool negative = c < 0.0;
        const std::int64_t run_end = negative ? walk.first_above(i, end, -b) : walk.first_at_least(i, end, 2.0 * b);
        // Magnitudes whose c - r and c + r round within the binade's own units.
        const double inner_lo = b + (r + 3.0 * g);
        const double inner_hi = 2.0 * b - (r + 4.0 * g);
        std::int64_t ia = run_end;
        std::int64_t ib = run_end;
        if (inner_lo <= inner_hi) {
            ia = negative ? walk.first_at_least(i, run_end, -inner_hi) : walk.first_at_least(i, run_end, inner_lo);
            ib = negative ? walk.first_above(ia, run_end, -inner_lo) : walk.first_above(ia, run_end, inner_hi);
        }
        if (!one_by_one(i, ia)) return false;
        if (ia < ib) {
            if (r > g / 2.0) {
                const auto first = walk.taps(ia);
                const auto last = walk.taps(ib - 1);
                if (!first || !last) return false;
                if (!visit(TapRange{first->first, last->last})) return false;
            } else if (r == g / 2.0) {
                if (!one_by_one(ia, ib)) return false;
            }
        }
        if (!one_by_one(ib, run_end)) return false;
        i = run_end;
    }
    return true;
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

    const AxisWalk walk{axis.step, axis.origin, r};
    // Positions grow monotonically with the index, so the tap ranges of the
    // interior indices are representable when those of both ends are.
    const auto head = walk.taps(start);
    const auto tail = walk.taps(*end - 1);
    if (!head || !tail) return invalid();
    if (axis.source_len == 0 || (axis.source_len >> 63) != 0) return AxisInterval{};
    const auto n = static_cast<std::int64_t>(axis.source_len);
    const EdgeMode edge = (axis.edge == EdgeMode::reflect && n > (std::int64_t{1} << 62)) ? EdgeMode::transparent
                                                                                          : axis.edge;

    std::optional<AxisInterval> hull;
    const auto add = [&](const TapRange& taps) {
        if (const auto part = hull_of_taps(taps.first, taps.last, n, edge)) extend(hull, *part);
    };
    const auto empty = [](const TapRange& taps) { return taps.first > taps.last; };
    const double c_head = walk.center(start);
    const double c_tail = walk.center(*end - 1);
    if (edge == EdgeMode::clamp && empty(*head) && empty(*tail) && (c_head < 0.0) == (c_tail < 0.0)) {
        // So far out that c - r and c + r can round to c itself, indices can have
        // no taps at all; any index that has some clamps them all onto the same
        // border pixel. When the walk stops early without finding one, the ends
        // already have no taps, and no filter table can be built for the run.
        const bool complete = visit_far_taps(walk, start, *end, [&](const TapRange& taps) {
            add(taps);
            return !hull;
        });
        if (!complete && !hull) return invalid();
    } else if (edge == EdgeMode::clamp) {
        // Clamping is monotonic and drops no tap: the outermost taps bound the hull.
        hull = AxisInterval{std::clamp<std::int64_t>(head->first, 0, n - 1),
                            std::clamp<std::int64_t>(tail->last, 0, n - 1) + 1};
    } else if (edge == EdgeMode::transparent) {
        // The indices with a tap inside the source are those whose last tap is
        // not left of it and whose first tap is not right of it: a contiguous run,
        // found by bisection on the monotonic tap bounds. Its indices all lie
        // near the source, where every index has taps.
        bool representable = true;
        const auto bound = [&](std::int64_t i) {
            const auto taps = walk.taps(i);
            if (!taps) representable = false;
            return taps.value_or(TapRange{0, 0});
        };
        const std::int64_t i0 = first_index_where(start, *end, [&](std::int64_t i) { return bound(i).last >= 0; });
        const std::int64_t i1 =
            first_index_where(start, *end, [&](std::int64_t i) { return bound(i).first > n - 1; });
        if (!representable) return invalid();
        if (i0 < i1) {
            hull = AxisInterval{std::max<std::int64_t>(bound(i0).first, 0),
                                std::min<std::int64_t>(bound(i1 - 1).last, n - 1) + 1};
        }
    } else if (taps_touch(walk, c_head, c_tail)) {
        add(TapRange{head->first, tail->last});
    } else {
        const AxisInterval whole{0, n};
        const bool complete = visit_far_taps(walk, start, *end, [&](const TapRange& taps) {
            add(taps);
            return hull != whole;
        });
        // Left unvisited are only runs whose positions alternate between taps and
        // none at all, for which no filter table can be built either.
        if (!complete && hull != whole) return invalid();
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
