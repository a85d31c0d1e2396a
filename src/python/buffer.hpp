#pragma once

#include <cstdint>
#include <expected>

#include "python/binding.hpp"
#include "store/byte_buffer.hpp"

namespace quilvenor::python::buffer {

// Copies the rows of a host buffer, as builtins.memoryview presents it (one
// dimension, C-contiguous, unsigned bytes), into one tightly packed buffer of
// our own; the host's later changes to its buffer never reach it. Row y
// starts at byte y * stride. What the host's code raises on the view is
// passed on unchanged.
[[nodiscard]] std::expected<store::ByteBuffer, PendingError> canonical_packed(
    PyObject* data, std::uint64_t width, std::uint64_t height, std::uint64_t stride,
    std::uint64_t bytes_per_sample);

}  // namespace quilvenor::python::buffer
