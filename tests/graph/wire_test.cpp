/*
 * Checks the graph wire format by reading JSON text into each wire record type and comparing the
 * result with an expected string. `outcome` turns every read into one string: the record written
 * back in canonical form, or the error text with its line and column. The table tests cover member
 * order, duplicate and unknown members, the array form of records, enumerations, and adjacently
 * tagged values whose "value" may come before "type" and is then held and read later. The last
 * tests check that deeply nested unknown members are skipped, and that writing is compact, follows
 * member order and reads back equal.
 */
#include "graph/wire_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "graph/wire_writer.hpp"

namespace quilvenor::graph::wire {
namespace {

// What reading a text gives: the value written back in canonical form, or
// the error with its position.
template <class T>
std::string outcome(std::string_view text) {
    // `read_wire` returns either a record or an error, so one helper can serve every expected
    // outcome.
    const auto read = read_wire<T>(text);
    // The error text already carries its "at line L column C" suffix, so the table states
    // positions inside the expected string.
    if (!read) return "error: " + graph::text(read.error());
    // Each accepted read is written back. A case therefore checks both what was read and the
    // canonical form: members in declaration order, absent optionals written as null, unknown
    // members dropped.
    return write_wire(*read);
}

using Reader = std::string (*)(std::string_view);

// One table row: a label for failure messages, the reader for one record type, the input text and
// the expected outcome string.
struct Case {
    const char* what;
    Reader read;
    std::string text;
    std::string outcome;
};

// EXPECT_EQ, not ASSERT, so every row runs even after an earlier one fails. The label and text are
// streamed only when a row fails.
void run(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.what << "\n  text: " << c.text;
}

// One plain function pointer per wire type, so a table row can pick its record type without
// templates.
constexpr Reader node_output = outcome<NodeOutputWire>;
constexpr Reader node = outcome<NodeWire>;
constexpr Reader graph_wire = outcome<GraphWire>;
constexpr Reader product = outcome<ProductWire>;
constexpr Reader value = outcome<ParameterValueWire>;
constexpr Reader binding = outcome<ParameterBindingWire>;
constexpr Reader input = outcome<InputBindingWire>;
constexpr Reader record = outcome<UnknownRecordWire>;
constexpr Reader authoring = outcome<AuthoringWire>;

// The members that follow the operation fields in a minimal node. "source_revision" is left out so
// that a case can omit it, set it to null or repeat it.
const std::string node_tail =
    R"("parameters":[],"inputs":[],"unknown_records":[],"authoring":{"label":null,"annotations":{}})";
// What every minimal node writes back. "source_revision" comes back as null in its declared place,
// between "inputs" and "unknown_records", even when the input left it out.
const std::string node_canonical =
    R"({"id":1,"operation_id":"a.b","operation_version":1,"parameters":[],"inputs":[],"source_revision":null,)"
    R"("unknown_records":[],"authoring":{"label":null,"annotations":{}}})";
// The four empty list members of a graph that come after "nodes" in member order.
const std::string empty_lists = R"("inputs":[],"exposed_parameters":[],"outputs":[],"unknown_records":[])";

// Columns count from 1 and point at the last character read when the error is found. For
// `{"node":3,"node":4,"port":"a"}` the duplicate is reported at column 16, the closing quote of
// the second "node", before its value is read. A missing member is reported at the object's
// closing brace, as `{}` gives column 2.
TEST(WireRecords, ObjectAndArrayForms) {
    // The array form lists members by position and needs every one, including optionals: `[3]`
    // fails at its closing bracket (column 3) with the expected count. A surplus element is
    // reported as trailing characters at the comma after the last expected element. The 2^64 case
    // shows an integer too large for 64 bits being read as floating point, so it fails as a wrong
    // type rather than a wrong value.
    const Case cases[] = {
        {"members in any order, unknown ones skipped", node_output, R"({"port":"result","node":3,"note":[[[1]]]})",
         R"({"node":3,"port":"result"})"},
        {"names compared after unescaping", node_output, R"({"nod\u0065":3,"port":"a"})", R"({"node":3,"port":"a"})"},
        {"names compared case-sensitively", node_output, R"({"Node":9,"node":3,"port":"a"})",
         R"({"node":3,"port":"a"})"},
        {"white space between tokens", node_output, " \t\r\n{ \"node\" : 3 ,\n\"port\":\"a\" } \n",
         R"({"node":3,"port":"a"})"},
        {"array form", node_output, R"([3,"result"])", R"({"node":3,"port":"result"})"},
        {"array form too short", node_output, "[3]",
         "error: invalid length 1, expected struct NodeOutputWire with 2 elements at line 1 column 3"},
        {"empty array form", node_output, "[]",
         "error: invalid length 0, expected struct NodeOutputWire with 2 elements at line 1 column 2"},
        {"array form too long", node_output, R"([3,"result",4])", "error: trailing characters at line 1 column 13"},
        {"array form with a trailing comma", node_output, R"([3,"result",])",
         "error: trailing comma at line 1 column 13"},
        {"missing member at the closing brace", node_output, "{}", "error: missing field `node` at line 1 column 2"},
        {"missing member on a later line", node_output, "\n\n\n{\"node\":3}",
         "error: missing field `port` at line 4 column 10"},
        {"repeated member just after its name", node_output, R"({"node":3,"node":4,"port":"a"})",
         "error: duplicate field `node` at line 1 column 16"},
        {"repeated unknown members are skipped", node_output, R"({"x":1,"node":3,"x":[],"port":"a","x":{}})",
         R"({"node":3,"port":"a"})"},
        {"wrong kind of member value", node_output, R"({"node":"3","port":"a"})",
         "error: invalid type: string \"3\", expected u64 at line 1 column 11"},
        {"a record must be an object or array", node_output, "3",
         "error: invalid type: integer `3`, expected struct NodeOutputWire at line 1 column 1"},
        {"negative where unsigned", node_output, R"({"node":-1,"port":"a"})",
         "error: invalid value: integer `-1`, expected u64 at line 1 column 10"},
        {"beyond 64 bits is floating point", node_output, R"({"node":18446744073709551616,"port":"a"})",
         "error: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 28"},
        {"comma before the closing brace", node_output, R"({"node":3,"port":"a",})",
         "error: trailing comma at line 1 column 22"},
        {"no comma between members", node_output, R"({"node":3 "port":"a"})",
         "error: expected `,` or `}` at line 1 column 11"},
        {"object cut short", node_output, R"({"node":3,"port":"a")",
         "error: EOF while parsing an object at line 1 column 20"},
        {"text after the value", node_output, R"({"node":3,"port":"result"} x)",
         "error: trailing characters at line 1 column 28"},

        {"optional member absent", node, R"({"id":1,"operation_id":"a.b","operation_version":1,)" + node_tail + "}",
         node_canonical},
        {"optional member null", node,
         R"({"id":1,"operation_id":"a.b","operation_version":1,"source_revision":null,)" + node_tail + "}",
         node_canonical},
        {"optional member given twice", node,
         R"({"id":1,"operation_id":"a.b","operation_version":1,"parameters":[],"inputs":[],)"
         R"("source_revision":null,"source_revision":null})",
         "error: duplicate field `source_revision` at line 1 column 119"},
        {"null where an integer", node, R"({"id":null})",
         "error: invalid type: null, expected u64 at line 1 column 10"},
        {"u32 out of range", node, R"({"id":1,"operation_id":"a.b","operation_version":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 59"},
        {"array form keeps the optional position", node,
         R"([1,"a.b",1,[],[],null,[],[null,{}]])", node_canonical},

        {"first missing member in member order", graph_wire,
         R"({"schema_version":1,"revision_id":1,"content_id":"",)" + empty_lists + "}",
         "error: missing field `nodes` at line 1 column 122"},
        {"a member error is met before a missing member", graph_wire,
         R"({"revision_id":1,"nodes":[{"id":null}]})",
         "error: invalid type: null, expected u64 at line 1 column 36"},
        {"graph array form with eight elements", graph_wire, R"([1,1,"",[],[],[],[],[]])",
         "error: invalid length 8, expected struct GraphWire with 9 elements at line 1 column 23"},
    };
    // All rows run in one test, each reported under its own label.
    run(cases);
}

// Enumerations accept a bare name, or an object with exactly one member whose name is the variant
// and whose value is null. Names are compared case-sensitively, so "Raster" is unknown.
TEST(WireRecords, Enumerations) {
    // The list in the "unknown variant" error follows the enumeration's declaration order, not
    // alphabetical order.
    const std::string kinds =
        "one of `raster`, `coverage`, `vector`, `graphic`, `scalar`, `color`, `transform`, `metadata`";
    // Any other shape for the kind fails with "expected value", placed where the bad token begins.
    // An object with two members fails at the comma before the second one (column 22 in its row).
    // The null inside a single-member object must be a real null, or the error expects "unit". A
    // broken `nul` fails as "expected ident" at the character where the keyword goes wrong.
    const Case cases[] = {
        {"name", product, R"({"kind":"raster"})", R"({"kind":"raster","format":null})"},
        {"null optional", product, R"({"kind":"raster","format":null})", R"({"kind":"raster","format":null})"},
        {"single-member object", product, R"({"kind":{"raster":null},"format":{"coverage16":null}})",
         R"({"kind":"raster","format":"coverage16"})"},
        {"unknown name", product, R"({"kind":"Raster"})",
         "error: unknown variant `Raster`, expected " + kinds + " at line 1 column 16"},
        {"unknown format", product, R"({"kind":"coverage","format":"rgba8"})",
         "error: unknown variant `rgba8`, expected one of `rgba8_premultiplied_encoded`, "
         "`rgba16_premultiplied_linear`, `rgba32_float_premultiplied_linear`, `coverage8`, `coverage16`, "
         "`coverage32_float` at line 1 column 35"},
        {"number", product, R"({"kind":0})", "error: expected value at line 1 column 9"},
        {"array", product, R"({"kind":["raster"]})", "error: expected value at line 1 column 9"},
        {"empty object", product, R"({"kind":{}})", "error: expected value at line 1 column 10"},
        {"second member", product, R"({"kind":{"raster":null,"x":null}})",
         "error: expected value at line 1 column 22"},
        {"member name not a string", product, R"({"kind":{1:null}})",
         "error: key must be a string at line 1 column 10"},
        {"member value not null", product, R"({"kind":{"raster":1}})",
         "error: invalid type: integer `1`, expected unit at line 1 column 19"},
        {"broken null", product, R"({"kind":"raster","format":nul})", "error: expected ident at line 1 column 30"},
        {"array form needs both positions", product, R"(["raster"])",
         "error: invalid length 1, expected struct ProductWire with 2 elements at line 1 column 10"},
        {"array form with a null format", product, R"(["raster",null])", R"({"kind":"raster","format":null})"},
    };
    // The array form of a product still needs both positions, so the optional format must be given
    // as an explicit null.
    run(cases);
}

// Tagged values are objects with "type" and "value" in either order, or two-element arrays of tag
// and value. Members that are neither are skipped wherever they appear.
TEST(WireRecords, TaggedValues) {
    // The five tags in declaration order, as the "unknown variant" error lists them.
    const std::string values = "one of `boolean`, `integer`, `scalar_bits`, `text`, `enum`";
    // 300 nested arrays. This is deeper than the nesting limit the reader applies to values it
    // keeps, so the same text passes when skipped and fails when held.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // A duplicate is reported at the second name's closing quote whether or not the other member
    // has been seen. A "value" read before its "type" is checked against the tag's type only at
    // the closing brace (column 30 for the string "5"). Its nesting still counts at once, so the
    // deep case fails inside the brackets (column 136), long before the text ends. Integers are
    // checked by range: 2^63 is refused for i64, and -1 for u64.
    const Case cases[] = {
        {"value first", value, R"({"value":5,"type":"integer"})", R"({"type":"integer","value":5})"},
        {"type first", value, R"({"type":"integer","value":5})", R"({"type":"integer","value":5})"},
        {"type as an object", value, R"({"type":{"integer":null},"value":5})", R"({"type":"integer","value":5})"},
        {"array form", value, R"(["integer",5])", R"({"type":"integer","value":5})"},
        {"other members anywhere", value, R"({"x":[[{}]],"type":"text","y":1,"value":"a","z":null})",
         R"({"type":"text","value":"a"})"},
        {"no value", value, R"({"type":"integer"})", "error: missing field `value` at line 1 column 18"},
        {"no type", value, R"({"value":5})", "error: missing field `type` at line 1 column 11"},
        {"type again after both", value, R"({"type":"integer","value":5,"type":"integer"})",
         "error: duplicate field `type` at line 1 column 34"},
        {"value again before type", value, R"({"value":5,"value":6,"type":"integer"})",
         "error: duplicate field `value` at line 1 column 18"},
        {"value again after both", value, R"({"value":5,"type":"integer","value":5})",
         "error: duplicate field `value` at line 1 column 35"},
        {"array form without value", value, R"(["integer"])",
         "error: invalid length 1, expected adjacently tagged enum ParameterValueWire at line 1 column 11"},
        {"empty array form", value, "[]",
         "error: invalid length 0, expected adjacently tagged enum ParameterValueWire at line 1 column 2"},
        {"array form with a third element", value, R"(["integer",5,6])",
         "error: trailing characters at line 1 column 14"},
        {"array form tag not a string", value, "[1,5]",
         "error: invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {"not an object or array", value, R"("integer")",
         "error: invalid type: string \"integer\", expected adjacently tagged enum ParameterValueWire at line 1 "
         "column 9"},
        {"boolean where i64", value, R"({"type":"integer","value":true})",
         "error: invalid type: boolean `true`, expected i64 at line 1 column 30"},
        {"float where i64", value, R"({"type":"integer","value":1.0})",
         "error: invalid type: floating point `1.0`, expected i64 at line 1 column 29"},
        {"negative where u64", value, R"({"type":"scalar_bits","value":-1})",
         "error: invalid value: integer `-1`, expected u64 at line 1 column 32"},
        {"2^63 where i64", value, R"({"type":"integer","value":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45"},
        {"unknown tag", value, R"({"type":"real","value":1})",
         "error: unknown variant `real`, expected " + values + " at line 1 column 14"},
        {"comma before the closing brace", value, R"({"type":"integer","value":5,})",
         "error: trailing comma at line 1 column 29"},
        {"held value placed at the closing brace", value, R"({"value":"5","type":"integer"})",
         "error: invalid type: string \"5\", expected i64 at line 1 column 30"},
        {"held value counts against the nesting limit", value, R"({"value":)" + deep + R"(,"type":"integer"})",
         "error: recursion limit exceeded at line 1 column 136"},
        {"skipped member does not", value, R"({"note":)" + deep + R"(,"type":"integer","value":1})",
         R"({"type":"integer","value":1})"},

        {"nested value first", binding, R"({"type":"constant","value":{"value":true,"type":"boolean"}})",
         R"({"type":"constant","value":{"type":"boolean","value":true}})"},
        {"nested both held", binding, R"({"value":{"value":true,"type":"boolean"},"type":"constant"})",
         R"({"type":"constant","value":{"type":"boolean","value":true}})"},
        {"exposed", binding, R"({"type":"exposed","value":"gain"})", R"({"type":"exposed","value":"gain"})"},
        {"two names listed with or", binding, R"({"type":"exposd","value":"x"})",
         "error: unknown variant `exposd`, expected `constant` or `exposed` at line 1 column 16"},
        {"graph input", input, R"({"type":"graph_input","value":"src"})",
         R"({"type":"graph_input","value":"src"})"},
        {"node", input, R"({"value":[3,"result"],"type":"node"})",
         R"({"type":"node","value":{"node":3,"port":"result"}})"},
        {"unknown input binding", input, R"({"type":"edge","value":1})",
         "error: unknown variant `edge`, expected `graph_input` or `node` at line 1 column 14"},
    };
    // The binding and input rows show the tagging nested: the outer value may itself be a tagged
    // value or a record, read before or after its tag.
    run(cases);
}

// A "value" read before its "type" is held and interpreted afterwards; its
// failures are placed at the tagged value's closing brace, and a few of them
// read differently from the same value read in place.
TEST(WireRecords, HeldCopies) {
    // Errors found in a held value are reported at the closing brace of the outer tagged object,
    // not where the fault lies. A held array with a surplus element reports "invalid length 3 … in
    // sequence", while the same array read in place reports trailing characters. A held tag may
    // also be a variant index: 0 to 4 here, one per tag in the values list, so 5 is refused and
    // `[4,"linear"]` picks `enum`. Read in place, an index is refused as not being a variant
    // identifier. A held tag that is neither a string nor an object names "string or map", where
    // in place it fails as "expected value".
    const Case cases[] = {
        {"held array form with surplus elements", binding, R"({"value":["boolean",true,1],"type":"constant"})",
         "error: invalid length 3, expected 2 elements in sequence at line 1 column 46"},
        {"the same in place", binding, R"({"type":"constant","value":["boolean",true,1]})",
         "error: trailing characters at line 1 column 44"},
        {"held record with surplus elements", input, R"({"value":[3,"result",4],"type":"node"})",
         "error: invalid length 3, expected 2 elements in sequence at line 1 column 38"},
        {"held record too short", input, R"({"value":[3],"type":"node"})",
         "error: invalid length 1, expected struct NodeOutputWire with 2 elements at line 1 column 27"},
        {"held record missing member", input, R"({"value":{"node":3},"type":"node"})",
         "error: missing field `port` at line 1 column 34"},
        {"held record repeated member", input, R"({"value":{"node":3,"node":3,"port":"a"},"type":"node"})",
         "error: duplicate field `node` at line 1 column 54"},
        {"held record skips other members", input, R"({"value":{"port":"a","node":3,"x":[1]},"type":"node"})",
         R"({"type":"node","value":{"node":3,"port":"a"}})"},
        {"held record of the wrong kind", input, R"({"value":"src","type":"node"})",
         "error: invalid type: string \"src\", expected struct NodeOutputWire at line 1 column 29"},

        {"held tag as an empty object", binding, R"({"value":{"type":{},"value":true},"type":"constant"})",
         "error: invalid value: map, expected map with a single key at line 1 column 52"},
        {"held tag as a two-member object", binding,
         R"({"value":{"type":{"boolean":null,"text":null},"value":true},"type":"constant"})",
         "error: invalid value: map, expected map with a single key at line 1 column 78"},
        {"held tag neither string nor object", binding, R"({"value":{"type":5,"value":true},"type":"constant"})",
         "error: invalid type: integer `5`, expected string or map at line 1 column 51"},
        {"the same in place", binding, R"({"type":"constant","value":{"type":5,"value":true}})",
         "error: expected value at line 1 column 36"},
        {"held tag as a single-member object", binding,
         R"({"value":{"type":{"boolean":null},"value":true},"type":"constant"})",
         R"({"type":"constant","value":{"type":"boolean","value":true}})"},
        {"held tag object value not null", binding,
         R"({"value":{"type":{"boolean":1},"value":true},"type":"constant"})",
         "error: invalid type: integer `1`, expected unit at line 1 column 63"},
        {"held array tag by position", binding, R"({"value":[0,true],"type":"constant"})",
         R"({"type":"constant","value":{"type":"boolean","value":true}})"},
        {"held array tag by last position", binding, R"({"value":[4,"linear"],"type":"constant"})",
         R"({"type":"constant","value":{"type":"enum","value":"linear"}})"},
        {"held array tag position too large", binding, R"({"value":[5,true],"type":"constant"})",
         "error: invalid value: integer `5`, expected variant index 0 <= i < 5 at line 1 column 36"},
        {"positions are not accepted in place", binding, R"({"type":"constant","value":[0,true]})",
         "error: invalid type: integer `0`, expected variant identifier at line 1 column 29"},
        {"held unknown tag", binding, R"({"value":["real",1],"type":"constant"})",
         "error: unknown variant `real`, expected one of `boolean`, `integer`, `scalar_bits`, `text`, `enum` at "
         "line 1 column 38"},
        {"held array form without value", binding, R"({"value":["boolean"],"type":"constant"})",
         "error: invalid length 1, expected adjacently tagged enum ParameterValueWire at line 1 column 39"},
        {"held tagged value without type", binding, R"({"value":{"value":1},"type":"constant"})",
         "error: missing field `type` at line 1 column 39"},
        {"held tagged value with type twice", binding,
         R"({"value":{"type":"boolean","value":true,"type":"boolean"},"type":"constant"})",
         "error: duplicate field `type` at line 1 column 76"},
        {"held integers by their range", binding, R"({"value":{"type":"integer","value":-5},"type":"constant"})",
         R"({"type":"constant","value":{"type":"integer","value":-5}})"},
        {"held float where i64", binding, R"({"value":{"type":"integer","value":1.5},"type":"constant"})",
         "error: invalid type: floating point `1.5`, expected i64 at line 1 column 58"},
        {"held null where a string", binding, R"({"value":["text",null],"type":"constant"})",
         "error: invalid type: null, expected a string at line 1 column 41"},
    };
    // The held rows are all read through the binding and input readers, because only a nested
    // value can come before its tag.
    run(cases);
}

// Payload bytes must be integers from 0 to 255. Annotations are a map from string to string. A
// repeated key keeps its last value, and keys are written in byte order, so "B" comes before "a"
// and "b". An empty label is written as "" and differs from a null label.
TEST(WireRecords, ListsBytesAndAnnotations) {
    // Errors about the payload or annotation container are reported just after the token that
    // opens it, such as `{` at column 22 or `[` at column 15.
    const Case cases[] = {
        {"bytes", record, R"({"kind":"x","payload":[0,255]})", R"({"kind":"x","payload":[0,255]})"},
        {"byte too large", record, R"({"kind":"x","payload":[256]})",
         "error: invalid value: integer `256`, expected u8 at line 1 column 26"},
        {"negative byte", record, R"({"kind":"x","payload":[-1]})",
         "error: invalid value: integer `-1`, expected u8 at line 1 column 25"},
        {"fractional byte", record, R"({"kind":"x","payload":[1.5]})",
         "error: invalid type: floating point `1.5`, expected u8 at line 1 column 26"},
        {"payload not an array", record, R"({"kind":"x","payload":{}})",
         "error: invalid type: map, expected a sequence at line 1 column 22"},
        {"repeated annotation keeps the last value", authoring, R"({"label":null,"annotations":{"a":"1","a":"2"}})",
         R"({"label":null,"annotations":{"a":"2"}})"},
        {"annotations ordered by name", authoring, R"({"annotations":{"b":"2","B":"3","a":"1"}})",
         R"({"label":null,"annotations":{"B":"3","a":"1","b":"2"}})"},
        {"annotations as an array", authoring, R"({"annotations":[]})",
         "error: invalid type: sequence, expected a map at line 1 column 15"},
        {"annotation value not a string", authoring, R"({"annotations":{"a":1}})",
         "error: invalid type: integer `1`, expected a string at line 1 column 21"},
        {"empty label is a label", authoring, R"({"label":"","annotations":{}})",
         R"({"label":"","annotations":{}})"},
        {"label of the wrong kind", authoring, R"({"label":5,"annotations":{}})",
         "error: invalid type: integer `5`, expected a string at line 1 column 10"},
    };
    // Each row is reported under its own label if it fails.
    run(cases);
}

// An unknown member is skipped without counting towards the nesting limit, so a million nested
// arrays before the real members still read.
TEST(WireRecords, SkipsUnknownMembersOfAnyDepth) {
    // Far beyond the 300 levels that already fail when a value is held.
    const std::size_t depth = 1'000'000;
    // The unknown member comes first, so both required members must still be found after the skip.
    const std::string text =
        R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"node":7,"port":"a"})";
    // The skipped member does not appear in what is written back.
    EXPECT_EQ(node_output(text), R"({"node":7,"port":"a"})");
}

