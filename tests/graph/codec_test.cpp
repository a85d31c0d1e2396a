/*
 * Tests the canonical graph codec. It checks the exact bytes serialize_graph writes, round trips
 * of 300 seeded random graphs, and a loose but equivalent document that must read back to the same
 * definition. It also checks the order in which decoding reports failed record rules, what the
 * content identity covers and when it is compared, and how each of the three error kinds reads.
 * Decoding tests build a wire structure with encode::graph, change one field, and turn it back
 * into text with wire::write_wire. The change therefore reaches deserialize_graph exactly as a
 * stored document would.
 */
#include "graph/serialization.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "graph/decode.hpp"
#include "graph/encode.hpp"
#include "graph/wire_writer.hpp"

namespace quilvenor::graph {
namespace {

using serialization::deserialize_graph;
using serialization::serialize_graph;

// These helpers dereference make() results without checking them, so every caller must pass a
// canonical value.
NodeId id(std::uint64_t v) { return *NodeId::make(v); }
GraphName gname(std::string_view s) { return *GraphName::make(s); }
core::PortId port(std::string_view s) { return *core::PortId::make(s); }
core::ParameterId param(std::string_view s) { return *core::ParameterId::make(s); }
core::ParameterValue scalar(double v) { return *core::ParameterValue::scalar(v); }
core::ParameterValue enum_case(std::string_view s) { return *core::ParameterValue::enumeration(s); }
UnknownRecord opaque(std::string kind, std::vector<std::uint8_t> payload) {
    return *UnknownRecord::make(std::move(kind), std::move(payload));
}
NodeDefinition node_running(std::string_view operation, std::uint32_t version = 1) {
    return NodeDefinition{*core::OperationIdentity::make(operation, version), {}, {}, {}, {}, {}};
}
// Every digest byte gets the same value, so 0xAB becomes 64 hex digits "abab…ab", which the loose
// document below spells out.
core::ContentId digest_of(std::uint8_t fill) {
    core::Digest d;
    d.fill(fill);
    return core::ContentId(d);
}

// value_or("") gives an empty text when writing fails. The EXPECT has already reported it, and the
// comparisons that follow then fail instead of throwing.
std::string written(const GraphDefinition& d) {
    const auto text = serialize_graph(d);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

// The identity is computed from the records, so the expected texts splice it in rather than
// hard-coding it.
std::string hex_of(const GraphDefinition& d) { return d.content_id().to_hex(); }

// One record of every sort: a graph input, an exposed parameter, nodes with
// constant, exposed, graph-input and node bindings, a source revision,
// opaque records and authoring.
GraphDefinition sample_graph() {
    GraphRecords r;
    r.inputs.emplace(gname("src"), core::rgba8_spec);
    r.exposed_parameters.emplace(
        gname("gain"), ExposedParameter{id(1), param("gain"), core::ParameterType::scalar, core::Unit::ratio, scalar(1.0)});
    NodeDefinition first = node_running("quilvenor.core.identity");
    // The writer sorts parameters by identifier, so in wire form "gain" is parameters[0] and
    // "mode" is parameters[1]. RecordDecoding's mutations index them that way.
    first.parameters.emplace(param("gain"), ParameterBinding::exposed(gname("gain")));
    first.parameters.emplace(param("mode"), ParameterBinding::constant(enum_case("linear")));
    first.inputs.emplace(port("source"), InputBinding::graph_input(gname("src")));
    first.unknown_records.push_back(opaque("k", {1}));
    first.authoring.label = "first";
    NodeDefinition second = node_running("quilvenor.resample.lanczos3");
    second.inputs.emplace(port("source"), InputBinding::node(NodeOutput{id(1), port("result")}));
    second.source_revision = digest_of(0xAB);
    r.nodes.emplace(id(1), std::move(first));
    r.nodes.emplace(id(2), std::move(second));
    r.outputs.emplace(gname("result"), NodeOutput{id(2), port("result")});
    r.unknown_records.push_back(opaque("g", {}));
    // Schema version 1 and revision 5. The loose document and the array form in
    // JsonStageComesFirst repeat these two numbers.
    return GraphDefinition::make(1, 5, std::move(r), GraphAuthoring{"sample", {{"k", "v"}}});
}

// Success collapses to "read"; any failure gives its full host text, prefix included.
std::string read_outcome(std::string_view text) {
    const auto read = deserialize_graph(text);
    if (read) return "read";
    return host_text(read.error());
}

// Members come in a fixed order even when every collection is empty; an absent label is written as
// null and the annotations as an empty object.
TEST(CanonicalWriter, EmptyGraph) {
    const GraphDefinition d = GraphDefinition::make(1, 1, {}, {});
    EXPECT_EQ(written(d), R"({"schema_version":1,"revision_id":1,"content_id":")" + hex_of(d) +
                              R"(","inputs":[],"exposed_parameters":[],"nodes":[],"outputs":[],"unknown_records":[],)"
                              R"("authoring":{"label":null,"annotations":{}}})");
}

// A node without a source revision writes null, and every node member appears even when empty.
TEST(CanonicalWriter, SingleSourceNode) {
    GraphRecords r;
    r.nodes.emplace(id(1), node_running("quilvenor.source.raster"));
    r.outputs.emplace(gname("result"), NodeOutput{id(1), port("result")});
    const GraphDefinition d = GraphDefinition::make(1, 7, std::move(r), {});
    EXPECT_EQ(written(d),
              R"({"schema_version":1,"revision_id":7,"content_id":")" + hex_of(d) +
                  R"(","inputs":[],"exposed_parameters":[],"nodes":[{"id":1,"operation_id":"quilvenor.source.raster",)"
                  R"("operation_version":1,"parameters":[],"inputs":[],"source_revision":null,"unknown_records":[],)"
                  R"("authoring":{"label":null,"annotations":{}}}],"outputs":[{"name":"result","output":{"node":1,)"
                  R"("port":"result"}}],"unknown_records":[],"authoring":{"label":null,"annotations":{}}})");
}

// Covers key order, numeric limits, scalar encoding and text escaping in one document.
TEST(CanonicalWriter, ValuesEscapesAndOrder) {
    GraphRecords r;
    r.inputs.emplace(gname("amount"), core::ProductSpec{core::ProductKind::scalar, std::nullopt});
    r.inputs.emplace(gname("mask"), core::ProductSpec{core::ProductKind::coverage,
                                                      core::ProductFormat::coverage(core::CoverageFormat::coverage16)});
    r.exposed_parameters.emplace(gname("angle"), ExposedParameter{id(10), param("turn"), core::ParameterType::integer,
                                                                  core::Unit::degrees,
                                                                  core::ParameterValue::integer(-1)});
    // The largest 32-bit operation version must be written in full.
    NodeDefinition n = node_running("quilvenor.core.identity", 4294967295u);
    n.parameters.emplace(param("b"), ParameterBinding::constant(scalar(-1.0)));
    n.parameters.emplace(param("a_b"), ParameterBinding::constant(core::ParameterValue::boolean(false)));
    n.parameters.emplace(param("a"), ParameterBinding::constant(core::ParameterValue::text("q\"b\\n\n\tc\x01/\xc3\xa9\x7f e")));
    n.parameters.emplace(param("z"), ParameterBinding::constant(core::ParameterValue::integer(INT64_MIN)));
    // Negative zero is written with bit pattern 0, the same as positive zero.
    n.parameters.emplace(param("zero"), ParameterBinding::constant(scalar(-0.0)));
    n.source_revision = digest_of(0x0F);
    n.unknown_records.push_back(opaque("k", {0, 10, 255}));
    // An empty label is written as "", kept apart from the null of an absent one.
    n.authoring.label = "";
    r.nodes.emplace(id(10), node_running("a.b"));
    // Nodes are written by numeric id (2, 10, then UINT64_MAX), not by their decimal text, where
    // "10" would sort before "2".
    r.nodes.emplace(id(2), std::move(n));
    r.nodes.emplace(id(UINT64_MAX), node_running("a.b"));
    const GraphDefinition d = GraphDefinition::make(3, UINT64_MAX, std::move(r),
                                                    GraphAuthoring{std::nullopt, {{"b", "1"}, {"B", "2"}, {"a", "3"}}});
    // The shared tail of the two nodes that have nothing but an id and an operation.
    const std::string empty_node_tail =
        R"("parameters":[],"inputs":[],"source_revision":null,"unknown_records":[],)"
        R"("authoring":{"label":null,"annotations":{}}})";
    EXPECT_EQ(written(d),
              R"({"schema_version":3,"revision_id":18446744073709551615,"content_id":")" + hex_of(d) +
                  R"(","inputs":[{"name":"amount","product":{"kind":"scalar","format":null}},)"
                  R"({"name":"mask","product":{"kind":"coverage","format":"coverage16"}}],)"
                  R"("exposed_parameters":[{"name":"angle","parameter":{"node":10,"parameter":"turn",)"
                  R"("parameter_type":"integer","unit":"degrees","default":{"type":"integer","value":-1}}}],)"
                  R"("nodes":[{"id":2,"operation_id":"quilvenor.core.identity","operation_version":4294967295,)"
                  R"("parameters":[)"
                  R"({"parameter":"a","binding":{"type":"constant","value":{"type":"text",)"
                  R"("value":"q\"b\\n\n\tc\u0001/)" "\xc3\xa9\x7f" R"( e"}}},)"
                  R"({"parameter":"a_b","binding":{"type":"constant","value":{"type":"boolean","value":false}}},)"
                  R"({"parameter":"b","binding":{"type":"constant","value":{"type":"scalar_bits",)"
                  R"("value":13830554455654793216}}},)"
                  R"({"parameter":"z","binding":{"type":"constant","value":{"type":"integer",)"
                  R"("value":-9223372036854775808}}},)"
                  R"({"parameter":"zero","binding":{"type":"constant","value":{"type":"scalar_bits","value":0}}}],)"
                  R"("inputs":[],"source_revision":")" +
                  "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f" +
                  R"(","unknown_records":[{"kind":"k","payload":[0,10,255]}],)"
                  R"("authoring":{"label":"","annotations":{}}},)"
                  R"({"id":10,"operation_id":"a.b","operation_version":1,)" + empty_node_tail + "," +
                  R"({"id":18446744073709551615,"operation_id":"a.b","operation_version":1,)" + empty_node_tail +
                  R"(],"outputs":[],"unknown_records":[],"authoring":{"label":null,)"
                  R"("annotations":{"B":"2","a":"3","b":"1"}}})");
}

