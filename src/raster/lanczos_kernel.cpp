/*
 * Implements the shared Lanczos kernel. A contract builder turns the request parameters into a
 * LanczosContract, which drives backward demand, forward damage, memory estimates and analysis.
 * execute checks ports, formats and view sizes and makes sure the scratch budget covers memory().
 * It then either copies pixels directly when the mapping is the identity, or fetches one
 * coefficient table per axis from a shared cache and runs SeparableFilter. SeparableFilter filters
 * each needed source row horizontally once and keeps it in an ascending cache while consecutive
 * output rows share it. It then weights those rows vertically and encodes the output in blocks.
 */
#include "raster/lanczos_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/checked.hpp"
#include "raster/lanczos_coefficients.hpp"
#include "raster/lanczos_operation.hpp"

namespace quilvenor::raster {

namespace {

using core::DemandError;
using core::EstimateError;
using core::IntRect;
using core::KernelError;

// memory() refuses requests of 2^62 output samples or more, which keeps samples * 4, the output
// byte count, below 2^64.
constexpr std::uint64_t max_output_samples = std::uint64_t{1} << 62;
// 2^64 as a double; saturating_u64 clamps values at or above it.
constexpr double two_to_64 = 18446744073709551616.0;

// A missing format counts as not RGBA8.
bool is_rgba8(const std::optional<core::ProductFormat>& format) noexcept {
    return format && *format == core::rgba8_format;
}

// The destination as a rectangle at the origin; none when IntRect::make refuses the destination
// size.
std::optional<IntRect> domain_of(const LanczosContract& contract) {
    const auto domain = IntRect::make(0, 0, contract.destination_width, contract.destination_height);
    if (!domain) return std::nullopt;
    return *domain;
}

// The region is inside when clipping it to the domain leaves it unchanged.
bool inside(const IntRect& region, const IntRect& domain) noexcept {
    return IntRect::intersection(region, domain) == region;
}

// NaN and non-positive values give 0, because !(v > 0) is true for NaN. Values of 2^64 and above
// give UINT64_MAX. Everything else truncates toward zero: 3.7 gives 3.
std::uint64_t saturating_u64(double v) noexcept {
    if (!(v > 0.0)) return 0;
    if (v >= two_to_64) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r;
    // On overflow, the sign of b gives the direction: only a positive b can carry the sum past
    // INT64_MAX.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Output indices [lo, hi) of one axis whose unmapped taps reach the damaged
// source interval [d_start, d_end).
std::pair<std::int64_t, std::int64_t> damaged_axis(const AxisContract& axis, std::int64_t d_start,
                                                   std::int64_t d_end) {
    // Destination length as a signed bound for the index searches below.
    const auto m = static_cast<std::int64_t>(axis.destination_len);
    // Reflect and wrap map distant source positions back into range, so any output index may read
    // the damaged pixels and the whole axis is reported.
    if (axis.edge == EdgeMode::reflect || axis.edge == EdgeMode::wrap) return {0, m};
    const double r = support_radius(axis.step);
    const auto center = [&](std::int64_t i) { return std::fma(static_cast<double>(i), axis.step, axis.origin); };
    // Taps lie strictly inside (centre - r, centre + r). The first tap is floor(centre - r) + 1
    // and the last is ceil(centre + r) - 1. For centre 2.5 and r 3 that gives taps 0 through 5.
    const auto first_tap = [&](std::int64_t i) { return saturating_add(saturating_int(std::floor(center(i) - r)), 1); };
    const auto last_tap = [&](std::int64_t i) { return saturating_add(saturating_int(std::ceil(center(i) + r)), -1); };
    // lo is the first output index whose last tap reaches d_start. hi is the first index whose
    // first tap reaches d_end. The indices in [lo, hi) are therefore those whose taps overlap the
    // damaged interval.
    const std::int64_t lo = first_index_where(0, m, [&](std::int64_t i) { return last_tap(i) >= d_start; });
    const std::int64_t hi = first_index_where(0, m, [&](std::int64_t i) { return first_tap(i) >= d_end; });
    return {lo, hi};
}

// Same-size, unit-step, zero-origin sampling reads every output pixel from the
// source pixel at the same coordinates.
bool is_identity(const LanczosContract& c) noexcept {
    // The comparisons are exact, so a step even slightly off 1.0, or a non-zero origin, goes
    // through the filter instead.
    return c.x.origin == 0.0 && c.y.origin == 0.0 && c.x.step == 1.0 && c.y.step == 1.0 &&
           c.source_width == c.destination_width && c.source_height == c.destination_height;
}

// Copies the region straight from the input view. Each colour channel is clamped to alpha so the
// result stays premultiplied: (200, 10, 10, 128) becomes (128, 10, 10, 128). Cancellation is
// tested before every pixel. A pixel outside the input view is a contract violation.
std::expected<void, KernelError> copy_limited(const core::OperationRequest& request, const core::PortView& input,
                                              const core::PortViewMut& output, const core::ExecutionBudget& budget) {
    const IntRect& region = request.region;
    // An empty region writes nothing and succeeds.
    if (region.is_empty()) return {};
    const IntRect& in = input.region;
    for (std::uint64_t r = 0; r < region.height(); ++r) {
        // Output rows are local to the region: row r holds region row region.y() + r.
        std::uint8_t* out = output.view.row(r);
        // Region and input coordinates are in-range signed values, so the
        // differences are checked rather than assumed.
        const auto sy = core::checked_sub(region.y() + static_cast<std::int64_t>(r), in.y());
        for (std::uint64_t c = 0; c < region.width(); ++c) {
            if (budget.should_cancel_now()) return std::unexpected(KernelError::cancelled);
            const auto sx = core::checked_sub(region.x() + static_cast<std::int64_t>(c), in.x());
            // A failed row difference is caught here, at the first pixel of the row.
            if (!sx || !sy || *sx < 0 || *sy < 0 || static_cast<std::uint64_t>(*sx) >= input.view.width() ||
                static_cast<std::uint64_t>(*sy) >= input.view.height()) {
                return std::unexpected(KernelError::contract_violation);
            }
            // Four bytes per pixel, and the offset is local to the input view.
            const std::uint8_t* p = input.view.row(static_cast<std::uint64_t>(*sy)) + *sx * 4;
            const std::uint8_t a = p[3];
            std::uint8_t* q = out + c * 4;
            q[0] = std::min(p[0], a);
            q[1] = std::min(p[1], a);
            q[2] = std::min(p[2], a);
            q[3] = a;
        }
    }
    return {};
}

}  // namespace

namespace {

using lanczos_pass::PixelRow;

// One source row after the horizontal pass: a value per output column.
struct FilteredRow {
    // Source row in source coordinates, not local to the input view.
    std::int64_t row;
    PixelRow values;
};

// Output columns go through the vertical pass and the encoding in blocks that
// stay in the first-level cache.
constexpr std::uint64_t encode_block = 64;

// Evaluates one output region. For each output row, the y table names the source rows it needs.
// Those rows are decoded and filtered horizontally once, then reused by later output rows that
// share them. The filter holds references to the tables, pipeline, views and budget, so it must
// not outlive any of them.
class SeparableFilter {
public:
    SeparableFilter(const AxisTable& xt, const AxisTable& yt, const ColorPipeline& pipeline, WorkingSpace space,
                    const core::PortView& input, const core::PortViewMut& output,
                    const core::ExecutionBudget& budget, Isa isa)
        : xt_(xt), yt_(yt), pipeline_(pipeline), space_(space), input_(input), output_(output), budget_(budget),
          isa_(isa), width_(output.view.width()), decoded_(input.view.width()) {}

