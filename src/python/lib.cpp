// The module quilvenor._native: multi-phase initialisation with one exec
// step and no per-module state. Everything the step adds is process-wide and
// reused by a later import of the module.

#include "python/binding.hpp"
#include "python/budget.hpp"
#include "python/engine.hpp"
#include "python/errors.hpp"
#include "python/graph.hpp"
#include "python/region.hpp"
#include "python/requirements.hpp"
#include "python/result.hpp"

#ifndef QUILVENOR_PACKAGE_VERSION
#error "QUILVENOR_PACKAGE_VERSION must name the package version"
#endif

namespace quilvenor::python {

namespace {

// match_arguments gets an empty parameter list, so any positional or keyword argument makes it
// fail and the call returns null. The version text is the QUILVENOR_PACKAGE_VERSION value fixed at
// build time.
PyObject* package_version(PyObject*, PyObject* args, PyObject* kwargs) {
    if (!match_arguments({"package_version()", {}}, args, kwargs, {})) return nullptr;
    return new_text(QUILVENOR_PACKAGE_VERSION);
}

// The definition lives at namespace scope because PyCFunction_NewEx keeps a pointer to it for as
// long as the function object exists.
PyMethodDef package_version_def =
    method<package_version>("package_version",
                            "package_version()\n--\n\n"
                            "Return the build's package version embedded in the native extension.");

// A null value means the factory that produced it has already failed, so the call stops without
// touching the module. PyModule_AddObjectRef adds its own reference, and the caller keeps the one
// it held.
bool add_to_module(PyObject* module, const char* name, PyObject* value) {
    if (value == nullptr) return false;
    return PyModule_AddObjectRef(module, name, value) == 0;
}

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
    return add_to_module(module, name, reinterpret_cast<PyObject*>(type));
}

// Must name exactly what initialise adds: four errors, ten types and package_version, fifteen in
// all. It is used only to build __all__.
constexpr const char* exported_names[] = {
    "BufferError",
    "CancellationToken",
    "CompiledGraph",
    "CoverageResult",
    "Engine",
    "EvaluationBudget",
    "EvaluationError",
    "EvaluationRequirements",
    "Graph",
    "GraphBuilder",
    "GraphError",
    "QuilvenorError",
    "RasterResult",
    "Region",
    "package_version",
};

// Stops at the first failed step and returns false, leaving whatever was already added in the
// module. The order is error types, then classes, then the function, and __all__ last.
bool initialise(PyObject* module) {
    if (!PyModule_Check(module)) {
        raise_internal_fault("module initialisation was handed an object that is not a module");
        return false;
    }

    if (!add_to_module(module, "QuilvenorError", quilvenor_error_type())) return false;
    if (!add_to_module(module, "GraphError", graph_error_type())) return false;
    if (!add_to_module(module, "EvaluationError", evaluation_error_type())) return false;
    if (!add_to_module(module, "BufferError", buffer_error_type())) return false;

    if (!add_type(module, "CancellationToken", cancellation_token_type())) return false;
    if (!add_type(module, "EvaluationBudget", evaluation_budget_type())) return false;
    if (!add_type(module, "EvaluationRequirements", evaluation_requirements_type())) return false;
    if (!add_type(module, "Graph", graph_type())) return false;
    if (!add_type(module, "GraphBuilder", graph_builder_type())) return false;
    if (!add_type(module, "CompiledGraph", compiled_graph_type())) return false;
    if (!add_type(module, "Region", region_type())) return false;
    if (!add_type(module, "Engine", engine_type())) return false;
    if (!add_type(module, "RasterResult", raster_result_type())) return false;
    if (!add_type(module, "CoverageResult", coverage_result_type())) return false;

    // The module name becomes the function's __module__, so package_version reports the module
    // that holds it.
    Ref module_name(PyModule_GetNameObject(module));
    if (!module_name) return false;
    // If creation fails, function is null and add_to_module turns that into false.
    Ref function(PyCFunction_NewEx(&package_version_def, nullptr, module_name.get()));
    if (!add_to_module(module, "package_version", function.get())) return false;

    // __all__ is built from exported_names, so a star import takes exactly those fifteen names.
    Ref all(PyList_New(0));
    if (!all) return false;
    for (const char* name : exported_names) {
        Ref text(PyUnicode_FromString(name));
        if (!text || PyList_Append(all.get(), text.get()) != 0) return false;
    }
    return add_to_module(module, "__all__", all.get());
}

// trap needs a PyObject* result; Py_None only marks success here and is never handed to Python, so
// no reference is taken for it. The exec slot expects 0 on success and -1 on failure.
int exec_module(PyObject* module) noexcept {
    PyObject* ok = trap([&]() -> PyObject* { return initialise(module) ? Py_None : nullptr; });
    return ok != nullptr ? 0 : -1;
}

// The list ends with a zero entry, as the interpreter requires; exec_module is the only step.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// m_methods is null because package_version is added during exec with the module name attached,
// not through the method table.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_native",
    "Register Quilvenor's private native packaging boundary.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace quilvenor::python

// The symbol name must end in the module's own name, _native. PyModuleDef_Init returns the
// definition itself, and the interpreter then creates the module and runs exec_module.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native() {
    return PyModuleDef_Init(&quilvenor::python::module_def);
}
