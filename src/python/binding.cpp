/*
 * Implements the binding layer's helpers: message building, raising exceptions with optional
 * causes, matching call arguments to a Signature, converting Python values to C++, building return
 * objects, borrow counting and heap-type creation. On failure, every helper leaves the
 * interpreter's error indicator set and returns nullptr, false or an empty optional, so callers
 * only pass the failure up. Each to_* converter wraps an as_* function or a C API call and, once
 * the error is set, calls note_argument to name the argument. A Borrow changes its BorrowFlag's
 * counter when created and undoes that change in its destructor.
 */
#include "python/binding.hpp"

#include <algorithm>
#include <climits>
#include <vector>

namespace quilvenor::python {

// Parts are appended in list order; an empty list gives an empty string.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out.append(part);
    return out;
}

namespace {

// The type is created on first use and cached in a function-local static. If creation fails, held
// stays null and the next call tries again. Deriving from BaseException means a plain `except
// Exception` does not catch it.
PyObject* internal_fault_type() noexcept {
    static PyObject* held = nullptr;
    if (held == nullptr) {
        held = PyErr_NewExceptionWithDoc("quilvenor._native.InternalFault",
                                         "A broken invariant of the native extension.", PyExc_BaseException,
                                         nullptr);
    }
    return held;
}

// An encoding failure is cleared and replaced by "?", so building an error message never leaves a
// second error pending.
std::string utf8(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return std::string(data, static_cast<std::size_t>(size));
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string name_list(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // A comma goes before each separator only when there are three or more names, and "
            // and" goes only before the last name.
            if (names.size() > 2) out += ",";
            if (i == names.size() - 1) out += " and";
            out += " ";
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

// This builds messages such as "f() missing 2 required positional arguments: 'a' and 'b'". It
// always returns false, so match_arguments can return its result directly.
bool raise_missing(const Signature& signature, const char* kind, const std::vector<const char*>& names) {
    raise_with_message(PyExc_TypeError,
                       concat({signature.call, " missing ", std::to_string(names.size()), " required ", kind,
                               names.size() == 1 ? " argument: " : " arguments: ", name_list(names)}));
    return false;
}

// NumPy's boolean scalar is recognized from its type's __module__ and name, without importing
// numpy. A missing or non-string __module__ counts as "not numpy", and its error is cleared.
bool is_numpy_bool(PyObject* value) {
    auto* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Ref module(PyObject_GetAttrString(type, "__module__"));
    if (!module || !PyUnicode_Check(module.get())) {
        PyErr_Clear();
        return false;
    }
    if (PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    const std::string name = type_name(value);
    return name == "bool_" || name == "bool";
}

}  // namespace

namespace {

// The instance is built explicitly so a cause can be attached before it is set. The cause's
// reference passes to PyException_SetCause, which steals it. If the text or the instance cannot be
// created, that failure becomes the pending error instead.
PyObject* raise_with_cause(PyObject* type, std::string_view message, Ref cause) {
    Ref text(new_text(message));
    if (!text) return nullptr;
    Ref exception(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
    if (!exception) return nullptr;
    if (cause) PyException_SetCause(exception.get(), cause.release());
    PyErr_SetObject(type, exception.get());
    return nullptr;
}

}  // namespace

PyObject* raise_with_message(PyObject* type, std::string_view message) { return raise_with_cause(type, message, {}); }

PendingError PendingError::taken() { return PendingError(take_exception()); }

// The method is rvalue-qualified so an error is consumed when raised. PyErr_Restore steals all
// three references, hence Py_NewRef on the type, release of the instance, and the new reference
// from PyException_GetTraceback.
PyObject* PendingError::raise() && {
    if (raised_) {
        PyObject* exception = raised_.release();
        PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception))), exception,
                      PyException_GetTraceback(exception));
        return nullptr;
    }
    PyObject* type = type_();
    if (type == nullptr) return nullptr;
    return raise_with_cause(type, message_, std::move(cause_));
}

// This is noexcept because trap calls it from catch handlers. If raising through
// raise_with_message throws, PyErr_SetString still raises the type with the plain message.
PyObject* raise_internal_fault(const char* text) noexcept {
    const char* message = text != nullptr && *text != '\0' ? text : "internal fault in the native extension";
    PyObject* type = internal_fault_type();
    if (type == nullptr) return nullptr;
    try {
        return raise_with_message(type, message);
    } catch (...) {
        PyErr_SetString(type, message);
        return nullptr;
    }
}

