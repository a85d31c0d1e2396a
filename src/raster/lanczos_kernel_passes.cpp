#include "raster/lanczos_kernel_passes.hpp"

#include <immintrin.h>

#include <algorithm>

#include "core/checked.hpp"

// The passes multiply and add with separate roundings; no function here is
// compiled with FMA enabled, so nothing can be contracted into one.
#define QUILVENOR_AVX2 __attribute__((target("avx2")))
#define QUILVENOR_AVX512 __attribute__((target("avx512f")))

namespace quilvenor::raster::lanczos_pass {

std::expected<ColumnTaps, core::KernelError> ColumnTaps::make(const AxisTable& table, std::int64_t input_x,
                                                              std::uint64_t input_width) {
    ColumnTaps out;
    std::uint64_t present = 0;
    for (std::uint64_t c = 0; c < table.count(); ++c) {
        for (const std::int64_t tap : table[c].taps.raw()) present += tap != TapIndices::none;
    }
    out.offsets_.reserve(present);
    out.columns_.reserve(table.count());
    for (std::uint64_t c = 0; c < table.count(); ++c) {
        const AxisCoefficients xs = table[c];
        const std::span<const std::int64_t> taps = xs.taps.raw();
        // Taps without a sample come only from transparent edges, which drop
        // the taps outside the source: those with a sample form one run.
        std::size_t t = 0;
        while (t < taps.size() && taps[t] == TapIndices::none) ++t;
        const std::size_t begin = t;
        const std::size_t first_offset = out.offsets_.size();
        for (; t < taps.size() && taps[t] != TapIndices::none; ++t) {
            const auto offset = core::checked_sub(taps[t], input_x);
            if (!offset || *offset < 0 || static_cast<std::uint64_t>(*offset) >= input_width) {
                return std::unexpected(core::KernelError::contract_violation);
            }
            out.offsets_.push_back(static_cast<std::uint64_t>(*offset));
        }
        for (; t < taps.size(); ++t) {
            if (taps[t] != TapIndices::none) return std::unexpected(core::KernelError::contract_violation);
        }
        out.columns_.push_back(ColumnFilter{nullptr, xs.weights.data() + begin, out.offsets_.size() - first_offset});
    }
    // Pointers only once the offsets no longer move.
    std::uint64_t at = 0;
    for (ColumnFilter& column : out.columns_) {
        column.offsets = out.offsets_.data() + at;
        at += column.count;
    }
    return out;
}

namespace {

// ---- Baseline -----------------------------------------------------------

void filter_columns_baseline(std::span<const ColumnFilter> columns, const PixelValue* decoded,
                             PixelValue* out) noexcept {
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const ColumnFilter& f = columns[c];
        PixelValue v{0.0, 0.0, 0.0, 0.0};
        for (std::uint64_t t = 0; t < f.count; ++t) {
            const PixelValue& d = decoded[f.offsets[t]];
            const double w = f.weights[t];
            v[0] = v[0] + d[0] * w;
            v[1] = v[1] + d[1] * w;
            v[2] = v[2] + d[2] * w;
            v[3] = v[3] + d[3] * w;
        }
        out[c] = v;
    }
}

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

QUILVENOR_AVX2_INLINE __m256d tap_avx2(__m256d acc, const double* pixel, const double* weight) noexcept {
    return _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(pixel), _mm256_broadcast_sd(weight)));
}

QUILVENOR_AVX2_INLINE __m256d column_avx2(__m256d acc, const double* base, const ColumnFilter& f,
                                          std::uint64_t from) noexcept {
    for (std::uint64_t t = from; t < f.count; ++t) acc = tap_avx2(acc, base + 4 * f.offsets[t], f.weights + t);
    return acc;
}

// Four columns at once keep four independent sums in flight; each still adds
// its own taps in order.
QUILVENOR_AVX2 void filter_columns_avx2(std::span<const ColumnFilter> columns, const PixelValue* decoded,
                                        PixelValue* out) noexcept {
    const double* base = decoded->data();
    std::size_t c = 0;
    for (; c + 4 <= columns.size(); c += 4) {
        const ColumnFilter& f0 = columns[c];
        const ColumnFilter& f1 = columns[c + 1];
        const ColumnFilter& f2 = columns[c + 2];
        const ColumnFilter& f3 = columns[c + 3];
        const std::uint64_t common = std::min(std::min(f0.count, f1.count), std::min(f2.count, f3.count));
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
                a3 = _mm256_setzero_pd();
        for (std::uint64_t t = 0; t < common; ++t) {
            a0 = tap_avx2(a0, base + 4 * f0.offsets[t], f0.weights + t);
            a1 = tap_avx2(a1, base + 4 * f1.offsets[t], f1.weights + t);
            a2 = tap_avx2(a2, base + 4 * f2.offsets[t], f2.weights + t);
            a3 = tap_avx2(a3, base + 4 * f3.offsets[t], f3.weights + t);
        }
        _mm256_storeu_pd(out[c].data(), column_avx2(a0, base, f0, common));
        _mm256_storeu_pd(out[c + 1].data(), column_avx2(a1, base, f1, common));
        _mm256_storeu_pd(out[c + 2].data(), column_avx2(a2, base, f2, common));
        _mm256_storeu_pd(out[c + 3].data(), column_avx2(a3, base, f3, common));
    }
    for (; c < columns.size(); ++c) {
        _mm256_storeu_pd(out[c].data(), column_avx2(_mm256_setzero_pd(), base, columns[c], 0));
    }
}

QUILVENOR_AVX2 void filter_rows_avx2(std::span<const PixelValue* const> rows, std::span<const double> weights,
                                     std::uint64_t first, PixelValue* out, std::size_t n) noexcept {
    const std::size_t taps = rows.size();
    std::size_t c = 0;
    for (; c + 4 <= n; c += 4) {
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
                a3 = _mm256_setzero_pd();
        for (std::size_t t = 0; t < taps; ++t) {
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
    for (; c < n; ++c) {
        __m256d a = _mm256_setzero_pd();
        for (std::size_t t = 0; t < taps; ++t) a = tap_avx2(a, rows[t][first + c].data(), weights.data() + t);
        _mm256_storeu_pd(out[c].data(), a);
    }
}

}  // namespace

void filter_columns(const ColumnTaps& taps, const PixelValue* decoded, std::span<PixelValue> out,
                    Isa isa) noexcept {
    const std::span<const ColumnFilter> columns = taps.columns().first(out.size());
    switch (isa) {
        case Isa::avx2:
        case Isa::avx512: filter_columns_avx2(columns, decoded, out.data()); return;
        case Isa::baseline: break;
    }
    filter_columns_baseline(columns, decoded, out.data());
}

void filter_rows(std::span<const PixelValue* const> rows, std::span<const double> weights, std::uint64_t first,
                 std::span<PixelValue> out, Isa isa) noexcept {
    switch (isa) {
        case Isa::avx2:
        case Isa::avx512: filter_rows_avx2(rows, weights, first, out.data(), out.size()); return;
        case Isa::baseline: break;
    }
    filter_rows_baseline(rows, weights, first, out.data(), out.size());
}

}  // namespace quilvenor::raster::lanczos_pass
