/*
 * Checks three pieces of the runtime against hand-worked values: product keys, error texts and
 * parameter resolution. The key test rebuilds the expected preimage byte by byte with
 * little-endian helpers, then compares its BLAKE3 digest with what product_key::derive returns.
 * Any change to the order, width or tag bytes of the key's fields therefore breaks it. The error
 * test pins each evaluation and registry error to its exact text, including values that wrap an
 * inner core error. The parameter test overlays node constants on descriptor defaults and shows
 * that one exposed binding makes resolution fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hash.hpp"
#include "runtime/error.hpp"
#include "runtime/parameters.hpp"
#include "runtime/product_key.hpp"

namespace quilvenor::runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Always writes eight bytes, least significant first; for example 0x0102030405060708 becomes 08 07
// 06 05 04 03 02 01.
void append_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Copies the characters as raw bytes with no length and no terminator; callers push a zero byte
// themselves where the layout has one.
void append_text(Bytes& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
}

// The label with its zero byte, the graph identity and the node.
Bytes key_prefix(const core::Digest& graph, std::uint64_t node) {
    // Label, terminator, the whole digest, then the node as a little-endian word: the digest
    // comparisons below match only if derive writes this same sequence first.
    Bytes s;
    append_text(s, "QUILVENOR_PRODUCT_KEY");
    s.push_back(0);
    s.insert(s.end(), graph.begin(), graph.end());
    append_u64(s, node);
    return s;
}

// Precondition: make must accept the arguments, because its result is dereferenced without a
// check.
core::IntRect rect(std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h) {
    return *core::IntRect::make(x, y, w, h);
}

// Three keys are checked: a raster key with two upstream keys, a scalar key with no format and no
// upstreams, and a coverage key.
TEST(ProductKey, HashesTheDocumentedByteString) {
    core::Digest graph_bytes{};
    // A different byte at each position, so a reordered or truncated graph digest inside the key
    // would change the hash.
    for (std::size_t i = 0; i < graph_bytes.size(); ++i) graph_bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const core::ContentId graph(graph_bytes);
    // Two different upstream keys, so the order in which derive writes them shows in the digest.
    const ProductKey up1{core::blake3_digest(Bytes{1})};
    const ProductKey up2{core::blake3_digest(Bytes{2})};
    const ProductKey upstream[] = {up1, up2};
    // Same value as the one given to key_prefix, so the node bytes in the expected string match
    // this NodeId.
    const auto node = *graph::NodeId::make(0x0102030405060708ull);

    // Raster rgba16 with two upstream keys and a negative origin.
    Bytes s = key_prefix(graph_bytes, 0x0102030405060708ull);
    // Upstream keys follow the prefix in the order of the span passed to derive.
    s.insert(s.end(), up1.bytes.begin(), up1.bytes.end());
    s.insert(s.end(), up2.bytes.begin(), up2.bytes.end());
    // The region is written as x, y, width, height, eight bytes each; the signed x of -3 goes in
    // as its two's-complement bit pattern.
    append_u64(s, static_cast<std::uint64_t>(std::int64_t{-3}));
    append_u64(s, 5);
    append_u64(s, 7);
    append_u64(s, 2);
    // The output name follows the region with no length prefix and no terminator; the kind byte,
    // format tag and quality come after it.
    append_text(s, "result");
    s.push_back(0);     // raster kind
    s.push_back(0x11);  // rgba16 premultiplied linear
    s.push_back(1);     // quality
    const core::ProductSpec rgba16{core::ProductKind::raster,
                                   core::ProductFormat::raster(core::RasterFormat::rgba16_premultiplied_linear)};
    EXPECT_EQ(product_key::derive(graph, node, upstream, rect(-3, 5, 7, 2), "result", rgba16, 1).bytes,
              core::blake3_digest(s));

    // A kind without a format writes no format byte; a source has no upstream keys.
    Bytes t = key_prefix(graph_bytes, 0x0102030405060708ull);
    // A default IntRect contributes four zero words for x, y, width and height.
    for (std::uint64_t v : {0ull, 0ull, 0ull, 0ull}) append_u64(t, v);
    // The one-character name is followed directly by the kind byte.
    t.push_back('p');
    t.push_back(4);  // scalar kind
    t.push_back(2);  // quality
    EXPECT_EQ(
        product_key::derive(graph, node, {}, core::IntRect{}, "p", core::ProductSpec{core::ProductKind::scalar, {}}, 2)
            .bytes,
        core::blake3_digest(t));

    // Coverage formats are tagged 0x20 + index.
    const auto coverage = product_key::derive(graph, node, {}, rect(0, 0, 1, 1), "result", core::coverage8_spec, 1);
    Bytes u = key_prefix(graph_bytes, 0x0102030405060708ull);
    for (std::uint64_t v : {0ull, 0ull, 1ull, 1ull}) append_u64(u, v);
    append_text(u, "result");
    u.push_back(1);
    u.push_back(0x20);
    u.push_back(1);
    EXPECT_EQ(coverage.bytes, core::blake3_digest(u));
}

// Errors built from a bare code and from the region, demand, estimate and kernel wrappers are
// mixed, so every conversion path to text is exercised.
TEST(EvaluationErrorText, CarryingCodesShowTheInnerText) {
    const std::pair<EvaluationError, const char*> cases[] = {
        {EvaluationErrorCode::output_unavailable, "named graph output is unavailable"},
        {EvaluationErrorCode::operation_unavailable, "compiled operation is unavailable"},
        {EvaluationErrorCode::source_unavailable, "source revision is unavailable"},
        {EvaluationErrorCode::external_inputs_unavailable,
         "external graph inputs are unavailable in this runtime slice"},
        {EvaluationErrorCode::exposed_parameters_unavailable,
         "exposed graph parameters are unavailable in this runtime slice"},
        {EvaluationErrorCode::incompatible_demands, "node received incompatible downstream demands"},
        {EvaluationErrorCode::outside_source_bounds, "requested region is outside source bounds"},
        {EvaluationError::region(core::RegionError::extent_overflow), "region extent overflow"},
        {EvaluationError::demand(core::DemandError::outside_domain),
         "requested output region is outside the operation domain"},
        {EvaluationError::estimate(core::EstimateError::unsupported_product),
         "operation does not support the requested product"},
        {EvaluationErrorCode::memory_limit, "evaluation exceeds its caller-owned memory limit"},
        {EvaluationErrorCode::product_layout, "runtime raster product layout is invalid"},
        {EvaluationError::kernel(core::KernelError::budget_insufficient), "operation execution budget is insufficient"},
        {EvaluationErrorCode::cancelled, "evaluation was cancelled"},
        // A kernel's cancellation becomes the evaluation's own.
        {EvaluationError::kernel(core::KernelError::cancelled), "evaluation was cancelled"},
    };
    for (const auto& [e, t] : cases) EXPECT_EQ(e.text(), t);
    // The text alone cannot tell a translated kernel cancellation from a direct one, so the stored
    // code is checked as well.
    EXPECT_EQ(EvaluationError::kernel(core::KernelError::cancelled).code, EvaluationErrorCode::cancelled);

    EXPECT_EQ(RegistryError{RegistryErrorCode::already_registered}.text(), "operation is already registered");
    // A descriptor refusal carries the inner descriptor error, and its text comes from that inner
    // value rather than from the registry code.
    const RegistryError descriptor{RegistryErrorCode::descriptor,
                                   {core::DescriptorErrorCode::parameter, core::ValueError::out_of_range}};
    EXPECT_EQ(descriptor.text(), "parameter value is outside its declared range");
}

// An integer parameter in pixels with the given default; its other fields are left unset or empty.
core::ParameterDescriptor integer_parameter(const char* id, std::int64_t def) {
    return core::ParameterDescriptor{*core::ParameterId::make(id),
                                     core::ParameterType::integer,
                                     core::ParameterValue::integer(def),
                                     std::nullopt,
                                     std::nullopt,
                                     {},
                                     core::Unit::pixels};
}

// Resolution starts from each descriptor default, replaces it with the node's constant where one
// is bound, and also keeps bindings that no descriptor names.
TEST(ResolveParameters, OverlaysConstantsOnDefaults) {
    const std::vector<core::ParameterDescriptor> descriptors = {integer_parameter("width", 1),
                                                                integer_parameter("height", 2)};
    // The node starts with no bindings; they are added through the parameters map below.
    graph::NodeDefinition node{*core::OperationIdentity::make("test.op", 1), {}, {}, {}, {}, {}};
    node.parameters.emplace(*core::ParameterId::make("height"),
                            graph::ParameterBinding::constant(core::ParameterValue::integer(9)));
    // Unknown to the descriptor and of any type: kept, not judged.
    node.parameters.emplace(*core::ParameterId::make("extra"),
                            graph::ParameterBinding::constant(core::ParameterValue::text("x")));
    auto resolved = parameters::resolve(node, descriptors);
    ASSERT_TRUE(resolved);
    // Three values: two from descriptors plus the unknown extra binding, which is added rather
    // than dropped.
    ASSERT_EQ(resolved->values().size(), 3u);
    EXPECT_EQ(*resolved->get_named("width"), core::ParameterValue::integer(1));
    EXPECT_EQ(*resolved->get_named("height"), core::ParameterValue::integer(9));
    EXPECT_EQ(*resolved->get_named("extra"), core::ParameterValue::text("x"));

    // An exposed binding fails even for a parameter the operation does not read.
    node.parameters.emplace(*core::ParameterId::make("zzz"),
                            graph::ParameterBinding::exposed(*graph::GraphName::make("knob")));
    // The node still holds its constants; adding one exposed binding is enough to turn the whole
    // resolve into an error.
    EXPECT_EQ(parameters::resolve(node, descriptors).error().code, EvaluationErrorCode::exposed_parameters_unavailable);
}

}  // namespace
}  // namespace quilvenor::runtime