// This counts the parameters before the first keyword-only one. For example, with (a required, b
// positional_default, c keyword), positional_count is 2 and required_positional is 1. Three
// positional arguments then give "takes from 1 to 2 positional arguments but 3 were given".
bool match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
    std::fill(out.begin(), out.end(), nullptr);
    const auto& parameters = signature.parameters;
    std::size_t positional_count = 0;
    std::size_t required_positional = 0;
    for (const Parameter& p : parameters) {
        if (p.keyword_only) break;
        ++positional_count;
        if (p.required) ++required_positional;
    }

    // A null args counts as zero; a size of -1 means PyTuple_Size has already set the error.
    const Py_ssize_t given = args == nullptr ? 0 : PyTuple_Size(args);
    if (given < 0) return false;
    if (static_cast<std::size_t>(given) > positional_count) {
        const std::string takes = required_positional != positional_count
                                      ? concat({"from ", std::to_string(required_positional), " to ",
                                                std::to_string(positional_count)})
                                      : std::to_string(positional_count);
        raise_with_message(PyExc_TypeError,
                           concat({signature.call, " takes ", takes, " positional arguments but ",
                                   std::to_string(given), given == 1 ? " was" : " were", " given"}));
        return false;
    }
    for (Py_ssize_t i = 0; i < given; ++i) out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);

    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Each keyword is matched by a linear search over all parameters, so positional parameters
        // can also be passed by name. A keyword naming a slot already filled positionally raises
        // "multiple values".
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            std::size_t index = parameters.size();
            if (PyUnicode_Check(key)) {
                for (std::size_t i = 0; i < parameters.size(); ++i) {
                    if (PyUnicode_CompareWithASCIIString(key, parameters[i].name) == 0) {
                        index = i;
                        break;
                    }
                }
            }
            if (index == parameters.size()) {
                raise_with_message(PyExc_TypeError,
                                   concat({signature.call, " got an unexpected keyword argument '",
                                           PyUnicode_Check(key) ? utf8(key) : std::string("?"), "'"}));
                return false;
            }
            if (out[index] != nullptr) {
                raise_with_message(PyExc_TypeError, concat({signature.call, " got multiple values for argument '",
                                                            parameters[index].name, "'"}));
                return false;
            }
            out[index] = value;
        }
    }

    // Missing positional arguments are reported first and on their own. Missing keyword arguments
    // are checked only once every positional argument is present, so the vector is still empty
    // when reused.
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < positional_count; ++i) {
        if (parameters[i].required && out[i] == nullptr) missing.push_back(parameters[i].name);
    }
    if (!missing.empty()) return raise_missing(signature, "positional", missing);
    for (std::size_t i = positional_count; i < parameters.size(); ++i) {
        if (parameters[i].required && out[i] == nullptr) missing.push_back(parameters[i].name);
    }
    if (!missing.empty()) return raise_missing(signature, "keyword", missing);
    return true;
}

// Normalizing turns the value into an exception instance, and attaching the traceback keeps it
// once the traceback reference is dropped. Only the instance is returned; the type and traceback
// references are released.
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

