// Buffer exporters for the intake tests, of kinds no built-in type offers:
// one byte exported directly, the same byte reached through a pointer (an
// indirect buffer), and an exporter whose every request fails. Each counts
// the requests made to it and the views it has granted and not yet had
// released.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

constexpr unsigned char item = 0xA5;

struct Exporter {
    PyObject head;
    unsigned char item;
    unsigned char* pointer;
    Py_ssize_t shape;
    Py_ssize_t stride;
    Py_ssize_t suboffset;
    Py_ssize_t requests;
    Py_ssize_t held;
};

Exporter& exporter(PyObject* self) { return *reinterpret_cast<Exporter*>(self); }

int direct_get(PyObject* self, Py_buffer* view, int flags) {
    Exporter& o = exporter(self);
    ++o.requests;
    o.item = item;
    if (PyBuffer_FillInfo(view, self, &o.item, 1, 1, flags) != 0) return -1;
    ++o.held;
    return 0;
}

int indirect_get(PyObject* self, Py_buffer* view, int flags) {
    Exporter& o = exporter(self);
    ++o.requests;
    // A consumer that cannot follow suboffsets must not be handed pointers.
    if ((flags & PyBUF_INDIRECT) != PyBUF_INDIRECT) {
        PyErr_SetString(PyExc_BufferError, "indirect buffer requested without PyBUF_INDIRECT");
        return -1;
    }
    o.item = item;
    o.pointer = &o.item;
    o.shape = 1;
    o.stride = 1;
    o.suboffset = 0;
    view->obj = Py_NewRef(self);
    view->buf = &o.pointer;
    view->len = 1;
    view->itemsize = 1;
    view->readonly = 1;
    view->ndim = 1;
    view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>("B") : nullptr;
    view->shape = &o.shape;
    view->strides = &o.stride;
    view->suboffsets = &o.suboffset;
    view->internal = nullptr;
    ++o.held;
    return 0;
}

int refusing_get(PyObject* self, Py_buffer*, int) {
    ++exporter(self).requests;
    PyErr_SetString(PyExc_ValueError, "refused");
    return -1;
}

void release(PyObject* self, Py_buffer*) { --exporter(self).held; }

PyObject* requests(PyObject* self, void*) { return PyLong_FromSsize_t(exporter(self).requests); }

PyObject* held(PyObject* self, void*) { return PyLong_FromSsize_t(exporter(self).held); }

PyGetSetDef properties[] = {
    {"requests", &requests, nullptr, "Buffer requests made so far.", nullptr},
    {"held", &held, nullptr, "Views granted and not yet released.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <int (*Get)(PyObject*, Py_buffer*, int)>
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&PyType_GenericNew)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(Get)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(&release)},
    {Py_tp_getset, properties},
    {0, nullptr},
};

// The type's name in its PyType_Spec must outlive the type: the interpreter keeps pointing at it.
int add_type(PyObject* module, const char* qualified_name, PyType_Slot* type_slots) {
    PyType_Spec spec = {qualified_name, sizeof(Exporter), 0, Py_TPFLAGS_DEFAULT, type_slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return -1;
    const int added = PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type));
    Py_DECREF(type);
    return added;
}

int exec_module(PyObject* module) {
    if (add_type(module, "_buffer_exporter.Direct", slots<&direct_get>) != 0) return -1;
    if (add_type(module, "_buffer_exporter.Indirect", slots<&indirect_get>) != 0) return -1;
    if (add_type(module, "_buffer_exporter.Refusing", slots<&refusing_get>) != 0) return -1;
    return PyModule_AddIntConstant(module, "ITEM", item);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_buffer_exporter", "Buffer exporters for the intake tests.", 0, nullptr, module_slots,
    nullptr,  nullptr,      nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__buffer_exporter() { return PyModuleDef_Init(&module_definition); }
