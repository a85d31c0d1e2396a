/*
 * Tests the graph definition's value types and the definition itself. NodeId refuses zero, and
 * GraphName accepts only names shaped like the passing cases. An UnknownRecord kind must hold a
 * character that is not white space, and is kept untrimmed. GraphDefinition keeps whatever records
 * it is given without checking them, and iterates its node and output maps in key order.
 */
#include "graph/definition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_fixtures.hpp"

namespace quilvenor::graph {
namespace {

using namespace testing;

TEST(GraphRecordError, Texts) {
    EXPECT_EQ(text(GraphRecordError::name_not_canonical), "graph name is not canonical");
    EXPECT_EQ(text(GraphRecordError::unknown_record_kind_empty), "unknown record kind must not be empty");
}

TEST(NodeId, ZeroIsRefused) {
    EXPECT_FALSE(NodeId::make(0));
    // The largest 64-bit value is accepted and printed in full decimal.
    EXPECT_EQ(NodeId::make(UINT64_MAX)->to_string(), "18446744073709551615");
}

TEST(GraphName, CanonicalRule) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Passing cases start with a lowercase letter and go on with lowercase letters, digits or
    // underscores. The NUL case is built with an explicit length so the string really holds two
    // bytes.
    const Case cases[] = {
        {"a", true}, {"result_2", true}, {"a_", true},   {"", false},  {"Result", false},
        {"2a", false}, {"_a", false},    {"a-b", false}, {"a b", false}, {std::string("a\0", 2), false},
    };
    for (const Case& c : cases) {
        const auto made = GraphName::make(c.text);
        EXPECT_EQ(made.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(made.error(), GraphRecordError::name_not_canonical) << c.text;
        }
    }
}

TEST(UnknownRecord, KindNeedsNonWhiteSpace) {
    // Unicode white space beyond ASCII, given as UTF-8 bytes, also counts as blank.
    for (const std::string blank : {"", " ", "\t\n\r\v\f", "\xC2\x85", "\xE3\x80\x80 \xE2\x80\xA8"}) {
        const auto made = UnknownRecord::make(blank, {1});
        ASSERT_FALSE(made) << blank;
        EXPECT_EQ(made.error(), GraphRecordError::unknown_record_kind_empty);
    }
    // The kind is kept exactly as given, with no trimming, and an empty payload is allowed.
    const auto kept = UnknownRecord::make(" x\t", {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kind(), " x\t");
    EXPECT_TRUE(kept->payload().empty());
    // A zero-width space is not White_Space.
    EXPECT_TRUE(UnknownRecord::make("\xE2\x80\x8B", {}));
}

// Node ids order numerically (2, 7, 10). Names order by bytes, so "a1" precedes "a_" because '1'
// is below '_'.
TEST(GraphDefinition, MapsIterateInKeyOrder) {
    GraphRecords r;
    for (std::uint64_t id : {10, 2, 7}) r.nodes.emplace(nid(id), node_of("quilvenor.test.op"));
    for (const char* n : {"b", "a_b", "a", "a1", "a_"}) r.outputs.emplace(name(n), out(2));
    const GraphDefinition g = GraphDefinition::make(1, 1, std::move(r), {});

    std::vector<std::uint64_t> ids;
    for (const auto& [id, node] : g.nodes()) ids.push_back(id.value());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 7, 10}));
    std::vector<std::string> names;
    for (const auto& [n, output] : g.outputs()) names.push_back(n.str());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a1", "a_", "a_b", "b"}));
}

// A binding to missing node 99, an undeclared graph input, an absent exposed parameter and an
// output on missing node 42 are all kept. `make` validates nothing, and the stored records compare
// equal to the input.
TEST(GraphDefinition, KeepsEverythingAndChecksNothing) {
    GraphRecords r;
    NodeDefinition n = node_of("quilvenor.test.op");
    n.inputs.emplace(port("source"), from(99, "nowhere"));
    n.inputs.emplace(port("mask"), InputBinding::graph_input(name("undeclared")));
    n.parameters.emplace(param("p"), ParameterBinding::exposed(name("absent")));
    r.nodes.emplace(nid(1), n);
    r.outputs.emplace(name("result"), out(42, "missing"));
    GraphAuthoring authoring{"label", {{"k", "v"}}};

    const GraphDefinition g = GraphDefinition::make(3, 5, r, authoring);
    EXPECT_EQ(g.schema_version(), 3u);
    EXPECT_EQ(g.revision_id(), 5u);
    EXPECT_EQ(g.records(), r);
    EXPECT_EQ(g.authoring(), authoring);
    ASSERT_NE(g.find_node(nid(1)), nullptr);
    EXPECT_EQ(*g.find_node(nid(1)), n);
    EXPECT_EQ(g.find_node(nid(2)), nullptr);
}

}  // namespace
}  // namespace quilvenor::graph
