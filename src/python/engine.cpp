/*
 * Publishes the Python Engine, one native engine::Engine behind a borrow flag, and CompiledGraph,
 * one owned execution plan. A caller adds raster sources, each copied into a packed native buffer
 * and answered with the revision's hex identity, compiles a Graph into a CompiledGraph, asks
 * requirements for an output and Region to learn the memory and scratch bytes, and evaluates with
 * an EvaluationBudget. Source intake takes the flag exclusively while compile, requirements and
 * evaluate share it. Evaluation runs with the interpreter released, on copies of its inputs taken
 * beforehand.
 */
#include "python/engine.hpp"

#include <string>
#include <utility>

#include "core/checked.hpp"
#include "core/execution.hpp"
#include "core/identity.hpp"
#include "graph/definition.hpp"
#include "python/budget.hpp"
#include "python/buffer.hpp"
#include "python/errors.hpp"
#include "python/graph.hpp"
#include "python/region.hpp"
#include "python/requirements.hpp"
#include "python/result.hpp"

namespace quilvenor::python {

namespace {

PyEngine& engine_of(PyObject* self) { return native<PyEngine>(self); }

// Takes no arguments; a failure of Engine::make is raised as QuilvenorError through
// errors::engine.
PyObject* engine_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (!match_arguments({"Engine.__new__()", {}}, args, kwargs, {})) return nullptr;
    auto engine = engine::Engine::make();
    if (!engine) return errors::engine(engine.error()).raise();
    return new_instance<PyEngine>(type, std::move(*engine));
}

// Source intake shared by both formats: convert, pack, hand over, and return
// the revision identity's text.
template <class Add>
PyObject* add_source(const char* call, PyObject* self, PyObject* args, PyObject* kwargs,
                     std::uint64_t bytes_per_sample, Add add) {
    // data, width and height are positional; stride_bytes may be omitted or None, and then rows
    // are taken as tightly packed.
    static constexpr Parameter parameters[] = {positional("data"), positional("width"), positional("height"),
                                               keyword_default("stride_bytes")};
    PyObject* a[4];
    if (!match_arguments({call, parameters}, args, kwargs, a)) return nullptr;
    // The exclusive borrow is taken before any argument is converted and held until return, so it
    // spans canonical_packed, which runs host code through memoryview, and the hand-over to the
    // engine.
    auto borrow = Borrow::exclusive(engine_of(self).borrow);
    if (!borrow) return nullptr;
    PyObject* data = a[0];
    const auto width = to_u64(a[1], "width");
    if (!width) return nullptr;
    const auto height = to_u64(a[2], "height");
    if (!height) return nullptr;
    std::optional<std::uint64_t> stride;
    if (a[3] != nullptr && a[3] != Py_None) {
        stride = to_u64(a[3], "stride_bytes");
        if (!stride) return nullptr;
    }

    // Checked whether or not a stride is given: a raster width from 2^62 on
    // has no row byte count.
    const auto row_bytes = core::checked_mul(*width, bytes_per_sample);
    if (!row_bytes) return errors::buffer("raster row byte count overflowed").raise();
    // Example: width 100 in RGBA8 gives row_bytes 400, and without stride_bytes each row is read
    // 400 bytes after the previous one; a given stride is passed on as is, and canonical_packed
    // refuses a layout it cannot pack.
    const std::uint64_t row_stride = stride ? *stride : *row_bytes;
    auto packed = buffer::canonical_packed(data, *width, *height, row_stride, bytes_per_sample);
    // Errors raised by the host's own buffer code arrive unchanged; layout faults arrive as
    // BufferError.
    if (!packed) return std::move(packed.error()).raise();
    // The packed buffer is moved into the engine by the format's callback; a refusal there is
    // raised as QuilvenorError, not BufferError.
    auto revision = add(engine_of(self).engine, std::move(*packed), *width, *height);
    if (!revision) return errors::engine(revision.error()).raise();
    return new_text(revision->to_hex());
}

// Four bytes per pixel for RGBA8; the lambda selects the engine's RGBA8 intake.
PyObject* engine_add_rgba8(PyObject* self, PyObject* args, PyObject* kwargs) {
    return add_source("Engine.add_rgba8()", self, args, kwargs, 4,
                      [](engine::Engine& engine, store::ByteBuffer rows, std::uint64_t w, std::uint64_t h) {
                          return engine.add_rgba8_buffer(std::move(rows), w, h);
                      });
}

// One byte per sample for Coverage8, so row_bytes equals width.
PyObject* engine_add_coverage8(PyObject* self, PyObject* args, PyObject* kwargs) {
    return add_source("Engine.add_coverage8()", self, args, kwargs, 1,
                      [](engine::Engine& engine, store::ByteBuffer rows, std::uint64_t w, std::uint64_t h) {
                          return engine.add_coverage8_buffer(std::move(rows), w, h);
                      });
}

// Shares the borrow because compilation only reads the engine; a failure becomes GraphError with
// the plan error's text, and the returned CompiledGraph owns its plan apart from this engine.
PyObject* engine_compile(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("graph")};
    PyObject* a[1];
    if (!match_arguments({"Engine.compile()", parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::shared(engine_of(self).borrow);
    if (!borrow) return nullptr;
    PyObject* graph = to_instance(a[0], graph_type(), "Graph", "graph");
    if (graph == nullptr) return nullptr;
    auto plan = engine_of(self).engine.compile(native<PyGraph>(graph).definition);
    if (!plan) return errors::graph(plan.error().text()).raise();
    return new_instance<PyCompiledGraph>(compiled_graph_type(), PyCompiledGraph{std::move(*plan)});
}

// All three arguments are converted before the output name is validated, so a wrong type is
// reported ahead of a bad name; quality is always core::standard_quality.
PyObject* engine_requirements(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("compiled"), positional("output_name"),
                                               positional("region")};
    PyObject* a[3];
    if (!match_arguments({"Engine.requirements()", parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::shared(engine_of(self).borrow);
    if (!borrow) return nullptr;
    PyObject* compiled = to_instance(a[0], compiled_graph_type(), "CompiledGraph", "compiled");
    if (compiled == nullptr) return nullptr;
    const auto output_name = to_text(a[1], "output_name");
    if (!output_name) return nullptr;
    PyObject* region = to_instance(a[2], region_type(), "Region", "region");
    if (region == nullptr) return nullptr;

    // Checked here so that a non-canonical output name raises GraphError with the record error's
    // text before the engine is asked; engine failures instead become EvaluationError.
    if (!core::is_canonical_identifier(*output_name)) {
        return errors::graph(text(graph::GraphRecordError::name_not_canonical)).raise();
    }
    auto needs = engine_of(self).engine.requirements(native<PyCompiledGraph>(compiled).plan, *output_name,
                                                     native<PyRegion>(region).rect, core::standard_quality);
    if (!needs) return errors::evaluation(needs.error()).raise();
    // Only the two byte counts are kept from the engine's answer.
    return new_instance<PyEvaluationRequirements>(evaluation_requirements_type(),
                                                  PyEvaluationRequirements{needs->memory_bytes, needs->scratch_bytes});
}

// Same argument handling and name check as requirements, plus an EvaluationBudget that to_instance
// requires to be of that type.
PyObject* engine_evaluate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr Parameter parameters[] = {positional("compiled"), positional("output_name"),
                                               positional("region"), positional("budget")};
    PyObject* a[4];
    if (!match_arguments({"Engine.evaluate()", parameters}, args, kwargs, a)) return nullptr;
    auto borrow = Borrow::shared(engine_of(self).borrow);
    if (!borrow) return nullptr;
    PyObject* compiled = to_instance(a[0], compiled_graph_type(), "CompiledGraph", "compiled");
    if (compiled == nullptr) return nullptr;
    auto output_name = to_text(a[1], "output_name");
    if (!output_name) return nullptr;
    PyObject* region = to_instance(a[2], region_type(), "Region", "region");
    if (region == nullptr) return nullptr;
    PyObject* budget = to_instance(a[3], evaluation_budget_type(), "EvaluationBudget", "budget");
    if (budget == nullptr) return nullptr;

    if (!core::is_canonical_identifier(*output_name)) {
        return errors::graph(text(graph::GraphRecordError::name_not_canonical)).raise();
    }

    // Everything the evaluation reads is copied while the lock is held, so
    // that it never touches a Python object; the token's state is the one
    // piece still shared with the host.
    const graph::CompiledPlan plan = native<PyCompiledGraph>(compiled).plan;
    // The output name is moved out of the converted optional, which is not read again.
    const std::string name = std::move(*output_name);
    const core::IntRect rect = native<PyRegion>(region).rect;
    const core::ExecutionBudget limits = native<PyEvaluationBudget>(budget).budget;
    // Only the engine is taken by reference; the shared borrow, held until return, spans the
    // released section below.
    const engine::Engine& engine = engine_of(self).engine;

    // Held in an optional so the result can be made inside the released block yet examined after
    // it, once the interpreter is back, since raising and wrapping both need it.
    std::optional<std::expected<runtime::EvaluationResult, engine::EngineError>> outcome;
    {
        // The guard's lifetime bounds the native evaluation; nothing inside the block touches a
        // Python object.
        const ReleasedInterpreter released;
        outcome.emplace(engine.evaluate(plan, name, rect, core::standard_quality, limits));
    }
    // Any engine failure here is raised as EvaluationError.
    if (!*outcome) return errors::evaluation(outcome->error()).raise();
    return wrap_result(std::move(**outcome));
}

// Engine has methods only and no properties.
PyTypeObject* create_engine_type() {
    static PyMethodDef methods[] = {
        method<engine_add_rgba8>("add_rgba8",
                                 "add_rgba8($self, data, width, height, *, stride_bytes=None)\n--\n\n"
                                 "Copy and retain one strided premultiplied encoded RGBA8 raster."),
        method<engine_add_coverage8>("add_coverage8",
                                     "add_coverage8($self, data, width, height, *, stride_bytes=None)\n--\n\n"
                                     "Copy and retain one strided scalar Coverage8 field."),
        method<engine_compile>("compile",
                               "compile($self, graph)\n--\n\n"
                               "Validate and compile one immutable graph against this engine's catalog."),
        method<engine_requirements>("requirements",
                                    "requirements($self, compiled, output_name, region)\n--\n\n"
                                    "Plan the minimum total and scratch budgets for one exact regional evaluation."),
        method<engine_evaluate>("evaluate",
                                "evaluate($self, compiled, output_name, region, budget)\n--\n\n"
                                "Evaluate and atomically publish one exact regional image result."),
        {},
    };
    return create_class<PyEngine>({
        "quilvenor._native.Engine",
        "Engine()\n--\n\nPython assembly for native source retention, graph compilation, and evaluation.",
        constructor<engine_new>(),
        methods,
        nullptr,
    });
}

PyObject* compiled_graph_content_id(PyObject* self) {
    return new_text(native<PyCompiledGraph>(self).plan.content_id.to_hex());
}

// No constructor is given; in this file a CompiledGraph is made only by Engine.compile.
PyTypeObject* create_compiled_graph_type() {
    static PyGetSetDef properties[] = {
        property<compiled_graph_content_id>("graph_content_id",
                                            "Return the normalized graph identity captured by compilation."),
        {},
    };
    return create_class<PyCompiledGraph>({
        "quilvenor._native.CompiledGraph",
        "Immutable Python handle to one validated minimal execution plan.",
        nullptr,
        nullptr,
        properties,
    });
}

}  // namespace

// Accessors through held_type; compiled_graph_type is also used by compile, requirements and
// evaluate above.
PyTypeObject* engine_type() { return held_type<create_engine_type>(); }
PyTypeObject* compiled_graph_type() { return held_type<create_compiled_graph_type>(); }

}  // namespace quilvenor::python
