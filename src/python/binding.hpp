#pragma once

// The module's own small binding layer over the stable ABI: owned references,
// pending errors, argument matching and conversion, borrow flags, class
// creation from a ClassSpec and the boundary that traps every C++
// exception. Every function here runs with the interpreter lock held.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quilvenor::python {

// One owned strong reference.
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    [[nodiscard]] static Ref borrowed(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    [[nodiscard]] PyObject* get() const noexcept { return object_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// A failure on its way to the interpreter: the exception type is looked up
// and called with the message only when the error is raised.
class PendingError {
public:
    using TypeGetter = PyObject* (*)();

    PendingError(TypeGetter type, std::string message, Ref cause = {}) noexcept
        : type_(type), message_(std::move(message)), cause_(std::move(cause)) {}

    // The exception Python code has just raised, taken from the indicator
    // to be raised again unchanged.
    [[nodiscard]] static PendingError taken();

    // Sets the interpreter's error indicator; always returns nullptr so that a
    // method can `return error.raise();`.
    PyObject* raise() &&;

private:
    explicit PendingError(Ref raised) noexcept : type_(nullptr), raised_(std::move(raised)) {}

    TypeGetter type_;
    std::string message_;
    Ref cause_;
    Ref raised_;
};

// Raises `type` with one message argument; returns nullptr.
PyObject* raise_with_message(PyObject* type, std::string_view message);

// The pending exception as a normalized instance, the indicator cleared;
// empty when none is pending.
[[nodiscard]] Ref take_exception();

// The binding layer's internal-fault exception (derived from BaseException),
// raised when a broken invariant reaches the boundary.
PyObject* raise_internal_fault(const char* text) noexcept;

// ---------------------------------------------------------------------------
// Argument matching

struct Parameter {
    const char* name;
    bool keyword_only = false;
    bool required = true;
};

[[nodiscard]] constexpr Parameter positional(const char* name) noexcept { return {name, false, true}; }
[[nodiscard]] constexpr Parameter keyword(const char* name) noexcept { return {name, true, true}; }
[[nodiscard]] constexpr Parameter keyword_default(const char* name) noexcept { return {name, true, false}; }
[[nodiscard]] constexpr Parameter positional_default(const char* name) noexcept { return {name, false, false}; }

// `call` is the name the argument errors show, for example
// "GraphBuilder.add_node()". Positional parameters come first.
struct Signature {
    const char* call;
    std::span<const Parameter> parameters;
};

// Matches the call's arguments to the signature's parameters: `out[i]` gets a
// borrowed reference to the value of parameter i, or nullptr when a
// parameter with a default was not given. On failure raises TypeError.
[[nodiscard]] bool match_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                                   std::span<PyObject*> out);

// ---------------------------------------------------------------------------
// Argument conversion. Each returns an empty optional with the interpreter's
// error set, noted with "while processing '<name>'".

[[nodiscard]] std::optional<std::uint64_t> to_u64(PyObject* value, const char* name);
[[nodiscard]] std::optional<std::int64_t> to_i64(PyObject* value, const char* name);
[[nodiscard]] std::optional<std::uint32_t> to_u32(PyObject* value, const char* name);
[[nodiscard]] std::optional<bool> to_bool(PyObject* value, const char* name);
[[nodiscard]] std::optional<double> to_double(PyObject* value, const char* name);
[[nodiscard]] std::optional<std::string> to_text(PyObject* value, const char* name);
// nullptr (with the error set) unless `value` is an instance of `type`.
[[nodiscard]] PyObject* to_instance(PyObject* value, PyTypeObject* type, const char* class_name, const char* name);

// The same conversions without the note, for values the module reads from
// an object rather than takes as an argument: their errors stay as raised.
[[nodiscard]] std::optional<std::uint64_t> as_u64(PyObject* value);
[[nodiscard]] std::optional<bool> as_bool(PyObject* value);
[[nodiscard]] std::optional<std::string> as_text(PyObject* value);

// Raises TypeError "'<type>' object is not an instance of '<class_name>'";
// returns nullptr.
PyObject* raise_not_instance(PyObject* value, const char* class_name);

// Adds "while processing '<name>'" to the pending exception's notes, when the
// interpreter can.
void note_argument(const char* name);

// Joins texts; the binding's messages are built with it.
[[nodiscard]] std::string concat(std::initializer_list<std::string_view> parts);

// The short name of an object's type ("int").
[[nodiscard]] std::string type_name(PyObject* object);

// ---------------------------------------------------------------------------
// Return values

[[nodiscard]] PyObject* new_text(std::string_view text);
[[nodiscard]] PyObject* new_u64(std::uint64_t value);
[[nodiscard]] PyObject* new_i64(std::int64_t value);
[[nodiscard]] PyObject* new_bytes(std::span<const std::uint8_t> bytes);
[[nodiscard]] PyObject* none();

// ---------------------------------------------------------------------------
// Borrow flags of mutable instances. The counter is only touched with the
// interpreter lock held, also by evaluations that release it in between.

class BorrowFlag {
public:
    BorrowFlag() noexcept = default;
    BorrowFlag(const BorrowFlag&) = delete;
    BorrowFlag& operator=(const BorrowFlag&) = delete;

private:
    friend class Borrow;
    static constexpr long exclusive_mark = -1;
    long count_ = 0;
};

class Borrow {
public:
    // "Already mutably borrowed" while an exclusive borrow is active.
    [[nodiscard]] static std::optional<Borrow> shared(BorrowFlag& flag);
    // "Already borrowed" while any borrow is active.
    [[nodiscard]] static std::optional<Borrow> exclusive(BorrowFlag& flag);

    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow(Borrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow();

private:
    explicit Borrow(BorrowFlag& flag) noexcept : flag_(&flag) {}
    BorrowFlag* flag_;
};

// Releases the interpreter lock for its lifetime; re-acquires it also when
// the native code inside throws.
class ReleasedInterpreter {
public:
    ReleasedInterpreter() noexcept : state_(PyEval_SaveThread()) {}
    ReleasedInterpreter(const ReleasedInterpreter&) = delete;
    ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;
    ~ReleasedInterpreter() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// ---------------------------------------------------------------------------
// Instances: the Python object header followed by one native value, which is
// constructed after allocation and destroyed before the memory is freed.

template <class Native>
struct Instance {
    PyObject head;
    alignas(Native) std::byte storage[sizeof(Native)];
};

template <class Native>
[[nodiscard]] Native& native(PyObject* object) noexcept {
    return *std::launder(reinterpret_cast<Native*>(reinterpret_cast<Instance<Native>*>(object)->storage));
}

template <class Native>
void destroy_instance(PyObject* object) noexcept {
    PyTypeObject* type = Py_TYPE(object);
    std::destroy_at(&native<Native>(object));
    auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_memory(object);
    Py_DECREF(type);
}

// A new instance of `type` holding Native{args...}; nullptr with the error set
// when allocation fails.
template <class Native, class... Args>
[[nodiscard]] PyObject* new_instance(PyTypeObject* type, Args&&... args) {
    if (type == nullptr) return nullptr;
    PyObject* object = PyType_GenericAlloc(type, 0);
    if (object == nullptr) return nullptr;
    try {
        std::construct_at(&native<Native>(object), std::forward<Args>(args)...);
    } catch (...) {
        // The value never existed: free the memory without destroying it.
        auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
        free_memory(object);
        Py_DECREF(type);
        throw;
    }
    return object;
}

// ---------------------------------------------------------------------------
// The boundary: every entry point from the interpreter goes through one of
// these, so no C++ exception ever unwinds into it.

template <class F>
PyObject* trap(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& fault) {
        return raise_internal_fault(fault.what());
    } catch (...) {
        return raise_internal_fault(nullptr);
    }
}

using MethodBody = PyObject* (*)(PyObject* self, PyObject* args, PyObject* kwargs);
using ConstructorBody = PyObject* (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);
using GetterBody = PyObject* (*)(PyObject* self);

template <MethodBody Body>
PyObject* method_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return trap([&] { return Body(self, args, kwargs); });
}

template <ConstructorBody Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return trap([&] { return Body(type, args, kwargs); });
}

