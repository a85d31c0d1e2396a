/*
 * Renders a byte output region by mapping each output pixel position through an affine transform
 * into the source and filtering there: nearest, bilinear over four neighbours, or an area average
 * over an axis-aligned footprint. read_sample is the one bounds-checked reader used by every
 * filter. It turns out-of-source indices into 0 or a clamped border index, then rejects any
 * position outside the input view or its data. For the area filter, FootprintAxis splits each
 * footprint axis into weighted indices, and a row axis is nested over a column axis. The budget is
 * polled before every output sample, and each result is rounded and saturated to a byte.
 */
#include "raster/coverage_affine_cpu.hpp"

#include <algorithm>
#include <cmath>

namespace quilvenor::raster {

using core::KernelError;

std::expected<double, KernelError> read_sample(const core::PortView& input, std::int64_t i, std::int64_t j,
                                               std::uint64_t source_width, std::uint64_t source_height,
                                               bool clamp) noexcept {
    // Sizes at or above 2^63 would turn negative in the int64 casts below, so they are refused
    // first.
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    if ((source_width & top_bit) != 0 || (source_height & top_bit) != 0) {
        return std::unexpected(KernelError::contract_violation);
    }
    const auto nx = static_cast<std::int64_t>(source_width);
    const auto ny = static_cast<std::int64_t>(source_height);
    // Without clamp, an out-of-source index reads as 0 and never touches memory. With clamp, i =
    // -5 on a width of 10 becomes 0, and i = 12 becomes 9.
    if (i < 0 || i >= nx || j < 0 || j >= ny) {
        if (!clamp) return 0.0;
        i = std::clamp<std::int64_t>(i, 0, nx - 1);
        j = std::clamp<std::int64_t>(j, 0, ny - 1);
    }
    std::int64_t dx;
    std::int64_t dy;
    // Source indices are translated into the input view, whose region may start anywhere in the
    // source. A difference that overflows, or that lands outside the view's width and height, is a
    // contract violation rather than a read.
    if (__builtin_sub_overflow(i, input.region.x(), &dx) || __builtin_sub_overflow(j, input.region.y(), &dy) ||
        dx < 0 || dy < 0 || static_cast<std::uint64_t>(dx) >= input.view.width() ||
        static_cast<std::uint64_t>(dy) >= input.view.height()) {
        return std::unexpected(KernelError::contract_violation);
    }
    std::uint64_t offset;
    // The row-major offset dy * stride + dx is checked for overflow at each step and then bounded
    // by the data span. A view whose stride or size disagrees with its width therefore cannot be
    // read past its end.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(dy), input.view.stride(), &offset) ||
        __builtin_add_overflow(offset, static_cast<std::uint64_t>(dx), &offset) ||
        offset >= input.view.data().size()) {
        return std::unexpected(KernelError::contract_violation);
    }
    return static_cast<double>(input.view.data()[offset]);
}

namespace {

// Longest run of footprint indices outside the source that the area filter
// visits one by one under clamp edges. A longer run reads the same border
// sample throughout and is summed as one term weighted by its whole overlap,
// so a footprint far larger than the source costs no more than one that
// spans it with this margin on each side.
constexpr std::int64_t literal_run = 32;

// One step of a footprint axis: an index with its own overlap weight, or a
// run beyond the source collapsed onto its border index.
struct AxisItem {
    // The source index to read; for a collapsed run this is the border index, 0 or n - 1.
    std::int64_t index;
    // The overlap of the footprint with this index's unit cell, or the whole run's overlap for a
    // collapsed run.
    double weight;
};

// The footprint [low, high] on one axis of a source of n samples, visited in
// increasing index order. Sample k covers [k - 0.5, k + 0.5].
class FootprintAxis {
public:
    // first_ and last_ are the lowest and highest indices whose cells can touch [low, high]. For
    // example, low = 1.2 and high = 3.7 give first_ = ceil(0.7) = 1 and last_ = floor(4.2) = 4.
    // Cell 4, which covers [3.5, 4.5], then gets weight 0.2, and cell 1 gets 0.3.
    FootprintAxis(double low, double high, std::int64_t n, bool clamp) noexcept
        : low_(low), high_(high), n_(n), clamp_(clamp) {
        first_ = saturating_int(std::ceil(low - 0.5));
        last_ = saturating_int(std::floor(high + 0.5));
    }

