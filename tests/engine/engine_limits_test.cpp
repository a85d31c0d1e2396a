/*
 * Drives the catalogue to the edges of its sizes through a fixture that stores a 4 × 3 rgba8
 * source and a 4 × 3 coverage source per test. One table of cases runs requirements and then
 * evaluate for each plan and region. An allocation probe shows that neither call takes more than
 * 4096 bytes at once, however large the region. A second table checks that ordinary evaluations
 * keep their peak allocation within the requirement plus a fixed bookkeeping allowance.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "../allocation_probe.hpp"
#include "engine_fixture.hpp"

// The real catalogue at the edges of its sizes: requirement planning and
// evaluation of regions whose byte counts overflow, leave the operation's
// domain, or exceed what any buffer can address fail with their texts and
// allocate nothing of that size; and evaluations that pass take no more
// memory than their requirements state.

namespace quilvenor::engine {
namespace {

using namespace testing;

constexpr std::uint64_t one = 1;
// 2^31 − 1 = 2147483647.
constexpr std::uint64_t widest = (one << 31) - 1;  // the largest size parameter

// Sets a pure scale with no shear or translation; with a scale of 1.25, a 300 × 200 source maps
// onto a 240 × 160 destination.
GraphRecorder affine(GraphRecorder g, std::uint64_t node, double scale) {
    return g.scalar(node, "source_m11", scale)
        .scalar(node, "source_m12", 0.0)
        .scalar(node, "source_m21", 0.0)
        .scalar(node, "source_m22", scale)
        .scalar(node, "source_tx", 0.0)
        .scalar(node, "source_ty", 0.0);
}

class EngineLimits : public ::testing::Test {
protected:
    void SetUp() override {
        // Every region larger than these 4 × 3 sources fails evaluation with the source-bounds
        // text.
        raster_ = engine_.add_rgba8(random_rgba8(4 * 3, 1), 4, 3)->content_id();
        coverage_ = engine_.add_coverage8(random_bytes(4 * 3, 2), 4, 3)->content_id();
    }

    graph::CompiledPlan compile(const graph::GraphDefinition& g) {
        auto plan = engine_.compile(g);
        EXPECT_TRUE(plan.has_value());
        // A default plan after a recorded failure lets the test keep running.
        return plan.value_or(graph::CompiledPlan{});
    }

    Engine engine_ = new_engine();
    core::ContentId raster_;
    core::ContentId coverage_;
};

TEST_F(EngineLimits, OverflowingRequestsFailWithoutAllocating) {
    const auto source = compile(GraphRecorder().source(1, raster_source, raster_).output("out", 1).build());
    const auto mask = compile(GraphRecorder().source(1, coverage_source, coverage_).output("out", 1).build());
    const auto copy = compile(
        GraphRecorder().source(1, raster_source, raster_).node(2, identity_op).feed(1, 2).output("out", 2).build());
    const auto warp = compile(affine(GraphRecorder()
                                         .source(1, raster_source, raster_)
                                         .node(2, affine_nearest)
                                         .feed(1, 2)
                                         .sizes(2, 4, 3, widest, widest)
                                         .choice(2, "edge_mode", "transparent"),
                                     2, 1.0)
                                  .output("out", 2)
                                  .build());
    const auto resize = compile(GraphRecorder()
                                    .source(1, raster_source, raster_)
                                    .node(2, lanczos3)
                                    .feed(1, 2)
                                    .sizes(2, 4, 3, widest, widest)
                                    .output("out", 2)
                                    .build());
    struct Case {
        const char* name;
        const graph::CompiledPlan* plan;
        core::IntRect region;
        const char* requirements;  // null: planned, needing at least the output's bytes
        std::uint64_t budget;
        const char* evaluation;
    };
    constexpr std::uint64_t max = UINT64_MAX;
    // The boundary cases are worked out here. 2^62 × 1 × 4 bytes is 2^64 and overflows, while
    // (2^62 − 1) × 4 = 2^64 − 4 fits. A 2^32 × 2^32 area overflows before any bytes are counted,
    // while 2^32 × (2^32 − 1) one-byte samples fit. The copy case demands 2^31 × 2^31 × 4 = 2^64
    // bytes of its source. The whole warp domain, widest² × 4 = 2^64 − 2^34 + 4, fits in 64 bits
    // but no buffer can address it. One row of widest × 4 bytes, about 2^33, exceeds the 2^26
    // budget.
    const Case cases[] = {
        {"source bytes overflow", &source, rect(0, 0, one << 62, 1), "memory estimate overflow", max,
         "requested region is outside source bounds"},
        {"source bytes just fit", &source, rect(0, 0, (one << 62) - 1, 1), nullptr, max,
         "requested region is outside source bounds"},
        {"source area overflows", &mask, rect(0, 0, one << 32, one << 32), "region extent overflow", max,
         "requested region is outside source bounds"},
        {"coverage bytes just fit", &mask, rect(0, 0, one << 32, (one << 32) - 1),
         nullptr, max, "requested region is outside source bounds"},
        {"copy of an overflowing source demand", &copy, rect(0, 0, one << 31, one << 31), "memory estimate overflow",
         max, "requested region is outside source bounds"},
        {"one column past the domain", &warp, rect(1, 0, widest, 1),
         "requested output region is outside the operation domain", max,
         "requested output region is outside the operation domain"},
        {"the whole domain, beyond any buffer", &warp, rect(0, 0, widest, widest),
         nullptr, max, "runtime raster product layout is invalid"},
        {"a row of the domain, over the budget", &warp, rect(0, 0, widest, 1), nullptr,
         one << 26, "evaluation exceeds its caller-owned memory limit"},
        {"resize of the whole domain", &resize, rect(0, 0, widest, widest), "memory estimate overflow", max,
         "memory estimate overflow"},
        {"resize one row past the domain", &resize, rect(0, 1, widest, widest),
         "requested output region is outside the operation domain", max,
         "requested output region is outside the operation domain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block ends this probe before the evaluation probe starts, so each probe
            // sees only its own call.
            const ::quilvenor::testing::LargestAllocation largest;
            const auto needs = engine_.requirements(*c.plan, "out", c.region);
            // Even for overflowing or huge regions no single allocation passes 4096 bytes, so
            // refusals come from size arithmetic rather than from attempted buffers.
            EXPECT_LE(largest.bytes(), 4096u);
            if (c.requirements == nullptr) {
                ASSERT_TRUE(needs.has_value()) << needs.error().text();
                const std::uint64_t bps = c.plan == &mask ? 1 : 4;
                // Coverage plans count one byte per sample and raster plans four, so the estimate
                // must cover at least the output's own bytes.
                EXPECT_GE(needs->memory_bytes, c.region.width() * c.region.height() * bps);
            } else {
                ASSERT_FALSE(needs.has_value());
                EXPECT_EQ(needs.error().text(), c.requirements);
            }
        }
        const ::quilvenor::testing::LargestAllocation largest;
        // Scratch is never the limiting factor here; memory is unlimited too, except in the
        // one-row case, where the budget is 2^26.
        const auto result = engine_.evaluate(*c.plan, "out", c.region, core::standard_quality, budget(c.budget, max));
        EXPECT_LE(largest.bytes(), 4096u);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), c.evaluation);
    }
}

// Products and scratch are all an evaluation allocates beyond a little
// bookkeeping (the demand plan, keys, records, views): the bytes it holds at
// once stay within the requirements figure plus this much. Outputs here stay
// below the size from which product buffers are mapped rather than taken
// from the allocator, so that the probe sees every one of them.
constexpr std::uint64_t bookkeeping = std::uint64_t{64} << 10;

TEST_F(EngineLimits, EvaluationsTakeNoMoreThanTheirRequirements) {
    const auto big_raster = engine_.add_rgba8(random_rgba8(300 * 200, 3), 300, 200)->content_id();
    const auto big_mask = engine_.add_coverage8(random_bytes(300 * 200, 4), 300, 200)->content_id();
    const auto rotation = [](GraphRecorder g, std::uint64_t node) {
        return g.scalar(node, "source_m11", 0.8)
            .scalar(node, "source_m12", -0.6)
            .scalar(node, "source_m21", 0.6)
            .scalar(node, "source_m22", 0.8)
            .scalar(node, "source_tx", 40.0)
            .scalar(node, "source_ty", 90.0);
    };
    // The resize and view cases change size and step, the bilinear, nearest and coverage linear
    // cases rotate with translation, and the coverage area case scales by 1.25 so that 300 × 200
    // becomes 240 × 160.
    const struct {
        const char* name;
        graph::GraphDefinition graph;
        core::IntRect region;
    } cases[] = {
        {"resize", GraphRecorder().source(1, raster_source, big_raster).node(2, lanczos3).feed(1, 2)
             .sizes(2, 300, 200, 256, 240).choice(2, "working_space", "srgb_linear").output("out", 2).build(),
         rect(0, 0, 256, 240)},
        {"view", GraphRecorder().source(1, raster_source, big_raster).node(2, lanczos3_view).feed(1, 2)
             .sizes(2, 300, 200, 320, 300).scalar(2, "source_step_x", 0.75).scalar(2, "source_step_y", 1.5)
             .choice(2, "edge_mode", "wrap").output("out", 2).build(),
         rect(10, 20, 300, 280)},
        {"bilinear", rotation(GraphRecorder().source(1, raster_source, big_raster).node(2, affine_bilinear).feed(1, 2)
             .sizes(2, 300, 200, 320, 240), 2).output("out", 2).build(),
         rect(0, 0, 320, 240)},
        {"nearest", rotation(GraphRecorder().source(1, raster_source, big_raster).node(2, affine_nearest).feed(1, 2)
             .sizes(2, 300, 200, 320, 240), 2).output("out", 2).build(),
         rect(5, 5, 300, 200)},
        // The area filter takes no shear: a plain downscale.
        {"coverage area", affine(GraphRecorder().source(1, coverage_source, big_mask).node(2, coverage_affine)
             .feed(1, 2).sizes(2, 300, 200, 240, 160).choice(2, "filter", "area"), 2, 1.25).output("out", 2).build(),
         rect(0, 0, 240, 160)},
        {"coverage linear", rotation(GraphRecorder().source(1, coverage_source, big_mask).node(2, coverage_affine)
             .feed(1, 2).sizes(2, 300, 200, 320, 240), 2).output("out", 2).build(),
         rect(0, 0, 320, 240)},
        {"crop and copy", GraphRecorder().source(1, raster_source, big_raster).node(2, identity_op).feed(1, 2)
             .output("out", 2).build(),
         rect(7, 9, 250, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = compile(c.graph);
        const auto needs = engine_.requirements(plan, "out", c.region);
        ASSERT_TRUE(needs.has_value()) << needs.error().text();
        // The probe spans only the evaluation, so the requirements call made before it is not
        // counted.
        const ::quilvenor::testing::PeakAllocation peak;
        const auto result = engine_.evaluate(plan, "out", c.region, core::standard_quality,
                                             budget(needs->memory_bytes, needs->scratch_bytes));
        const std::uint64_t taken = peak.bytes();
        ASSERT_TRUE(result.has_value()) << result.error().text();
        EXPECT_EQ(result->report.peak_memory_bytes, needs->memory_bytes);
        // The bytes held at once may exceed the requirement only by the 64 KiB bookkeeping
        // allowance.
        EXPECT_LE(taken, needs->memory_bytes + bookkeeping) << "requirements " << needs->memory_bytes;
        // Keeping products below mapped_threshold ensures they come from the allocator, where the
        // probe counted them.
        EXPECT_LT(result->product.byte_length(), store::ByteBuffer::mapped_threshold);
    }
}

}  // namespace
}  // namespace quilvenor::engine
