/*
 * Runs compiled plans through Engine::evaluate over the real catalogue and compares the products
 * byte for byte with crops of the source pixels. Each test records a graph, compiles it, asks
 * requirements for the region it will request, then evaluates within a budget built from those
 * figures. This ties the planned memory and scratch to the peak that evaluation reports. The tests
 * also check the refusals: one byte below either limit, a missing output name, a cancelled budget,
 * an engine lacking the plan's source, and a region outside the operation's domain.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace quilvenor::engine {
namespace {

using namespace testing;

// Rows [y, y + h) and columns [x, x + w) of a tight image of `width` samples
// of `bps` bytes.
std::vector<std::uint8_t> crop(const std::vector<std::uint8_t>& image, std::uint64_t width, std::uint64_t bps,
                               const core::IntRect& r) {
    // Each output row copies width × bps contiguous bytes starting at ((y + row) × width + x) ×
    // bps. For rect(1, 1, 3, 2) on a five-wide rgba8 image, the rows start at bytes 24 and 44 and
    // take 12 bytes each. The rect must lie inside the image, because the offsets are not bounded
    // here.
    std::vector<std::uint8_t> out;
    for (std::uint64_t row = 0; row < r.height(); ++row) {
        const auto begin =
            image.begin() +
            static_cast<std::ptrdiff_t>(
                ((static_cast<std::uint64_t>(r.y()) + row) * width + static_cast<std::uint64_t>(r.x())) * bps);
        out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(r.width() * bps));
    }
    return out;
}

TEST(EngineEvaluate, IdentityChainStatisticsAndBudgets) {
    Engine engine = new_engine();
    const auto pixels = random_rgba8(5 * 4, 11);
    const auto id = *engine.add_rgba8(pixels, 5, 4);
    auto plan = engine.compile(GraphRecorder()
                                   .source(1, raster_source, id.content_id())
                                   .node(2, identity_op)
                                   .feed(1, 2)
                                   .node(3, identity_op)
                                   .feed(2, 3)
                                   .output("out", 3)
                                   .output("whole", 1)
                                   .build());
    ASSERT_TRUE(plan);

    // A 3 × 2 rgba8 region is 24 bytes for each product.
    const auto region = rect(1, 1, 3, 2);
    auto needs = engine.requirements(*plan, "out", region);
    ASSERT_TRUE(needs);
    // The last kernel's output estimate on top of the two products held.
    EXPECT_EQ(needs->memory_bytes, 24u + 24u + 24u);
    EXPECT_EQ(needs->scratch_bytes, 0u);

    // The budget is exactly the requirement, and the report's peak matches it, so a budget one
    // byte smaller must fail.
    auto result = engine.evaluate(*plan, "out", region, 1, budget(needs->memory_bytes));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(bytes_of(result->product), crop(pixels, 5, 4, region));
    EXPECT_EQ(result->report.peak_memory_bytes, needs->memory_bytes);
    EXPECT_EQ(result->report.evaluated_nodes, 3u);
    // Eighteen samples means each of the three nodes produced the six pixels of the region.
    EXPECT_EQ(result->report.produced_samples, 18u);
    EXPECT_EQ(result->graph_content_id, plan->content_id);
    // A second evaluation of the same plan, output and region yields the same product key.
    EXPECT_EQ(engine.evaluate(*plan, "out", region, 1, budget(needs->memory_bytes))->product_key, result->product_key);

    auto short_budget = engine.evaluate(*plan, "out", region, 1, budget(needs->memory_bytes - 1));
    ASSERT_FALSE(short_budget);
    // The budget refusal shares code 6 with cancellation, because both are evaluation errors.
    EXPECT_EQ(short_budget.error().code(), 6u);
    EXPECT_EQ(short_budget.error().text(), "evaluation exceeds its caller-owned memory limit");
    EXPECT_EQ(engine.evaluate(*plan, "missing", region, 1, budget(1000)).error().text(),
              "named graph output is unavailable");

    // The whole source, shared: same buffer, same identity.
    auto whole = engine.evaluate(*plan, "whole", rect(0, 0, 5, 4), 1, budget(80));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->product.as_raster()->buffer(), engine.raster_sources().find(id)->buffer());
    EXPECT_EQ(whole->product.as_raster()->revision(), id);
    EXPECT_EQ(whole->report.peak_memory_bytes, 80u);

    auto cancelled = budget(1000);
    // Cancelling the budget's token before the call is enough to fail the evaluation.
    cancelled.cancellation->cancel();
    EXPECT_EQ(engine.evaluate(*plan, "out", region, 1, cancelled).error().text(), "evaluation was cancelled");
}

TEST(EngineEvaluate, PlanFromAnotherEngine) {
    Engine first = new_engine();
    Engine second = new_engine();
    const Engine empty = new_engine();
    const auto pixels = random_rgba8(3 * 3, 5);
    const auto id = *first.add_rgba8(pixels, 3, 3);
    // Both engines derive the same revision from the same pixels and sizes, since the revision is
    // a content digest.
    ASSERT_EQ(*second.add_rgba8(pixels, 3, 3), id);
    auto plan = first.compile(GraphRecorder()
                                  .source(1, raster_source, id.content_id())
                                  .node(2, identity_op)
                                  .feed(1, 2)
                                  .output("out", 2)
                                  .build());
    ASSERT_TRUE(plan);
    auto here = first.evaluate(*plan, "out", rect(0, 1, 3, 2), 1, budget(1000));
    // A plan compiled by one engine evaluates in another engine that holds the same content, with
    // the same product key and bytes.
    auto there = second.evaluate(*plan, "out", rect(0, 1, 3, 2), 1, budget(1000));
    ASSERT_TRUE(here && there);
    EXPECT_EQ(here->product_key, there->product_key);
    EXPECT_EQ(bytes_of(here->product), bytes_of(there->product));
    // An engine without the revision is only told of it at evaluation, when the source node is
    // served.
    EXPECT_EQ(empty.evaluate(*plan, "out", rect(0, 1, 3, 2), 1, budget(1000)).error().text(),
              "source revision is unavailable");
}

// Resampling whose requested output lies wholly beyond the source under
// transparent edges reads nothing and yields transparent pixels.
TEST(EngineEvaluate, TransparentEdgesBeyondTheSource) {
    Engine engine = new_engine();
    const auto raster = *engine.add_rgba8(random_rgba8(100, 3), 10, 10);
    const auto mask = *engine.add_coverage8(random_bytes(100, 4), 10, 10);
    struct Case {
        const char* what;
        graph::GraphDefinition graph;
        std::uint64_t bps;
    };
    // Offsets of -20, 50 or -30 on a ten-pixel source, mapped to a ten-pixel destination, put
    // every sample of the requested row outside the source.
    auto affine = [&](const char* op, const store::RasterRevisionId& src, double tx, double ty) {
        return GraphRecorder()
            .source(1, raster_source, src.content_id())
            .node(2, op)
            .feed(1, 2)
            .sizes(2, 10, 10, 10, 10)
            .scalar(2, "source_tx", tx)
            .scalar(2, "source_ty", ty)
            .output("out", 2)
            .build();
    };
    const Case cases[] = {
        {"nearest, left of the source", affine(affine_nearest, raster, -20, 0), 4},
        {"nearest, below the source", affine(affine_nearest, raster, 0, 50), 4},
        {"bilinear, right of the source", affine(affine_bilinear, raster, 50, 0), 4},
        {"bilinear, above the source", affine(affine_bilinear, raster, 0, -30), 4},
        {"coverage, left of the source",
         GraphRecorder()
             .source(1, coverage_source, mask.content_id())
             .node(2, coverage_affine)
             .feed(1, 2)
             .sizes(2, 10, 10, 10, 10)
             .scalar(2, "source_tx", -20)
             .output("out", 2)
             .build(),
         1},
        {"coverage, below the source",
         GraphRecorder()
             .source(1, coverage_source, mask.content_id())
             .node(2, coverage_affine)
             .feed(1, 2)
             .sizes(2, 10, 10, 10, 10)
             .scalar(2, "source_ty", 40)
             .choice(2, "filter", "nearest")
             .output("out", 2)
             .build(),
         1},
        {"view centred left of the source",
         GraphRecorder()
             .source(1, raster_source, raster.content_id())
             .node(2, lanczos3_view)
             .feed(1, 2)
             .sizes(2, 10, 10, 10, 10)
             .scalar(2, "source_center_x", -20)
             .choice(2, "edge_mode", "transparent")
             .output("out", 2)
             .build(),
         4},
        {"view centred below the source",
         GraphRecorder()
             .source(1, raster_source, raster.content_id())
             .node(2, lanczos3_view)
             .feed(1, 2)
             .sizes(2, 10, 10, 10, 10)
             .scalar(2, "source_center_y", 40)
             .choice(2, "edge_mode", "transparent")
             .output("out", 2)
             .build(),
         4},
    };
    // A 5 × 1 request gives five output samples, and each expected product is 5 × bps zero bytes:
    // 20 for rgba8 and 5 for coverage.
    const auto region = rect(0, 0, 5, 1);
    for (const auto& c : cases) {
        auto plan = engine.compile(c.graph);
        ASSERT_TRUE(plan) << c.what;
        auto needs = engine.requirements(*plan, "out", region);
        ASSERT_TRUE(needs) << c.what << ": " << needs.error().text();
        auto result = engine.evaluate(*plan, "out", region, 1, budget(needs->memory_bytes, needs->scratch_bytes));
        ASSERT_TRUE(result) << c.what << ": " << result.error().text();
        EXPECT_EQ(bytes_of(result->product), std::vector<std::uint8_t>(5 * c.bps, 0)) << c.what;
        // The source node served an empty region: no samples, no bytes.
        EXPECT_EQ(result->report.produced_samples, 5u) << c.what;
        EXPECT_EQ(result->report.peak_memory_bytes, needs->memory_bytes) << c.what;
        // There is one record per evaluated node with the source first, so records[0] is the
        // source's, with its empty region.
        ASSERT_EQ(result->records.size(), 2u) << c.what;
        EXPECT_TRUE(result->records[0].region.is_empty()) << c.what;

        // A request outside the operation's domain still fails.
        EXPECT_EQ(engine.evaluate(*plan, "out", rect(8, 0, 5, 1), 1, budget(1000, 100000)).error().text(),
                  "requested output region is outside the operation domain")
            << c.what;
    }
}

TEST(EngineEvaluate, ResamplingInsideTheSource) {
    Engine engine = new_engine();
    const auto pixels = random_rgba8(8 * 8, 8);
    const auto id = *engine.add_rgba8(pixels, 8, 8);

    // Nearest sampling through the identity transform copies the source.
    auto nearest = engine.compile(GraphRecorder()
                                      .source(1, raster_source, id.content_id())
                                      .node(2, affine_nearest)
                                      .feed(1, 2)
                                      .sizes(2, 8, 8, 8, 8)
                                      .output("out", 2)
                                      .build());
    ASSERT_TRUE(nearest);
    // With sizes of 8 to 8 and the default transform, each output pixel samples the source pixel
    // at the same place, so the 4 × 2 block starting at (2, 3) comes out unchanged.
    auto copied = engine.evaluate(*nearest, "out", rect(2, 3, 4, 2), 1, budget(1000));
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(bytes_of(copied->product), crop(pixels, 8, 4, rect(2, 3, 4, 2)));

    // A Lanczos3 halving needs scratch: the budget's scratch limit is checked
    // before the kernel runs, at exactly the requirement.
    auto resize = engine.compile(GraphRecorder()
                                     .source(1, raster_source, id.content_id())
                                     .node(2, lanczos3)
                                     .feed(1, 2)
                                     .sizes(2, 8, 8, 4, 4)
                                     .output("out", 2)
                                     .build());
    ASSERT_TRUE(resize);
    auto needs = engine.requirements(*resize, "out", rect(0, 0, 4, 4));
    ASSERT_TRUE(needs);
    EXPECT_GT(needs->scratch_bytes, 0u);
    auto result =
        engine.evaluate(*resize, "out", rect(0, 0, 4, 4), 1, budget(needs->memory_bytes, needs->scratch_bytes));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->report.peak_memory_bytes, needs->memory_bytes);
    // A 4 × 4 rgba8 output is 64 bytes.
    EXPECT_EQ(result->product.byte_length(), 64u);
    // One byte less scratch than required is refused with the same text as a memory shortfall.
    EXPECT_EQ(
        engine.evaluate(*resize, "out", rect(0, 0, 4, 4), 1, budget(needs->memory_bytes, needs->scratch_bytes - 1))
            .error()
            .text(),
        "evaluation exceeds its caller-owned memory limit");
}

}  // namespace
}  // namespace quilvenor::engine