// When no error is pending, nothing happens. Otherwise the same triple is restored after the note
// is added, and PyErr_Restore takes over all three references.
void note_argument(const char* name) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        Ref note(PyUnicode_FromFormat("while processing '%s'", name));
        Ref added(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
        // An interpreter that cannot add notes raises the exception without one.
        if (!added) PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

std::string type_name(PyObject* object) {
    Ref name(PyType_GetName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        return "?";
    }
    return utf8(name.get());
}

// PyNumber_Index accepts objects with __index__ and rejects floats. The PyErr_Occurred check
// separates a failure from the valid result 2^64-1, which has the same bits as -1. Negative inputs
// raise OverflowError.
std::optional<std::uint64_t> as_u64(PyObject* value) {
    Ref index(PyNumber_Index(value));
    if (!index) return std::nullopt;
    const unsigned long long result = PyLong_AsUnsignedLongLong(index.get());
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return result;
}

std::optional<std::uint64_t> to_u64(PyObject* value, const char* name) {
    auto result = as_u64(value);
    if (!result) note_argument(name);
    return result;
}

std::optional<std::int64_t> to_i64(PyObject* value, const char* name) {
    Ref index(PyNumber_Index(value));
    if (index) {
        const long long result = PyLong_AsLongLong(index.get());
        // -1 is returned as a value only when no error is pending.
        if (result != -1 || !PyErr_Occurred()) return result;
    }
    note_argument(name);
    return std::nullopt;
}

std::optional<std::uint32_t> to_u32(PyObject* value, const char* name) {
    const long result = PyLong_AsLong(value);
    if (result == -1 && PyErr_Occurred()) {
        note_argument(name);
        return std::nullopt;
    }
    // A value that fits in long but not in 32 bits, such as 4294967296 where long is 64 bits, is
    // rejected here with OverflowError and then given the argument note.
    if (result < 0 || static_cast<unsigned long>(result) > UINT32_MAX) {
        raise_with_message(PyExc_OverflowError, "out of range integral type conversion attempted");
        note_argument(name);
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(result);
}

std::optional<bool> as_bool(PyObject* value) {
    // Only Python bools and NumPy bools pass; the int 1 raises TypeError.
    if (PyBool_Check(value)) return value == Py_True;
    if (!is_numpy_bool(value)) {
        raise_not_instance(value, "bool");
        return std::nullopt;
    }
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return std::nullopt;
    return truth == 1;
}

std::optional<bool> to_bool(PyObject* value, const char* name) {
    auto result = as_bool(value);
    if (!result) note_argument(name);
    return result;
}

std::optional<double> to_double(PyObject* value, const char* name) {
    // A result of -1.0 is ambiguous, so the error indicator decides whether the call failed.
    const double result = PyFloat_AsDouble(value);
    if (result == -1.0 && PyErr_Occurred()) {
        note_argument(name);
        return std::nullopt;
    }
    return result;
}

std::optional<std::string> as_text(PyObject* value) {
    // Only str instances are accepted, with no coercion. The explicit size keeps embedded NUL
    // characters in the result.
    if (!PyUnicode_Check(value)) {
        raise_not_instance(value, "str");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) return std::nullopt;
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> to_text(PyObject* value, const char* name) {
    auto result = as_text(value);
    if (!result) note_argument(name);
    return result;
}

PyObject* raise_not_instance(PyObject* value, const char* class_name) {
    return raise_with_message(PyExc_TypeError,
                              concat({"'", type_name(value), "' object is not an instance of '", class_name, "'"}));
}

PyObject* to_instance(PyObject* value, PyTypeObject* type, const char* class_name, const char* name) {
    // A null type gives nullptr without setting any error here.
    if (type == nullptr) return nullptr;
    // None gets its own message instead of the generic one with 'NoneType'. On success the same
    // borrowed reference is returned.
    if (value == Py_None) {
        raise_with_message(PyExc_TypeError, concat({"'None' is not an instance of '", class_name, "'"}));
        note_argument(name);
        return nullptr;
    }
    if (!PyObject_TypeCheck(value, type)) {
        raise_not_instance(value, class_name);
        note_argument(name);
        return nullptr;
    }
    return value;
}

PyObject* new_text(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* new_u64(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* new_i64(std::int64_t value) { return PyLong_FromLongLong(value); }

PyObject* new_bytes(std::span<const std::uint8_t> bytes) {
    // This guards the cast to Py_ssize_t; an oversized span is reported as MemoryError.
    if (bytes.size() > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* none() { return Py_NewRef(Py_None); }

// A count of exclusive_mark means exclusive; each shared borrow adds one. For example, after two
// shared borrows the count is 2, and exclusive then fails with "Already borrowed".
std::optional<Borrow> Borrow::shared(BorrowFlag& flag) {
    if (flag.count_ == BorrowFlag::exclusive_mark) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return std::nullopt;
    }
    ++flag.count_;
    return Borrow(flag);
}

std::optional<Borrow> Borrow::exclusive(BorrowFlag& flag) {
    if (flag.count_ != 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return std::nullopt;
    }
    flag.count_ = BorrowFlag::exclusive_mark;
    return Borrow(flag);
}

// A moved-from Borrow has a null flag and does nothing. Otherwise an exclusive borrow resets the
// count to 0 and a shared one subtracts one, so borrows can end in any order.
Borrow::~Borrow() {
    if (flag_ == nullptr) return;
    if (flag_->count_ == BorrowFlag::exclusive_mark) {
        flag_->count_ = 0;
    } else {
        --flag_->count_;
    }
}

PyTypeObject* create_class(const ClassSpec& spec, int basic_size, destructor dealloc) {
    // Slots for a null constructor, method table or property table are left out, and the list ends
    // with the {0, nullptr} terminator.
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (spec.constructor != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.constructor)});
    if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.properties != nullptr) slots.push_back({Py_tp_getset, spec.properties});
    slots.push_back({0, nullptr});

    // Only default flags are set, without Py_TPFLAGS_BASETYPE, so the class cannot be subclassed.
    // On failure, PyType_FromSpec returns null with the error set.
    unsigned int flags = Py_TPFLAGS_DEFAULT;
    if (spec.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec type_spec{spec.name, basic_size, 0, flags, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

}  // namespace quilvenor::python