// Scalars are written as the unsigned decimal of their IEEE 754 bits: 1.0 is 0x3FF0000000000000,
// which is 4607182418800017408.
TEST(CanonicalWriter, ScalarBitPatterns) {
    const struct {
        double value;
        const char* bits;
    } cases[] = {{1.0, "4607182418800017408"}, {0.5, "4602678819172646912"}, {-1.0, "13830554455654793216"}};
    for (const auto& c : cases) {
        const auto w = encode::parameter_value(scalar(c.value));
        EXPECT_EQ(wire::write_wire(w), std::string(R"({"type":"scalar_bits","value":)") + c.bits + "}");
    }
}

// --- Round trips -------------------------------------------------------------

class RandomGraphs {
public:
    // Seeded mt19937_64, so each run produces the same 300 graphs and a failure can be reproduced.
    explicit RandomGraphs(std::uint64_t seed) : rng_(seed) {}

    GraphDefinition next() {
        GraphRecords r;
        // emplace ignores a name already drawn, so the counts drawn are only upper bounds on the
        // entries.
        for (std::size_t k = below(4); k > 0; --k) r.inputs.emplace(name(), spec());
        for (std::size_t k = below(3); k > 0; --k) {
            r.exposed_parameters.emplace(
                name(), ExposedParameter{node_id(), param(name().str()), static_cast<core::ParameterType>(below(5)),
                                         static_cast<core::Unit>(below(5)), value()});
        }
        for (std::size_t k = below(6); k > 0; --k) r.nodes.emplace(node_id(), node());
        for (std::size_t k = below(4); k > 0; --k) r.outputs.emplace(name(), NodeOutput{node_id(), port(name().str())});
        r.unknown_records = records();
        // Half the time schema 1, otherwise any value from 1 to UINT32_MAX. The revision ranges
        // from 1 to UINT64_MAX, so neither is ever 0, which decoding rejects.
        const std::uint32_t schema = below(2) ? 1 : static_cast<std::uint32_t>(1 + below(UINT32_MAX));
        return GraphDefinition::make(schema, 1 + below(UINT64_MAX), std::move(r),
                                     GraphAuthoring{label(), annotations()});
    }

private:
    // Uniform in [0, n-1]; every call here passes n of at least 1.
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

