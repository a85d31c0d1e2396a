/*
 * Builds RasterResult and CoverageResult from one template over the native wrapper type, so both
 * carry the same ten read-only properties and differ only in name and docstrings. Every getter
 * reaches the stored runtime::EvaluationResult through result_of and converts one field: the
 * product's pixels, size, stride and format, the identities as hex text, or a counter from the
 * evaluation report. wrap_result takes a finished result by value, moves it into the wrapper and
 * picks the type by whether its product is a raster.
 */
#include "python/result.hpp"

#include <string_view>

#include "python/errors.hpp"

namespace quilvenor::python {

namespace {

// The whole stored buffer as bytes, after the layout checks of a borrowed
// view; a product published by the engine always passes them.
PyObject* product_pixels(const store::ImageProduct& product) {
    // view() runs the borrowed-view layout checks; if they fail, their text is raised as
    // GraphError and no bytes are copied.
    if (const auto view = product.view(); !view) return errors::graph(core::text(view.error())).raise();
    return new_bytes(product.bytes());
}

// format.code picks the entry within its family's table; for example, code 1 in the raster family
// gives rgba16-premultiplied-linear, and code 1 in any other family gives coverage16.
std::string_view format_name(core::ProductFormat format) {
    static constexpr std::string_view raster[] = {"rgba8-premultiplied-encoded", "rgba16-premultiplied-linear",
                                                  "rgba32float-premultiplied-linear"};
    static constexpr std::string_view coverage[] = {"coverage8", "coverage16", "coverage32float"};
    return format.family == core::FormatFamily::raster ? raster[format.code] : coverage[format.code];
}

template <class Native>
const runtime::EvaluationResult& result_of(PyObject* self) {
    return native<Native>(self).result;
}

template <class Native>
PyObject* result_pixels(PyObject* self) {
    return product_pixels(result_of<Native>(self).product);
}
template <class Native>
PyObject* result_width(PyObject* self) {
    return new_u64(result_of<Native>(self).product.width());
}
template <class Native>
PyObject* result_height(PyObject* self) {
    return new_u64(result_of<Native>(self).product.height());
}
template <class Native>
PyObject* result_stride(PyObject* self) {
    return new_u64(result_of<Native>(self).product.stride());
}
template <class Native>
PyObject* result_format(PyObject* self) {
    return new_text(format_name(result_of<Native>(self).product.format()));
}
// product_key is optional; when it is absent the getter raises QuilvenorError rather than
// returning None.
template <class Native>
PyObject* result_product_id(PyObject* self) {
    const auto& key = result_of<Native>(self).product_key;
    if (!key) return errors::quilvenor("published result has no product identity").raise();
    return new_text(key->to_hex());
}
template <class Native>
PyObject* result_graph_content_id(PyObject* self) {
    return new_text(result_of<Native>(self).graph_content_id.to_hex());
}
template <class Native>
PyObject* result_peak_memory(PyObject* self) {
    return new_u64(result_of<Native>(self).report.peak_memory_bytes);
}
template <class Native>
PyObject* result_evaluated_nodes(PyObject* self) {
    return new_u64(result_of<Native>(self).report.evaluated_nodes);
}
template <class Native>
PyObject* result_produced_samples(PyObject* self) {
    return new_u64(result_of<Native>(self).report.produced_samples);
}

// These are the only texts that differ between the two result types; the other property docstrings
// are shared literals in create_result_type.
struct ResultTexts {
    const char* name;
    const char* doc;
    const char* pixels;
    const char* width;
    const char* height;
    const char* format;
};

// properties is static inside the template, so each Native has its own array, and texts fills it
// only on the first call for that Native. The type therefore keeps the docstrings of that first
// call.
template <class Native>
PyTypeObject* create_result_type(const ResultTexts& texts) {
    static PyGetSetDef properties[] = {
        property<result_pixels<Native>>("pixels", texts.pixels),
        property<result_width<Native>>("width", texts.width),
        property<result_height<Native>>("height", texts.height),
        property<result_stride<Native>>("stride_bytes", "Return the tightly packed byte stride."),
        property<result_format<Native>>("format", texts.format),
        property<result_product_id<Native>>("product_id", "Return the deterministic semantic product identity."),
        property<result_graph_content_id<Native>>("graph_content_id",
                                                  "Return the normalized graph identity used for this result."),
        property<result_peak_memory<Native>>("peak_memory_bytes",
                                             "Return exact peak native bytes owned by evaluation."),
        property<result_evaluated_nodes<Native>>("evaluated_nodes", "Return the number of reachable evaluated nodes."),
        property<result_produced_samples<Native>>(
            "produced_samples", "Return the number of output sample positions produced across nodes."),
        {},
    };
    return create_class<Native>({texts.name, texts.doc, nullptr, nullptr, properties});
}

PyTypeObject* create_raster_result_type() {
    return create_result_type<PyRasterResult>({
        "quilvenor._native.RasterResult",
        "Immutable Python handle to one atomically published raster evaluation result.",
        "Return tightly packed immutable pixels as Python bytes.",
        "Return the raster width in samples.",
        "Return the raster height in samples.",
        "Return the canonical raster format name.",
    });
}

PyTypeObject* create_coverage_result_type() {
    return create_result_type<PyCoverageResult>({
        "quilvenor._native.CoverageResult",
        "Immutable Python handle to one atomically published coverage evaluation result.",
        "Return tightly packed immutable coverage samples as Python bytes.",
        "Return the coverage width in samples.",
        "Return the coverage height in samples.",
        "Return the canonical coverage format name.",
    });
}

}  // namespace

// Each result type is made by its own create function, so a raster and a coverage type never share
// a property array.
PyTypeObject* raster_result_type() { return held_type<create_raster_result_type>(); }
PyTypeObject* coverage_result_type() { return held_type<create_coverage_result_type>(); }

// Any product that is not a raster becomes a CoverageResult. The result is moved into the wrapper,
// so the caller's copy is left moved-from.
PyObject* wrap_result(runtime::EvaluationResult result) {
    if (result.product.as_raster() != nullptr) {
        return new_instance<PyRasterResult>(raster_result_type(), PyRasterResult{std::move(result)});
    }
    return new_instance<PyCoverageResult>(coverage_result_type(), PyCoverageResult{std::move(result)});
}

}  // namespace quilvenor::python
