#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "graph/serialization.hpp"

// The reader at the limits of its input: skipped members of any depth, held
// values nested past the nesting limit, and strings of a hundred megabytes
// (which a reader that copies or rescans per byte would never finish).

namespace quilvenor::graph {
namespace {

using serialization::deserialize_graph;
using serialization::serialize_graph;

constexpr std::size_t million = 1'000'000;
constexpr std::size_t hundred_mb = 100u << 20;

// One node with a constant binding and authoring, so that every kind of
// object the reader fills appears once.
GraphDefinition small_graph(std::string text_value = "x") {
    GraphRecords r;
    NodeDefinition node{*core::OperationIdentity::make("quilvenor.core.identity", 1), {}, {}, {}, {}, {}};
    node.parameters.emplace(*core::ParameterId::make("note"),
                            ParameterBinding::constant(core::ParameterValue::text(std::move(text_value))));
    node.parameters.emplace(*core::ParameterId::make("size"),
                            ParameterBinding::constant(core::ParameterValue::integer(3)));
    r.nodes.emplace(*NodeId::make(1), std::move(node));
    r.outputs.emplace(*GraphName::make("out"), NodeOutput{*NodeId::make(1), *core::PortId::make("result")});
    return GraphDefinition::make(1, 1, std::move(r), GraphAuthoring{"label", {}});
}

std::string canonical(const GraphDefinition& d) {
    const auto text = serialize_graph(d);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

// Arrays and objects alternately, `levels` deep.
std::string nested(std::size_t levels) {
    std::string text;
    text.reserve(levels * 4);
    for (std::size_t k = 0; k < levels; ++k) text += k % 2 == 0 ? "[" : "{\"k\":";
    text += "0";
    for (std::size_t k = levels; k-- > 0;) text += k % 2 == 0 ? "]" : "}";
    return text;
}

// `text` with `insert` placed right after the first occurrence of `anchor`.
std::string inserted(const std::string& text, std::string_view anchor, std::string_view insert) {
    const auto at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    std::string out = text;
    out.insert(at + anchor.size(), insert);
    return out;
}

std::string read_error(std::string_view text) {
    const auto read = deserialize_graph(text);
    return read ? std::string("read") : host_text(read.error());
}

TEST(CodecLimits, UnknownMembersNestedAMillionLevelsAreSkipped) {
    const GraphDefinition d = small_graph();
    const std::string text = canonical(d);
    const std::string deep = "\"future\":" + nested(million) + ",";
    const struct {
        const char* where;
        std::string_view anchor;
    } places[] = {
        {"the document", "{"},
        {"a node", "{\"id\":1,"},
        {"a tagged value", "\"binding\":{"},
        {"a parameter value", "\"value\":{"},
        {"the authoring", "\"label\":\"label\","},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        const std::string doc = inserted(text, place.anchor, deep);
        const auto read = deserialize_graph(doc);
        ASSERT_TRUE(read.has_value()) << host_text(read.error());
        EXPECT_EQ(*read, d);
    }
}

// A held value (its "value" before its "type") is read into memory, so its
// nesting counts: the document, the nodes, the node, its parameters, one
// named binding and the binding object are six levels, and opening the
// 128th level in total fails however deep the value goes on.
TEST(CodecLimits, HeldValuesNestedPastTheLimitFail) {
    const std::string text = canonical(small_graph());
    const std::string anchor = "{\"type\":\"constant\",\"value\":{\"type\":\"integer\",\"value\":3}}";
    ASSERT_NE(text.find(anchor), std::string::npos);
    const auto held = [&](std::size_t levels) {
        std::string doc = text;
        const std::string value = std::string(levels, '[') + std::string(levels, ']');
        doc.replace(doc.find(anchor), anchor.size(), "{\"value\":" + value + ",\"type\":\"constant\"}");
        return doc;
    };
    const std::size_t at_limit = 127 - 6;
    const std::string within = read_error(held(at_limit));
    EXPECT_EQ(within.find("recursion limit exceeded"), std::string::npos) << within;
    for (const std::size_t levels : {at_limit + 1, million}) {
        SCOPED_TRACE(levels);
        const std::string doc = held(levels);
        const std::size_t column = doc.find("{\"value\":[") + 9 + at_limit + 1;
        EXPECT_EQ(read_error(doc),
                  "invalid canonical graph JSON: recursion limit exceeded at line 1 column " + std::to_string(column));
    }
}

// 100 MB of text with an escape every 64 bytes, as a skipped member's name
// and value, as a held value and as a text parameter that is read, hashed
// and written back.
TEST(CodecLimits, HundredMegabyteStringsReadInOnePass) {
    std::string raw;
    raw.reserve(hundred_mb);
    std::string escaped;
    escaped.reserve(hundred_mb + hundred_mb / 8);
    while (raw.size() < hundred_mb) {
        raw.append(63, 'a');
        raw += '\n';
        escaped.append(63, 'a');
        escaped += "\\n";
    }
    const GraphDefinition d = small_graph(raw);
    const std::string text = canonical(d);
    ASSERT_GT(text.size(), hundred_mb);

    const auto read = deserialize_graph(text);
    ASSERT_TRUE(read.has_value()) << host_text(read.error());
    EXPECT_EQ(*read, d);
    EXPECT_EQ(canonical(*read), text);

    const std::string base = canonical(small_graph());
    const std::string skipped = inserted(base, "{", "\"" + escaped + "\":\"" + escaped + "\",");
    const auto skipped_read = deserialize_graph(skipped);
    ASSERT_TRUE(skipped_read.has_value()) << host_text(skipped_read.error());
    EXPECT_EQ(*skipped_read, small_graph());

    const std::string anchor = "{\"type\":\"text\",\"value\":\"x\"}";
    std::string held = base;
    held.replace(held.find(anchor), anchor.size(), "{\"value\":\"" + escaped + "\",\"type\":\"text\"}");
    const auto held_read = deserialize_graph(held);
    ASSERT_FALSE(held_read.has_value());
    // The content identity stated is that of the short text.
    EXPECT_EQ(host_text(held_read.error()), "serialized graph content identity does not match its records");
}

}  // namespace
}  // namespace quilvenor::graph