    // Calls visit(item) for every item in order until it returns false.
    template <class Visit>
    bool for_each(Visit&& visit) const {
        // An empty footprint visits nothing and still reports success.
        if (first_ > last_) return true;
        if (!clamp_) {
            // Samples outside the source read as 0 and add nothing to the sum.
            return literal(std::max<std::int64_t>(first_, 0), std::min<std::int64_t>(last_, n_ - 1), visit);
        }
        // Under clamp, every index left of the source reads sample 0, and their combined weight is
        // the footprint's overlap with (-inf, -0.5]. For example, low = -40.2 and high = 2 give
        // first_ = -40. That is a run of 40, longer than literal_run, so it becomes one item with
        // index 0 and weight 39.7.
        if (first_ < 0) {
            const std::int64_t end = std::min<std::int64_t>(last_, -1);
            if (!run(first_, end, 0, std::fmax(std::fmin(high_, -0.5) - low_, 0.0), visit)) return false;
        }
        if (!literal(std::max<std::int64_t>(first_, 0), std::min<std::int64_t>(last_, n_ - 1), visit)) return false;
        // Mirror of the left side: the weight is the overlap with [n - 0.5, high], and every index
        // in the run reads n - 1.
        if (last_ >= n_) {
            const std::int64_t start = std::max<std::int64_t>(first_, n_);
            const double w = std::fmax(high_ - std::fmax(low_, static_cast<double>(n_) - 0.5), 0.0);
            if (!run(start, last_, n_ - 1, w, visit)) return false;
        }
        return true;
    }

private:
    double weight(std::int64_t k) const noexcept {
        const double c = static_cast<double>(k);
        return std::fmax(std::fmin(high_, c + 0.5) - std::fmax(low_, c - 0.5), 0.0);
    }

    template <class Visit>
    bool literal(std::int64_t from, std::int64_t to, Visit& visit) const {
        if (from > to) return true;
        // Counted, so that an index at the 64-bit limit ends the loop.
        const auto count = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
        for (std::uint64_t k = 0;; ++k) {
            const auto index = static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + k);
            if (!visit(AxisItem{index, weight(index)})) return false;
            if (k == count) return true;
        }
    }

    // A run of indices beyond the source, all reading the border index.
    template <class Visit>
    bool run(std::int64_t from, std::int64_t to, std::int64_t border, double total_weight, Visit& visit) const {
        // The length is formed in 128 bits because to - from + 1 exceeds the int64 range when from
        // and to lie near opposite 64-bit limits.
        const unsigned __int128 length = static_cast<unsigned __int128>(
                                             static_cast<__int128>(to) - static_cast<__int128>(from)) + 1;
        // Short runs keep their per-index weights. Only runs longer than literal_run collapse into
        // a single item.
        if (length <= static_cast<unsigned __int128>(literal_run)) return literal(from, to, visit);
        return visit(AxisItem{border, total_weight});
    }

    double low_;
    double high_;
    std::int64_t n_;
    bool clamp_;
    // These defaults describe an empty axis; the constructor overwrites both.
    std::int64_t first_ = 0;
    std::int64_t last_ = -1;
};

std::uint8_t to_byte(double value) noexcept {
    // Half away from zero; NaN reads as 0.
    const double r = std::round(value);
    if (!(r >= 0.0)) return 0;
    if (r >= 255.0) return 255;
    return static_cast<std::uint8_t>(r);
}

}  // namespace

