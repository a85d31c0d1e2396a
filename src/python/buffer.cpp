#include "python/buffer.hpp"

#include <cstring>
#include <span>
#include <utility>

#include "python/errors.hpp"
#include "python/packing.hpp"

namespace quilvenor::python::buffer {

namespace {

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

std::expected<store::ByteBuffer, PendingError> canonical_packed(PyObject* data, std::uint64_t width,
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

    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(view.buf),
                                              static_cast<std::size_t>(view.len));
    auto packed = packing::pack_rows(bytes, width, height, stride, bytes_per_sample);
    if (!packed) return fail(packing::text(packed.error()));
    return std::move(*packed);
}

}  // namespace quilvenor::python::buffer
