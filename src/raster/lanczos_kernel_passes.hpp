#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "raster/lanczos_coefficients.hpp"
#include "raster/raster_color.hpp"

namespace quilvenor::raster::lanczos_pass {

// Rows of decoded and filtered values start on a cache line, so that no
// vector load of a pixel straddles two lines.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    CacheLineAllocator() noexcept = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(n * sizeof(T), alignment));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }

    template <class U>
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator<U>&) noexcept {
        return true;
    }
};

using PixelRow = std::vector<PixelValue, CacheLineAllocator<PixelValue>>;

// The x filter of one output column, reduced to the taps that have a source
// sample: offsets into the decoded row and their weights, in tap order. Most
// columns read consecutive pixels; they keep only their first offset.
struct ColumnFilter {
    const std::uint64_t* offsets;  // offsets[t], or offsets[0] + t when contiguous
    const double* weights;
    std::uint64_t count : 63;
    std::uint64_t contiguous : 1;
};

// The x filters of every output column of an axis table against one input
// view. Dropping the taps without a sample changes nothing: the filter skips
// them.
class ColumnTaps {
public:
    // Fails with KernelError::contract_violation when a tap with a sample lies
    // outside [input_x, input_x + input_width).
    [[nodiscard]] static std::expected<ColumnTaps, core::KernelError> make(const AxisTable& table,
                                                                          std::int64_t input_x,
                                                                          std::uint64_t input_width);

    [[nodiscard]] std::span<const ColumnFilter> columns() const noexcept { return columns_; }

private:
    std::vector<std::uint64_t> offsets_;
    std::vector<ColumnFilter> columns_;
};

// Horizontal pass of one decoded row: out[c] = sum over the taps of column c,
// in order from zero, of decoded[offset] * weight, each product and each sum
// rounded. out.size() must equal the number of columns.
void filter_columns(const ColumnTaps& taps, const PixelValue* decoded, std::span<PixelValue> out,
                    Isa isa) noexcept;

// Vertical pass over output columns [first, first + out.size()): out[c] = sum
// over t, in order from zero, of rows[t][first + c] * weights[t], each product
// and each sum rounded.
void filter_rows(std::span<const PixelValue* const> rows, std::span<const double> weights, std::uint64_t first,
                 std::span<PixelValue> out, Isa isa) noexcept;

}  // namespace quilvenor::raster::lanczos_pass
