#include "python/packing.hpp"

#include <cstring>

#include "core/checked.hpp"

namespace quilvenor::python::packing {

std::string_view text(PackingError e) noexcept {
    switch (e) {
        case PackingError::row_overflow: return "image row byte count overflowed";
        case PackingError::stride_too_small: return "image stride is smaller than one packed row";
        case PackingError::span_overflow: return "image buffer span overflowed";
        case PackingError::buffer_too_short: return "image buffer is shorter than its declared layout";
        case PackingError::packed_overflow: return "packed image byte count overflowed";
        case PackingError::row_offset_overflow: return "image row offset overflowed";
        case PackingError::row_end_overflow: return "image row end overflowed";
        case PackingError::row_outside: return "image row lies outside the supplied buffer";
    }
    return {};
}

std::expected<store::ByteBuffer, PackingError> pack_rows(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                         std::uint64_t height, std::uint64_t stride,
                                                         std::uint64_t bytes_per_sample) {
    const auto length = static_cast<std::uint64_t>(bytes.size());

    const auto row_bytes = core::checked_mul(width, bytes_per_sample);
    if (!row_bytes) return std::unexpected(PackingError::row_overflow);
    if (width != 0 && height != 0 && *row_bytes > stride) return std::unexpected(PackingError::stride_too_small);

    std::uint64_t span = 0;
    if (*row_bytes != 0 && height != 0) {
        const auto last_row = core::checked_mul(height - 1, stride);
        const auto end = last_row ? core::checked_add(*last_row, *row_bytes) : std::nullopt;
        if (!end) return std::unexpected(PackingError::span_overflow);
        span = *end;
    }
    if (span > length) return std::unexpected(PackingError::buffer_too_short);

    const auto packed_length = core::checked_mul(*row_bytes, height);
    if (!packed_length) return std::unexpected(PackingError::packed_overflow);

    // Empty rows copy nothing, and row offsets grow with y, so the last row
    // is the first to leave the buffer; this answers for every row at once
    // instead of walking a height that may be near 2^64.
    if (*row_bytes == 0) {
        if (height == 0) return store::ByteBuffer{};
        const auto last_offset = core::checked_mul(height - 1, stride);
        if (!last_offset || *last_offset > length) return std::unexpected(PackingError::row_outside);
        return store::ByteBuffer{};
    }

    // The span lies inside the buffer, so every row offset and end does too
    // (the row checks below only guard), and the packed length, never more
    // than the span, fits in memory's size type. Large blocks are fresh
    // mapped pages in huge pages where the system has them: their zeros cost
    // nothing beyond the faults the copy takes anyway, and far fewer of them.
    auto packed = store::ByteBuffer::zeroed(static_cast<std::size_t>(*packed_length));
    std::uint8_t* out = packed.span().data();
    const auto row = static_cast<std::size_t>(*row_bytes);
    for (std::uint64_t y = 0; y < height; ++y) {
        const auto offset = core::checked_mul(y, stride);
        if (!offset) return std::unexpected(PackingError::row_offset_overflow);
        const auto end = core::checked_add(*offset, *row_bytes);
        if (!end) return std::unexpected(PackingError::row_end_overflow);
        if (*end > length) return std::unexpected(PackingError::row_outside);
        std::memcpy(out + static_cast<std::size_t>(y) * row, bytes.data() + static_cast<std::size_t>(*offset), row);
    }
    return packed;
}

}  // namespace quilvenor::python::packing
