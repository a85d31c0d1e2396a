/*
 * Tests the graph builder: the wording of each error code, that a refused call leaves the records
 * exactly as they were, that a second connection, parameter binding or source revision for the
 * same key replaces the first, that ports are not checked while building, and that build() yields
 * snapshots that later edits don't reach and whose content identity ignores the label.
 */
#include "graph/builder.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "graph_fixtures.hpp"

namespace quilvenor::graph {
namespace {

using namespace testing;

// Fixes the exact message of each error code, so any change of wording shows up here.
TEST(GraphBuilderError, Texts) {
    EXPECT_EQ(text(GraphBuilderError::node_exists), "graph builder node already exists");
    EXPECT_EQ(text(GraphBuilderError::node_missing), "graph builder node does not exist");
    EXPECT_EQ(text(GraphBuilderError::output_exists), "graph builder output already exists");
}

// Nodes 1 and 2 and output "result" at node 1.
GraphBuilder populated() {
    // Both constructor arguments are 1, and the built definition later reports 1 for both revision
    // and schema version.
    GraphBuilder b(1, 1);
    // EXPECT rather than ASSERT because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a GraphBuilder.
    EXPECT_TRUE(b.add_node(nid(1), op("quilvenor.source.raster")));
    EXPECT_TRUE(b.add_node(nid(2), op("quilvenor.core.identity")));
    EXPECT_TRUE(b.connect(out(1), nid(2), port("source")));
    EXPECT_TRUE(b.add_output(name("result"), out(1)));
    return b;
}

TEST(GraphBuilder, RefusalsChangeNothing) {
    using Call = std::function<std::expected<void, GraphBuilderError>(GraphBuilder&)>;
    struct Case {
        const char* what;
        Call call;
        GraphBuilderError error;
    };
    // Ids 8 and 9 never exist in populated(). The case with a taken name and an absent node
    // expects node_missing, so the missing node is found before the name clash.
    const Case cases[] = {
        {"node added twice", [](auto& b) { return b.add_node(nid(1), op("quilvenor.other.op")); },
         GraphBuilderError::node_exists},
        {"connect from absent node", [](auto& b) { return b.connect(out(9), nid(2), port("source")); },
         GraphBuilderError::node_missing},
        {"connect to absent node", [](auto& b) { return b.connect(out(1), nid(9), port("source")); },
         GraphBuilderError::node_missing},
        {"connect between absent nodes", [](auto& b) { return b.connect(out(8), nid(9), port("source")); },
         GraphBuilderError::node_missing},
        {"parameter of absent node",
         [](auto& b) {
             return b.set_parameter(nid(9), param("p"), ParameterBinding::constant(core::ParameterValue::integer(1)));
         },
         GraphBuilderError::node_missing},
        {"output of absent node under a taken name", [](auto& b) { return b.add_output(name("result"), out(9)); },
         GraphBuilderError::node_missing},
        {"output name taken, other node and port", [](auto& b) { return b.add_output(name("result"), out(2, "x")); },
         GraphBuilderError::output_exists},
        {"source revision of absent node", [](auto& b) { return b.set_source_revision(nid(9), core::ContentId{}); },
         GraphBuilderError::node_missing},
    };
    for (const Case& c : cases) {
        // A fresh builder for each case, so one refusal cannot hide another; comparing the whole
        // records before and after shows a refusal changes nothing.
        GraphBuilder b = populated();
        const GraphRecords before = b.records();
        const auto result = c.call(b);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
        EXPECT_EQ(b.records(), before) << c.what;
    }
}

TEST(GraphBuilder, LaterBindingsReplaceEarlierOnes) {
    GraphBuilder b = populated();
    ASSERT_TRUE(b.add_node(nid(3), op("quilvenor.core.identity")));
    // In populated() node 2's "source" port was wired from node 1; the later size check of 1 shows
    // connect replaced that edge rather than adding one.
    ASSERT_TRUE(b.connect(out(3, "other"), nid(2), port("source")));
    ASSERT_TRUE(b.set_parameter(nid(2), param("p"), ParameterBinding::constant(core::ParameterValue::integer(1))));
    ASSERT_TRUE(b.set_parameter(nid(2), param("p"), ParameterBinding::exposed(name("gain"))));
    // A digest that differs from the default in one byte is set and then overwritten, so the last
    // check proves the second revision replaced the first.
    core::Digest first{};
    first[0] = 1;
    ASSERT_TRUE(b.set_source_revision(nid(1), core::ContentId(first)));
    ASSERT_TRUE(b.set_source_revision(nid(1), core::ContentId{}));

    const NodeDefinition& two = b.records().nodes.at(nid(2));
    ASSERT_EQ(two.inputs.size(), 1u);
    EXPECT_EQ(two.inputs.at(port("source")), from(3, "other"));
    ASSERT_EQ(two.parameters.size(), 1u);
    EXPECT_EQ(two.parameters.at(param("p")), ParameterBinding::exposed(name("gain")));
    EXPECT_EQ(b.records().nodes.at(nid(1)).source_revision, core::ContentId{});
}

TEST(GraphBuilder, AcceptsWhatOnlyValidationRefuses) {
    GraphBuilder b(1, 1);
    ASSERT_TRUE(b.add_node(nid(1), op("quilvenor.core.identity")));
    // A self-loop between ports the operation need not have still succeeds, because the builder
    // only checks that the nodes exist.
    EXPECT_TRUE(b.connect(out(1, "no_such_port"), nid(1), port("also_absent")));
    EXPECT_TRUE(b.add_output(name("result"), out(1, "missing")));
}

TEST(GraphBuilder, LabelReplacesTheWholeAuthoring) {
    GraphBuilder b(1, 1);
    // Each step is compared with the whole GraphAuthoring: nullopt gives back the default value,
    // while an empty string stays a present but empty label.
    b.set_label("first");
    EXPECT_EQ(b.authoring(), (GraphAuthoring{"first", {}}));
    b.set_label(std::nullopt);
    EXPECT_EQ(b.authoring(), GraphAuthoring{});
    b.set_label("");
    EXPECT_EQ(b.authoring().label, "");
}

TEST(GraphBuilder, BuildsIndependentSnapshots) {
    GraphBuilder b = populated();
    b.set_label("one");
    const GraphDefinition first = b.build();
    EXPECT_EQ(first.revision_id(), 1u);
    EXPECT_EQ(first.schema_version(), 1u);
    EXPECT_EQ(first.records(), b.records());
    EXPECT_EQ(first.authoring().label, "one");

    const GraphRecords snapshot = first.records();
    const core::ContentId id = first.content_id();
    // Editing the builder after build() must not reach the earlier definition, yet the new
    // parameter must change the next build's identity.
    ASSERT_TRUE(b.set_parameter(nid(1), param("p"), ParameterBinding::constant(core::ParameterValue::boolean(true))));
    b.set_label("two");
    EXPECT_EQ(first.records(), snapshot);
    EXPECT_EQ(first.content_id(), id);
    EXPECT_NE(b.build().content_id(), id);

    // The same records under another label give the same content identity, so the label is not
    // part of it.
    GraphBuilder relabelled = populated();
    relabelled.set_label("other");
    EXPECT_EQ(relabelled.build().content_id(), id);
}

}  // namespace
}  // namespace quilvenor::graph
