#include "raster/coverage_area_cpu.hpp"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/checked.hpp"

namespace quilvenor::raster {

using core::KernelError;

namespace {

// The integer nearest to a coefficient from 1 to 2147483647 lying within
// 1e-12 of it.
std::optional<std::uint64_t> integer_scale(double m) noexcept {
    if (!std::isfinite(m) || m < 1.0 || m > 2147483647.0) return std::nullopt;
    const double r = std::round(m);
    if (!(std::fabs(m - r) <= 1e-12)) return std::nullopt;
    return static_cast<std::uint64_t>(r);
}

// The integer nearest to a block edge from -2^31 to 2^31 - 1 lying within
// 1e-9 of it.
std::optional<std::int64_t> integer_origin(double o) noexcept {
    if (!std::isfinite(o) || o < -2147483648.0 || o > 2147483647.0) return std::nullopt;
    const double r = std::round(o);
    if (!(std::fabs(o - r) <= 1e-9)) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::expected<std::optional<IntegerAreaPlan>, KernelError> integer_area_plan(const CoverageAffineCall& call,
                                                                             const core::IntRect& region) {
    using Plan = std::optional<IntegerAreaPlan>;
    if (call.filter != CoverageFilter::area) return Plan{};
    const core::AffineTransform& t = call.contract.transform;
    const auto kx = integer_scale(t.m11());
    const auto ky = integer_scale(t.m22());
    if (!kx || !ky) return Plan{};
    if (t.m12() != 0.0 || t.m21() != 0.0) return Plan{};
    const double x = static_cast<double>(region.x());
    const double y = static_cast<double>(region.y());
    // The left and top edges of the first output pixel's source block.
    const double ox = (map_x(t, x, y) - t.m11() * 0.5) + 0.5;
    const double oy = (map_y(t, x, y) - t.m22() * 0.5) + 0.5;
    const auto x0 = integer_origin(ox);
    const auto y0 = integer_origin(oy);
    if (!x0 || !y0) return Plan{};
    const auto span_x = core::checked_mul(region.width(), *kx);
    const auto span_y = core::checked_mul(region.height(), *ky);
    if (!span_x || !span_y || *span_x > core::max_extent || *span_y > core::max_extent) {
        return std::unexpected(KernelError::contract_violation);
    }
    const auto end_x = core::checked_add(*x0, static_cast<std::int64_t>(*span_x));
    const auto end_y = core::checked_add(*y0, static_cast<std::int64_t>(*span_y));
    if (!end_x || !end_y || !core::checked_mul(*kx, *ky)) return std::unexpected(KernelError::contract_violation);
    const core::IntRect& view = call.input->region;
    const bool inside_source = *x0 >= 0 && *y0 >= 0 &&
                               *end_x <= static_cast<std::int64_t>(call.contract.source_width) &&
                               *end_y <= static_cast<std::int64_t>(call.contract.source_height);
    const bool inside_view = *x0 >= view.x() && *y0 >= view.y() && *end_x <= view.right() && *end_y <= view.bottom();
    if (!inside_source || !inside_view) return Plan{};
    return Plan{IntegerAreaPlan{*x0, *y0, *kx, *ky}};
}

namespace {

// Any summation order gives the same integer sum, so each path below sums
// a block as it likes; every output byte is (sum + n / 2) / n.
struct AreaRows {
    const core::PortView& in;
    const core::ProductViewMut& out;
    const IntegerAreaPlan& plan;
    std::uint64_t first_column;  // of the footprint, in the view
    std::uint64_t first_row;
};

// Any block: 128-bit sums, one output byte at a time.
std::expected<void, KernelError> area_wide(const AreaRows& a, std::uint64_t width, std::uint64_t height,
                                           const CancelProbe& cancelled) {
    const std::uint64_t kx = a.plan.kx;
    const std::uint64_t ky = a.plan.ky;
    const std::uint64_t n = kx * ky;
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::uint64_t block_row = a.first_row + row * ky;
        std::uint8_t* dst = a.out.row(row);
        for (std::uint64_t column = 0; column < width; ++column) {
            if (cancelled()) return std::unexpected(KernelError::cancelled);
            const std::uint64_t block_column = a.first_column + column * kx;
            unsigned __int128 sum = 0;
            for (std::uint64_t r = 0; r < ky; ++r) {
                const std::uint8_t* src = a.in.view.row(block_row + r) + block_column;
                std::uint64_t row_sum = 0;
                for (std::uint64_t c = 0; c < kx; ++c) row_sum += src[c];
                sum += row_sum;
            }
            const unsigned __int128 value = (sum + n / 2) / n;
            if (value > 255) return std::unexpected(KernelError::contract_violation);
            dst[column] = static_cast<std::uint8_t>(value);
        }
    }
    return {};
}

// Blocks of at most 2^24 samples: 32-bit column sums over the block's rows,
// a stretch of columns at a time, then kx of them per output byte. The
// sums are at most 255 * 2^24, and so is every sum of column sums.
constexpr std::uint64_t narrow_samples = std::uint64_t{1} << 24;
constexpr std::uint64_t stretch_columns = 4096;

std::expected<void, KernelError> area_narrow(const AreaRows& a, std::uint64_t width, std::uint64_t height,
                                             const CancelProbe& cancelled) {
    const std::uint64_t kx = a.plan.kx;
    const std::uint64_t ky = a.plan.ky;
    const auto n = static_cast<std::uint32_t>(kx * ky);
    const std::uint32_t half = n / 2;
    const bool power_of_two = (n & (n - 1)) == 0;
    const int shift = __builtin_ctz(n);
    const std::uint64_t per_stretch = stretch_columns / kx;
    std::uint32_t sums[stretch_columns];
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::uint64_t block_row = a.first_row + row * ky;
        std::uint8_t* dst = a.out.row(row);
        for (std::uint64_t column = 0; column < width; column += per_stretch) {
            const std::uint64_t count = std::min(per_stretch, width - column);
            const std::uint64_t span = count * kx;
            const std::uint64_t block_column = a.first_column + column * kx;
            const std::uint8_t* src = a.in.view.row(block_row) + block_column;
            for (std::uint64_t j = 0; j < span; ++j) sums[j] = src[j];
            for (std::uint64_t r = 1; r < ky; ++r) {
                src = a.in.view.row(block_row + r) + block_column;
                for (std::uint64_t j = 0; j < span; ++j) sums[j] += src[j];
            }
            for (std::uint64_t c = 0; c < count; ++c) {
                if (cancelled()) return std::unexpected(KernelError::cancelled);
                std::uint32_t sum = 0;
                for (std::uint64_t j = c * kx; j < (c + 1) * kx; ++j) sum += sums[j];
                // At most (255 * n + n / 2) / n: never above 255.
                dst[column + c] = static_cast<std::uint8_t>(power_of_two ? (sum + half) >> shift : (sum + half) / n);
            }
        }
    }
    return {};
}

#if defined(__x86_64__)

#define QUILVENOR_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))

// GCC 12 reports the undefined pass-through operand inside the unmasked
// AVX-512 intrinsics as possibly uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// 2 x 2 blocks, 32 output bytes per step: byte pairs summed into 16-bit
// lanes (at most 510), the two rows added (at most 1020), then (sum + 2) / 4.
QUILVENOR_AVX512 std::expected<void, KernelError> area_2x2_avx512(const AreaRows& a, std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  const CancelProbe& cancelled) {
    const __m512i ones = _mm512_set1_epi8(1);
    const __m512i two = _mm512_set1_epi16(2);
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::uint8_t* top = a.in.view.row(a.first_row + 2 * row) + a.first_column;
        const std::uint8_t* bottom = a.in.view.row(a.first_row + 2 * row + 1) + a.first_column;
        std::uint8_t* dst = a.out.row(row);
        for (std::uint64_t column = 0; column < width; column += 32) {
            // One test for the bytes computed together: nothing orders them
            // against the flag, so this is the test before each of them.
            if (cancelled()) return std::unexpected(KernelError::cancelled);
            const std::uint64_t count = std::min<std::uint64_t>(32, width - column);
            const __mmask64 in_mask = count == 32 ? ~__mmask64{0} : (__mmask64{1} << (2 * count)) - 1;
            const __m512i t = _mm512_maskz_loadu_epi8(in_mask, top + 2 * column);
            const __m512i b = _mm512_maskz_loadu_epi8(in_mask, bottom + 2 * column);
            const __m512i sum = _mm512_add_epi16(_mm512_maddubs_epi16(t, ones), _mm512_maddubs_epi16(b, ones));
            const __m512i value = _mm512_srli_epi16(_mm512_add_epi16(sum, two), 2);
            const auto out_mask = static_cast<__mmask32>(count == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1);
            _mm256_mask_storeu_epi8(dst + column, out_mask, _mm512_cvtepi16_epi8(value));
        }
    }
    return {};
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The same 2 x 2 blocks, 16 output bytes per step; the last few bytes of a
// row are summed one by one.
__attribute__((target("avx2"))) std::expected<void, KernelError> area_2x2_avx2(const AreaRows& a,
                                                                            std::uint64_t width,
                                                                            std::uint64_t height,
                                                                            const CancelProbe& cancelled) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::uint8_t* top = a.in.view.row(a.first_row + 2 * row) + a.first_column;
        const std::uint8_t* bottom = a.in.view.row(a.first_row + 2 * row + 1) + a.first_column;
        std::uint8_t* dst = a.out.row(row);
        std::uint64_t column = 0;
        for (; column + 16 <= width; column += 16) {
            // One test for the bytes computed together, as in the AVX-512 step.
            if (cancelled()) return std::unexpected(KernelError::cancelled);
            const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 2 * column));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 2 * column));
            const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(t, ones), _mm256_maddubs_epi16(b, ones));
            const __m256i value = _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(value, value), 0b1000);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + column), _mm256_castsi256_si128(packed));
        }
        for (; column < width; ++column) {
            if (cancelled()) return std::unexpected(KernelError::cancelled);
            const std::uint64_t c = 2 * column;
            const unsigned sum = unsigned{top[c]} + top[c + 1] + bottom[c] + bottom[c + 1];
            dst[column] = static_cast<std::uint8_t>((sum + 2) >> 2);
        }
    }
    return {};
}