    // Valid UTF-8 with every sort of byte the writer treats apart.
    std::string text() {
        // Each piece stands for a class of byte the writer escapes or passes raw: quote,
        // backslash, controls, DEL, and two-, three- and four-byte UTF-8.
        static const char* pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\x01", "\x1f", "\n", "\t", "\r", "\b",
                                       "\f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "u"};
        std::string out;
        for (std::size_t k = below(7); k > 0; --k) out += pieces[below(std::size(pieces))];
        // One text in eight ends in a NUL byte, which must be escaped on writing and survive being
        // read back into std::string.
        if (below(8) == 0) out += '\0';
        return out;
    }
    GraphName name() {
        static const char* names[] = {"a", "a_b", "b", "result", "src2", "x_1_y", "mask"};
        std::string s = names[below(std::size(names))];
        if (below(3) == 0) s += std::to_string(below(100));
        return gname(s);
    }
    // A quarter of ids lie just below UINT64_MAX to stress wide integers. The rest fall in 1..20,
    // so repeated ids and shared references are common.
    NodeId node_id() { return id(below(4) == 0 ? UINT64_MAX - below(3) : 1 + below(20)); }
    core::ProductSpec spec() {
        const auto kind = static_cast<core::ProductKind>(below(8));
        // Only raster and coverage kinds get a format, drawn from the first three of each
        // enumeration; other kinds get none. This matches the "concrete format" and "disagree"
        // rules that decoding enforces.
        if (kind == core::ProductKind::raster) {
            return {kind, core::ProductFormat::raster(static_cast<core::RasterFormat>(below(3)))};
        }
        if (kind == core::ProductKind::coverage) {
            return {kind, core::ProductFormat::coverage(static_cast<core::CoverageFormat>(below(3)))};
        }
        return {kind, std::nullopt};
    }
    core::ParameterValue value() {
        switch (below(5)) {
            case 0: return core::ParameterValue::boolean(below(2) == 1);
            case 1: return core::ParameterValue::integer(static_cast<std::int64_t>(below(UINT64_MAX)));
            case 2: {
                while (true) {
                    // Random 64-bit patterns are redrawn until ParameterValue::scalar accepts
                    // them; the decoding cases below show non-finite scalars are rejected.
                    const double v = std::bit_cast<double>(below(UINT64_MAX));
                    if (auto s = core::ParameterValue::scalar(v)) return *s;
                }
            }
            case 3: return core::ParameterValue::text(text());
            default: return enum_case(name().str());
        }
    }
    UnknownRecords records() {
        UnknownRecords out;
        for (std::size_t k = below(3); k > 0; --k) {
            std::vector<std::uint8_t> payload(below(6));
            for (auto& b : payload) b = static_cast<std::uint8_t>(below(256));
            // The fixed "k" in the middle keeps every kind non-blank, since decoding refuses blank
            // kinds.
            out.push_back(opaque(text() + "k" + text(), std::move(payload)));
        }
        return out;
    }
    std::optional<std::string> label() { return below(3) == 0 ? std::nullopt : std::optional(text()); }
    Annotations annotations() {
        Annotations out;
        // insert_or_assign lets a repeated key overwrite its earlier value, so duplicates never
        // reach the map.
        for (std::size_t k = below(4); k > 0; --k) out.insert_or_assign(text(), text());
        return out;
    }
    NodeDefinition node() {
        static const char* operations[] = {"quilvenor.source.raster", "quilvenor.resample.affine-nearest", "a.b-c.d9"};
        // A quarter of nodes run at version UINT32_MAX, the rest at 1..3, so the version is never
        // 0.
        NodeDefinition n = node_running(operations[below(std::size(operations))],
                                        below(4) == 0 ? UINT32_MAX : static_cast<std::uint32_t>(1 + below(3)));
        for (std::size_t k = below(4); k > 0; --k) {
            n.parameters.insert_or_assign(param(name().str()), below(3) == 0 ? ParameterBinding::exposed(name())
                                                                             : ParameterBinding::constant(value()));
        }
        for (std::size_t k = below(3); k > 0; --k) {
            // Input bindings name graph inputs or node outputs that may not exist; reading leaves
            // such references to validation.
            n.inputs.insert_or_assign(port(name().str()),
                                      below(2) ? InputBinding::graph_input(name())
                                               : InputBinding::node(NodeOutput{node_id(), port(name().str())}));
        }
        if (below(2)) {
            core::Digest d;
            for (auto& b : d) b = static_cast<std::uint8_t>(below(256));
            n.source_revision = core::ContentId(d);
        }
        n.unknown_records = records();
        n.authoring = NodeAuthoring{label(), annotations()};
        return n;
    }

