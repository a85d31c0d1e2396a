/*
 * Pins the byte-exact normal form of a graph's records and shows that the content identity is the
 * BLAKE3 digest of those bytes. Expected forms are built with Expect from little-endian
 * fixed-width integers, text prefixed by a u64 length, and a header. After the header come counts
 * and entries for graph inputs, exposed parameters, nodes, outputs and unknown records, in that
 * order. The later tests compare identities only, to show which changes to the records alter them
 * and which are left out.
 */
#include "graph/normalization.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash.hpp"
#include "graph/definition.hpp"
#include "graph_fixtures.hpp"

namespace quilvenor::graph {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// Expected byte strings are spelled out field by field with these helpers.
struct Expect {
    Bytes b;
    Expect& u8(std::uint8_t v) { b.push_back(v); return *this; }
    // Writes the low byte first, so le(0x0102, 4) appends 02 01 00 00.
    Expect& le(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Expect& u32(std::uint32_t v) { return le(v, 4); }
    Expect& u64(std::uint64_t v) { return le(v, 8); }
    Expect& raw(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Expect& txt(std::string_view s) { return u64(s.size()).raw(s); }
    // The magic text is 24 bytes including its final NUL. It is preceded by its length as a u64
    // and followed by the 4-byte schema number, 36 bytes in all.
    Expect& header(std::uint32_t schema) {
        return u64(24).raw(std::string_view("QUILVENOR_GRAPH_CONTENT\0", 24)).u32(schema);
    }
};

Bytes form_of(std::uint32_t schema, const GraphRecords& r) {
    return normalization::normal_form(schema, r);
}

// Revision and authoring have defaults so callers can vary them and show that they leave the
// identity unchanged.
core::ContentId id_of(std::uint32_t schema, GraphRecords r, GraphAuthoring a = {}, std::uint64_t revision = 1) {
    return GraphDefinition::make(schema, revision, std::move(r), std::move(a)).content_id();
}

// Dereferences the result of UnknownRecord::make, so every kind used here must be one that make
// accepts.
UnknownRecord record(std::string kind, Bytes payload) { return *UnknownRecord::make(std::move(kind), std::move(payload)); }

TEST(NormalForm, EmptyGraphIs76Bytes) {
    const Bytes expected = {
        24, 0, 0, 0, 0, 0, 0, 0,
        'Q', 'U', 'I', 'L', 'V', 'E', 'N', 'O', 'R', '_', 'G', 'R', 'A', 'P', 'H', '_',
        'C', 'O', 'N', 'T', 'E', 'N', 'T', 0,
        1, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
    };
    // The 36 header bytes plus five zero u64 counts (inputs, exposed parameters, nodes, outputs,
    // unknown records) make 76.
    ASSERT_EQ(expected.size(), 76u);
    EXPECT_EQ(form_of(1, {}), expected);
    // The revision is 9 here and form_of takes no revision, yet the identity still matches the
    // digest, so the revision lies outside the hashed bytes.
    const GraphDefinition g = GraphDefinition::make(1, 9, {}, {});
    EXPECT_EQ(g.content_id(), core::ContentId(core::blake3_digest(expected)));
}

TEST(NormalForm, OneSourceNodeIs180Bytes) {
    GraphRecords r;
    r.nodes.emplace(nid(1), node_of("quilvenor.source.raster"));
    r.outputs.emplace(name("result"), out(1));
    Expect e;
    e.header(1).u64(0).u64(0).u64(1);
    // A node entry is its id, the operation name and a u32 version, a zero byte for no source
    // revision, then zero counts for parameters, inputs and node records; that is 8+31+4+1+24 = 68
    // bytes.
    e.u64(1).txt("quilvenor.source.raster").u32(1).u8(0).u64(0).u64(0).u64(0);
    // An output entry is its name, node id and port name. Adding the entries and the final count
    // gives 36+24+68+44+8 = 180.
    e.u64(1).txt("result").u64(1).txt("result");
    e.u64(0);
    ASSERT_EQ(e.b.size(), 180u);
    EXPECT_EQ(form_of(1, r), e.b);
    EXPECT_EQ(id_of(1, r), core::ContentId(core::blake3_digest(e.b)));
}

// One graph touching every field: both flags of both binding kinds, all five
// value tags, a source revision, formats with and without a format, record
// lists, and map keys whose order differs from insertion order.
TEST(NormalForm, EveryFieldInOrder) {
    core::Digest revision{};
    for (std::size_t i = 0; i < revision.size(); ++i) revision[i] = static_cast<std::uint8_t>(0xA0 + i);

    GraphRecords r;
    r.inputs.emplace(name("scalar_in"), core::ProductSpec{core::ProductKind::scalar, std::nullopt});
    r.inputs.emplace(name("mask"), core::ProductSpec{core::ProductKind::coverage,
                                                     core::ProductFormat::coverage(core::CoverageFormat::coverage16)});
    r.exposed_parameters.emplace(name("gain"), ExposedParameter{nid(10), param("gain"), core::ParameterType::scalar,
                                                                core::Unit::ratio, *core::ParameterValue::scalar(1.5)});

    NodeDefinition ten = node_of("quilvenor.test.mix", 3);
    ten.parameters.emplace(param("gain"), ParameterBinding::exposed(name("gain")));
    ten.parameters.emplace(param("a_flag"), ParameterBinding::constant(core::ParameterValue::boolean(true)));
    ten.parameters.emplace(param("count"), ParameterBinding::constant(core::ParameterValue::integer(-2)));
    ten.parameters.emplace(param("mode"), ParameterBinding::constant(*core::ParameterValue::enumeration("wrap")));
    ten.parameters.emplace(param("note"), ParameterBinding::constant(core::ParameterValue::text("\xC3\xA9")));
    ten.inputs.emplace(port("source"), from(2, "result"));
    ten.inputs.emplace(port("mask"), InputBinding::graph_input(name("mask")));
    ten.unknown_records.push_back(record(" x", {1, 2}));
    ten.authoring.label = "ignored";
    r.nodes.emplace(nid(10), std::move(ten));

    NodeDefinition two = node_of("quilvenor.source.raster");
    two.source_revision = core::ContentId(revision);
    r.nodes.emplace(nid(2), std::move(two));

    r.outputs.emplace(name("b"), out(10));
    r.outputs.emplace(name("a"), out(2));
    r.unknown_records.push_back(record("z", {}));
    r.unknown_records.push_back(record("a", {0xFF}));

    Expect e;
    e.header(7);
    e.u64(2);
    // Inputs come in name order, not insertion order. Each is its name, a kind byte, a byte saying
    // whether a format follows, and the format byte when it does; scalar_in has no format, so it
    // ends after the zero flag.
    e.txt("mask").u8(1).u8(1).u8(0x21);
    e.txt("scalar_in").u8(4).u8(0);
    e.u64(1);
    // An exposed parameter is its name, node id, parameter id, type byte and unit byte, then the
    // default as value tag 2 followed by the double's raw 64-bit pattern.
    e.txt("gain").u64(10).txt("gain").u8(2).u8(3).u8(2).u64(std::bit_cast<std::uint64_t>(1.5));
    e.u64(2);
    // Nodes go in ascending id, 2 before 10. A present source revision is flag 1, then length 32,
    // then the 32 digest bytes.
    e.u64(2).txt("quilvenor.source.raster").u32(1).u8(1).u64(32);
    for (std::uint8_t byte : revision) e.u8(byte);
    e.u64(0).u64(0).u64(0);
    // The authoring label set on node 10 appears nowhere in these bytes.
    e.u64(10).txt("quilvenor.test.mix").u32(3).u8(0);
    e.u64(5);
    // Parameters are sorted by id. A constant binding is kind 0 followed by a value tag: 0
    // boolean, 1 integer as a two's-complement u64, 3 text, 4 enumeration, with text values
    // length-prefixed. An exposed binding is kind 1 followed by the exposed name.
    e.txt("a_flag").u8(0).u8(0).u8(1);
    e.txt("count").u8(0).u8(1).u64(static_cast<std::uint64_t>(-2));
    e.txt("gain").u8(1).txt("gain");
    e.txt("mode").u8(0).u8(4).txt("wrap");
    e.txt("note").u8(0).u8(3).u64(2).u8(0xC3).u8(0xA9);
    e.u64(2);
    // An input binding of kind 0 names a graph input; kind 1 gives a node id and that node's
    // output port.
    e.txt("mask").u8(0).txt("mask");
    e.txt("source").u8(1).u64(2).txt("result");
    // Node records are a count, then each record's kind as text and its payload as a u64 length
    // and the bytes.
    e.u64(1).txt(" x").u64(2).u8(1).u8(2);
    // Outputs are sorted by name, a before b.
    e.u64(2);
    e.txt("a").u64(2).txt("result");
    e.txt("b").u64(10).txt("result");
    // Graph-level unknown records keep their list order, z before a, unlike the sorted maps.
    e.u64(2).txt("z").u64(0).txt("a").u64(1).u8(0xFF);

    EXPECT_EQ(form_of(7, r), e.b);
    EXPECT_EQ(id_of(7, r), core::ContentId(core::blake3_digest(e.b)));
}

TEST(NormalForm, SourceRevisionAddsFortyBytes) {
    GraphRecords without;
    without.nodes.emplace(nid(1), node_of("quilvenor.source.raster"));
    GraphRecords with = without;
    with.nodes.at(nid(1)).source_revision = core::ContentId{};
    // The flag byte is written either way; a present revision adds the 8-byte length and the 32
    // digest bytes.
    EXPECT_EQ(form_of(1, with).size(), form_of(1, without).size() + 40);
}

// Record sets that differ in one rule must get different identities; those
// differing only in excluded data must not.
TEST(NormalForm, WhatChangesTheIdentity) {
    const auto base = [] {
        GraphRecords r;
        NodeDefinition n = node_of("quilvenor.test.op");
        n.parameters.emplace(param("p"), ParameterBinding::constant(core::ParameterValue::text("v")));
        n.inputs.emplace(port("source"), InputBinding::graph_input(name("a")));
        r.nodes.emplace(nid(1), std::move(n));
        r.outputs.emplace(name("result"), out(1));
        r.unknown_records = {record("x", {1}), record("y", {2})};
        return r;
    };
    // Builds a fresh base and applies one change, so each case differs from the reference in
    // exactly that respect.
    const auto with = [&](std::function<void(GraphRecords&)> change) {
        GraphRecords r = base();
        change(r);
        return r;
    };
    const auto& p = [](GraphRecords& r) -> ParameterBinding& { return r.nodes.at(nid(1)).parameters.at(param("p")); };
    const auto& in = [](GraphRecords& r) -> InputBinding& { return r.nodes.at(nid(1)).inputs.at(port("source")); };

    struct Case {
        const char* what;
        GraphRecords records;
    };
    const Case differing[] = {
        {"enum instead of text", with([&](auto& r) { p(r) = ParameterBinding::constant(*core::ParameterValue::enumeration("v")); })},
        {"exposed instead of constant", with([&](auto& r) { p(r) = ParameterBinding::exposed(name("v")); })},
        {"node output instead of graph input", with([&](auto& r) { in(r) = from(1, "a"); })},
        {"records swapped", with([](auto& r) { std::swap(r.unknown_records[0], r.unknown_records[1]); })},
        {"kind with leading space", with([](auto& r) { r.unknown_records[0] = record(" x", {1}); })},
        {"node record added", with([](auto& r) { r.nodes.at(nid(1)).unknown_records.push_back(record("x", {})); })},
        {"operation version", with([](auto& r) { r.nodes.at(nid(1)).operation = op("quilvenor.test.op", 2); })},
        {"output port", with([](auto& r) { r.outputs.at(name("result")).port = port("other"); })},
        {"source revision", with([](auto& r) { r.nodes.at(nid(1)).source_revision = core::ContentId{}; })},
    };
    const core::ContentId reference = id_of(1, base());
    for (const Case& c : differing) EXPECT_NE(id_of(1, c.records), reference) << c.what;
    EXPECT_NE(id_of(2, base()), reference) << "schema version";

    const auto integer = with([&](auto& r) { p(r) = ParameterBinding::constant(core::ParameterValue::integer(1)); });
    const auto scalar = with([&](auto& r) { p(r) = ParameterBinding::constant(*core::ParameterValue::scalar(1.0)); });
    // Equal numbers of different value kinds still hash apart, because the value tag is part of
    // the bytes.
    EXPECT_NE(id_of(1, integer), id_of(1, scalar)) << "integer 1 against scalar 1.0";

    GraphAuthoring labelled{"label", {{"k", "v"}}};
    // Revision 77 and graph authoring leave the identity equal to the reference, which was built
    // with revision 1 and no authoring.
    EXPECT_EQ(id_of(1, base(), labelled, 77), reference) << "revision and graph authoring";
    GraphRecords node_authored = base();
    node_authored.nodes.at(nid(1)).authoring = NodeAuthoring{"n", {{"k", "v"}}};
    EXPECT_EQ(id_of(1, node_authored), reference) << "node authoring";
}

}  // namespace
}  // namespace quilvenor::graph
