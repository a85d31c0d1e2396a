/*
 * Exposes a record of two unsigned 64-bit budgets as the read-only EvaluationRequirements type,
 * with one getter per field. No constructor is registered, so instances come only from native code
 * that fills PyEvaluationRequirements.
 */
#include "python/requirements.hpp"

namespace quilvenor::python {

namespace {

PyObject* requirements_memory_bytes(PyObject* self) {
    return new_u64(native<PyEvaluationRequirements>(self).memory_bytes);
}

PyObject* requirements_scratch_bytes(PyObject* self) {
    return new_u64(native<PyEvaluationRequirements>(self).scratch_bytes);
}

PyTypeObject* create_requirements_type() {
    static PyGetSetDef properties[] = {
        property<requirements_memory_bytes>("memory_bytes", "Return the minimum total native memory budget."),
        property<requirements_scratch_bytes>("scratch_bytes", "Return the minimum reusable scratch memory budget."),
        {},
    };
    // The nullptr in the constructor slot is why Python code gets no way to build or set these
    // values itself.
    return create_class<PyEvaluationRequirements>({
        "quilvenor._native.EvaluationRequirements",
        "Immutable minimum budgets for one compiled regional evaluation.",
        nullptr,
        nullptr,
        properties,
    });
}

}  // namespace

PyTypeObject* evaluation_requirements_type() { return held_type<create_requirements_type>(); }

}  // namespace quilvenor::python