    std::mt19937_64 rng_;
};

// Each graph must read back equal to itself, and writing it again must reproduce the same bytes,
// so canonical text is a fixed point.
TEST(CanonicalCodec, RandomGraphsRoundTrip) {
    RandomGraphs graphs(20240611);
    for (int k = 0; k < 300; ++k) {
        const GraphDefinition d = graphs.next();
        const std::string text = written(d);
        const auto back = deserialize_graph(text);
        ASSERT_TRUE(back.has_value()) << host_text(back.error()) << "\n" << text;
        EXPECT_EQ(*back, d) << text;
        EXPECT_EQ(written(*back), text);
    }
}

TEST(CanonicalCodec, LooseDocumentWritesBackCanonically) {
    const GraphDefinition d = sample_graph();
    // Upper-case hex digits must name the same identity as the lower-case ones the writer emits.
    std::string upper = hex_of(d);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Leading CRLF, spaces around separators, members in any order, an unknown "note" member that
    // is skipped, and nodes listed 2 before 1. Records appear in array form (positional, in the
    // canonical member order) and in object form, mixed freely, and enum values may be spelled as
    // a single-key object. The graph-input name uses an escaped character.
    const std::string loose = "\r\n{ \"authoring\" : { \"annotations\" : { \"k\" : \"v\" }, \"label\" : \"sample\" } ,\n"
                              "  \"content_id\": \"" + upper + "\",\n"
                              R"(  "note": [[{"deep": [1, 2.5e3, -0, "\ud800"]}]],
  "nodes": [
    [2, "quilvenor.resample.lanczos3", 1, [],
     [["source", ["node", [1, "result"]]]],
     "abababababababababababababababababababababababababababababababab", [], [null, {}]],
    {"unknown_records": [["k", [1]]], "operation_version": 1, "id": 1,
     "operation_id": "quilvenor.core.identity",
     "parameters": [{"binding": {"value": {"value": "linear", "type": "enum"}, "type": "constant"}, "parameter": "mode"},
                    {"parameter": "gain", "binding": ["exposed", "gain"]}],
     "inputs": [{"port": "source", "binding": {"type": {"graph_input": null}, "value": "\u0073rc"}}],
     "authoring": {"label": "first", "annotations": {}}, "source_revision": null}
  ],
  "inputs": [["src", {"format": {"rgba8_premultiplied_encoded": null}, "kind": "raster"}]],
  "outputs": [{"output": {"port": "result", "node": 2}, "name": "result"}],
  "exposed_parameters": [{"parameter": [1, "gain", {"scalar": null}, "ratio", ["scalar_bits", 4607182418800017408]],
                          "name": "gain"}],
  "unknown_records": [{"payload": [], "kind": "g"}],
  "revision_id": 5, "schema_version": 1
}
)";
    const auto read = deserialize_graph(loose);
    ASSERT_TRUE(read.has_value()) << host_text(read.error());
    EXPECT_EQ(*read, d);
    // Comparing written text as well as values shows none of the loose spelling survives into what
    // is written.
    EXPECT_EQ(written(*read), written(d));
}

