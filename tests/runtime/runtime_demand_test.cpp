/*
 * Tests demand::plan, which starts at a named graph output and asks each operation's demand
 * callback which input regions it needs. The fixture's Runtime supplies the test operations, whose
 * demand callbacks individual tests replace. Each test builds a graph with GraphRecorder, compiles
 * it with rt.compile, and calls plan, which fixes the remaining arguments. The tests cover unknown
 * output names, merging of demands that reach one port, plans refused for malformed graphs or
 * failing callbacks, and exposed parameters that fail only when planning reaches them.
 */
#include <gtest/gtest.h>

#include "runtime/demand.hpp"
#include "runtime_fixture.hpp"

namespace quilvenor::runtime {
namespace {

using namespace testing;

class DemandTest : public ::testing::Test {
protected:
    // googletest constructs the fixture anew for each test, so a demand callback replaced in one
    // test does not reach another.
    Runtime rt;

    std::expected<DemandPlan, EvaluationError> plan(const graph::CompiledPlan& p, const core::IntRect& r,
                                                    const char* name = "out") {
        // Passes 1 and the runtime's operation catalogue unchanged on every call; only the graph,
        // region and output name vary.
        return demand::plan(p, name, r, 1, rt.operations);
    }
};

TEST_F(DemandTest, UnknownOutputFailsBeforeAnyOperationIsAsked) {
    int calls = 0;
    // Counts the calls and returns an empty demand list, so any call at all would show in calls.
    rt.copy->demand = [&](const core::OperationRequest&) {
        ++calls;
        return std::expected<std::vector<core::InputDemand>, core::DemandError>(std::vector<core::InputDemand>{});
    };
    auto p = rt.compile(GraphRecorder()
                            .node(1, "test.source")
                            .node(2, "test.copy")
                            .connect(1, "result", 2, "source")
                            .output("out", 2)
                            .build());
    ASSERT_TRUE(p);
    // Output names are matched exactly: a different name, a case change or an empty name all fail
    // the same way.
    for (const char* name : {"other", "Out", ""}) {
        auto result = plan(*p, rect(0, 0, 1, 1), name);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "named graph output is unavailable");
    }
    // Zero calls shows that the output name is resolved before any operation is asked for demands.
    EXPECT_EQ(calls, 0);
}

TEST_F(DemandTest, ConsumersOfOnePortShareTheirBoundingRectangle) {
    // Node 2 reads node 1 on both ports, over disjoint regions either side of
    // the request; node 3 is needed only by another output.
    rt.pair->demand = [](const core::OperationRequest& r) {
        // For a request at (x, y), port "a" asks for a 2 by 3 rectangle at x - 10 and port "b" for
        // one sample at (x + 5, y + 1).
        return std::expected<std::vector<core::InputDemand>, core::DemandError>(
            std::vector<core::InputDemand>{{*core::PortId::make("a"), rect(r.region.x() - 10, r.region.y(), 2, 3)},
                                           {*core::PortId::make("b"), rect(r.region.x() + 5, r.region.y() + 1, 1, 1)}});
    };
    auto p = rt.compile(GraphRecorder()
                            .node(1, "test.source")
                            .node(2, "test.pair")
                            .node(3, "test.copy")
                            .connect(1, "result", 2, "a")
                            .connect(1, "result", 2, "b")
                            .connect(1, "result", 3, "source")
                            .output("out", 2)
                            .output("side", 3)
                            .build());
    ASSERT_TRUE(p);
    auto result = plan(*p, rect(0, 0, 4, 4));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ(result->at(nid(2)), (NodeDemand{*core::PortId::make("result"), rect(0, 0, 4, 4), core::rgba8_spec}));
    // Traced for the request (0, 0, 4, 4): "a" covers columns -10 to -8 and rows 0 to 3, "b"
    // covers column 5 to 6 and row 1 to 2, and their bounding rectangle runs from column -10 to 6
    // and row 0 to 3, which is (-10, 0, 16, 3).
    EXPECT_EQ(result->at(nid(1)).region, rect(-10, 0, 16, 3));
    // Node 3 feeds only "side", so planning "out" leaves it out, and the plan holds just nodes 1
    // and 2.
    EXPECT_FALSE(result->contains(nid(3)));

    // Empty requests and requests far from any source are planned, not judged.
    auto empty = plan(*p, rect(-100, 7, 0, 3));
    ASSERT_TRUE(empty);
    // The empty request reaches node 2 unchanged, with its origin far from any source data.
    EXPECT_EQ(empty->at(nid(2)).region, rect(-100, 7, 0, 3));
}

TEST_F(DemandTest, RefusedPlans) {
    auto diamond = rt.compile(GraphRecorder()
                                  .node(1, "test.source")
                                  .node(2, "test.split")
                                  .node(3, "test.pair")
                                  .connect(1, "result", 2, "source")
                                  .connect(2, "result", 3, "a")
                                  .connect(2, "result", 3, "b")
                                  .output("out", 3)
                                  .output("alpha", 2, "alpha")
                                  .build());
    ASSERT_TRUE(diamond);
    // Port "b" of node 3 now reads the "alpha" port of node 2, so node 2
    // receives demands that name different ports.
    auto mixed = *diamond;
    // Node 2 now receives one demand for its "result" port and one for its "alpha" port, and
    // planning refuses this mix.
    mixed.nodes[2].definition.inputs.insert_or_assign(
        *core::PortId::make("b"), graph::InputBinding::node({nid(2), *core::PortId::make("alpha")}));
    EXPECT_EQ(plan(mixed, rect(0, 0, 1, 1)).error().code, EvaluationErrorCode::incompatible_demands);

    // A demanded port that the node does not bind.
    auto unbound = *diamond;
    unbound.nodes[2].definition.inputs.erase(*core::PortId::make("b"));
    // A missing binding for a demanded port is reported with the same text as mixed ports.
    EXPECT_EQ(plan(unbound, rect(0, 0, 1, 1)).error().text(), "node received incompatible downstream demands");

    // A demanded port bound to a graph input.
    auto external = *diamond;
    external.nodes[2].definition.inputs.insert_or_assign(
        *core::PortId::make("b"), graph::InputBinding::graph_input(*graph::GraphName::make("picture")));
    EXPECT_EQ(plan(external, rect(0, 0, 1, 1)).error().text(),
              "external graph inputs are unavailable in this runtime slice");

    // An output port that is not an output of the node's operation.
    auto wrong_port = *diamond;
    // Port "a" is one of the operation's inputs, not an output, so the output refers to a port the
    // operation does not produce.
    wrong_port.outputs.insert_or_assign(*graph::GraphName::make("out"),
                                        graph::NodeOutput{nid(3), *core::PortId::make("a")});
    EXPECT_EQ(plan(wrong_port, rect(0, 0, 1, 1)).error().text(), "compiled operation is unavailable");

    // A node whose operation the catalogue lacks.
    auto unknown = *diamond;
    // Only the second argument of the identity changes, so the catalogue lookup must match both
    // parts, not just the name.
    unknown.nodes[1].definition.operation = *core::OperationIdentity::make("test.split", 2);
    EXPECT_EQ(plan(unknown, rect(0, 0, 1, 1)).error().code, EvaluationErrorCode::operation_unavailable);

    // An operation's demand error, and a union that overflows.
    rt.pair->demand = [](const core::OperationRequest&) {
        return std::expected<std::vector<core::InputDemand>, core::DemandError>(
            std::unexpected(core::DemandError::outside_domain));
    };
    // The callback's DemandError is carried through, wrapped by EvaluationError::demand without
    // change.
    EXPECT_EQ(plan(*diamond, rect(0, 0, 1, 1)).error(), EvaluationError::demand(core::DemandError::outside_domain));
    rt.pair->demand = [](const core::OperationRequest&) {
        return std::expected<std::vector<core::InputDemand>, core::DemandError>(
            std::vector<core::InputDemand>{{*core::PortId::make("a"), rect(INT64_MIN, 0, 1, 1)},
                                           {*core::PortId::make("b"), rect(INT64_MAX - 1, 0, 1, 1)}});
    };
    // The two demanded regions lie at opposite ends of the int64 range, and planning reports their
    // union as an overflow.
    EXPECT_EQ(plan(*diamond, rect(0, 0, 1, 1)).error().text(), "region extent overflow");
}

TEST_F(DemandTest, ExposedParametersFailOnlyWhereDemanded) {
    // Records written directly: the builder has no graph-level parameters.
    auto recorder = GraphRecorder()
                        .node(1, "test.source")
                        .node(2, "test.copy")
                        .node(3, "test.copy")
                        .connect(1, "result", 2, "source")
                        .connect(1, "result", 3, "source")
                        .output("out", 2)
                        .output("side", 3);
    // Takes the records out of the recorder so that nodes and exposed parameters can be edited
    // before compiling.
    auto records = recorder.build().records();
    // The copy operation must declare "gain" before compile, or binding node 3's "gain" would not
    // validate.
    rt.copy->descriptor_.parameters.push_back(core::ParameterDescriptor{*core::ParameterId::make("gain"),
                                                                        core::ParameterType::integer,
                                                                        core::ParameterValue::integer(1),
                                                                        std::nullopt,
                                                                        std::nullopt,
                                                                        {},
                                                                        core::Unit::unitless});
    // Exposes node 3's "gain" under the graph name "knob", with 2 as its value.
    records.exposed_parameters.emplace(
        *graph::GraphName::make("knob"),
        graph::ExposedParameter{nid(3), *core::ParameterId::make("gain"), core::ParameterType::integer,
                                core::Unit::unitless, core::ParameterValue::integer(2)});
    records.nodes.at(nid(3)).parameters.emplace(*core::ParameterId::make("gain"),
                                                graph::ParameterBinding::exposed(*graph::GraphName::make("knob")));
    auto p = rt.compile(graph::GraphDefinition::make(1, 1, records, {}));
    ASSERT_TRUE(p) << "exposed binding should validate";
    // Planning "out" visits only nodes 2 and 1, so the exposed binding on node 3 is never reached
    // and the plan succeeds.
    EXPECT_TRUE(plan(*p, rect(0, 0, 2, 2)));
    EXPECT_EQ(plan(*p, rect(0, 0, 2, 2), "side").error().text(),
              "exposed graph parameters are unavailable in this runtime slice");
}

}  // namespace
}  // namespace quilvenor::runtime
