/*
 * Exercises graph validation against a fixed test catalog. Each case edits a small valid base
 * graph, validates it and compares the full diagnostic list, order included, with expected
 * diagnostics built from a code, a target and the fixed message table. The cases show which
 * findings stop a node's further checks and which records go unexamined. They also fix the order
 * of diagnostics: nodes by ascending id, outputs after nodes, and a single cycle finding last. A
 * final test calls Validator::push directly to show that malformed diagnostics are refused and not
 * recorded.
 */
#include "graph/validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph_fixtures.hpp"
#include "graph_test_operations.hpp"

namespace quilvenor::graph {
namespace {

using namespace testing;
using core::ParameterType;
using core::ParameterValue;
using core::Unit;

// A graph input of this format feeds the filter's rgba8 source port and must be reported as a
// mismatch.
const core::ProductSpec rgba16{core::ProductKind::raster,
                               core::ProductFormat::raster(core::RasterFormat::rgba16_premultiplied_linear)};

// Wraps ParameterDescriptor construction; the fifth field is always left empty and choices default
// to none.
core::ParameterDescriptor parameter(std::string_view id, ParameterType type, ParameterValue default_value,
                                    std::optional<core::ParameterRange> range, Unit unit,
                                    std::vector<std::string> choices = {}) {
    return core::ParameterDescriptor{param(id), type, std::move(default_value), range, std::nullopt,
                                     std::move(choices), unit};
}

// All catalog entries are version 1. test.source and test.mask each give one output, in different
// formats. test.filter takes a required rgba8 source and an optional coverage8 mask and declares
// four parameters with types, ranges, units and choices. test.pair lists its required inputs as
// zed, then alpha.
TestCatalog make_catalog() {
    TestCatalog c;
    c.add(describe("test.source", 1, {output("result", core::rgba8_spec)}));
    c.add(describe("test.mask", 1, {output("result", core::coverage8_spec)}));
    c.add(describe("test.filter", 1,
                   {input("source", core::rgba8_spec), input("mask", core::coverage8_spec, false),
                    output("result", core::rgba8_spec)},
                   {parameter("radius", ParameterType::integer, ParameterValue::integer(1),
                              core::ParameterRange::integer(1, 2147483647), Unit::pixels),
                    parameter("mode", ParameterType::enumeration, *ParameterValue::enumeration("clamp"), std::nullopt,
                              Unit::unitless, {"clamp", "wrap"}),
                    parameter("gain", ParameterType::scalar, *ParameterValue::scalar(1.0),
                              *core::ParameterRange::scalar(0.0, 4.0), Unit::ratio),
                    parameter("note", ParameterType::text, ParameterValue::text(""), std::nullopt, Unit::unitless)}));
    // Required inputs listed against alphabetical order.
    c.add(describe("test.pair", 1,
                   {input("zed", core::rgba8_spec), input("alpha", core::rgba8_spec),
                    output("result", core::rgba8_spec)}));
    // Clearing the quality tiers is what makes this descriptor count as invalid in the tests
    // below.
    core::OperationDescriptor broken = describe("test.broken", 1, {output("result", core::rgba8_spec)});
    broken.computation.quality_tiers.clear();
    c.add(std::move(broken));
    // This needs both gpu and simd, so a capability set lacking either yields a finding.
    core::OperationDescriptor needs = describe("test.needs", 1, {output("result", core::rgba8_spec)});
    needs.computation.required_capabilities = {"gpu", "simd"};
    c.add(std::move(needs));
    return c;
}

// Codes and messages as the system states them, kept apart from the code.
const std::map<std::string, std::string> messages = {
    {"UNKNOWN_OPERATION", "The requested operation semantic version is unavailable."},
    {"INVALID_OPERATION_DESCRIPTOR", "The operation descriptor is incomplete or contradictory."},
    {"MISSING_CAPABILITY", "The selected execution contract lacks a required capability."},
    {"UNKNOWN_PARAMETER", "The node binds a parameter absent from its operation descriptor."},
    {"INVALID_PARAMETER_BINDING", "The parameter binding violates its declared type, unit, range, or target."},
    {"UNKNOWN_INPUT_PORT", "The node binds an input absent from its operation descriptor."},
    {"INPUT_TYPE_MISMATCH", "The connected product does not match the input port contract."},
    {"MISSING_REQUIRED_INPUT", "A required operation input is not connected."},
    {"INVALID_GRAPH_OUTPUT", "A graph output references a missing node or output port."},
    {"GRAPH_CYCLE", "The graph contains a dependency cycle."},
};

using Opt = std::optional<std::string>;

// Every expected diagnostic is an error whose message comes from the table; messages.at throws on
// a code missing from it. Target fields not passed stay empty.
core::Diagnostic expect(std::string code, Opt operation = {}, Opt node = {}, Opt port = {}, Opt parameter = {}) {
    core::Diagnostic d;
    d.message = messages.at(code);
    d.code = std::move(code);
    d.target = core::DiagnosticTarget{operation, node, port, parameter};
    d.severity = core::DiagnosticSeverity::error;
    return d;
}

// Node 1 a raster source, node 2 a filter reading it, output "result" at 2.
GraphRecords base() {
    GraphRecords r;
    r.nodes.emplace(nid(1), node_of("test.source"));
    NodeDefinition filter = node_of("test.filter");
    filter.inputs.emplace(port("source"), from(1));
    r.nodes.emplace(nid(2), std::move(filter));
    r.outputs.emplace(name("result"), out(2));
    return r;
}

NodeDefinition& node(GraphRecords& r, std::uint64_t id) { return r.nodes.at(nid(id)); }
void bind(GraphRecords& r, std::uint64_t id, std::string_view p, ParameterBinding b) {
    node(r, id).parameters.insert_or_assign(param(p), std::move(b));
}
ParameterBinding constant(ParameterValue v) { return ParameterBinding::constant(std::move(v)); }

// The catalog is built once and shared by every call, and the graph uses schema 1 and revision 1.
// If validation itself fails, the EXPECT records it and an empty report is returned so the
// caller's comparisons still run.
ValidationReport validate(GraphRecords r, const core::CapabilitySet& capabilities = {}) {
    static const TestCatalog catalog = make_catalog();
    const GraphDefinition g = GraphDefinition::make(1, 1, std::move(r), {});
    auto report = validation::validate_graph(g, catalog, capabilities);
    EXPECT_TRUE(report);
    return report ? std::move(*report) : ValidationReport{};
}

struct Case {
    const char* what;
    std::function<void(GraphRecords&)> change;
    std::vector<core::Diagnostic> expected;
};

// Each case starts from a fresh base graph. Its report must match the expected list exactly and be
// valid exactly when that list is empty.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        GraphRecords r = base();
        c.change(r);
        const ValidationReport report = validate(std::move(r));
        EXPECT_EQ(report.diagnostics, c.expected) << c.what;
        EXPECT_EQ(report.valid, c.expected.empty()) << c.what;
    }
}

