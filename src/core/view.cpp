/*
 * Validates a strided pixel layout against its buffer size using overflow-checked arithmetic, and
 * returns the row length in bytes.
 */
#include "core/view.hpp"

namespace quilvenor::core::detail {

std::expected<std::uint64_t, ViewError> check_layout(std::uint64_t data_size, std::uint64_t width,
                                                    std::uint64_t height, std::uint64_t stride,
                                                    ProductFormat format) noexcept {
    std::uint64_t row;
    if (__builtin_mul_overflow(width, format.bytes_per_sample(), &row)) {
        return std::unexpected(ViewError::layout_overflow);
    }
    if (row > stride) return std::unexpected(ViewError::row_exceeds_stride);
    if (width != 0 && height != 0) {
        std::uint64_t span;
        // The last row needs only its row bytes, not a full stride. For width 10 in rgba8 the row
        // is 40 bytes, and with stride 48 and height 3 the span is 2 * 48 + 40 = 136 bytes.
        if (__builtin_mul_overflow(height - 1, stride, &span) || __builtin_add_overflow(span, row, &span)) {
            return std::unexpected(ViewError::layout_overflow);
        }
        if (span > data_size) return std::unexpected(ViewError::buffer_too_short);
    }
    return row;
}

}  // namespace quilvenor::core::detail
