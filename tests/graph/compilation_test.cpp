/*
 * Tests that compilation turns a graph definition into a plan listing only the nodes an output
 * reaches, ordered so the smallest ready node id comes next. They also check that any validation
 * finding refuses the graph, and that the reachability and dependency walks still finish on graphs
 * never validated. A shared catalogue declares a one-output source and a mix with two optional
 * inputs. `records` builds graph records from compact node specs, `compile` wraps them in a
 * definition and compiles it, and `shape` reduces a plan to ids and dependency ids for comparison.
 */
#include "graph/compilation.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "graph_fixtures.hpp"
#include "graph_test_operations.hpp"

namespace quilvenor::graph {
namespace {

using namespace testing;

// Built once through a static initialiser, so every test shares one catalogue. The mix inputs are
// passed `false` for required, so a mix with only one port bound is still valid.
const TestCatalog& catalog() {
    static const TestCatalog c = [] {
        TestCatalog c;
        c.add(describe("test.source", 1, {output("result", core::rgba8_spec)}));
        c.add(describe("test.mix", 1,
                       {input("first", core::rgba8_spec, false), input("second", core::rgba8_spec, false),
                        output("result", core::rgba8_spec)}));
        return c;
    }();
    return c;
}

// A graph of sources and mixes: each entry is a node and the nodes its
// "first" and "second" ports read (0 for none; a node reading nothing is a
// source).
struct Spec {
    std::uint64_t id;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

// A spec with neither port set becomes a source. Otherwise each nonzero port binds to that node's
// "result". Outputs get one-letter names in list order, so outputs {2, 3} become "a" reading node
// 2 and "b" reading node 3.
GraphRecords records(std::initializer_list<Spec> nodes, std::initializer_list<std::uint64_t> outputs) {
    GraphRecords r;
    for (const Spec& s : nodes) {
        // For example, {3, 5} is a mix reading node 5 through "first" only, with "second" left
        // unbound.
        NodeDefinition n = node_of(s.first == 0 && s.second == 0 ? "test.source" : "test.mix");
        if (s.first != 0) n.inputs.emplace(port("first"), from(s.first));
        if (s.second != 0) n.inputs.emplace(port("second"), from(s.second));
        r.nodes.emplace(nid(s.id), std::move(n));
    }
    char next = 'a';
    for (std::uint64_t o : outputs) r.outputs.emplace(name(std::string(1, next++)), out(o));
    return r;
}

// Wraps the records with schema version 1, revision 1 and empty authoring, then compiles against
// the shared catalogue.
std::expected<CompiledPlan, ValidationFailure> compile(GraphRecords r) {
    const GraphDefinition g = GraphDefinition::make(1, 1, std::move(r), {});
    return compilation::compile(g, catalog(), {});
}

// Plan order with each node's dependencies.
std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> shape(const CompiledPlan& plan) {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> result;
    // Dependencies are copied in the plan's own order, so comparing shapes also checks that order.
    for (const CompiledNode& n : plan.nodes) {
        std::vector<std::uint64_t> deps;
        for (NodeId d : n.dependencies) deps.push_back(d.value());
        result.emplace_back(n.id.value(), std::move(deps));
    }
    return result;
}

using Shape = std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>>;

// Trace of the first case: sources 1 and 5 start ready and 1 goes first. That readies 2, which is
// smaller than 5, so 2 overtakes it; then come 5 and 3.
TEST(Compile, OrdersSmallestReadyFirst) {
    struct Case {
        const char* what;
        GraphRecords records;
        Shape expected;
    };
    // In the diamond, node 4 reads 3 through "first" and 2 through "second", yet its dependencies
    // are listed as {2, 3}. The last case shows ids compare as numbers, so 9 precedes 10.
    const Case cases[] = {
        {"smaller node readied late overtakes a waiting source", records({{1}, {5}, {2, 1}, {3, 5}}, {2, 3}),
         {{1, {}}, {2, {1}}, {5, {}}, {3, {5}}}},
        {"diamond, dependencies ascending whatever the ports", records({{1}, {2, 1}, {3, 1}, {4, 3, 2}}, {4}),
         {{1, {}}, {2, {1}}, {3, {1}}, {4, {2, 3}}}},
        {"one upstream through two ports is listed once", records({{7}, {3, 7, 7}}, {3}), {{7, {}}, {3, {7}}}},
        {"nodes no output reaches are left out", records({{1}, {2, 1}, {9}, {10, 9}}, {2}), {{1, {}}, {2, {1}}}},
        {"no outputs, no nodes", records({{1}, {2, 1}}, {}), {}},
        {"numeric, not text, order: 10 after 9", records({{10}, {9}, {11, 10, 9}}, {11}),
         {{9, {}}, {10, {}}, {11, {9, 10}}}},
    };
    // ASSERT_TRUE returns from the whole test, so a case that fails to compile hides the cases
    // after it.
    for (const Case& c : cases) {
        const auto plan = compile(c.records);
        ASSERT_TRUE(plan) << c.what;
        EXPECT_EQ(shape(*plan), c.expected) << c.what;
    }
}

// The graph is destroyed before the plan is inspected. The plan's content id, outputs and node
// definitions must therefore be its own copies, not references into the graph.
TEST(Compile, PlanOwnsCopiesOfTheGraph) {
    GraphRecords r = records({{1}, {2, 1}}, {2, 2});
    // Authoring, an unknown record and a source revision are set, so the equality checks below
    // also cover these fields.
    r.nodes.at(nid(2)).authoring = NodeAuthoring{"mix", {{"k", "v"}}};
    r.nodes.at(nid(2)).unknown_records.push_back(*UnknownRecord::make("future", {1, 2}));
    r.nodes.at(nid(1)).source_revision = core::ContentId{};
    r.outputs.emplace(name("z"), out(1));
    auto graph = std::make_unique<GraphDefinition>(GraphDefinition::make(1, 1, r, {}));
    const auto plan = compilation::compile(*graph, catalog(), {});
    ASSERT_TRUE(plan);
    // The content id is read before the reset, since the graph is gone afterwards.
    const core::ContentId id = graph->content_id();
    graph.reset();

    EXPECT_EQ(plan->content_id, id);
    EXPECT_EQ(plan->outputs, r.outputs);
    ASSERT_EQ(plan->nodes.size(), 2u);
    EXPECT_EQ(plan->nodes[0].definition, r.nodes.at(nid(1)));
    EXPECT_EQ(plan->nodes[1].definition, r.nodes.at(nid(2)));

    // Compiling an equal definition built from the same records must give an equal plan.
    const GraphDefinition again = GraphDefinition::make(1, 1, r, {});
    EXPECT_EQ(compilation::compile(again, catalog(), {}), plan);
}

// Findings refuse the graph even when they lie in nodes no output reaches. In "several findings",
// node 2 reads itself and output "a" names the missing node 8, which gives 2 findings.
TEST(Compile, AnyFindingRefusesTheGraph) {
    struct Case {
        const char* what;
        GraphRecords records;
        std::size_t findings;
    };
    GraphRecords unknown_param = records({{1}, {5}}, {1});
    unknown_param.nodes.at(nid(5)).parameters.emplace(param("p"),
                                                      ParameterBinding::constant(core::ParameterValue::integer(1)));
    const Case cases[] = {
        {"cycle among nodes no output needs", records({{1}, {2, 3}, {3, 2}}, {1}), 1},
        {"output naming a missing node", records({{1}}, {1, 4}), 1},
        {"unreachable node with an unknown parameter", unknown_param, 1},
        {"several findings", records({{1}, {2, 2}}, {8}), 2},
    };
    for (const Case& c : cases) {
        const auto plan = compile(c.records);
        ASSERT_FALSE(plan) << c.what;
        // A refusal from validation carries a diagnostic list, unlike the code-only failure tested
        // below.
        ASSERT_NE(plan.error().diagnostics(), nullptr) << c.what;
        EXPECT_EQ(plan.error().diagnostics()->size(), c.findings) << c.what;
        EXPECT_EQ(text(plan.error()), "graph failed validation") << c.what;
    }
}

// A ValidationFailure holds either a diagnostic list, whose text is generic even when empty, or a
// single diagnostic error, whose text names that error.
TEST(ValidationFailure, Texts) {
    EXPECT_EQ(text(ValidationFailure(std::vector<core::Diagnostic>{})), "graph failed validation");
    const ValidationFailure code(core::DiagnosticError::code_not_canonical);
    EXPECT_EQ(text(code), "diagnostic code is not canonical");
    EXPECT_EQ(code.diagnostics(), nullptr);
    EXPECT_EQ(*code.diagnostic_error(), core::DiagnosticError::code_not_canonical);
    EXPECT_EQ(text(ValidationFailure(core::DiagnosticError::message_empty)), "diagnostic message must not be empty");
}

// Without validation the walks still terminate and report what they see.
TEST(GraphWalks, UnvalidatedGraphs) {
    // Node 3 reads itself and the undefined node 9. Node 2 also gets a graph-input port, which the
    // walks must not treat as a node.
    GraphRecords r = records({{1}, {2, 1}, {3, 3, 9}}, {2, 3});
    r.nodes.at(nid(2)).inputs.emplace(port("mask"), InputBinding::graph_input(name("external")));
    const GraphDefinition g = GraphDefinition::make(1, 1, r, {});
    const std::set<NodeId> reachable = compilation::reachable_nodes(g);
    // Node 9 has no definition but is still reported, because some binding names it.
    EXPECT_EQ(reachable, (std::set<NodeId>{nid(1), nid(2), nid(3), nid(9)}));
    EXPECT_EQ(compilation::dependencies(g.find_node(nid(2)), reachable), std::set<NodeId>{nid(1)});
    // Dependencies are limited to the given set: node 3 reads 3 and 9, and only 3 is in the set.
    EXPECT_EQ(compilation::dependencies(g.find_node(nid(3)), {nid(3)}), std::set<NodeId>{nid(3)});
    EXPECT_TRUE(compilation::dependencies(nullptr, reachable).empty());
    // Without outputs, nothing is reachable.
    EXPECT_TRUE(compilation::reachable_nodes(GraphDefinition::make(1, 1, records({{1}}, {}), {})).empty());
}

}  // namespace
}  // namespace quilvenor::graph