TEST(ValidateGraph, ValidGraphs) {
    run({
        {"the base graph", [](auto&) {}, {}},
        {"no nodes and no outputs", [](auto& r) { r = GraphRecords{}; }, {}},
        {"valid nodes, no outputs", [](auto& r) { r.outputs.clear(); }, {}},
        {"in-range constants of every type",
         [](auto& r) {
             bind(r, 2, "radius", constant(ParameterValue::integer(2147483647)));
             bind(r, 2, "mode", constant(*ParameterValue::enumeration("wrap")));
             bind(r, 2, "gain", constant(*ParameterValue::scalar(4.0)));
             bind(r, 2, "note", constant(ParameterValue::text("")));
         },
         {}},
        {"optional input left open, output at any existing output port", [](auto& r) {
             r.outputs.emplace(name("also"), out(1));
         }, {}},
        {"unexamined records: unbound inputs and exposed parameters, unknown records, revisions",
         [](auto& r) {
             r.inputs.emplace(name("unused"), rgba16);
             r.exposed_parameters.emplace(name("junk"), ExposedParameter{nid(77), param("nothing"),
                                                                         ParameterType::boolean, Unit::degrees,
                                                                         ParameterValue::integer(5)});
             r.unknown_records.push_back(*UnknownRecord::make("x", {}));
             node(r, 1).source_revision = core::ContentId{};
             node(r, 2).authoring.label = "filter";
         },
         {}},
    });
}