// Sets every member of a node, mostly to extreme values, and checks the exact compact text
// written: no white space, members in declaration order.
TEST(WireRecords, WrittenCompactlyInMemberOrder) {
    NodeWire n;
    // The largest u64 must be written as all 20 digits, not rounded through floating point.
    n.id = UINT64_MAX;
    n.operation_id = "quilvenor.core.identity";
    // The largest u32, one below the 4294967296 refused for `operation_version` when read.
    n.operation_version = 4294967295u;
    // A binding holding an int64 value is written as a "constant" binding with the "integer" tag.
    // INT64_MIN checks that the minus sign and all 19 digits come out.
    n.parameters.push_back({"gain", {ParameterValueWire{std::int64_t{INT64_MIN}}}});
    // A binding holding a string is written as "exposed", with the string as its value.
    n.parameters.push_back({"mode", {std::string("m")}});
    // An input holding a node output is written as the "node" tag with a `{node, port}` object.
    n.inputs.push_back({"source", {NodeOutputWire{2, "result"}}});
    // An input holding a string is written as "graph_input".
    n.inputs.push_back({"mask", {std::string("mask_in")}});
    // A set source revision is written as a string instead of null.
    n.source_revision = std::string(64, 'a');
    // Payload bytes are written as decimal integers, covering 0, a middle value and 255.
    n.unknown_records.push_back({"k", {0, 10, 255}});
    // A one-space kind and an empty payload show that neither is dropped or written as null.
    n.unknown_records.push_back({" ", {}});
    // An empty label is written as "", not as null.
    n.authoring = {"", {{"a", "b"}}};
    // The expected text is split into pieces with the 64-character revision joined in the middle.
    // After it, writing and then reading must give a node equal to `n`.
    EXPECT_EQ(write_wire(n),
              R"({"id":18446744073709551615,"operation_id":"quilvenor.core.identity","operation_version":4294967295,)"
              R"("parameters":[{"parameter":"gain","binding":{"type":"constant","value":{"type":"integer",)"
              R"("value":-9223372036854775808}}},{"parameter":"mode","binding":{"type":"exposed","value":"m"}}],)"
              R"("inputs":[{"port":"source","binding":{"type":"node","value":{"node":2,"port":"result"}}},)"
              R"({"port":"mask","binding":{"type":"graph_input","value":"mask_in"}}],"source_revision":")" +
                  std::string(64, 'a') +
                  R"(","unknown_records":[{"kind":"k","payload":[0,10,255]},{"kind":" ","payload":[]}],)"
                  R"("authoring":{"label":"","annotations":{"a":"b"}}})");
    // What is written reads back equal.
    EXPECT_EQ(read_wire<NodeWire>(write_wire(n)), n);
}

}  // namespace
}  // namespace quilvenor::graph::wire