template <GetterBody Body>
PyObject* getter_entry(PyObject* self, void*) noexcept {
    return trap([&] { return Body(self); });
}

// A method table entry taking positional and keyword arguments. `doc` starts
// with the text signature ("name($self, a)\n--\n\n").
template <MethodBody Body>
[[nodiscard]] inline PyMethodDef method(const char* name, const char* doc, int extra_flags = 0) noexcept {
    PyCFunctionWithKeywords entry = &method_entry<Body>;
    return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)),
                       METH_VARARGS | METH_KEYWORDS | extra_flags, doc};
}

template <GetterBody Body>
[[nodiscard]] inline PyGetSetDef property(const char* name, const char* doc) noexcept {
    return PyGetSetDef{name, &getter_entry<Body>, nullptr, doc, nullptr};
}

// Creates one class type from a ClassSpec: derived from object, not
// subclassable, no instance dictionary or weak references. Without a
// constructor the class carries the disallow-instantiation flag.
struct ClassSpec {
    const char* name;  // "quilvenor._native.Region"
    const char* doc;   // with the text signature when the class has a constructor
    newfunc constructor;
    PyMethodDef* methods;
    PyGetSetDef* properties;
};

[[nodiscard]] PyTypeObject* create_class(const ClassSpec& spec, int basic_size, destructor dealloc);

template <class Native>
[[nodiscard]] PyTypeObject* create_class(const ClassSpec& spec) {
    return create_class(spec, static_cast<int>(sizeof(Instance<Native>)), &destroy_instance<Native>);
}

template <ConstructorBody Body>
[[nodiscard]] constexpr newfunc constructor() noexcept {
    return &constructor_entry<Body>;
}

// A process-wide type holder: created once under the interpreter lock, never
// released, and handed out again to every later import.
template <PyTypeObject* (*Create)()>
[[nodiscard]] PyTypeObject* held_type() {
    static PyTypeObject* held = nullptr;
    if (held == nullptr) held = Create();
    return held;
}

}  // namespace quilvenor::python