TEST(ValidateGraph, NodeOperationAndDescriptor) {
    run({
        {"unknown version skips the node's other checks",
         [](auto& r) {
             // Version 2 of test.filter is not in the catalog, so the unknown parameter and the
             // missing required source go unreported. The output at node 2 is still invalid
             // because the node has no known ports.
             node(r, 2).operation = op("test.filter", 2);
             bind(r, 2, "bogus", constant(ParameterValue::integer(0)));
             node(r, 2).inputs.clear();
         },
         {expect("UNKNOWN_OPERATION", "test.filter", "2"),
          expect("INVALID_GRAPH_OUTPUT", "test.filter", "2", "result")}},
        {"invalid descriptor skips the node's other checks, its ports still deliver",
         [](auto& r) {
             r.nodes.emplace(nid(3), node_of("test.broken"));
             bind(r, 3, "bogus", constant(ParameterValue::integer(0)));
             // Node 2 now reads from the broken node and an output points at it, but neither draws
             // a finding, so the broken node's declared output ports still count.
             node(r, 2).inputs.insert_or_assign(port("source"), from(3));
             r.outputs.emplace(name("broken"), out(3));
         },
         {expect("INVALID_OPERATION_DESCRIPTOR", "test.broken", "3")}},
        {"missing capability is reported once and the node goes on",
         [](auto& r) {
             // Unlike the two cases above, the node's parameters are still checked after the
             // capability finding.
             r.nodes.emplace(nid(3), node_of("test.needs"));
             bind(r, 3, "bogus", constant(ParameterValue::integer(0)));
         },
         {expect("MISSING_CAPABILITY", "test.needs", "3"),
          expect("UNKNOWN_PARAMETER", "test.needs", "3", {}, "bogus")}},
    });

    // Every required capability must be offered; lacking some is one finding.
    GraphRecords r;
    r.nodes.emplace(nid(1), node_of("test.needs"));
    // Offering gpu alone still fails, with one finding for the node, while a superset of the
    // needed capabilities passes.
    EXPECT_EQ(validate(r, {"gpu"}).diagnostics, std::vector{expect("MISSING_CAPABILITY", "test.needs", "1")});
    EXPECT_TRUE(validate(r, {"cpu", "gpu", "simd"}).valid);
}

TEST(ValidateGraph, ParameterBindings) {
    // Builds a change that declares an exposed parameter r matching node 2's radius (integer,
    // pixels, default 3, within 1 to 2147483647). The case may alter one field before radius is
    // bound to it, and any such alteration makes the binding invalid.
    const auto exposed_radius = [](std::function<void(ExposedParameter&)> change) {
        return [change](GraphRecords& r) {
            ExposedParameter e{nid(2), param("radius"), ParameterType::integer, Unit::pixels,
                               ParameterValue::integer(3)};
            change(e);
            r.exposed_parameters.emplace(name("r"), e);
            bind(r, 2, "radius", ParameterBinding::exposed(name("r")));
        };
    };
    const auto bad_radius = std::vector{expect("INVALID_PARAMETER_BINDING", "test.filter", "2", {}, "radius")};
    run({
        {"two unknown parameters, ascending",
         [](auto& r) {
             bind(r, 2, "zeta", constant(ParameterValue::integer(1)));
             bind(r, 2, "alpha", constant(ParameterValue::integer(1)));
         },
         {expect("UNKNOWN_PARAMETER", "test.filter", "2", {}, "alpha"),
          expect("UNKNOWN_PARAMETER", "test.filter", "2", {}, "zeta")}},
        {"below range, wrong type, unlisted enum, scalar above range",
         [](auto& r) {
             // Radius 0 is below the inclusive minimum of 1 and gain 4.5 is above the maximum of
             // 4.0. The valid cases accept the bounds 2147483647 and 4.0. The findings come sorted
             // by parameter id: gain, mode, note, radius.
             bind(r, 2, "radius", constant(ParameterValue::integer(0)));
             bind(r, 2, "note", constant(ParameterValue::integer(1)));
             bind(r, 2, "mode", constant(*ParameterValue::enumeration("reflect")));
             bind(r, 2, "gain", constant(*ParameterValue::scalar(4.5)));
         },
         {expect("INVALID_PARAMETER_BINDING", "test.filter", "2", {}, "gain"),
          expect("INVALID_PARAMETER_BINDING", "test.filter", "2", {}, "mode"),
          expect("INVALID_PARAMETER_BINDING", "test.filter", "2", {}, "note"),
          expect("INVALID_PARAMETER_BINDING", "test.filter", "2", {}, "radius")}},
        {"text constant for an integer parameter",
         [](auto& r) { bind(r, 2, "radius", constant(ParameterValue::text("1"))); }, bad_radius},
        {"matching exposed parameter", exposed_radius([](auto&) {}), {}},
        {"exposed for another node", exposed_radius([](auto& e) { e.node = nid(1); }), bad_radius},
        {"exposed for another parameter", exposed_radius([](auto& e) { e.parameter = param("gain"); }), bad_radius},
        {"exposed with another type", exposed_radius([](auto& e) { e.parameter_type = ParameterType::scalar; }),
         bad_radius},
        {"exposed with another unit", exposed_radius([](auto& e) { e.unit = Unit::unitless; }), bad_radius},
        {"exposed default out of range",
         exposed_radius([](auto& e) { e.default_value = ParameterValue::integer(0); }), bad_radius},
        {"exposed name undeclared",
         [](auto& r) { bind(r, 2, "radius", ParameterBinding::exposed(name("nowhere"))); }, bad_radius},
    });
}

