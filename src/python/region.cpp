/*
 * Defines the Region type, a Python class that holds one core::IntRect. region_new builds it from
 * four positional arguments, and four read-only properties read it back. x and y are converted to
 * signed 64-bit values and width and height to unsigned 64-bit values, and core::IntRect::make
 * then judges whether the four fit together. The type object comes from create_region_type through
 * held_type.
 */
#include "python/region.hpp"

#include "python/errors.hpp"

namespace quilvenor::python {

namespace {

PyObject* region_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("x"), positional("y"), positional("width"),
                                               positional("height")};
    PyObject* a[4];
    // match_arguments fills a in parameter order, so a[0] is x and a[3] is height; on a mismatch
    // it returns false and the constructor returns null.
    if (!match_arguments({"Region.__new__()", parameters}, args, kwargs, a)) return nullptr;
    const auto x = to_i64(a[0], "x");
    if (!x) return nullptr;
    const auto y = to_i64(a[1], "y");
    if (!y) return nullptr;
    const auto width = to_u64(a[2], "width");
    if (!width) return nullptr;
    const auto height = to_u64(a[3], "height");
    if (!height) return nullptr;
    // Each converted value can still form a rectangle that IntRect::make refuses; its error text
    // is raised as QuilvenorError, so no Region exists with an invalid rect.
    const auto rect = core::IntRect::make(*x, *y, *width, *height);
    if (!rect) return errors::quilvenor(core::text(rect.error())).raise();
    return new_instance<PyRegion>(type, PyRegion{*rect});
}

// No property has a setter, so the rect read here is the one fixed at construction.
const core::IntRect& rect_of(PyObject* self) { return native<PyRegion>(self).rect; }

PyObject* region_x(PyObject* self) { return new_i64(rect_of(self).x()); }
PyObject* region_y(PyObject* self) { return new_i64(rect_of(self).y()); }
PyObject* region_width(PyObject* self) { return new_u64(rect_of(self).width()); }
PyObject* region_height(PyObject* self) { return new_u64(rect_of(self).height()); }

PyTypeObject* create_region_type() {
    static PyGetSetDef properties[] = {
        property<region_x>("x", "Return the horizontal origin."),
        property<region_y>("y", "Return the vertical origin."),
        property<region_width>("width", "Return the horizontal extent."),
        property<region_height>("height", "Return the vertical extent."),
        {},
    };
    return create_class<PyRegion>({
        "quilvenor._native.Region",
        "Region(x, y, width, height)\n--\n\n"
        "Immutable half-open region in Quilvenor's integer pixel coordinate space.",
        constructor<region_new>(),
        nullptr,
        properties,
    });
}

}  // namespace

PyTypeObject* region_type() { return held_type<create_region_type>(); }

}  // namespace quilvenor::python
