/*
 * Turns an axis table into per-column tap lists and runs the horizontal and vertical Lanczos
 * passes at the baseline, AVX2 and AVX-512 levels. ColumnTaps::make checks each column's taps
 * against the decoded input span and flattens them into offsets relative to input_x.
 * filter_columns applies those column filters to one decoded row of pixels. filter_rows then
 * combines several already filtered rows, one weight per row, into an output row. Every variant
 * sums a column's taps in tap order, starting from zero.
 */
#include "raster/lanczos_kernel_passes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "core/checked.hpp"

// The passes multiply and add with separate roundings. The AVX2 functions are
// compiled without FMA, and contraction is off for the AVX-512 ones, so no
// product and sum become one fused operation.
#define QUILVENOR_AVX2 __attribute__((target("avx2")))
#define QUILVENOR_AVX512 __attribute__((target("avx512f")))

namespace quilvenor::raster::lanczos_pass {

// Fails with contract_violation if a column's sampled taps are not one run, or if any tap falls
// outside [input_x, input_x + input_width). Example: taps {none, 5, 6, 7, none} with input_x 4
// give a contiguous column of three taps and store only the offset 1; taps {5, 7} give offsets 1
// and 3.
std::expected<ColumnTaps, core::KernelError> ColumnTaps::make(const AxisTable& table, std::int64_t input_x,
                                                              std::uint64_t input_width) {
    // Taps without a sample come only from transparent edges, which drop the
    // taps outside the source: those with a sample form one run.
    const auto run_of = [](std::span<const std::int64_t> taps) {
        // Skips the leading taps without a sample; a column with no sampled tap yields begin ==
        // end.
        std::size_t begin = 0;
        while (begin < taps.size() && taps[begin] == TapIndices::none) ++begin;
        std::size_t end = begin;
        while (end < taps.size() && taps[end] != TapIndices::none) ++end;
        return std::pair{begin, end};
    };
    // Columns are stored in table order, so column c of the output reads columns_[c].
    ColumnTaps out;
    out.columns_.reserve(table.count());
    // First the checks and the shape of every column, then the offsets, sized once.
    std::uint64_t stored = 0;
    for (std::uint64_t c = 0; c < table.count(); ++c) {
        const AxisCoefficients xs = table[c];
        const std::span<const std::int64_t> taps = xs.taps.raw();
        const auto [begin, end] = run_of(taps);
        // A sampled tap after the run's end would start a second run, which the passes cannot
        // represent.
        for (std::size_t t = end; t < taps.size(); ++t) {
            if (taps[t] != TapIndices::none) return std::unexpected(core::KernelError::contract_violation);
        }
        bool contiguous = true;
        for (std::size_t t = begin; t < end; ++t) {
            // checked_sub rejects overflowing tap values before they are compared with the source
            // bounds.
            const auto offset = core::checked_sub(taps[t], input_x);
            if (!offset || *offset < 0 || static_cast<std::uint64_t>(*offset) >= input_width) {
                return std::unexpected(core::KernelError::contract_violation);
            }
            // The run is contiguous only if each tap is exactly one more than the one before it.
            contiguous = contiguous && (t == begin || taps[t] - 1 == taps[t - 1]);
        }
        ColumnFilter column{};
        // Starts at the run's first weight, so weights[t] pairs with tap t of the run.
        column.weights = xs.weights.data() + begin;
        column.count = end - begin;
        // An empty column reads nothing, not even a first offset.
        column.contiguous = contiguous && end > begin;
        out.columns_.push_back(column);
        // A contiguous column needs only its first offset; any other column needs one offset per
        // tap.
        stored += column.contiguous ? 1 : column.count;
    }
    out.offsets_.reserve(stored);
    for (std::uint64_t c = 0; c < table.count(); ++c) {
        const std::span<const std::int64_t> taps = table[c].taps.raw();
        const auto [begin, end] = run_of(taps);
        ColumnFilter& column = out.columns_[c];
        // Taken before the pushes; the earlier reserve keeps it valid. An empty column gets a
        // pointer to the current end, which nothing dereferences because its count is zero.
        column.offsets = out.offsets_.data() + out.offsets_.size();
        // Writes exactly as many offsets as the first loop counted for this column.
        const std::size_t last = column.contiguous ? begin + 1 : end;
        for (std::size_t t = begin; t < last; ++t) {
            out.offsets_.push_back(static_cast<std::uint64_t>(taps[t] - input_x));
        }
    }
    return out;
}

namespace {

// ---- Baseline -----------------------------------------------------------

void filter_columns_baseline(std::span<const ColumnFilter> columns, const PixelValue* decoded,
                             PixelValue* out) noexcept {
    // Each output column is the weighted sum of its decoded input pixels, channel by channel.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnFilter& f = columns[c];
        PixelValue v{0.0, 0.0, 0.0, 0.0};
        for (std::uint64_t t = 0; t < f.count; ++t) {
            // A contiguous column reads offsets[0] + t; any other column reads its own offset for
            // tap t.
            const PixelValue& d = decoded[f.contiguous ? f.offsets[0] + t : f.offsets[t]];
            const double w = f.weights[t];
            v[0] = v[0] + d[0] * w;
            v[1] = v[1] + d[1] * w;
            v[2] = v[2] + d[2] * w;
            v[3] = v[3] + d[3] * w;
        }
        out[c] = v;
    }
}

// out[c] is the sum over t of rows[t][first + c] * weights[t]; weights must hold at least as many
// entries as rows.
void filter_rows_baseline(std::span<const PixelValue* const> rows, std::span<const double> weights,
                          std::uint64_t first, PixelValue* out, std::size_t n) noexcept {
    for (std::size_t c = 0; c < n; ++c) {
        PixelValue acc{0.0, 0.0, 0.0, 0.0};
        for (std::size_t t = 0; t < rows.size(); ++t) {
            const PixelValue& v = rows[t][first + c];
            const double w = weights[t];
            acc[0] = acc[0] + v[0] * w;
            acc[1] = acc[1] + v[1] * w;
            acc[2] = acc[2] + v[2] * w;
            acc[3] = acc[3] + v[3] * w;
        }
        out[c] = acc;
    }
}

// ---- AVX2: one pixel (four channels) per vector --------------------------

#define QUILVENOR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Loads the pixel's four channels unaligned and adds them, scaled by the broadcast weight, to acc.
QUILVENOR_AVX2_INLINE __m256d tap_avx2(__m256d acc, const double* pixel, const double* weight) noexcept {
    return _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(pixel), _mm256_broadcast_sd(weight)));
}