TEST(ValidateGraph, InputBindings) {
    // Each mismatch here is reported on the filter at node 2 for the given port.
    const auto mismatch = [](std::string_view p) {
        return std::vector{expect("INPUT_TYPE_MISMATCH", "test.filter", "2", std::string(p))};
    };
    // In the first case, binding to absent node 9 gives only a mismatch: no product is found and
    // no dependency edge is added.
    run({
        {"bound to an absent node: mismatch, and no edge",
         [](auto& r) { node(r, 2).inputs.insert_or_assign(port("source"), from(9)); }, mismatch("source")},
        {"bound to the upstream operation's input port name",
         [](auto& r) {
             // Node 3 starts as a copy of the filter and then reads port source of node 2. That is
             // an input port on node 2, not an output, so only node 3 reports a mismatch.
             r.nodes.emplace(nid(3), node(r, 2));
             node(r, 3).inputs.insert_or_assign(port("source"), from(2, "source"));
         },
         {expect("INPUT_TYPE_MISMATCH", "test.filter", "3", "source")}},
        {"bound to a node of unknown operation",
         [](auto& r) {
             r.nodes.emplace(nid(3), node_of("test.absent"));
             // Reading from a node with an unknown operation is a mismatch for the reader. It is
             // listed first because node 2 precedes node 3.
             node(r, 2).inputs.insert_or_assign(port("source"), from(3));
         },
         {expect("INPUT_TYPE_MISMATCH", "test.filter", "2", "source"), expect("UNKNOWN_OPERATION", "test.absent", "3")}},
        {"named after the node's own output port",
         [](auto& r) { node(r, 2).inputs.emplace(port("result"), from(1)); },
         {expect("UNKNOWN_INPUT_PORT", "test.filter", "2", "result")}},
        {"required input fed another format: mismatch only",
         [](auto& r) {
             // The mask source gives coverage8 where rgba8 is required. The port still counts as
             // connected, so no missing-input finding is added.
             r.nodes.emplace(nid(3), node_of("test.mask"));
             node(r, 2).inputs.insert_or_assign(port("source"), from(3));
         },
         mismatch("source")},
        {"graph input declared rgba16",
         [](auto& r) {
             r.inputs.emplace(name("image"), rgba16);
             node(r, 2).inputs.insert_or_assign(port("source"), InputBinding::graph_input(name("image")));
         },
         mismatch("source")},
        {"graph input declared rgba8",
         [](auto& r) {
             r.inputs.emplace(name("image"), core::rgba8_spec);
             node(r, 2).inputs.insert_or_assign(port("source"), InputBinding::graph_input(name("image")));
         },
         {}},
        {"graph input undeclared",
         [](auto& r) {
             // A graph input name with no declaration in the records is reported as a mismatch,
             // just like a wrong format.
             node(r, 2).inputs.insert_or_assign(port("source"), InputBinding::graph_input(name("image")));
         },
         mismatch("source")},
        {"no bindings: each required input, in descriptor order",
         [](auto& r) { r.nodes.emplace(nid(3), node_of("test.pair")); },
         {expect("MISSING_REQUIRED_INPUT", "test.pair", "3", "zed"),
          expect("MISSING_REQUIRED_INPUT", "test.pair", "3", "alpha")}},
    });
}