// --- Decoding ----------------------------------------------------------------

struct Mutation {
    const char* what;
    std::function<void(wire::GraphWire&)> change;
    std::string_view expected;
};

// An invalid-record failure returns its bare message so cases can compare it with the rule texts
// below. Any other kind is marked "not invalid:", so a mutation caught at the wrong stage stands
// out.
std::string decode_outcome(wire::GraphWire w) {
    const auto read = deserialize_graph(wire::write_wire(w));
    if (read) return "read";
    if (read.error().kind() != GraphCodecErrorKind::invalid) return "not invalid: " + host_text(read.error());
    return std::string(read.error().invalid_message());
}

// Decoding checks the content ID shape, then schema, revision, inputs, exposed parameters, nodes,
// outputs and graph opaque records, and reports the first rule broken. Each case breaks two rules
// or one to pin that order. None of the mutations updates the content ID, yet all report record
// errors, so the identity is compared after every record rule.
TEST(RecordDecoding, FirstFailingRuleInDecodingOrder) {
    constexpr std::string_view length = "content ID must contain 64 hexadecimal digits";
    constexpr std::string_view digit = "content ID contains a non-hexadecimal digit";
    constexpr std::string_view schema = "graph schema version must be positive";
    constexpr std::string_view revision = "graph revision identifier must be positive";
    constexpr std::string_view name = "graph name is not canonical";
    constexpr std::string_view node = "node identifier must be positive";
    constexpr std::string_view operation = "semantic operation ID is not canonical";
    constexpr std::string_view version = "semantic operation version must be positive";
    constexpr std::string_view identifier = "parameter identifier is not canonical";
    constexpr std::string_view finite = "parameter scalar must be finite";
    constexpr std::string_view concrete = "raster and coverage products require a concrete format";
    constexpr std::string_view disagree = "product kind and format disagree";
    constexpr std::string_view blank = "unknown record kind must not be empty";
    constexpr std::string_view duplicate = "canonical graph contains a duplicate stable key";
    using F = wire::ProductFormatWire;
    using K = wire::ProductKindWire;
    // Builds the wire value straight from bits, bypassing ParameterValue::scalar, so decoding sees
    // patterns the value type would refuse.
    const auto scalar_bits = [](std::uint64_t bits) { return wire::ParameterValueWire{bits}; };
    const Mutation cases[] = {
        {"63 digits, before the schema version",
         [](auto& w) {
             // A 63-digit identity together with schema 0 reports the length, so the identity's
             // shape is checked before the schema version.
             w.content_id.pop_back();
             w.schema_version = 0;
         },
         length},
        {"non-hexadecimal digit", [](auto& w) { w.content_id[10] = 'g'; }, digit},
        {"schema before revision",
         [](auto& w) {
             w.schema_version = 0;
             w.revision_id = 0;
         },
         schema},
        {"revision", [](auto& w) { w.revision_id = 0; }, revision},
        {"input name", [](auto& w) { w.inputs[0].name = "Src"; }, name},
        {"raster without format", [](auto& w) { w.inputs[0].product.format.reset(); }, concrete},
        {"raster with a coverage format", [](auto& w) { w.inputs[0].product.format = F::coverage8; }, disagree},
        {"coverage without format", [](auto& w) { w.inputs[0].product = {K::coverage, std::nullopt}; }, concrete},
        {"coverage with a raster format",
         [](auto& w) { w.inputs[0].product = {K::coverage, F::rgba32_float_premultiplied_linear}; }, disagree},
        {"vector with a format", [](auto& w) { w.inputs[0].product = {K::vector, F::coverage32_float}; }, disagree},
        {"repeated input", [](auto& w) { w.inputs.push_back(w.inputs[0]); }, duplicate},
        {"repeated input that is itself invalid",
         [](auto& w) {
             // A repeated input that is itself broken reports its own rule, so an entry's fields
             // are checked before the duplicate key is.
             w.inputs.push_back(w.inputs[0]);
             w.inputs[1].product.format.reset();
         },
         concrete},
        {"inputs before exposed parameters",
         [](auto& w) {
             // The input's bad name wins over the exposed parameter's node 0, showing inputs are
             // decoded before exposed parameters.
             w.exposed_parameters[0].parameter.node = 0;
             w.inputs[0].name = "";
         },
         name},
        {"exposed name", [](auto& w) { w.exposed_parameters[0].name = "Gain"; }, name},
        {"exposed node before its parameter",
         [](auto& w) {
             w.exposed_parameters[0].parameter.node = 0;
             w.exposed_parameters[0].parameter.parameter = "Bad";
         },
         node},
        {"exposed parameter", [](auto& w) { w.exposed_parameters[0].parameter.parameter = "Bad"; }, identifier},
        {"exposed default infinite",
         [&](auto& w) { w.exposed_parameters[0].parameter.default_value = scalar_bits(0x7FF0000000000000); }, finite},
        {"repeated exposed parameter", [](auto& w) { w.exposed_parameters.push_back(w.exposed_parameters[0]); },
         duplicate},
        {"exposed parameters before nodes",
         [](auto& w) {
             w.nodes[0].id = 0;
             w.exposed_parameters[0].name = "";
         },
         name},
        {"node id", [](auto& w) { w.nodes[1].id = 0; }, node},
        {"operation with upper case", [](auto& w) { w.nodes[0].operation_id = "Quilvenor.core.identity"; }, operation},
        {"operation of one segment", [](auto& w) { w.nodes[0].operation_id = "quilvenor"; }, operation},
        {"operation version", [](auto& w) { w.nodes[0].operation_version = 0; }, version},
        {"repeated node id", [](auto& w) { w.nodes[1].id = 1; }, duplicate},
        {"repeated node id with version 0",
         [](auto& w) {
             // The duplicate id loses to the version rule, for the same reason as the repeated
             // invalid input above.
             w.nodes[1].id = 1;
             w.nodes[1].operation_version = 0;
         },
         version},
        {"parameter identifier", [](auto& w) { w.nodes[0].parameters[0].parameter = "Gain"; }, identifier},
        {"exposed binding name", [](auto& w) { w.nodes[0].parameters[0].binding.value = std::string("Gain"); }, name},
        {"enum case with upper case",
         [](auto& w) {
             // The variant has two std::string alternatives, so in_place_index picks index 4, the
             // enumeration case, over index 3, text.
             w.nodes[0].parameters[1].binding.value =
                 wire::ParameterValueWire{std::variant<bool, std::int64_t, std::uint64_t, std::string, std::string>(
                     std::in_place_index<4>, "Linear")};
         },
         identifier},
        {"NaN constant", [&](auto& w) { w.nodes[0].parameters[1].binding.value = scalar_bits(0x7FF8000000000000); },
         finite},
        {"signalling NaN constant",
         [&](auto& w) { w.nodes[0].parameters[1].binding.value = scalar_bits(0x7FF0000000000001); }, finite},
        {"negative infinity constant",
         [&](auto& w) { w.nodes[0].parameters[1].binding.value = scalar_bits(0xFFF0000000000000); }, finite},
        {"repeated parameter", [](auto& w) { w.nodes[0].parameters[1].parameter = "gain"; }, duplicate},
        {"empty input port", [](auto& w) { w.nodes[1].inputs[0].port = ""; }, identifier},
        {"node binding node before port",
         [](auto& w) { w.nodes[1].inputs[0].binding.value = wire::NodeOutputWire{0, "Result"}; }, node},
        {"node binding port", [](auto& w) { w.nodes[1].inputs[0].binding.value = wire::NodeOutputWire{5, ""}; },
         identifier},
        {"graph input binding name", [](auto& w) { w.nodes[0].inputs[0].binding.value = std::string("Src"); }, name},
        {"repeated input port", [](auto& w) { w.nodes[1].inputs.push_back(w.nodes[1].inputs[0]); }, duplicate},
        {"source revision length", [](auto& w) { w.nodes[1].source_revision = "abc"; }, length},
        {"source revision digit", [](auto& w) { w.nodes[1].source_revision = std::string(64, 'z'); }, digit},
        {"blank opaque kind", [](auto& w) { w.nodes[0].unknown_records[0].kind = "   "; }, blank},
        {"no-break space opaque kind", [](auto& w) { w.nodes[0].unknown_records[0].kind = "\xc2\xa0"; }, blank},
        {"empty opaque kind", [](auto& w) { w.nodes[0].unknown_records[0].kind = ""; }, blank},
        {"nodes before outputs",
         [](auto& w) {
             // The node's version 0 wins over the output's empty name, so nodes are decoded before
             // outputs.
             w.outputs[0].name = "";
             w.nodes[1].operation_version = 0;
         },
         version},
        {"empty output name", [](auto& w) { w.outputs[0].name = ""; }, name},
        {"output node before port", [](auto& w) { w.outputs[0].output = {0, "Result"}; }, node},
        {"output port", [](auto& w) { w.outputs[0].output.port = "Result"; }, identifier},
        {"repeated output", [](auto& w) { w.outputs.push_back(w.outputs[0]); }, duplicate},
        {"outputs before graph opaque records",
         [](auto& w) {
             // The output's node 0 wins over the blank graph opaque kind, so outputs come before
             // graph opaque records.
             w.unknown_records[0].kind = " ";
             w.outputs[0].output.node = 0;
         },
         node},
        {"graph opaque kind of white space", [](auto& w) { w.unknown_records[0].kind = " \t\xe3\x80\x80"; }, blank},
    };
    // The unmutated base must read, so every failure below comes from its own mutation.
    const wire::GraphWire base = encode::graph(sample_graph());
    ASSERT_EQ(decode_outcome(base), "read");
    for (const Mutation& m : cases) {
        wire::GraphWire w = base;
        m.change(w);
        EXPECT_EQ(decode_outcome(std::move(w)), m.expected) << m.what;
    }
}

