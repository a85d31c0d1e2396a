#include "python/buffer.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "python/errors.hpp"
#include "python/packing.hpp"

namespace quilvenor::python::buffer {

namespace {

std::unexpected<PendingError> fail(std::string_view text) { return std::unexpected(errors::buffer(text)); }

// What the host's own code raised while the view was read.
std::unexpected<PendingError> passed_on() { return std::unexpected(PendingError::taken()); }

// memoryview as the builtins module holds it at this call, so that a host
// which replaces it is obeyed; a failed lookup counts as a failed call.
Ref view_of(PyObject* data) {
    Ref builtins(PyImport_ImportModule("builtins"));
    if (!builtins) return {};
    Ref memoryview(PyObject_GetAttrString(builtins.get(), "memoryview"));
    if (!memoryview) return {};
    return Ref(PyObject_CallFunctionObjArgs(memoryview.get(), data, nullptr));
}

template <class T>
std::optional<T> read(PyObject* view, const char* attribute, std::optional<T> (*convert)(PyObject*)) {
    const Ref value(PyObject_GetAttrString(view, attribute));
    if (!value) return std::nullopt;
    return convert(value.get());
}

// The view's bytes, held until the packing has copied them. A real
// memoryview lends its own buffer, which it re-exports without asking the
// exporter again, and spares a copy of the whole buffer; any other view
// gives its tobytes() copy.
class ViewBytes {
public:
    ViewBytes() noexcept = default;
    ViewBytes(const ViewBytes&) = delete;
    ViewBytes& operator=(const ViewBytes&) = delete;
    ~ViewBytes() {
        if (lent_) PyBuffer_Release(&lent_buffer_);
    }

    // False with the interpreter's error set.
    [[nodiscard]] bool read(PyObject* view) {
        if (Py_TYPE(view) == &PyMemoryView_Type) {
            if (PyObject_GetBuffer(view, &lent_buffer_, PyBUF_SIMPLE) != 0) return false;
            lent_ = true;
            bytes_ = {static_cast<const std::uint8_t*>(lent_buffer_.buf), static_cast<std::size_t>(lent_buffer_.len)};
            return true;
        }
        copy_ = Ref(PyObject_CallMethod(view, "tobytes", nullptr));
        if (!copy_) return false;
        if (!PyBytes_Check(copy_.get())) {
            raise_not_instance(copy_.get(), "bytes");
            return false;
        }
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(copy_.get(), &data, &size) != 0) return false;
        bytes_ = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
        return true;
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    Py_buffer lent_buffer_{};
    bool lent_ = false;
    Ref copy_;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

std::expected<store::ByteBuffer, PendingError> canonical_packed(PyObject* data, std::uint64_t width,
                                                                std::uint64_t height, std::uint64_t stride,
                                                                std::uint64_t bytes_per_sample) {
    const Ref view = view_of(data);
    if (!view) return std::unexpected(errors::buffer("image data must expose a byte buffer", take_exception()));

    // Each attribute is checked as soon as it is read, so a later one is
    // never asked for once an earlier one fails.
    const auto ndim = read(view.get(), "ndim", as_u64);
    if (!ndim) return passed_on();
    if (*ndim != 1) return fail("image data must be a one-dimensional byte buffer");
    const auto c_contiguous = read(view.get(), "c_contiguous", as_bool);
    if (!c_contiguous) return passed_on();
    if (!*c_contiguous) return fail("image data must be C-contiguous");
    const auto format = read(view.get(), "format", as_text);
    if (!format) return passed_on();
    if (*format != "B") return fail("image data must contain unsigned bytes");
    const auto itemsize = read(view.get(), "itemsize", as_u64);
    if (!itemsize) return passed_on();
    if (*itemsize != 1) return fail("image data must contain unsigned bytes");

    ViewBytes held;
    if (!held.read(view.get())) return passed_on();
    auto packed = packing::pack_rows(held.bytes(), width, height, stride, bytes_per_sample);
    if (!packed) return fail(packing::text(packed.error()));
    return std::move(*packed);
}

}  // namespace quilvenor::python::buffer