TEST(ValidateGraph, OutputsCyclesAndOrder) {
    // The output at absent node 9 has no operation in its target. The self-loop case shows that a
    // dependency edge is kept despite a type mismatch, since both the mismatch and the cycle are
    // reported.
    run({
        {"output at an absent node carries no operation",
         [](auto& r) { r.outputs.emplace(name("lost"), out(9)); },
         {expect("INVALID_GRAPH_OUTPUT", {}, "9", "result")}},
        {"output at an input port",
         [](auto& r) { r.outputs.emplace(name("lost"), out(2, "source")); },
         {expect("INVALID_GRAPH_OUTPUT", "test.filter", "2", "source")}},
        {"self loop", [](auto& r) { node(r, 2).inputs.insert_or_assign(port("mask"), from(2)); },
         {expect("INPUT_TYPE_MISMATCH", "test.filter", "2", "mask"), expect("GRAPH_CYCLE")}},
        {"two cycles, one finding",
         [](auto& r) {
             // Nodes 2 and 3 read each other's result and node 4 reads its own, making two
             // separate cycles, yet only one GRAPH_CYCLE is reported.
             node(r, 2).inputs.insert_or_assign(port("source"), from(3));
             r.nodes.emplace(nid(3), node(r, 2));
             node(r, 3).inputs.insert_or_assign(port("source"), from(2));
             r.nodes.emplace(nid(4), node_of("test.filter"));
             node(r, 4).inputs.emplace(port("source"), from(4));
         },
         {expect("GRAPH_CYCLE")}},
        {"node 2 before node 10, nodes before outputs, cycle last",
         [](auto& r) {
             // Node 10 loops on itself and is listed after node 2, so ids are ordered as numbers,
             // not as text. The invalid output at node 11 follows both nodes' findings, and the
             // cycle comes last.
             r.nodes.emplace(nid(10), node_of("test.filter"));
             node(r, 10).inputs.emplace(port("source"), from(10));
             bind(r, 10, "bogus", constant(ParameterValue::boolean(true)));
             bind(r, 2, "bogus", constant(ParameterValue::boolean(true)));
             r.outputs.emplace(name("a"), out(11));
         },
         {expect("UNKNOWN_PARAMETER", "test.filter", "2", {}, "bogus"),
          expect("UNKNOWN_PARAMETER", "test.filter", "10", {}, "bogus"), expect("INVALID_GRAPH_OUTPUT", {}, "11", "result"),
          expect("GRAPH_CYCLE")}},
        {"a node no output reaches still counts",
         [](auto& r) {
             // Node 5 feeds nothing and no output reaches it, yet its parameters are still
             // checked.
             r.nodes.emplace(nid(5), node_of("test.source"));
             bind(r, 5, "bogus", constant(ParameterValue::integer(1)));
         },
         {expect("UNKNOWN_PARAMETER", "test.source", "5", {}, "bogus")}},
    });
}

TEST(Validator, PushRefusesMalformedDiagnostics) {
    const TestCatalog catalog = make_catalog();
    const GraphDefinition g = GraphDefinition::make(1, 1, {}, {});
    const core::CapabilitySet none;
    // Built directly over an empty graph so that push can be tested alone.
    Validator v(g, catalog, none);
    // A rejected push returns the error and records nothing; a message of only whitespace counts
    // as empty.
    EXPECT_EQ(v.push("not canonical", {}, "Message."), std::unexpected(core::DiagnosticError::code_not_canonical));
    EXPECT_EQ(v.push("CODE", {}, " \t"), std::unexpected(core::DiagnosticError::message_empty));
    EXPECT_TRUE(v.diagnostics().empty());
    // A valid push appends exactly one diagnostic.
    EXPECT_TRUE(v.push("CODE", {}, "Message."));
    EXPECT_EQ(v.diagnostics().size(), 1u);
}

}  // namespace
}  // namespace quilvenor::graph
