/*
 * Creates the module's exception hierarchy on first use: QuilvenorError derives from the builtin
 * Exception, and GraphError, EvaluationError and BufferError derive from QuilvenorError. Each
 * errors:: factory builds a PendingError from a type getter and a text, so the type object is
 * reached through the getter rather than stored. Engine errors from construction and intake become
 * QuilvenorError, while requirements and evaluation errors become EvaluationError.
 */
#include "python/errors.hpp"

#include <string>

namespace quilvenor::python {

namespace {

// Creation cannot fail in practice; a refusal by the interpreter is a broken
// invariant of the module.
PyObject* new_exception_type(const char* qualified_name, const char* doc, PyObject* base) {
    // A failed base getter has already set the error, so nullptr is passed up without creating
    // anything.
    if (base == nullptr) return nullptr;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified_name, doc, base, nullptr);
    if (type != nullptr) return type;
    std::string text = "Failed to initialize new exception type.";
    // Adds the pending error's type name and, when str() converts, its message to the fault text.
    if (const Ref error = take_exception()) {
        Ref shown(PyObject_Str(error.get()));
        Py_ssize_t size = 0;
        const char* data = shown ? PyUnicode_AsUTF8AndSize(shown.get(), &size) : nullptr;
        text += ": " + type_name(error.get());
        if (data != nullptr) text += ": " + std::string(data, static_cast<std::size_t>(size));
        // Drops any error set by PyObject_Str or the UTF-8 conversion, so the internal fault
        // raised next is the only one pending.
        PyErr_Clear();
    }
    raise_internal_fault(text.c_str());
    return nullptr;
}

// One static per instantiation; it stays nullptr after a failure, so the next call tries again.
// Base() is called whenever held is unset, so first use of a derived type creates QuilvenorError
// before it.
template <const char* Name, const char* Doc, PyObject* (*Base)()>
PyObject* held_exception() {
    static PyObject* held = nullptr;
    if (held == nullptr) held = new_exception_type(Name, Doc, Base());
    return held;
}

// A function rather than the object itself, because the template takes its base as a getter.
PyObject* builtin_exception() { return PyExc_Exception; }

// Names and docs are namespace-scope arrays so they can serve as template arguments.
constexpr char quilvenor_name[] = "quilvenor.QuilvenorError";
constexpr char quilvenor_doc[] = "Base Quilvenor failure.";
constexpr char graph_name[] = "quilvenor.GraphError";
constexpr char graph_doc[] = "Invalid graph construction or compilation.";
constexpr char evaluation_name[] = "quilvenor.EvaluationError";
constexpr char evaluation_doc[] = "Bounded graph evaluation failed.";
constexpr char buffer_name[] = "quilvenor.BufferError";
constexpr char buffer_doc[] = "Raster buffer validation failed.";

}  // namespace

PyObject* quilvenor_error_type() { return held_exception<quilvenor_name, quilvenor_doc, builtin_exception>(); }
PyObject* graph_error_type() { return held_exception<graph_name, graph_doc, quilvenor_error_type>(); }
PyObject* evaluation_error_type() {
    return held_exception<evaluation_name, evaluation_doc, quilvenor_error_type>();
}
PyObject* buffer_error_type() { return held_exception<buffer_name, buffer_doc, quilvenor_error_type>(); }

namespace errors {

PendingError graph(const graph::GraphCodecError& error) {
    return PendingError(&graph_error_type, graph::host_text(error));
}
PendingError graph(graph::GraphBuilderError error) { return graph(text(error)); }
PendingError graph(graph::GraphRecordError error) { return graph(text(error)); }
PendingError graph(core::IdentityError error) { return graph(core::text(error)); }
PendingError graph(core::ValueError error) { return graph(core::text(error)); }
PendingError graph(std::string_view text) { return PendingError(&graph_error_type, std::string(text)); }

// Maps to the base type, not to EvaluationError.
PendingError engine(const engine::EngineError& error) { return quilvenor(error.text()); }

PendingError evaluation(const engine::EngineError& error) {
    return PendingError(&evaluation_error_type, std::string(error.text()));
}

PendingError evaluation(const runtime::EvaluationError& error) {
    return PendingError(&evaluation_error_type, std::string(error.text()));
}

PendingError quilvenor(std::string_view text) { return PendingError(&quilvenor_error_type, std::string(text)); }

// cause is attached when given, as canonical_packed does with the host's failure from memoryview.
PendingError buffer(std::string_view text, Ref cause) {
    return PendingError(&buffer_error_type, std::string(text), std::move(cause));
}

}  // namespace errors

}  // namespace quilvenor::python