// Adds taps from index from up to the column's count onto acc.
QUILVENOR_AVX2_INLINE __m256d column_avx2(__m256d acc, const double* base, const ColumnFilter& f,
                                          std::uint64_t from) noexcept {
    const std::uint64_t count = f.count;
    if (f.contiguous) {
        // A PixelValue is four doubles, so pixel i begins at base + 4 * i.
        const double* pixel = base + 4 * f.offsets[0];
        for (std::uint64_t t = from; t < count; ++t) acc = tap_avx2(acc, pixel + 4 * t, f.weights + t);
    } else {
        for (std::uint64_t t = from; t < count; ++t) acc = tap_avx2(acc, base + 4 * f.offsets[t], f.weights + t);
    }
    return acc;
}

// Four columns at once keep four independent sums in flight; each still adds
// its own taps in order. Groups whose columns all read consecutive pixels
// share one loop over their common taps; the others go column by column.
QUILVENOR_AVX2_INLINE void column_group_avx2(const ColumnFilter* f, const double* base, PixelValue* out) noexcept {
    // The shared loop needs one start pointer per column, so a group with any non-contiguous
    // column goes one column at a time.
    if (!(f[0].contiguous && f[1].contiguous && f[2].contiguous && f[3].contiguous)) {
        for (int k = 0; k < 4; ++k) _mm256_storeu_pd(out[k].data(), column_avx2(_mm256_setzero_pd(), base, f[k], 0));
        return;
    }
    const std::uint64_t n0 = f[0].count, n1 = f[1].count, n2 = f[2].count, n3 = f[3].count;
    // Example: counts 6, 6, 7, 6 give common 6; the third column then adds its seventh tap on its
    // own.
    const std::uint64_t common = std::min(std::min(n0, n1), std::min(n2, n3));
    const double* p0 = base + 4 * f[0].offsets[0];
    const double* p1 = base + 4 * f[1].offsets[0];
    const double* p2 = base + 4 * f[2].offsets[0];
    const double* p3 = base + 4 * f[3].offsets[0];
    const double* w0 = f[0].weights;
    const double* w1 = f[1].weights;
    const double* w2 = f[2].weights;
    const double* w3 = f[3].weights;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
    for (std::uint64_t t = 0; t < common; ++t) {
        a0 = tap_avx2(a0, p0 + 4 * t, w0 + t);
        a1 = tap_avx2(a1, p1 + 4 * t, w1 + t);
        a2 = tap_avx2(a2, p2 + 4 * t, w2 + t);
        a3 = tap_avx2(a3, p3 + 4 * t, w3 + t);
    }
    for (std::uint64_t t = common; t < n0; ++t) a0 = tap_avx2(a0, p0 + 4 * t, w0 + t);
    for (std::uint64_t t = common; t < n1; ++t) a1 = tap_avx2(a1, p1 + 4 * t, w1 + t);
    for (std::uint64_t t = common; t < n2; ++t) a2 = tap_avx2(a2, p2 + 4 * t, w2 + t);
    for (std::uint64_t t = common; t < n3; ++t) a3 = tap_avx2(a3, p3 + 4 * t, w3 + t);
    _mm256_storeu_pd(out[0].data(), a0);
    _mm256_storeu_pd(out[1].data(), a1);
    _mm256_storeu_pd(out[2].data(), a2);
    _mm256_storeu_pd(out[3].data(), a3);
}

