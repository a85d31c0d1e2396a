/*
 * Checks an engine fresh from new_engine on four fronts. Its registry must hold the fixed
 * catalogue of operations and kernels. Its error type must carry the text and code of each error
 * family it wraps. Its two source stores must dedupe, size-check and account for raw rgba8 and
 * coverage8 bytes. Its compile must refuse an invalid graph with its diagnostics and prune a valid
 * one to what its outputs need. Each test builds its own engine, so stores start empty and
 * revisions depend only on content.
 */
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "engine_fixture.hpp"

namespace quilvenor::engine {
namespace {

using namespace testing;

TEST(Engine, BuildsTheFixedCatalogue) {
    const Engine engine = new_engine();
    const char* const all[] = {raster_source, coverage_source, identity_op,    lanczos3,
                               lanczos3_view, affine_bilinear, affine_nearest, coverage_affine};
    // There are eight operations but only six kernels, because the two source operations are
    // registered without a kernel; the loop below checks this one identity at a time.
    EXPECT_EQ(engine.registry().operations().size(), 8u);
    EXPECT_EQ(engine.registry().kernels().size(), 6u);
    for (const char* id : all) {
        // Every catalogue entry is looked up at version 1, the same version GraphRecorder records.
        const auto identity = *core::OperationIdentity::make(id, 1);
        const auto* operation = engine.registry().find(identity);
        ASSERT_NE(operation, nullptr) << id;
        const bool source = id == raster_source || id == coverage_source;
        EXPECT_EQ(engine.registry().find_kernel(identity) == nullptr, source) << id;
        if (!source) {
            // For kernel-backed operations, the registry's kernel lookup and the operation's own
            // kernel pointer must be the same object.
            EXPECT_EQ(engine.registry().find_kernel(identity), operation->kernel()) << id;
        }
    }
    EXPECT_TRUE(engine.capabilities().empty());
    EXPECT_TRUE(engine.raster_sources().sources().empty());
    EXPECT_EQ(engine.coverage_sources().retained_bytes(), 0u);
}

TEST(Engine, ErrorTextsAreTheCarriedTexts) {
    auto diagnostic = *core::Diagnostic::error("GRAPH_CYCLE", {}, "The graph contains a dependency cycle.");
    const std::pair<EngineError, const char*> cases[] = {
        {EngineError{raster::OperationDefinitionError{core::ValueError::identifier_not_canonical}},
         "parameter identifier is not canonical"},
        {EngineError{runtime::RegistryError{runtime::RegistryErrorCode::already_registered}},
         "operation is already registered"},
        {EngineError{runtime::RegistryError{runtime::RegistryErrorCode::descriptor,
                                            {core::DescriptorErrorCode::missing_output}}},
         "operation descriptor requires an output port"},
        {EngineError{store::RasterProductError::wrong_family}, "raster products require a color raster view"},
        {EngineError{store::CoverageProductError::layout_overflow},
         "canonical coverage layout exceeds the addressable byte domain"},
        {EngineError{store::StoreError::retained_bytes_overflow}, "retained raster bytes exceed the accounting domain"},
        {EngineError{graph::ValidationFailure(std::vector<core::Diagnostic>{})}, "graph failed validation"},
        {EngineError{graph::ValidationFailure(std::vector<core::Diagnostic>{diagnostic, diagnostic})},
         "graph failed validation"},
        {EngineError{graph::ValidationFailure(core::DiagnosticError::message_empty)},
         "diagnostic message must not be empty"},
        {EngineError{runtime::EvaluationError(runtime::EvaluationErrorCode::cancelled)}, "evaluation was cancelled"},
        {EngineError{runtime::EvaluationError::kernel(core::KernelError::contract_violation)},
         "operation product violates its declared contract"},
    };
    // Each wrapper reports the text of the error it carries, and a validation failure reports the
    // same text with zero or two diagnostics. A validation failure built from a diagnostic error
    // reports that error's text instead.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
    // code() follows the error family rather than the case: the store overflow gives 4 and
    // cancellation gives 6, as does the evaluation budget refusal in the evaluate tests.
    EXPECT_EQ(cases[5].first.code(), 4u);
    EXPECT_EQ(cases[9].first.code(), 6u);
}

TEST(Engine, SourceIntake) {
    Engine engine = new_engine();
    const auto pixels = random_rgba8(6, 3);
    auto first = engine.add_rgba8(pixels, 3, 2);
    // The same 24 bytes with the same sizes give the same revision and are retained once, so
    // retained bytes stay at 3 × 2 × 4 = 24.
    auto second = engine.add_rgba8(pixels, 3, 2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(engine.raster_sources().retained_bytes(), 24u);
    // The identity is the hash of the label, the sizes, the format and the pixels.
    std::vector<std::uint8_t> hashed = {'Q', 'U', 'I', 'L', 'V', 'E', 'N', 'O', 'R', '_', 'R', 'A', 'S', 'T',
                                        'E', 'R', '_', 'S', 'O', 'U', 'R', 'C', 'E', 0,   3,   0,   0,   0,
                                        0,   0,   0,   0,   2,   0,   0,   0,   0,   0,   0,   0,   0};
    // The pixel bytes follow the fixed prefix, so a change to any pixel changes the revision.
    hashed.insert(hashed.end(), pixels.begin(), pixels.end());
    EXPECT_EQ(first->bytes(), core::blake3_digest(hashed));

    // The same bytes as coverage are another product in the other store.
    auto mask = engine.add_coverage8(pixels, 6, 3);
    // Six by three one-byte coverage samples need 18 bytes, not the 24 supplied, so the length
    // check refuses them; eight by three needs exactly 24.
    ASSERT_FALSE(mask);
    EXPECT_EQ(mask.error().text(), "owned coverage byte length does not match its tight layout");
    auto fitting = engine.add_coverage8(pixels, 8, 3);
    ASSERT_TRUE(fitting);
    // The same bytes stored as coverage get a revision that differs from the raster one.
    EXPECT_NE(fitting->bytes(), first->bytes());
    EXPECT_EQ(engine.coverage_sources().retained_bytes(), 24u);
    // A width of UINT64_MAX with four-byte samples overflows the layout size, so the refusal
    // concerns the layout and not the empty span's length.
    EXPECT_EQ(engine.add_rgba8({}, UINT64_MAX, 1).error().text(),
              "canonical raster layout exceeds the addressable byte domain");
    // A zero-width image needs zero bytes, so the empty span is accepted and becomes the second
    // raster source.
    auto empty = engine.add_rgba8({}, 0, 9);
    ASSERT_TRUE(empty);
    EXPECT_EQ(engine.raster_sources().sources().size(), 2u);

    // Rows packed into a store buffer are the same content: same identity,
    // nothing retained twice; a mapped one of another length is refused.
    auto buffer = store::ByteBuffer::zeroed(pixels.size());
    std::copy(pixels.begin(), pixels.end(), buffer.span().begin());
    // A ByteBuffer holding the first image's bytes returns the first revision, and the raster
    // store gains no source.
    EXPECT_EQ(engine.add_rgba8_buffer(std::move(buffer), 3, 2), first);
    // 1024 × 4096 one-byte samples fill exactly mapped_threshold bytes, so this buffer fits, and
    // retained coverage grows by that many bytes.
    auto mapped_mask = engine.add_coverage8_buffer(store::ByteBuffer::zeroed(store::ByteBuffer::mapped_threshold), 1024,
                                                   4096);
    ASSERT_TRUE(mapped_mask);
    EXPECT_EQ(engine.coverage_sources().retained_bytes(), 24u + store::ByteBuffer::mapped_threshold);
    // 1024 × 1025 four-byte samples do not come to mapped_threshold bytes, so the buffer is
    // refused and the raster store keeps its two sources.
    EXPECT_EQ(engine.add_rgba8_buffer(store::ByteBuffer::zeroed(store::ByteBuffer::mapped_threshold), 1024, 1025)
                  .error()
                  .text(),
              "owned raster byte length does not match its tight layout");
    EXPECT_EQ(engine.raster_sources().sources().size(), 2u);
}

TEST(Engine, CompileRefusesInvalidGraphsWithTheirDiagnostics) {
    const Engine engine = new_engine();
    // Node 2 lacks its source input.
    auto graph = GraphRecorder().node(1, raster_source).node(2, identity_op).output("out", 2).build();
    // Validation diagnostics reach the caller through validation() on the compile error; here
    // there is exactly one.
    auto refused = engine.compile(graph);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "graph failed validation");
    ASSERT_NE(refused.error().validation(), nullptr);
    ASSERT_EQ(refused.error().validation()->diagnostics()->size(), 1u);
    EXPECT_EQ(refused.error().validation()->diagnostics()->front().code, "MISSING_REQUIRED_INPUT");

    const auto valid = GraphRecorder()
                           .node(1, raster_source)
                           .node(2, identity_op)
                           .feed(1, 2)
                           .node(3, identity_op)
                           .feed(1, 3)
                           .output("out", 2)
                           .build();
    auto plan = engine.compile(valid);
    ASSERT_TRUE(plan);
    // Node 3 feeds no output and is left out.
    ASSERT_EQ(plan->nodes.size(), 2u);
    // The plan carries the content id of the whole recorded graph, node 3 included, even though
    // node 3 was pruned.
    EXPECT_EQ(plan->content_id, valid.content_id());
}

}  // namespace
}  // namespace quilvenor::engine
