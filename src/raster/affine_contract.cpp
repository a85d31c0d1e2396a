/*
 * Turns the affine parameters into a geometry contract and derives two rectangles from it: the
 * source pixels an output region reads, and the output pixels a changed source rectangle can
 * alter. Both derivations map the four corners of a rectangle through the transform (or through
 * its inverse for damage). They take the floor of the lowest coordinate and the floor plus two of
 * the highest as a half-open interval, then clamp it to the image under the edge mode. The other
 * functions wrap the contract for the operations: view checks before execution, the memory
 * estimate, the parameter list and the forward damage entry point.
 */
#include "raster/affine_contract.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/checked.hpp"
#include "raster/lanczos_operation.hpp"
#include "raster/region_memory.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

using core::DemandError;
using core::EdgeMode;
using core::IntRect;

namespace {

// A width or height with this bit set is at least 2^63 and does not fit the signed coordinates it
// is later compared with, so such sizes are rejected before any rectangle is built from them.
constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;

// An absent name and a value that is not a scalar both fail as invalid_parameters, so callers
// cannot tell the two apart.
std::expected<double, DemandError> scalar(const core::OperationParameters& parameters, std::string_view name) {
    const core::ParameterValue* value = parameters.get_named(name);
    if (value == nullptr) return std::unexpected(DemandError::invalid_parameters);
    auto v = value->as_scalar();
    if (!v) return std::unexpected(DemandError::invalid_parameters);
    return *v;
}

// std::clamp requires lo to be no greater than hi.
std::int64_t clamp_to(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept { return std::clamp(v, lo, hi); }

// floor(v) + 2 without wrapping at the saturated upper limit.
std::int64_t floor_plus_two(double v) noexcept {
    // Gives an exclusive end one past the neighbour of floor(v). For v = 3.7 the floor is 3 and
    // the end is 5, so the interval covers index 4, which std::round(3.7) selects.
    const std::int64_t f = saturating_int(std::floor(v));
    return f > std::numeric_limits<std::int64_t>::max() - 2 ? std::numeric_limits<std::int64_t>::max() : f + 2;
}

// Starts inverted, with minima at +infinity and maxima at -infinity, so the first add sets both
// ends. If every added coordinate is NaN, the bounds stay inverted.
struct Bounds {
    double min_x = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();

    // fmin and fmax ignore a NaN operand.
    void add(double sx, double sy) noexcept {
        min_x = std::fmin(min_x, sx);
        max_x = std::fmax(max_x, sx);
        min_y = std::fmin(min_y, sy);
        max_y = std::fmax(max_y, sy);
    }
};

// An affine map sends a rectangle to a parallelogram whose extreme coordinates lie at its corners,
// so mapping the four corners bounds every pixel position inside. Callers pass inclusive first and
// last indices, not exclusive ends.
Bounds map_corners(const core::AffineTransform& t, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                   std::int64_t y1) noexcept {
    Bounds b;
    for (std::int64_t y : {y0, y1}) {
        for (std::int64_t x : {x0, x1}) {
            const double fx = static_cast<double>(x);
            const double fy = static_cast<double>(y);
            // Uses map_x and map_y, so the corners are computed in the same fused form the kernels
            // use for each pixel position.
            b.add(map_x(t, fx, fy), map_y(t, fx, fy));
        }
    }
    return b;
}

// Builds a rectangle from two half-open intervals; a failure of IntRect::make is translated into
// the matching DemandError.
std::expected<IntRect, DemandError> rect(std::int64_t first_x, std::int64_t end_x, std::int64_t first_y,
                                         std::int64_t end_y) noexcept {
    // The interval ends lie in [0, 2^31), so the extents are exact.
    auto r = IntRect::make(first_x, first_y, static_cast<std::uint64_t>(end_x - first_x),
                           static_cast<std::uint64_t>(end_y - first_y));
    if (!r) return std::unexpected(core::to_demand_error(r.error()));
    return *r;
}

}  // namespace

// Reads the six coefficients in the order m11, m12, m21, m22, tx, ty and stops at the first one
// that is missing or not scalar. The transform must then be constructible and invertible before
// the sizes are read.
std::expected<AffineGeometryContract, DemandError> AffineGeometryContract::from_parameters(
    const core::OperationParameters& parameters) {
    static constexpr std::array<std::string_view, 6> names = {"source_m11", "source_m12", "source_m21",
                                                              "source_m22", "source_tx",  "source_ty"};
    std::array<double, 6> m{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto v = scalar(parameters, names[i]);
        if (!v) return std::unexpected(v.error());
        m[i] = *v;
    }
    auto transform = core::AffineTransform::make(m[0], m[1], m[2], m[3], m[4], m[5]);
    if (!transform) return std::unexpected(DemandError::invalid_parameters);
    // Invertibility is required here, so every contract built by this function has an inverse for
    // forward_damage to map damage through.
    if (!transform->inverse()) return std::unexpected(DemandError::invalid_parameters);
    auto sizes = read_sizes(parameters);
    if (!sizes) return std::unexpected(sizes.error());
    return AffineGeometryContract{sizes->source_width, sizes->source_height, sizes->destination_width,
                                  sizes->destination_height, *transform};
}

IntRect AffineGeometryContract::destination() const noexcept {
    return *IntRect::make(0, 0, destination_width, destination_height);
}

std::expected<void, DemandError> AffineGeometryContract::validate_output_region(std::uint64_t destination_width,
                                                                                std::uint64_t destination_height,
                                                                                const IntRect& region) noexcept {
    // Sizes at or above 2^63 are refused before the domain rectangle below is built and
    // dereferenced.
    if ((destination_width & top_bit) != 0 || (destination_height & top_bit) != 0) {
        return std::unexpected(DemandError::region_extent_overflow);
    }
    const IntRect domain = *IntRect::make(0, 0, destination_width, destination_height);
    // The region lies inside the domain exactly when intersecting it with the domain leaves it
    // unchanged.
    if (IntRect::intersection(region, domain) != region) return std::unexpected(DemandError::outside_domain);
    return {};
}

std::expected<IntRect, DemandError> AffineGeometryContract::source_demand_with_edge(
    const AffineGeometryContract& contract, const IntRect& region, EdgeMode edge) noexcept {
    return source_demand_with_reach(contract, region, edge, 0.0, 0.0);
}

// Example with the identity transform and a region 10 pixels wide starting at x = 10: the corners
// map to 10 and 19, giving lo_x = 10 and hi_x = 21. With reach_x = 2 these become 8 and 23. Under
// transparent edges and a source 16 wide, the result spans x from 10 to 16.
std::expected<IntRect, DemandError> AffineGeometryContract::source_demand_with_reach(
    const AffineGeometryContract& contract, const IntRect& region, EdgeMode edge, double reach_x,
    double reach_y) noexcept {
    // Containment is checked first, so a region outside the destination fails with its own error
    // even when the edge mode is unsupported.
    if (auto ok = validate_output_region(contract.destination_width, contract.destination_height, region); !ok) {
        return std::unexpected(ok.error());
    }
    // An empty region returns an empty rectangle before the edge mode is checked, so it succeeds
    // under any edge mode.
    if (region.is_empty()) return IntRect{};
    if (edge != EdgeMode::clamp && edge != EdgeMode::transparent) {
        return std::unexpected(DemandError::invalid_parameters);
    }
    // Passes the last pixel of each axis, right() - 1 and bottom() - 1, since those are the
    // extreme positions that are actually mapped.
    const Bounds b = map_corners(contract.transform, region.x(), region.right() - 1, region.y(), region.bottom() - 1);
    // A zero reach changes no index: v - 0 is v, and v + 0 differs from v
    // only in the sign of a zero.
    const std::int64_t lo_x = saturating_int(std::floor(b.min_x - reach_x));
    const std::int64_t hi_x = floor_plus_two(b.max_x + reach_x);
    const std::int64_t lo_y = saturating_int(std::floor(b.min_y - reach_y));
    const std::int64_t hi_y = floor_plus_two(b.max_y + reach_y);
    const auto nx = static_cast<std::int64_t>(contract.source_width);
    const auto ny = static_cast<std::int64_t>(contract.source_height);
    if (edge == EdgeMode::clamp) {
        // At least one source pixel per axis: the border the clamped reads need.
        const std::int64_t end_x = clamp_to(hi_x, 1, nx);
        const std::int64_t end_y = clamp_to(hi_y, 1, ny);
        // Example: a source 8 wide with positions mapped to x 20 through 30 gives lo_x = 20 and
        // hi_x = 32. end_x clamps to 8 and first_x to min(7, 7) = 7, leaving only the last column
        // [7, 8). The min with end_x - 1 keeps first_x below end_x even when the bounds are
        // inverted.
        const std::int64_t first_x = std::min(clamp_to(lo_x, 0, nx - 1), end_x - 1);
        const std::int64_t first_y = std::min(clamp_to(lo_y, 0, ny - 1), end_y - 1);
        return rect(first_x, end_x, first_y, end_y);
    }
    // Transparent reads outside the image give zero pixels, so the demand is clipped to the image
    // and may be empty. Positions mapped to x 20 through 30 on a source 8 wide give first_x =
    // end_x = 8, a zero-width rectangle.
    const std::int64_t first_x = clamp_to(lo_x, 0, nx);
    const std::int64_t end_x = clamp_to(hi_x, 0, nx);
    const std::int64_t first_y = clamp_to(lo_y, 0, ny);
    const std::int64_t end_y = clamp_to(hi_y, 0, ny);
    // An end below the first index after clamping comes from inverted bounds, such as those left
    // when every mapped corner is NaN.
    if (end_x < first_x || end_y < first_y) return std::unexpected(DemandError::invalid_parameters);
    return rect(first_x, end_x, first_y, end_y);
}

// Clips the damage to the source and answers an empty clip with an empty rectangle. Under clamp
// edges, damage touching the border yields the whole destination. Otherwise it maps a damage
// rectangle grown by one pixel through the inverse transform, then widens and clamps the result to
// the destination in the same way demand is derived.
std::expected<IntRect, DemandError> AffineGeometryContract::forward_damage(const AffineGeometryContract& contract,
                                                                           const IntRect& damaged,
                                                                           EdgeMode edge) noexcept {
    if ((contract.source_width & top_bit) != 0 || (contract.source_height & top_bit) != 0) {
        return std::unexpected(DemandError::region_extent_overflow);
    }
    const IntRect source = *IntRect::make(0, 0, contract.source_width, contract.source_height);
    const IntRect d = IntRect::intersection(damaged, source);
    if (d.is_empty()) return IntRect{};
    if (edge != EdgeMode::clamp && edge != EdgeMode::transparent) {
        return std::unexpected(DemandError::invalid_parameters);
    }
    if (edge == EdgeMode::clamp) {
        // A changed border sample is replicated over every position beyond it.
        const bool touches = d.x() == 0 || d.y() == 0 || d.right() == source.right() || d.bottom() == source.bottom();
        // Returned without mapping, so this case needs no inverse.
        if (touches) return contract.destination();
    }
    auto inverse = contract.transform.inverse();
    if (!inverse) return std::unexpected(DemandError::invalid_parameters);
    // The grown rectangle starts one pixel before the damage on each axis and is two pixels wider
    // and taller. Damage spanning x 4 to 6 grows to span x 3 to 7, whose ends 3 and d.right() = 7
    // are the corners mapped below.
    const auto gx = core::checked_sub<std::int64_t>(d.x(), 1);
    const auto gy = core::checked_sub<std::int64_t>(d.y(), 1);
    const auto gw = core::checked_add<std::uint64_t>(d.width(), 2);
    const auto gh = core::checked_add<std::uint64_t>(d.height(), 2);
    // An overflow while growing, or a grown rectangle that IntRect::make refuses, both fail as
    // invalid_parameters.
    if (!gx || !gy || !gw || !gh || !IntRect::make(*gx, *gy, *gw, *gh)) {
        return std::unexpected(DemandError::invalid_parameters);
    }
    // The corners are d.x() - 1 to d.right() on x and d.y() - 1 to d.bottom() on y, the inclusive
    // extent of the grown rectangle.
    const Bounds b = map_corners(*inverse, *gx, d.right(), *gy, d.bottom());
    const auto nx = static_cast<std::int64_t>(contract.destination_width);
    const auto ny = static_cast<std::int64_t>(contract.destination_height);
    const std::int64_t first_x = clamp_to(saturating_int(std::floor(b.min_x)), 0, nx);
    const std::int64_t end_x = clamp_to(floor_plus_two(b.max_x), 0, nx);
    const std::int64_t first_y = clamp_to(saturating_int(std::floor(b.min_y)), 0, ny);
    const std::int64_t end_y = clamp_to(floor_plus_two(b.max_y), 0, ny);
    // The same inverted-bounds check as in source_demand_with_reach.
    if (end_x < first_x || end_y < first_y) return std::unexpected(DemandError::invalid_parameters);
    return rect(first_x, end_x, first_y, end_y);
}

// Returns false rather than an error, leaving the caller to choose the failure. The checks run
// from the port view names, through the formats and view sizes, to region containment.
bool affine_views_fit(const AffineGeometryContract& contract, const core::OperationRequest& request,
                      const core::PortView& in, const core::PortViewMut& out, core::ProductFormat format) {
    if (in.port == nullptr || in.port->view() != "source" || out.port == nullptr || out.port->view() != "result") {
        return false;
    }
    if (in.view.format() != format || out.view.format() != format || request.product.format != format) {
        return false;
    }
    if (in.view.width() != in.region.width() || in.view.height() != in.region.height() ||
        out.view.width() != request.region.width() || out.view.height() != request.region.height() ||
        out.region != request.region) {
        return false;
    }
    return AffineGeometryContract::validate_output_region(contract.destination_width, contract.destination_height,
                                                          request.region)
        .has_value();
}

// Only a request for exactly this product, with parsable geometry and a region inside the
// destination, is estimated; the estimate itself comes from region_memory.
std::expected<core::MemoryEstimate, core::EstimateError> affine_memory(const core::OperationRequest& request,
                                                                      core::ProductSpec product) {
    if (request.product != product) return std::unexpected(core::EstimateError::unsupported_product);
    auto contract = AffineGeometryContract::from_parameters(request.parameters);
    if (!contract || !AffineGeometryContract::validate_output_region(contract->destination_width,
                                                                     contract->destination_height, request.region)) {
        return std::unexpected(core::EstimateError::invalid_parameters);
    }
    return region_memory(request);
}

// Builds the four size descriptors and then the six coefficient descriptors, and returns the
// ValueError of any failing descriptor at once. The reserve leaves two spare slots, which describe
// fills with edge_mode and, when asked, working_space.
std::expected<std::vector<core::ParameterDescriptor>, core::ValueError> affine_geometry_parameters() {
    static constexpr std::array<std::string_view, 4> sizes = {"source_width", "source_height",
                                                              "destination_width", "destination_height"};
    struct Coefficient {
        std::string_view id;
        double default_value;
    };
    // The defaults form the identity transform with zero translation.
    static constexpr std::array<Coefficient, 6> coefficients = {{{"source_m11", 1.0},
                                                                 {"source_m12", 0.0},
                                                                 {"source_m21", 0.0},
                                                                 {"source_m22", 1.0},
                                                                 {"source_tx", 0.0},
                                                                 {"source_ty", 0.0}}};
    std::vector<core::ParameterDescriptor> out;
    out.reserve(sizes.size() + coefficients.size() + 2);
    for (std::string_view id : sizes) {
        auto p = lanczos_operation::size_parameter(id);
        if (!p) return std::unexpected(p.error());
        out.push_back(std::move(*p));
    }
    for (const Coefficient& c : coefficients) {
        auto p = lanczos_operation::scalar_parameter(c.id, c.default_value);
        if (!p) return std::unexpected(p.error());
        // Coefficients are plain ratios and offsets, so whatever unit scalar_parameter set is
        // overridden to unitless.
        p->unit = core::Unit::unitless;
        out.push_back(std::move(*p));
    }
    return out;
}

// Damage on any port other than the source port is refused. Otherwise the contract and edge mode
// are read from the request's parameters, and an unreadable edge mode becomes invalid_parameters.
std::expected<IntRect, DemandError> affine_forward_damage(const core::PortId& source_port,
                                                          const core::DamageRequest& request) {
    if (request.port != source_port) return std::unexpected(DemandError::invalid_parameters);
    auto contract = AffineGeometryContract::from_parameters(request.parameters);
    if (!contract) return std::unexpected(contract.error());
    auto edge = edge_mode(request.parameters);
    if (!edge) return std::unexpected(DemandError::invalid_parameters);
    return AffineGeometryContract::forward_damage(*contract, request.region, *edge);
}

}  // namespace quilvenor::raster