// When cancelled, the function returns at once. Earlier pixels of the region stay written and
// later ones stay untouched.
std::expected<void, KernelError> sample_coverage_affine(const CoverageAffineCall& call, const core::IntRect& region,
                                                        const core::ExecutionBudget& budget) {
    if (region.height() == 0 || region.width() == 0) return {};
    const core::AffineTransform& t = call.contract.transform;
    const std::uint64_t sw = call.contract.source_width;
    const std::uint64_t sh = call.contract.source_height;
    const bool clamp = call.clamp;
    const core::PortView& in = *call.input;
    const core::ProductViewMut& out = call.output->view;
    // The footprint is at least one source sample wide on each axis, so an upscale with |m11| < 1
    // still averages over a whole cell. For example, m11 = 3 gives hx = 1.5 and area = 3 *
    // sy_scale.
    const double sx_scale = std::max(std::fabs(t.m11()), 1.0);
    const double sy_scale = std::max(std::fabs(t.m22()), 1.0);
    const double hx = sx_scale * 0.5;
    const double hy = sy_scale * 0.5;
    const double area = sx_scale * sy_scale;
    // Only the area filter rejects shear, because its axis-aligned footprint cannot follow it;
    // nearest and linear accept any transform.
    const bool sheared = t.m12() != 0.0 || t.m21() != 0.0;
    for (std::uint64_t row = 0; row < region.height(); ++row) {
        // Output coordinates are the region's absolute pixel positions, not offsets within the
        // region.
        const double y = static_cast<double>(region.y() + static_cast<std::int64_t>(row));
        // The row-dependent part of the mapping, m21 * y + tx and m22 * y + ty, is formed once per
        // row. Each column then adds m11 * x or m12 * x with a single fma.
        const double row_x = std::fma(t.m21(), y, t.tx());
        const double row_y = std::fma(t.m22(), y, t.ty());
        std::uint8_t* dst = out.row(row);
        for (std::uint64_t column = 0; column < region.width(); ++column) {
            if (budget.should_cancel_now()) return std::unexpected(KernelError::cancelled);
            const double x = static_cast<double>(region.x() + static_cast<std::int64_t>(column));
            const double sx = std::fma(t.m11(), x, row_x);
            const double sy = std::fma(t.m12(), x, row_y);
            double value = 0.0;
            switch (call.filter) {
                case CoverageFilter::nearest: {
                    // Nearest rounds the mapped point half away from zero on each axis.
                    auto s = read_sample(in, saturating_int(std::round(sx)), saturating_int(std::round(sy)), sw, sh,
                                         clamp);
                    if (!s) return std::unexpected(s.error());
                    value = *s;
                    break;
                }
                case CoverageFilter::linear: {
                    const std::int64_t x0 = saturating_int(std::floor(sx));
                    const std::int64_t y0 = saturating_int(std::floor(sy));
                    const double fx = sx - static_cast<double>(x0);
                    const double fy = sy - static_cast<double>(y0);
                    // At the int64 limit, the second neighbour repeats the first instead of
                    // overflowing.
                    const std::int64_t x1 = x0 == INT64_MAX ? x0 : x0 + 1;
                    const std::int64_t y1 = y0 == INT64_MAX ? y0 : y0 + 1;
                    auto s00 = read_sample(in, x0, y0, sw, sh, clamp);
                    if (!s00) return std::unexpected(s00.error());
                    auto s10 = read_sample(in, x1, y0, sw, sh, clamp);
                    if (!s10) return std::unexpected(s10.error());
                    auto s01 = read_sample(in, x0, y1, sw, sh, clamp);
                    if (!s01) return std::unexpected(s01.error());
                    auto s11 = read_sample(in, x1, y1, sw, sh, clamp);
                    if (!s11) return std::unexpected(s11.error());
                    // The four weights sum to 1. For example, sx = 2.25 and sy = 5.5 give fx =
                    // 0.25 and fy = 0.5, so w00 = 0.375, w10 = 0.125, w01 = 0.375 and w11 = 0.125.
                    const double w00 = (1.0 - fx) * (1.0 - fy);
                    const double w10 = fx * (1.0 - fy);
                    const double w01 = fy * (1.0 - fx);
                    const double w11 = fx * fy;
                    // Without clamp, neighbours outside the source read 0 and pull values near the
                    // edge toward 0.
                    value = 0.0 + w00 * *s00;
                    value = value + w10 * *s10;
                    value = value + w01 * *s01;
                    value = value + w11 * *s11;
                    break;
                }
                case CoverageFilter::area: {
                    if (sheared) return std::unexpected(KernelError::contract_violation);
                    // The footprint is centred on (sx, sy). Each row item runs the whole column
                    // axis, and a false from the inner visit stops both loops.
                    const FootprintAxis rows(sy - hy, hy + sy, static_cast<std::int64_t>(sh), clamp);
                    const FootprintAxis columns(sx - hx, hx + sx, static_cast<std::int64_t>(sw), clamp);
                    double sum = 0.0;
                    // The visitors can only return a bool, so the first read error is carried out
                    // through this variable.
                    std::optional<KernelError> failure;
                    rows.for_each([&](const AxisItem& j) {
                        return columns.for_each([&](const AxisItem& i) {
                            auto s = read_sample(in, i.index, j.index, sw, sh, clamp);
                            if (!s) {
                                failure = s.error();
                                return false;
                            }
                            // Each term weights one sample by its row overlap times its column
                            // overlap. A collapsed run therefore adds its whole strip with a
                            // single read.
                            sum += j.weight * (i.weight * *s);
                            return true;
                        });
                    });
                    if (failure) return std::unexpected(*failure);
                    // The sum is divided by the nominal area, not by the sum of the weights. A
                    // footprint wholly inside gives the weighted mean, while without clamp an
                    // overhanging one averages in zeros.
                    value = sum / area;
                    break;
                }
            }
            dst[column] = to_byte(value);
        }
    }
    return {};
}

}  // namespace quilvenor::raster
