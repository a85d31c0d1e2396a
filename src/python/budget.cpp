/*
 * Publishes two Python types built on core execution state: CancellationToken, which owns one
 * shared cancellation state, and EvaluationBudget, which holds one core::ExecutionBudget fixed at
 * construction. When a token is passed to EvaluationBudget, the budget copies the token's
 * shared_ptr, so a later cancel() on that token is seen through every budget made with it. Both
 * types expose getters only, so their values cannot be changed from Python once made. The Engine's
 * evaluate method checks its budget argument against evaluation_budget_type().
 */
#include "python/budget.hpp"

#include "python/errors.hpp"

namespace quilvenor::python {

namespace {

// Takes no arguments and makes a fresh state for each token, so two tokens never share
// cancellation.
PyObject* token_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!match_arguments({"CancellationToken.__new__()", {}}, args, kwargs, {})) return nullptr;
    return new_instance<PyCancellationToken>(type, PyCancellationToken{std::make_shared<core::CancellationState>()});
}

// Sets the shared state and returns None; every budget built with this token holds the same state
// and sees the change.
PyObject* token_cancel(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!match_arguments({"CancellationToken.cancel()", {}}, args, kwargs, {})) return nullptr;
    native<PyCancellationToken>(self).state->cancel();
    return none();
}

// Reads the state on each access rather than caching it, so the property turns true as soon as
// cancel() has been called.
PyObject* token_is_cancelled(PyObject* self) {
    return PyBool_FromLong(native<PyCancellationToken>(self).state->is_cancelled() ? 1 : 0);
}

PyTypeObject* create_token_type() {
    static PyMethodDef methods[] = {
        method<token_cancel>("cancel", "cancel($self)\n--\n\nRequest cancellation idempotently."),
        {},
    };
    static PyGetSetDef properties[] = {
        property<token_is_cancelled>("is_cancelled", "Return whether cancellation has been requested."),
        {},
    };
    return create_class<PyCancellationToken>({
        "quilvenor._native.CancellationToken",
        "CancellationToken()\n--\n\nPython handle to one cooperative cancellation state.",
        constructor<token_new>(),
        methods,
        properties,
    });
}

// Only memory_bytes must be given; an omitted keyword leaves nullptr in a, which selects
// scratch_bytes 0, threads 1 and no token. All conversions and the token's type check run before
// the thread count is tested, so threads=0 together with a wrong cancellation object reports the
// type error first.
PyObject* budget_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {keyword("memory_bytes"), keyword_default("scratch_bytes"),
                                               keyword_default("threads"), keyword_default("cancellation")};
    PyObject* a[4];
    if (!match_arguments({"EvaluationBudget.__new__()", parameters}, args, kwargs, a)) return nullptr;
    const auto memory_bytes = to_u64(a[0], "memory_bytes");
    if (!memory_bytes) return nullptr;
    // The default is wrapped in the same optional as a conversion result, so the check below fails
    // only when a given value fails to convert.
    const auto scratch_bytes = a[1] != nullptr ? to_u64(a[1], "scratch_bytes") : std::uint64_t{0};
    if (!scratch_bytes) return nullptr;
    const auto threads = a[2] != nullptr ? to_u64(a[2], "threads") : std::uint64_t{1};
    if (!threads) return nullptr;
    PyObject* token = nullptr;
    // None is treated the same as an omitted cancellation argument.
    if (a[3] != nullptr && a[3] != Py_None) {
        token = to_instance(a[3], cancellation_token_type(), "CancellationToken", "cancellation");
        if (token == nullptr) return nullptr;
    }
    // Only the thread count has a lower bound here; memory_bytes and scratch_bytes of 0 are
    // accepted.
    if (*threads == 0) return errors::quilvenor("evaluation thread budget must be positive").raise();

    core::ExecutionBudget budget;
    budget.memory_bytes = *memory_bytes;
    budget.scratch_bytes = *scratch_bytes;
    budget.threads = *threads;
    // Without a token the budget keeps a state of its own that nothing sets.
    if (token != nullptr) budget.cancellation = native<PyCancellationToken>(token).state;
    return new_instance<PyEvaluationBudget>(type, PyEvaluationBudget{std::move(budget)});
}

const core::ExecutionBudget& budget_of(PyObject* self) { return native<PyEvaluationBudget>(self).budget; }

PyObject* budget_memory_bytes(PyObject* self) { return new_u64(budget_of(self).memory_bytes); }
PyObject* budget_scratch_bytes(PyObject* self) { return new_u64(budget_of(self).scratch_bytes); }
PyObject* budget_threads(PyObject* self) { return new_u64(budget_of(self).threads); }

// No method table is passed: the three getters are the whole Python surface, so an
// EvaluationBudget is read-only once made.
PyTypeObject* create_budget_type() {
    static PyGetSetDef properties[] = {
        property<budget_memory_bytes>("memory_bytes", "Return the maximum total native bytes owned by evaluation."),
        property<budget_scratch_bytes>("scratch_bytes", "Return the maximum reusable scratch bytes."),
        property<budget_threads>("threads", "Return the maximum worker-thread count."),
        {},
    };
    return create_class<PyEvaluationBudget>({
        "quilvenor._native.EvaluationBudget",
        "EvaluationBudget(*, memory_bytes, scratch_bytes=0, threads=1, cancellation=None)\n--\n\n"
        "Immutable caller-owned limits for one Python evaluation request.",
        constructor<budget_new>(),
        nullptr,
        properties,
    });
}

}  // namespace

// Both accessors go through held_type with this file's creator functions; engine.cpp uses
// evaluation_budget_type to check evaluate's budget argument.
PyTypeObject* cancellation_token_type() { return held_type<create_token_type>(); }
PyTypeObject* evaluation_budget_type() { return held_type<create_budget_type>(); }

}  // namespace quilvenor::python