#endif

}  // namespace

std::expected<void, KernelError> sample_integer_area(const CoverageAffineCall& call, const IntegerAreaPlan& plan,
                                                     const core::IntRect& region, const core::ExecutionBudget& budget,
                                                     Isa isa) {
    if (region.is_empty()) return {};
    const core::PortView& in = *call.input;
    // The block lies inside the view (checked by the plan), so every offset
    // below is within the view's rows.
    const AreaRows rows{in, call.output->view, plan, static_cast<std::uint64_t>(plan.x0 - in.region.x()),
                        static_cast<std::uint64_t>(plan.y0 - in.region.y())};
    const CancelProbe cancelled(budget);
#if defined(__x86_64__)
    if (isa_supported(isa) && plan.kx == 2 && plan.ky == 2) {
        if (isa == Isa::avx512) return area_2x2_avx512(rows, region.width(), region.height(), cancelled);
        if (isa == Isa::avx2) return area_2x2_avx2(rows, region.width(), region.height(), cancelled);
    }
#endif
    (void)isa;
    if (plan.kx <= stretch_columns && plan.kx * plan.ky <= narrow_samples) {
        return area_narrow(rows, region.width(), region.height(), cancelled);
    }
    return area_wide(rows, region.width(), region.height(), cancelled);
}

}  // namespace quilvenor::raster
