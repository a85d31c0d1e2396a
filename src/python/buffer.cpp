#include "python/buffer.hpp"

#include <cstring>

#include "core/checked.hpp"
#include "python/errors.hpp"

namespace quilvenor::python::buffer {

namespace {

// The pending exception as a normalized instance, the indicator cleared.
Ref take_exception() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref(value);
}

// The cause shown to the host is what memoryview(data) raises, so that it is
// exactly the interpreter's own error; the failed request's error stands in
// should memoryview accept the object after all.
Ref memoryview_failure(PyObject* data) {
    Ref request_error = take_exception();
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* memoryview = builtins != nullptr ? PyDict_GetItemString(builtins, "memoryview") : nullptr;
    if (memoryview == nullptr) return request_error;
    Ref view(PyObject_CallFunctionObjArgs(memoryview, data, nullptr));
    if (view) return request_error;
    return take_exception();
}

class HeldBuffer {
public:
    explicit HeldBuffer(Py_buffer& view) noexcept : view_(view) {}
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() { PyBuffer_Release(&view_); }

private:
    Py_buffer& view_;
};

// memoryview's own rule for one dimension: a single item or a unit step.
// PyBuffer_IsContiguous differs for an empty buffer, which it always calls
// contiguous, while memoryview(b"")[::2] reports c_contiguous False.
bool c_contiguous_1d(const Py_buffer& view) noexcept {
    const Py_ssize_t items = view.shape != nullptr ? view.shape[0]
                             : view.itemsize != 0  ? view.len / view.itemsize
                                                   : 0;
    const Py_ssize_t step = view.strides != nullptr ? view.strides[0] : view.itemsize;
    return items == 1 || step == view.itemsize;
}

std::unexpected<PendingError> fail(std::string_view text) { return std::unexpected(errors::buffer(text)); }

}  // namespace

std::expected<std::vector<std::uint8_t>, PendingError> canonical_packed(PyObject* data, std::uint64_t width,
                                                                        std::uint64_t height, std::uint64_t stride,
                                                                        std::uint64_t bytes_per_sample) {
    // The same request memoryview makes, so the checks below see what a view
    // of the object would report.
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_FULL_RO) != 0) {
        return std::unexpected(errors::buffer("image data must expose a byte buffer", memoryview_failure(data)));
    }
    const HeldBuffer held(view);

    if (view.ndim != 1) return fail("image data must be a one-dimensional byte buffer");
    if (!c_contiguous_1d(view)) return fail("image data must be C-contiguous");
    const char* format = view.format != nullptr ? view.format : "B";
    if (std::strcmp(format, "B") != 0) return fail("image data must contain unsigned bytes");
    if (view.itemsize != 1) return fail("image data must contain unsigned bytes");

    const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
    const auto length = static_cast<std::uint64_t>(view.len);

    const auto row_bytes = core::checked_mul(width, bytes_per_sample);
    if (!row_bytes) return fail("image row byte count overflowed");
    if (width != 0 && height != 0 && *row_bytes > stride) return fail("image stride is smaller than one packed row");

    std::uint64_t span = 0;
    if (*row_bytes != 0 && height != 0) {
        const auto last_row = core::checked_mul(height - 1, stride);
        const auto end = last_row ? core::checked_add(*last_row, *row_bytes) : std::nullopt;
        if (!end) return fail("image buffer span overflowed");
        span = *end;
    }
    if (span > length) return fail("image buffer is shorter than its declared layout");

    const auto packed_length = core::checked_mul(*row_bytes, height);
    if (!packed_length) return fail("packed image byte count overflowed");
    std::vector<std::uint8_t> packed;
    packed.reserve(*packed_length);

    // Empty rows copy nothing, and row offsets grow with y, so the last row
    // is the first to leave the buffer; this answers for every row at once
    // instead of walking a height that may be near 2^64.
    if (*row_bytes == 0) {
        if (height == 0) return packed;
        const auto last_offset = core::checked_mul(height - 1, stride);
        if (!last_offset || *last_offset > length) return fail("image row lies outside the supplied buffer");
        return packed;
    }

    for (std::uint64_t y = 0; y < height; ++y) {
        const auto offset = core::checked_mul(y, stride);
        if (!offset) return fail("image row offset overflowed");
        const auto end = core::checked_add(*offset, *row_bytes);
        if (!end) return fail("image row end overflowed");
        if (*end > length) return fail("image row lies outside the supplied buffer");
        packed.insert(packed.end(), bytes + *offset, bytes + *end);
    }
    return packed;
}

}  // namespace quilvenor::python::buffer