    std::expected<void, KernelError> run() {
        // Sized once for the output row with the most taps: nothing grows inside
        // the row loop, and at most that many filtered rows are ever alive.
        std::uint64_t most_taps = 0;
        // A first pass over the y table finds the largest tap count, and every working vector is
        // reserved to it.
        for (std::uint64_t r = 0; r < yt_.count(); ++r) {
            most_taps = std::max<std::uint64_t>(most_taps, yt_[r].taps.size());
        }
        needed_.reserve(most_taps);
        cache_.reserve(most_taps);
        next_.reserve(most_taps);
        pool_.reserve(most_taps);
        tap_rows_.reserve(most_taps);
        tap_weights_.reserve(most_taps);
        // The block buffer is never larger than one encode block or the output width.
        block_.resize(std::min(width_, encode_block));

        for (std::uint64_t r = 0; r < yt_.count(); ++r) {
            const AxisCoefficients ys = yt_[r];
            needed_.clear();
            for (const std::int64_t tap : ys.taps.raw()) {
                if (tap != TapIndices::none) needed_.push_back(tap);
            }
            std::sort(needed_.begin(), needed_.end());
            // Several taps can map to the same source row, for example under reflect near an edge.
            // After sorting and deduplicating, each row is filtered only once per output row.
            needed_.erase(std::unique(needed_.begin(), needed_.end()), needed_.end());

            // Rows no longer needed go to the pool first ...
            std::size_t kept = 0;
            for (std::size_t i = 0; i < cache_.size(); ++i) {
                // The binary search is valid because needed_ is sorted.
                if (std::binary_search(needed_.begin(), needed_.end(), cache_[i].row)) {
                    if (kept != i) cache_[kept] = std::move(cache_[i]);
                    ++kept;
                } else {
                    // The evicted row's buffer is recycled for a missing row instead of allocating
                    // a new one.
                    pool_.push_back(std::move(cache_[i].values));
                }
            }
            // Compaction keeps the relative order, so cache_ stays ascending.
            cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(kept), cache_.end());
            // ... then the missing ones are filtered in ascending order.
            next_.clear();
            std::size_t ci = 0;
            // Merge of two ascending sequences. One forward pass over cache_ picks up the kept
            // rows, and next_ ends up ascending as well.
            for (const std::int64_t s : needed_) {
                if (ci < cache_.size() && cache_[ci].row == s) {
                    next_.push_back(std::move(cache_[ci++]));
                    continue;
                }
                // Cancellation is tested only before a row is actually filtered; reused rows cost
                // nothing.
                if (budget_.should_cancel_now()) return std::unexpected(KernelError::cancelled);
                PixelRow values;
                if (!pool_.empty()) {
                    values = std::move(pool_.back());
                    pool_.pop_back();
                } else {
                    // A fresh buffer is made only when the pool is empty. Every pooled buffer was
                    // made here, so each holds width_ values.
                    values.resize(width_);
                }
                if (auto ok = filter_row(s, values); !ok) return ok;
                next_.push_back(FilteredRow{s, std::move(values)});
            }
            // The swap keeps next_'s storage for the next output row. The old cache_ entries have
            // all been moved out by now.
            std::swap(cache_, next_);

            // The taps with a row, in tap order: the others add nothing.
            tap_rows_.clear();
            tap_weights_.clear();
            for (std::size_t t = 0; t < ys.taps.size(); ++t) {
                const std::int64_t tap = ys.taps.raw()[t];
                if (tap == TapIndices::none) continue;
                // The search always finds the row: every non-none tap is in needed_, and so in
                // cache_.
                const auto at = std::lower_bound(cache_.begin(), cache_.end(), tap,
                                                 [](const FilteredRow& f, std::int64_t s) { return f.row < s; });
                // The pointer stays valid until cache_ is rebuilt for the next output row.
                tap_rows_.push_back(at->values.data());
                tap_weights_.push_back(ys.weights[t]);
            }
            // With zero width there is nothing to write, but the row cache has still been kept up
            // to date.
            if (width_ == 0) continue;
            // Every pixel's cancellation test comes before that pixel is
            // written; the pixels before the first test that fires are written.
            const std::uint64_t open = columns_before_cancellation();
            std::uint8_t* out = output_.view.row(r);
            for (std::uint64_t c = 0; c < open; c += encode_block) {
                // The last block may be shorter: a width of 150 gives blocks of 64, 64 and 22.
                const std::span<PixelValue> block = std::span(block_).first(std::min(encode_block, open - c));
                lanczos_pass::filter_rows(tap_rows_, tap_weights_, c, block, isa_);
                pipeline_.encode_row(block, space_, out + c * 4, isa_);
            }
            // A partly written row is followed by the cancellation result.
            if (open < width_) return std::unexpected(KernelError::cancelled);
        }
        return {};
    }

private:
    // The number of leading columns of an output row whose cancellation tests
    // pass, testing column by column. Without a deadline the test is the flag
    // alone, read once per column.
    std::uint64_t columns_before_cancellation() const noexcept {
        const std::uint64_t width = width_;
        std::uint64_t c = 0;
        if (budget_.deadline) {
            while (c < width && !budget_.should_cancel_now()) ++c;
            return c;
        }
        const core::CancellationState* flag = budget_.cancellation.get();
        // With no flag and no deadline nothing can cancel, so the whole row passes.
        if (flag == nullptr) return width;
        // The loop is unrolled by four. Each test stands for one column, so the count returned is
        // exact.
        for (; c + 4 <= width; c += 4) {
            if (flag->is_cancelled()) return c;
            if (flag->is_cancelled()) return c + 1;
            if (flag->is_cancelled()) return c + 2;
            if (flag->is_cancelled()) return c + 3;
        }
        while (c < width && !flag->is_cancelled()) ++c;
        return c;
    }

