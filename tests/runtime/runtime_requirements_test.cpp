/*
 * Checks rt.requirements, which reports the memory and scratch bytes an evaluation of a plan needs
 * for a region. Its figures are compared with hand-computed values and with evaluate run on
 * exactly that budget. Cases cover a source alone, a copy fed by a source, a source operation with
 * no revision, and estimate failures, overflow and a product with no raster layout. Requirements
 * are computed without consulting the source store, so they can succeed where evaluation fails.
 */
#include <gtest/gtest.h>

#include "runtime/requirements.hpp"
#include "runtime_fixture.hpp"

namespace quilvenor::runtime {
namespace {

using namespace testing;

using MemoryResult = std::expected<core::MemoryEstimate, core::EstimateError>;

// gtest builds a fresh fixture for each test, so estimate overrides made in one test do not carry
// into another.
class RequirementsTest : public ::testing::Test {
protected:
    Runtime rt;
};

TEST_F(RequirementsTest, SourceAloneNeedsItsRegionWithoutTheStore) {
    // No store holds this revision: requirements do not look.
    core::Digest absent{};
    absent[0] = 7;
    auto plan = rt.compile(GraphRecorder()
                               .node(1, "test.mask")
                               .revision(1, core::ContentId(absent))
                               .node(2, "test.fill")
                               .output("out", 1)
                               .output("side", 2)
                               .build());
    ASSERT_TRUE(plan);
    auto needs = rt.requirements(*plan, rect(5, 5, 3, 4));
    ASSERT_TRUE(needs);
    // 12 bytes is the 3x4 region at one byte per sample, with no scratch.
    EXPECT_EQ(*needs, (EvaluationRequirements{12, 0}));
    // The same plan fails at evaluation because the store lacks the revision.
    EXPECT_EQ(rt.evaluate(*plan, rect(5, 5, 3, 4), budget(12)).error().text(), "source revision is unavailable");
    // Naming an output the plan does not have fails with the output error.
    EXPECT_EQ(rt.requirements(*plan, rect(0, 0, 1, 1), "missing").error().text(), "named graph output is unavailable");
}

TEST_F(RequirementsTest, OneComputingNodeAfterASource) {
    const auto id = rt.add_raster(4, 4);
    auto plan = rt.compile(GraphRecorder()
                               .node(1, "test.source")
                               .revision(1, id.content_id())
                               .node(2, "test.copy")
                               .connect(1, "result", 2, "source")
                               .output("out", 2)
                               .build());
    ASSERT_TRUE(plan);
    struct Case {
        const char* what;
        core::MemoryEstimate estimate;
        EvaluationRequirements needs;
    };
    // The source holds 64 bytes; the copy's region is another 64.
    const Case cases[] = {
        {"estimate counts dominate", {64, 30, 1, 2}, {64 + 97, 30}},
        {"held products dominate", {0, 5, 0, 0}, {64 + 64, 5}},
    };
    // First case: the held 64 source bytes plus 64 + 30 + 1 + 2 = 97 from the estimate, with
    // scratch 30. Second case: the estimate is small, so the source and the copy's 64-byte
    // product, 128 in all, dominate, and scratch is 5.
    for (const auto& c : cases) {
        rt.copy->estimate = [&](const core::OperationRequest&) -> MemoryResult { return c.estimate; };
        auto needs = rt.requirements(*plan, rect(0, 0, 4, 4));
        ASSERT_TRUE(needs) << c.what;
        EXPECT_EQ(*needs, c.needs) << c.what;
        // Evaluating with exactly the reported needs must succeed and peak at that figure, which
        // ties the requirements to the runtime's real accounting.
        auto result = rt.evaluate(*plan, rect(0, 0, 4, 4), budget(c.needs.memory_bytes, c.needs.scratch_bytes));
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->report.peak_memory_bytes, c.needs.memory_bytes) << c.what;
    }
}

TEST_F(RequirementsTest, SourceOperationWithoutRevisionIsEstimated) {
    // The plan binds no revision for this source, so its estimate is the only basis for the
    // figures.
    rt.source->estimate = [](const core::OperationRequest&) -> MemoryResult {
        return core::MemoryEstimate{9, 3, 0, 0};
    };
    auto plan = rt.compile(GraphRecorder().node(1, "test.source").output("out", 1).build());
    ASSERT_TRUE(plan);
    // Memory 16 equals the 2x2 rgba8 region and exceeds the estimate's 9 + 3; the scratch of 3
    // comes from the estimate.
    EXPECT_EQ(*rt.requirements(*plan, rect(0, 0, 2, 2)), (EvaluationRequirements{16, 3}));
    // Requirements succeed, but evaluation cannot run an operation that has no kernel and no
    // revision.
    EXPECT_EQ(rt.evaluate(*plan, rect(0, 0, 2, 2), budget(100, 100)).error().text(),
              "compiled operation is unavailable");
}

TEST_F(RequirementsTest, Failures) {
    auto plan = rt.compile(GraphRecorder().node(1, "test.fill").output("out", 1).build());
    ASSERT_TRUE(plan);
    rt.fill->estimate = [](const core::OperationRequest&) -> MemoryResult {
        return std::unexpected(core::EstimateError::invalid_parameters);
    };
    EXPECT_EQ(rt.requirements(*plan, rect(0, 0, 1, 1)).error().text(), "operation parameters are invalid");
    // Restores the format-aware estimate so the following checks reach the size arithmetic.
    rt.fill->estimate = exact_output_memory;
    // Area fits, bytes do not.
    EXPECT_EQ(rt.requirements(*plan, rect(0, 0, 1ull << 62, 1)).error(), EvaluationError::estimate_overflow());
    // Here the area itself, 2^64, does not fit, so the region fails before any bytes are computed.
    EXPECT_EQ(rt.requirements(*plan, rect(0, 0, 1ull << 32, 1ull << 32)).error().text(), "region extent overflow");

    // A demanded product of a kind without a format.
    auto scalar = std::make_shared<TestKernel>(
        OperationConfig{"test.scalar", 1, {}, {{"result", core::ProductSpec{core::ProductKind::scalar, {}}}}});
    scalar->estimate = [](const core::OperationRequest&) -> MemoryResult { return core::MemoryEstimate{}; };
    ASSERT_TRUE(rt.operations.register_kernel(scalar));
    auto scalar_plan = rt.compile(GraphRecorder().node(1, "test.scalar").output("out", 1).build());
    ASSERT_TRUE(scalar_plan);
    // The estimate succeeds, but a scalar product has no raster layout to size, so requirements
    // and evaluation both refuse it.
    EXPECT_EQ(rt.requirements(*scalar_plan, rect(0, 0, 1, 1)).error().text(),
              "runtime raster product layout is invalid");
    EXPECT_EQ(rt.evaluate(*scalar_plan, rect(0, 0, 1, 1), budget(100)).error().text(),
              "runtime raster product layout is invalid");
}

}  // namespace
}  // namespace quilvenor::runtime