// The identity covers records and schema version but not revision or authoring, and is compared
// only once every record rule has passed.
TEST(RecordDecoding, ContentIdentityIsComparedLast) {
    const GraphDefinition d = sample_graph();
    const wire::GraphWire base = encode::graph(d);
    const auto outcome = [](const wire::GraphWire& w) { return read_outcome(wire::write_wire(w)); };
    const std::string mismatch = "serialized graph content identity does not match its records";

    // The revision and the authoring stay outside the identity.
    wire::GraphWire w = base;
    w.revision_id = 99;
    w.authoring.label = "renamed";
    w.authoring.annotations["new"] = "note";
    w.nodes[0].authoring.label.reset();
    w.nodes[1].authoring.annotations["x"] = "y";
    const auto read = deserialize_graph(wire::write_wire(w));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->revision_id(), 99u);
    EXPECT_EQ(read->authoring().label, "renamed");
    EXPECT_EQ(read->content_id(), d.content_id());
    // Writing the read graph reproduces the changed wire exactly, so revision and authoring are
    // carried through as stored, not recomputed.
    EXPECT_EQ(wire::write_wire(encode::graph(*read)), wire::write_wire(w));

    // Each change still passes every record rule, so only the identity comparison can fail.
    // Changing the schema version or repeating an opaque record counts as a record change.
    const std::function<void(wire::GraphWire&)> record_changes[] = {
        [](auto& w) { std::get<wire::ParameterBindingWire::constant>(w.nodes[0].parameters[1].binding.value).value =
                          std::variant<bool, std::int64_t, std::uint64_t, std::string, std::string>(
                              std::in_place_index<4>, "cubic"); },
        [](auto& w) { w.outputs[0].name = "out"; },
        [](auto& w) { w.nodes[1].operation_version = 2; },
        [](auto& w) { w.nodes.pop_back(); },
        [](auto& w) { w.unknown_records[0].payload.push_back(0); },
        [](auto& w) { w.nodes[0].unknown_records.push_back(w.nodes[0].unknown_records[0]); },
        [](auto& w) { w.nodes[1].source_revision.reset(); },
        [](auto& w) { w.schema_version = 2; },
        [](auto& w) { w.content_id = std::string(64, '0'); },
    };
    for (const auto& change : record_changes) {
        wire::GraphWire changed = base;
        change(changed);
        EXPECT_EQ(outcome(changed), mismatch);
    }

    // Upper-case digits name the same identity and are written back in lower case.
    w = base;
    // Upper-case digits read as the same identity, and the writer puts them back in lower case.
    for (char& c : w.content_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto upper = deserialize_graph(wire::write_wire(w));
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(written(*upper), written(d));
}