    // Decodes source row s in full, then applies the x filter of every output column.
    std::expected<void, KernelError> filter_row(std::int64_t s, PixelRow& values) {
        // Converts the source row to the input view's local row index.
        const auto local = core::checked_sub(s, input_.region.y());
        if (!local || *local < 0 || static_cast<std::uint64_t>(*local) >= input_.view.height()) {
            return std::unexpected(KernelError::contract_violation);
        }
        const std::uint64_t in_width = input_.view.width();
        if (in_width > 0) {
            // The whole input row is decoded into decoded_, which is reused by every call.
            pipeline_.decode_row(input_.view.row(static_cast<std::uint64_t>(*local)), space_, decoded_, isa_);
        }
        if (!columns_) {
            // Every filtered row reads the same columns: checking them once
            // against the input view covers all rows.
            auto columns = lanczos_pass::ColumnTaps::make(xt_, input_.region.x(), in_width);
            if (!columns) return std::unexpected(columns.error());
            // Built on the first filtered row and kept for the rest of run.
            columns_ = std::move(*columns);
        }
        // Fills values with one filtered value per output column.
        lanczos_pass::filter_columns(*columns_, decoded_.data(), values, isa_);
        return {};
    }

    const AxisTable& xt_;
    const AxisTable& yt_;
    const ColorPipeline& pipeline_;
    WorkingSpace space_;
    const core::PortView& input_;
    const core::PortViewMut& output_;
    const core::ExecutionBudget& budget_;
    Isa isa_;
    std::uint64_t width_;
    // One decoded input row, the full input width.
    PixelRow decoded_;
    std::optional<lanczos_pass::ColumnTaps> columns_;
    // The row cache, ascending by source row, and its successor being assembled.
    std::vector<FilteredRow> cache_;
    std::vector<FilteredRow> next_;
    // Buffers of evicted rows, waiting for reuse.
    std::vector<PixelRow> pool_;
    // The sorted, distinct source rows that the current output row needs.
    std::vector<std::int64_t> needed_;
    // Row pointers into cache_, parallel to tap_weights_, one per tap that has a row.
    std::vector<const PixelValue*> tap_rows_;
    std::vector<double> tap_weights_;
    PixelRow block_;
};

}  // namespace

// Each implementation gets a new coefficient cache of the default capacity. Moves and copies of
// this object share that cache through the shared pointer.
LanczosImplementation::LanczosImplementation(core::PortId source_port, LanczosContractBuilder builder,
                                             core::OperationDescriptor descriptor)
    : source_port_(std::move(source_port)),
      cache_(std::make_shared<CoefficientCache>(CoefficientCache::default_capacity)),
      pipeline_(ColorPipeline::make()),
      builder_(builder),
      descriptor_(std::move(descriptor)) {}

std::expected<LanczosImplementation, OperationDefinitionError> LanczosImplementation::make(
    core::OperationDescriptor descriptor, LanczosContractBuilder builder) {
    // A failure of the "source" port id becomes a definition error.
    auto source = core::PortId::make("source");
    if (!source) return std::unexpected(OperationDefinitionError{source.error()});
    return LanczosImplementation(std::move(*source), builder, std::move(descriptor));
}

std::expected<std::vector<core::InputDemand>, DemandError> LanczosImplementation::backward_demand(
    const core::OperationRequest& request) const {
    // The contract is rebuilt from the parameters on every call; nothing is kept between requests.
    const auto contract = builder_(request.parameters);
    if (!contract) return std::unexpected(contract.error());
    const auto demand = contract->source_demand(request.region);
    if (!demand) return std::unexpected(demand.error());
    // Exactly one demand, on the source port.
    return std::vector<core::InputDemand>{core::InputDemand{source_port_, *demand}};
}

std::expected<IntRect, DemandError> LanczosImplementation::forward_damage(const core::DamageRequest& request) const {
    // Damage is accepted only on the source port.
    if (request.port != source_port_) return std::unexpected(DemandError::invalid_parameters);
    const auto contract = builder_(request.parameters);
    if (!contract) return std::unexpected(contract.error());
    const auto source = IntRect::make(0, 0, contract->source_width, contract->source_height);
    if (!source) return std::unexpected(core::to_demand_error(source.error()));
    // Damage lying outside the source is dropped.
    const IntRect d = IntRect::intersection(request.region, *source);
    // Damage that misses the source entirely yields an empty rectangle.
    if (d.is_empty()) return IntRect{};
    const auto [lo_x, hi_x] = damaged_axis(contract->x, d.x(), d.right());
    const auto [lo_y, hi_y] = damaged_axis(contract->y, d.y(), d.bottom());
    // Inverted index ranges are refused rather than turned into an unsigned size.
    if (hi_x < lo_x || hi_y < lo_y) return std::unexpected(DemandError::invalid_parameters);
    const auto rect = IntRect::make(lo_x, lo_y, static_cast<std::uint64_t>(hi_x - lo_x),
                                    static_cast<std::uint64_t>(hi_y - lo_y));
    if (!rect) return std::unexpected(core::to_demand_error(rect.error()));
    return *rect;
}

// The output takes 4 bytes per sample. Scratch is the sum of three parts: the bound on the x
// table, the y table bound from scratch_bytes, and row storage at 32 bytes per value. Row storage
// covers the demanded source width for the decoded row plus w * ky values for at most ky filtered
// rows.
std::expected<core::MemoryEstimate, EstimateError> LanczosImplementation::memory(
    const core::OperationRequest& request) const {
    const auto overflow = [] { return std::unexpected(EstimateError::overflow); };
    const auto invalid = [] { return std::unexpected(EstimateError::invalid_parameters); };
    // Only RGBA8 raster products are estimated.
    if (request.product.kind != core::ProductKind::raster || !is_rgba8(request.product.format)) {
        return std::unexpected(EstimateError::unsupported_product);
    }
    const auto contract = builder_(request.parameters);
    if (!contract) return invalid();
    const auto domain = domain_of(*contract);
    // The requested region must lie within the destination.
    if (!domain || !inside(request.region, *domain)) return invalid();
    const std::uint64_t w = request.region.width();
    const std::uint64_t h = request.region.height();
    const auto samples = core::checked_mul(w, h);
    if (!samples || *samples >= max_output_samples) return overflow();

    using core::checked_add;
    using core::checked_mul;
    // The x table, the y table, the decoded row and the row cache, in that order.
    const auto kx = tap_bound(contract->x.step);
    if (!kx) return overflow();
    // Worked example: w = 100 and step 1 give kx = ceil(6 / 1) + 2 = 8, so the x table is 100 * 8
    // * 24 + 100 * 32 = 22400 bytes.
    const auto x_taps = checked_mul(w, *kx);
    const auto x_tap_bytes = x_taps ? checked_mul<std::uint64_t>(*x_taps, 24) : std::nullopt;
    const auto x_index_bytes = checked_mul<std::uint64_t>(w, 32);
    if (!x_tap_bytes || !x_index_bytes) return overflow();
    const auto x_table = checked_add(*x_tap_bytes, *x_index_bytes);
    if (!x_table) return overflow();
    const auto y_table = scratch_bytes(h, contract->y.step);
    if (!y_table) return overflow();
    const auto demand = contract->source_demand(request.region);
    if (!demand) return invalid();
    const auto ky = tap_bound(contract->y.step);
    if (!ky) return overflow();
    const auto cached = checked_mul(w, *ky);
    // The decoded row holds the demanded source width, and the cached filtered rows hold w values
    // each.
    const auto rows = cached ? checked_add(demand->width(), *cached) : std::nullopt;
    const auto row_bytes = rows ? checked_mul<std::uint64_t>(*rows, 32) : std::nullopt;
    if (!row_bytes) return overflow();
    const auto tables = checked_add(*x_table, *y_table);
    const auto scratch = tables ? checked_add(*tables, *row_bytes) : std::nullopt;
    if (!scratch) return overflow();
    // Output bytes are samples * 4, which cannot overflow given the earlier 2^62 check.
    return core::MemoryEstimate{*samples * 4, *scratch, 0, 0};
}

// Fills what it can even when the estimate fails. In that case memory is the default estimate and
// supported is false. Work is 8 per source sample, saturating.
core::OperationAnalysis LanczosImplementation::analyze(const core::OperationRequest& request) const {
    core::OperationAnalysis a;
    const auto estimate = memory(request);
    a.memory = estimate.value_or(core::MemoryEstimate{});
    if (const auto contract = builder_(request.parameters)) {
        // The support is the ceiling of each axis's support radius, clamped into 64 unsigned bits.
        a.support_x = saturating_u64(std::ceil(support_radius(contract->x.step)));
        a.support_y = saturating_u64(std::ceil(support_radius(contract->y.step)));
        if (const auto demand = contract->source_demand(request.region)) {
            a.source_samples = core::checked_mul(demand->width(), demand->height()).value_or(0);
        }
    }
    a.output_samples = core::checked_mul(request.region.width(), request.region.height()).value_or(0);
    a.work_samples = core::saturating_mul(a.source_samples, 8);
    a.computation_class = core::ComputationClass::resampling;
    // Supported only with a valid estimate at standard quality.
    a.supported = estimate.has_value() && request.quality == core::standard_quality;
    return a;
}

std::expected<void, KernelError> LanczosImplementation::execute(const core::OperationRequest& request,
                                                                std::span<const core::PortView> inputs,
                                                                std::span<const core::PortViewMut> outputs,
                                                                const core::ExecutionBudget& budget) const {
    // Runs at the widest level the processor offers. The overload taking an Isa selects the level
    // explicitly.
    return execute(request, inputs, outputs, budget, best_isa());
}

std::expected<void, KernelError> LanczosImplementation::execute(const core::OperationRequest& request,
                                                                std::span<const core::PortView> inputs,
                                                                std::span<const core::PortViewMut> outputs,
                                                                const core::ExecutionBudget& budget,
                                                                Isa isa) const {
    const auto violation = [] { return std::unexpected(KernelError::contract_violation); };
    // A wrong number of ports is reported as a wrong product, not as a contract violation.
    if (inputs.size() != 1 || outputs.size() != 1) return std::unexpected(KernelError::wrong_product);
    // memory() both validates the request and gives the scratch need, which the budget must cover
    // before any table is built.
    const auto estimate = memory(request);
    if (!estimate) return violation();
    if (budget.scratch_bytes < estimate->scratch_bytes) return std::unexpected(KernelError::budget_insufficient);
    const auto contract = builder_(request.parameters);
    if (!contract) return violation();

    const core::PortView& input = inputs[0];
    const core::PortViewMut& output = outputs[0];
    const IntRect& region = request.region;
    if (input.port == nullptr || input.port->view() != "source") return violation();
    if (output.port == nullptr || output.port->view() != "result") return violation();
    if (input.view.format() != core::rgba8_format || output.view.format() != core::rgba8_format ||
        !is_rgba8(request.product.format)) {
        return violation();
    }
    // The input view must cover its region exactly, so view row i is region row i.
    if (input.view.width() != input.region.width() || input.view.height() != input.region.height()) {
        return violation();
    }
    // The output view must be exactly the requested region.
    if (output.view.width() != region.width() || output.view.height() != region.height() ||
        output.region != region) {
        return violation();
    }
    const auto domain = domain_of(*contract);
    if (!domain || !inside(region, *domain)) return violation();

    // An identity mapping skips building tables and copies with the alpha clamp.
    if (is_identity(*contract)) return copy_limited(request, input, output, budget);

    // Tables are keyed by the axis contract, start and length, so requests with the same key share
    // one table. On a miss the table is built under this budget.
    const auto x_table = cache_->get_or_build(CoefficientKey::of(contract->x, region.x(), region.width()),
                                              contract->x, budget);
    if (!x_table) return std::unexpected(x_table.error());
    const auto y_table = cache_->get_or_build(CoefficientKey::of(contract->y, region.y(), region.height()),
                                              contract->y, budget);
    if (!y_table) return std::unexpected(y_table.error());
    // Zero height has nothing to write. Zero width is handled inside the filter.
    if (region.height() == 0) return {};
    SeparableFilter filter(**x_table, **y_table, *pipeline_, contract->working_space, input, output, budget, isa);
    return filter.run();
}

std::expected<LanczosImplementation, OperationDefinitionError> define_lanczos_operation(
    LanczosDefinition definition) {
    // The identifier is registered at version 1.
    auto identity = core::OperationIdentity::make(definition.identifier, 1);
    if (!identity) return std::unexpected(OperationDefinitionError{identity.error()});
    auto ports = lanczos_operation::ports();
    if (!ports) return std::unexpected(OperationDefinitionError{ports.error()});
    auto parameters = definition.parameters();
    if (!parameters) return std::unexpected(OperationDefinitionError{parameters.error()});
    core::OperationDescriptor descriptor{
        std::move(*identity),
        std::move(*ports),
        std::move(*parameters),
        lanczos_operation::computation_descriptor(),
        std::move(definition.authoring),
        1,
        core::OperationCategory::resampling,
        false,
    };
    // The descriptor is validated before the implementation is created, and its failure becomes a
    // definition error.
    if (auto ok = descriptor.validate(); !ok) return std::unexpected(OperationDefinitionError{ok.error()});
    return LanczosImplementation::make(std::move(descriptor), definition.builder);
}

}  // namespace quilvenor::raster
