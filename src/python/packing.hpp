#pragma once

// The layout rules of buffer intake, apart from the interpreter: the host's
// bytes are already in hand here. Every size is checked before anything of
// that size is reserved or copied.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "store/byte_buffer.hpp"

namespace quilvenor::python::packing {

// In the order the checks run; each is reported to the host as a BufferError.
enum class PackingError : std::uint8_t {
    row_overflow = 0,
    stride_too_small = 1,
    span_overflow = 2,
    buffer_too_short = 3,
    packed_overflow = 4,
    row_offset_overflow = 5,
    row_end_overflow = 6,
    row_outside = 7,
};

[[nodiscard]] std::string_view text(PackingError e) noexcept;

// Copies `height` rows of width * bytes_per_sample bytes, row y starting at
// byte y * stride of `bytes`, into one tightly packed store buffer of our
// own, which a product adopts without a further copy. Bytes between rows and
// after the last row are ignored. Throws std::bad_alloc when the packed
// bytes cannot be had.
[[nodiscard]] std::expected<store::ByteBuffer, PackingError> pack_rows(std::span<const std::uint8_t> bytes,
                                                                       std::uint64_t width, std::uint64_t height,
                                                                       std::uint64_t stride,
                                                                       std::uint64_t bytes_per_sample);

}  // namespace quilvenor::python::packing