TEST(RecordDecoding, WhatReadingLeavesToValidation) {
    // Entries in any order, dangling references, a default of another type,
    // repeated opaque records, an untrimmed kind: all read, and the identity
    // sees them as stored.
    GraphRecords r;
    r.inputs.emplace(gname("shape"), core::ProductSpec{core::ProductKind::vector, std::nullopt});
    r.exposed_parameters.emplace(gname("count"), ExposedParameter{id(42), param("count"), core::ParameterType::integer,
                                                                  core::Unit::unitless,
                                                                  core::ParameterValue::text("")});
    NodeDefinition n = node_running("quilvenor.core.identity");
    n.inputs.emplace(port("source"), InputBinding::graph_input(gname("undeclared")));
    n.parameters.emplace(param("level"), ParameterBinding::constant(scalar(0.0)));
    n.unknown_records = {opaque(" x ", {7}), opaque(" x ", {7})};
    r.nodes.emplace(id(7), n.clone());
    r.nodes.emplace(id(2), n.clone());
    r.nodes.emplace(id(10), std::move(n));
    r.outputs.emplace(gname("result"), NodeOutput{id(99), port("result")});
    const GraphDefinition d = GraphDefinition::make(1, 1, std::move(r), {});

    wire::GraphWire w = encode::graph(d);
    // The wire now lists nodes 7, 2, 10; the later begin() check shows reading sorts them back by
    // id.
    std::swap(w.nodes[0], w.nodes[1]);  // 7, 2, 10
    // Negative zero reads as zero, which the identity already counts.
    std::get<wire::ParameterBindingWire::constant>(w.nodes[0].parameters[0].binding.value).value =
        std::uint64_t{0x8000000000000000};
    const auto read = deserialize_graph(wire::write_wire(w));
    ASSERT_TRUE(read.has_value()) << host_text(read.error());
    EXPECT_EQ(*read, d);
    EXPECT_EQ(read->nodes().begin()->first, id(2));
    // Both identical opaque records survive, and the kind keeps its surrounding spaces.
    EXPECT_EQ(read->nodes().at(id(7)).unknown_records.size(), 2u);
    EXPECT_EQ(read->nodes().at(id(7)).unknown_records[0].kind(), " x ");
    EXPECT_EQ(written(*read), written(d));
}