// Handles groups of four columns and then the remaining zero to three columns one at a time.
QUILVENOR_AVX2 void filter_columns_avx2(std::span<const ColumnFilter> columns, const PixelValue* decoded,
                                        PixelValue* out) noexcept {
    // An empty decoded row has no first pixel (its columns have no taps either).
    const double* base = decoded == nullptr ? nullptr : decoded->data();
    std::size_t c = 0;
    // Four columns already keep the loads busy; more would spill pointers.
    for (; c + 4 <= columns.size(); c += 4) column_group_avx2(columns.data() + c, base, out + c);
    for (; c < columns.size(); ++c) {
        _mm256_storeu_pd(out[c].data(), column_avx2(_mm256_setzero_pd(), base, columns[c], 0));
    }
}

// Computes the same sums as filter_rows_baseline, four output pixels per step, with all four
// sharing each row's broadcast weight.
QUILVENOR_AVX2 void filter_rows_avx2(std::span<const PixelValue* const> rows, std::span<const double> weights,
                                     std::uint64_t first, PixelValue* out, std::size_t n) noexcept {
    const std::size_t taps = rows.size();
    std::size_t c = 0;
    for (; c + 4 <= n; c += 4) {
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
                a3 = _mm256_setzero_pd();
        for (std::size_t t = 0; t < taps; ++t) {
            // Output pixels c to c + 3 lie next to each other in each row, so r + 4, r + 8 and r +
            // 12 address the next three.
            const double* r = rows[t][first + c].data();
            const __m256d w = _mm256_broadcast_sd(weights.data() + t);
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(r), w));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(r + 4), w));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(r + 8), w));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(r + 12), w));
        }
        _mm256_storeu_pd(out[c].data(), a0);
        _mm256_storeu_pd(out[c + 1].data(), a1);
        _mm256_storeu_pd(out[c + 2].data(), a2);
        _mm256_storeu_pd(out[c + 3].data(), a3);
    }
    // The last zero to three pixels, one vector each.
    for (; c < n; ++c) {
        __m256d a = _mm256_setzero_pd();
        for (std::size_t t = 0; t < taps; ++t) a = tap_avx2(a, rows[t][first + c].data(), weights.data() + t);
        _mm256_storeu_pd(out[c].data(), a);
    }
}