// --- The three failures as the host sees them ----------------------------------

TEST(CanonicalCodec, JsonStageComesFirst) {
    const GraphDefinition d = sample_graph();
    const std::string text = written(d);
    // Trailing white space after the document is accepted.
    EXPECT_EQ(read_outcome(text + " \n\t\r\n"), "read");

    // Trailing text fails at the stray byte, even with a wrong identity.
    wire::GraphWire w = encode::graph(d);
    w.content_id = std::string(64, '0');
    EXPECT_EQ(read_outcome(wire::write_wire(w) + "\n x"),
              "invalid canonical graph JSON: trailing characters at line 2 column 2");

    // A record error in the first input loses to a JSON type error in the
    // last node.
    w = encode::graph(d);
    w.inputs[0].name = "Bad";
    std::string broken = wire::write_wire(w);
    // rfind finds node 2's id, the last node. The error column is at + 8, the 1-based column of
    // the closing quote of "2". If at were 100, the replacement would span columns 101..108.
    const std::size_t at = broken.rfind(R"("id":2)");
    broken.replace(at, 6, R"("id":"2")");
    EXPECT_EQ(read_outcome(broken), "invalid canonical graph JSON: invalid type: string \"2\", expected u64 at line 1 column " +
                                        std::to_string(at + 8));

    struct Case {
        std::string text;
        std::string outcome;
    };
    // Empty input reports column 0; "[1]" shows the array form expects 9 elements, one per
    // top-level member.
    const Case cases[] = {
        {"", "invalid canonical graph JSON: EOF while parsing a value at line 1 column 0"},
        {"  \n  ", "invalid canonical graph JSON: EOF while parsing a value at line 2 column 2"},
        {"null", "invalid canonical graph JSON: invalid type: null, expected struct GraphWire at line 1 column 4"},
        {"[1]", "invalid canonical graph JSON: invalid length 1, expected struct GraphWire with 9 elements at line 1 "
                "column 3"},
        {"{\"schema_version\":1}", "invalid canonical graph JSON: missing field `revision_id` at line 1 column 20"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_outcome(c.text), c.outcome) << c.text;

    // The array form of the document reads like the object.
    std::string array = "[1,5,\"" + hex_of(d) + "\",";
    const wire::GraphWire whole = encode::graph(d);
    array += wire::write_wire(whole.inputs) + "," + wire::write_wire(whole.exposed_parameters) + "," +
             wire::write_wire(whole.nodes) + "," + wire::write_wire(whole.outputs) + "," +
             wire::write_wire(whole.unknown_records) + "," + wire::write_wire(whole.authoring) + "]";
    const auto from_array = deserialize_graph(array);
    ASSERT_TRUE(from_array.has_value()) << host_text(from_array.error());
    EXPECT_EQ(*from_array, d);
    // Swapping the final "]" for ",1]" adds a tenth element, and the error points at the "1", one
    // column past the original length.
    EXPECT_EQ(read_outcome(array.substr(0, array.size() - 1) + ",1]"),
              "invalid canonical graph JSON: trailing characters at line 1 column " + std::to_string(array.size() + 1));
}

TEST(CanonicalCodec, SkippedMembersMayNestDeeply) {
    const std::string text = written(sample_graph());
    // Drops the closing brace and adds an unknown member 500 arrays deep before closing again.
    std::string deep = text.substr(0, text.size() - 1) + ",\"future\":" + std::string(500, '[') + std::string(500, ']') + "}";
    EXPECT_EQ(read_outcome(deep), "read");
}

// Only the JSON kind carries a line and column. host_text adds the prefix "invalid canonical graph
// JSON: " or "invalid graph record: " to those two kinds, while the mismatch reads the same in
// text and host_text.
TEST(GraphCodecError, TextsOfTheThreeVariants) {
    const GraphCodecError json = GraphCodecError::json(JsonError{"expected value", 2, 7});
    const GraphCodecError invalid = GraphCodecError::invalid(GraphRecordError::name_not_canonical);
    const GraphCodecError mismatch = GraphCodecError::content_mismatch();
    EXPECT_EQ(json.kind(), GraphCodecErrorKind::json);
    EXPECT_EQ(invalid.kind(), GraphCodecErrorKind::invalid);
    EXPECT_EQ(mismatch.kind(), GraphCodecErrorKind::content_mismatch);
    EXPECT_EQ(text(json), "expected value at line 2 column 7");
    EXPECT_EQ(host_text(json), "invalid canonical graph JSON: expected value at line 2 column 7");
    EXPECT_EQ(text(invalid), "graph name is not canonical");
    EXPECT_EQ(host_text(invalid), "invalid graph record: graph name is not canonical");
    EXPECT_EQ(host_text(GraphCodecError::invalid(GraphRecordError::unknown_record_kind_empty)),
              "invalid graph record: unknown record kind must not be empty");
    EXPECT_EQ(text(mismatch), "serialized graph content identity does not match its records");
    EXPECT_EQ(host_text(mismatch), "serialized graph content identity does not match its records");
}

}  // namespace
}  // namespace quilvenor::graph