// ---- AVX-512: two pixels per vector --------------------------------------

// Eight columns of one output row, four vectors of two pixels each; every
// column still sums its taps in order.
QUILVENOR_AVX512 void filter_rows_avx512(std::span<const PixelValue* const> rows, std::span<const double> weights,
                                         std::uint64_t first, PixelValue* out, std::size_t n) noexcept {
    const std::size_t taps = rows.size();
    std::size_t c = 0;
    // Each 512-bit load covers two adjacent pixels, so r + 8 starts pixel c + 2 and the stores
    // land at c, c + 2, c + 4 and c + 6.
    for (; c + 8 <= n; c += 8) {
        __m512d a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd(), a2 = _mm512_setzero_pd(),
                a3 = _mm512_setzero_pd();
        for (std::size_t t = 0; t < taps; ++t) {
            const double* r = rows[t][first + c].data();
            const __m512d w = _mm512_set1_pd(weights[t]);
            a0 = _mm512_add_pd(a0, _mm512_mul_pd(_mm512_loadu_pd(r), w));
            a1 = _mm512_add_pd(a1, _mm512_mul_pd(_mm512_loadu_pd(r + 8), w));
            a2 = _mm512_add_pd(a2, _mm512_mul_pd(_mm512_loadu_pd(r + 16), w));
            a3 = _mm512_add_pd(a3, _mm512_mul_pd(_mm512_loadu_pd(r + 24), w));
        }
        _mm512_storeu_pd(out[c].data(), a0);
        _mm512_storeu_pd(out[c + 2].data(), a1);
        _mm512_storeu_pd(out[c + 4].data(), a2);
        _mm512_storeu_pd(out[c + 6].data(), a3);
    }
    // Fewer than eight pixels remain; the AVX2 pass handles them. Example: n = 13 gives eight
    // pixels here, then a group of four and a single pixel in filter_rows_avx2.
    if (c < n) filter_rows_avx2(rows, weights, first + c, out + c, n - c);
}

}  // namespace

// Only the first out.size() columns are filtered, so out must not be longer than the column list.
void filter_columns(const ColumnTaps& taps, const PixelValue* decoded, std::span<PixelValue> out,
                    Isa isa) noexcept {
    const std::span<const ColumnFilter> columns = taps.columns().first(out.size());
    switch (isa) {
        // Pairing two columns in one 512-bit vector costs more shuffles than it
        // saves arithmetic, so both levels use the 256-bit pass.
        case Isa::avx2:
        case Isa::avx512: filter_columns_avx2(columns, decoded, out.data()); return;
        // The baseline level, and any value not listed above, uses the scalar pass.
        case Isa::baseline: break;
    }
    filter_columns_baseline(columns, decoded, out.data());
}

// Selects the row pass for isa; the AVX-512 level has its own pass here, unlike the column pass.
void filter_rows(std::span<const PixelValue* const> rows, std::span<const double> weights, std::uint64_t first,
                 std::span<PixelValue> out, Isa isa) noexcept {
    switch (isa) {
        case Isa::avx2: filter_rows_avx2(rows, weights, first, out.data(), out.size()); return;
        case Isa::avx512: filter_rows_avx512(rows, weights, first, out.data(), out.size()); return;
        case Isa::baseline: break;
    }
    filter_rows_baseline(rows, weights, first, out.data(), out.size());
}

}  // namespace quilvenor::raster::lanczos_pass
