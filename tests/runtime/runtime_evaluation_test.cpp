/*
 * Tests how compiled plans are evaluated through the `Runtime` fixture: source nodes served from
 * the stores whole or cropped, chains of copy kernels, memory budgets, kernel errors,
 * cancellation, input demands, and the regional view and crop helpers. Each test records a graph,
 * compiles it, and may replace the `run`, `estimate` or `demand` hooks on the shared `TestKernel`
 * objects to watch or provoke behaviour. It then evaluates a region under a budget and checks the
 * product bytes, the per-node records, the product keys and the report counts. A replaced hook
 * stays in place for the rest of its test, so later evaluations in the same test see it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/evaluation.hpp"
#include "runtime_fixture.hpp"

namespace quilvenor::runtime {
namespace {

using namespace testing;

using DemandResult = std::expected<std::vector<core::InputDemand>, core::DemandError>;
using MemoryResult = std::expected<core::MemoryEstimate, core::EstimateError>;

// Built once as a function-local static and compared against the port that kernels receive.
// Dereferencing `make` assumes "source" is a valid port id.
const core::PortId& source_port() {
    static const core::PortId port = *core::PortId::make("source");
    return port;
}

// gtest builds a fresh fixture for each test, so the hooks replaced on `rt` in one test never
// reach another.
class EvaluationTest : public ::testing::Test {
protected:
    Runtime rt;

    // Source node 1 with the given revision, read by `copies` chained copies;
    // the output is the last node.
    graph::CompiledPlan chain(const core::ContentId& revision, int copies) {
        GraphRecorder g;
        g.node(1, "test.source").revision(1, revision);
        for (int i = 0; i < copies; ++i) {
            // Copy i reads the "result" of node 1 + i. With copies = 2 the nodes are 1, 2 and 3:
            // node 2 reads 1, node 3 reads 2, and the output names node 3.
            g.node(2 + i, "test.copy").connect(1 + i, "result", 2 + i, "source");
        }
        g.output("out", 1 + copies);
        auto plan = rt.compile(g.build());
        EXPECT_TRUE(plan);
        return *plan;
    }
};

// A 3x2 rgba8 source holds 6 samples of 4 bytes, which is 24 bytes. A whole-region request hands
// back the stored buffer and revision unchanged and counts those 24 bytes as the peak.
TEST_F(EvaluationTest, SourceServedWholeIsTheStoredProduct) {
    const auto id = rt.add_raster(3, 2);
    const auto plan = chain(id.content_id(), 0);
    auto result = rt.evaluate(plan, rect(0, 0, 3, 2), budget(24));
    ASSERT_TRUE(result) << result.error().text();
    const auto stored = rt.rasters.find(id);
    ASSERT_NE(result->product.as_raster(), nullptr);
    EXPECT_EQ(result->product.as_raster()->buffer(), stored->buffer());
    EXPECT_EQ(result->product.as_raster()->revision(), id);
    ASSERT_EQ(result->records.size(), 1u);
    EXPECT_TRUE(result->records[0].from_source);
    EXPECT_EQ(result->report.evaluated_nodes, 1u);
    EXPECT_EQ(result->report.produced_samples, 6u);
    EXPECT_EQ(result->report.peak_memory_bytes, 24u);
    EXPECT_EQ(result->graph_content_id, plan.content_id);
    // The only record is the source itself, so its key has no upstream keys. The key is built from
    // the plan id, node 1, the region, port "result", the rgba8 spec and quality tier 1.
    EXPECT_EQ(result->product_key,
              product_key::derive(plan.content_id, nid(1), {}, rect(0, 0, 3, 2), "result", core::rgba8_spec, 1));

    // One byte under the 24 that the source product needs.
    EXPECT_EQ(rt.evaluate(plan, rect(0, 0, 3, 2), budget(23)).error().text(),
              "evaluation exceeds its caller-owned memory limit");
}

TEST_F(EvaluationTest, SourceRegions) {
    const auto id = rt.add_raster(4, 3, 5);
    const auto plan = chain(id.content_id(), 0);
    const auto stored = rt.rasters.find(id);
    struct Case {
        const char* what;
        core::IntRect region;
        bool ok;
    };
    const Case cases[] = {
        {"interior crop", rect(1, 1, 2, 2), true},
        {"one column past the right edge", rect(3, 0, 2, 1), false},
        {"one row above", rect(0, -1, 1, 1), false},
        {"empty column beside the source", rect(9, 0, 0, 2), true},
        {"empty row below the source", rect(0, 50, 3, 0), true},
    };
    for (const auto& c : cases) {
        // Bounds are checked before the budget.
        auto result = rt.evaluate(plan, c.region, budget(c.ok ? 1000 : 0));
        if (!c.ok) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().text(), "requested region is outside source bounds") << c.what;
            continue;
        }
        ASSERT_TRUE(result) << c.what << ": " << result.error().text();
        const auto& p = *result->product.as_raster();
        EXPECT_EQ(p.width(), c.region.width()) << c.what;
        EXPECT_EQ(p.height(), c.region.height()) << c.what;
        EXPECT_EQ(p.stride(), c.region.width() * 4) << c.what;
        // Every crop in the passing cases, the empty ones included, gets a revision distinct from
        // the stored id.
        EXPECT_NE(p.revision(), id) << c.what;
        std::vector<std::uint8_t> expected;
        for (std::uint64_t r = 0; r < c.region.height(); ++r) {
            // The crop's row r starts at (y + r) * 16 + x * 4 in the stored bytes. For the
            // interior crop at (1, 1) that is offset 20, and each row takes 2 * 4 = 8 bytes.
            const auto* row =
                stored->bytes().data() + (c.region.y() + static_cast<std::int64_t>(r)) * 16 + c.region.x() * 4;
            expected.insert(expected.end(), row, row + c.region.width() * 4);
        }
        EXPECT_EQ(bytes_of(result->product), expected) << c.what;
        // The crop's identity is that of its own content.
        EXPECT_EQ(p.revision(), store::RasterProduct::from_tight_bytes(expected, c.region.width(), c.region.height(),
                                                                       core::RasterFormat::rgba8_premultiplied_encoded)
                                    ->revision())
            << c.what;
        // Zero for the empty regions, 4 for the 2x2 crop.
        EXPECT_EQ(result->report.produced_samples, c.region.width() * c.region.height()) << c.what;
    }
}

// The rgba16 raster, the coverage revision and a default-constructed id are each refused by a
// `test.source` node, whose output is rgba8. The region starts at x = -1 and the budget is zero,
// so only the revision check can produce the error.
TEST_F(EvaluationTest, SourceRevisionMustBeStoredInTheDemandedFormat) {
    const auto wide = rt.add_raster(2, 2, 1, core::RasterFormat::rgba16_premultiplied_linear);
    const auto mask = rt.add_coverage(2, 2);
    // Checked before the bounds and the budget.
    for (const auto& revision : {wide.content_id(), mask.content_id(), core::ContentId{}}) {
        EXPECT_EQ(rt.evaluate(chain(revision, 1), rect(-1, 0, 1, 1), budget(0)).error().text(),
                  "source revision is unavailable");
    }
    // The coverage store serves a node that demands coverage, whatever its operation.
    auto p = rt.compile(GraphRecorder().node(1, "test.mask").revision(1, mask.content_id()).output("out", 1).build());
    ASSERT_TRUE(p);
    auto served = rt.evaluate(*p, rect(0, 0, 2, 2), budget(4));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->product.as_coverage()->revision(), mask);

    // A source node without a revision has no kernel to run.
    auto bare = rt.compile(GraphRecorder().node(1, "test.source").output("out", 1).build());
    ASSERT_TRUE(bare);
    EXPECT_EQ(rt.evaluate(*bare, rect(0, 0, 1, 1), budget(1000)).error().text(), "compiled operation is unavailable");
}

// Two copies over a 2x2 crop of a 4x3 source. The hook records each input and output pointer and
// checks that output buffers arrive zero-filled. It also checks that both ports carry the request
// region and the expected port names.
TEST_F(EvaluationTest, KernelChainBorrowsInputsAndKeepsItsOutputBuffer) {
    const auto id = rt.add_raster(4, 3, 9);
    const auto stored = rt.rasters.find(id);
    const auto plan = chain(id.content_id(), 2);

    std::vector<const std::uint8_t*> inputs_seen;
    std::vector<const std::uint8_t*> outputs_seen;
    bool zero_filled = true;
    rt.copy->run = [&](const core::OperationRequest& request, std::span<const core::PortView> in,
                       std::span<const core::PortViewMut> out, const core::ExecutionBudget& b) {
        inputs_seen.push_back(in[0].view.data().data());
        outputs_seen.push_back(out[0].view.data().data());
        zero_filled = zero_filled && std::all_of(out[0].view.data().begin(), out[0].view.data().end(),
                                                 [](std::uint8_t v) { return v == 0; });
        EXPECT_EQ(in[0].region, request.region);
        EXPECT_EQ(out[0].region, request.region);
        EXPECT_EQ(*in[0].port, source_port());
        EXPECT_EQ(out[0].port->view(), "result");
        return copy_first_input(request, in, out, b);
    };
    const auto region = rect(1, 1, 2, 2);
    auto result = rt.evaluate(plan, region, budget(1000));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(zero_filled);

    // The first copy reads the source's own cropped product, the second the
    // first copy's buffer; the last output buffer is the published one.
    ASSERT_EQ(inputs_seen.size(), 2u);
    // Borrowing in place would point at row 1, column 1 of the stored bytes, offset 16 + 4. A
    // different address shows the crop was copied out.
    EXPECT_NE(inputs_seen[0], stored->bytes().data() + 16 + 4);  // the source was cropped
    EXPECT_EQ(inputs_seen[1], outputs_seen[0]);
    EXPECT_EQ(result->product.bytes().data(), outputs_seen[1]);

    std::vector<std::uint8_t> expected;
    for (int r = 1; r < 3; ++r)
        expected.insert(expected.end(), stored->bytes().data() + r * 16 + 4, stored->bytes().data() + r * 16 + 12);
    EXPECT_EQ(bytes_of(result->product), expected);

    // Keys chain through the upstream keys in demand order.
    const auto k1 = product_key::derive(plan.content_id, nid(1), {}, region, "result", core::rgba8_spec, 1);
    const ProductKey up1[] = {k1};
    const auto k2 = product_key::derive(plan.content_id, nid(2), up1, region, "result", core::rgba8_spec, 1);
    const ProductKey up2[] = {k2};
    const auto k3 = product_key::derive(plan.content_id, nid(3), up2, region, "result", core::rgba8_spec, 1);
    ASSERT_EQ(result->records.size(), 3u);
    EXPECT_EQ(result->records[0], (EvaluationRecord{nid(1), region, k1, true}));
    EXPECT_EQ(result->records[1], (EvaluationRecord{nid(2), region, k2, false}));
    EXPECT_EQ(result->records[2], (EvaluationRecord{nid(3), region, k3, false}));
    EXPECT_EQ(result->product_key, k3);
    // Three nodes of 2x2 samples each.
    EXPECT_EQ(result->report.produced_samples, 12u);
    EXPECT_EQ(result->report.evaluated_nodes, 3u);

    // Equal requests give equal keys; another region or quality tier does not.
    EXPECT_EQ(rt.evaluate(plan, region, budget(1000))->product_key, k3);
    EXPECT_NE(rt.evaluate(plan, rect(1, 1, 2, 1), budget(1000))->product_key, k3);
    // The trailing arguments select output "out" and quality tier 2 instead of 1.
    EXPECT_NE(rt.evaluate(plan, region, budget(1000), "out", 2)->product_key, k3);
}

// When the copy demands the source's full extent, the kernel reads the stored bytes directly
// instead of a cropped copy.
TEST_F(EvaluationTest, SourceSharedWholeIsBorrowedInPlace) {
    const auto id = rt.add_raster(3, 2, 4);
    const auto plan = chain(id.content_id(), 1);
    const std::uint8_t* seen = nullptr;
    rt.copy->run = [&](const core::OperationRequest& r, std::span<const core::PortView> in,
                       std::span<const core::PortViewMut> out, const core::ExecutionBudget& b) {
        seen = in[0].view.data().data();
        return copy_first_input(r, in, out, b);
    };
    ASSERT_TRUE(rt.evaluate(plan, rect(0, 0, 3, 2), budget(1000)));
    EXPECT_EQ(seen, rt.rasters.find(id)->bytes().data());
}

// The region is 4x3, so every rgba8 product in the chain is 12 * 4 = 48 bytes.
TEST_F(EvaluationTest, PeakMatchesRequirementsAndBudgetsAtTheEdge) {
    const auto id = rt.add_raster(8, 8, 2);
    const auto plan = chain(id.content_id(), 2);
    // The second copy asks for scratch and one auxiliary count.
    rt.copy->estimate = [](const core::OperationRequest& r) -> MemoryResult {
        auto e = exact_output_memory(r);
        if (e) {
            e->scratch_bytes = 100;
            e->second_auxiliary_bytes = 7;
        }
        return e;
    };
    const auto region = rect(2, 2, 4, 3);
    auto needs = rt.requirements(plan, region);
    ASSERT_TRUE(needs);
    // 48 held by the crop and the first copy, then 48 + 100 + 7 on top of them.
    EXPECT_EQ(needs->scratch_bytes, 100u);
    // 251 bytes: three products of 48 held at once plus 100 scratch and 7 auxiliary bytes.
    EXPECT_EQ(needs->memory_bytes, 48u + 48u + 48u + 100u + 7u);

    auto exact = rt.evaluate(plan, region, budget(needs->memory_bytes, needs->scratch_bytes));
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->report.peak_memory_bytes, needs->memory_bytes);
    // Each pair is one byte short in exactly one of the two limits, and either shortfall alone
    // must fail.
    const std::pair<std::uint64_t, std::uint64_t> short_budgets[] = {{needs->memory_bytes - 1, needs->scratch_bytes},
                                                                     {needs->memory_bytes, needs->scratch_bytes - 1}};
    for (auto [memory, scratch] : short_budgets) {
        EXPECT_EQ(rt.evaluate(plan, region, budget(memory, scratch)).error().code, EvaluationErrorCode::memory_limit)
            << memory << " " << scratch;
    }
}

// The single fill node's whole estimate is the test's subject. The cases show that the second
// estimate field is compared against the scratch limit and that the total of all four fields is
// compared against the memory limit.
TEST_F(EvaluationTest, KernelBudgetChecks) {
    auto lone = rt.compile(GraphRecorder().node(1, "test.fill").output("out", 1).build());
    ASSERT_TRUE(lone);
    struct Case {
        const char* what;
        core::MemoryEstimate estimate;
        std::uint64_t memory, scratch;
        const char* error;  // null: passes
    };
    // {4, 0, 3, 4} totals 11 against a limit of 10. UINT64_MAX + 1 wraps and is reported as
    // overflow. In the last case the scratch value 7 exceeds 6 before the wrapping sum is ever
    // formed.
    const Case cases[] = {
        {"total equal to the budget", {4, 6, 0, 0}, 10, 6, nullptr},
        {"scratch over its limit with memory to spare",
         {4, 7, 0, 0},
         1000,
         6,
         "evaluation exceeds its caller-owned memory limit"},
        {"total one byte over", {4, 0, 3, 4}, 10, 0, "evaluation exceeds its caller-owned memory limit"},
        {"overflowing counts", {UINT64_MAX, 0, 1, 0}, UINT64_MAX, 0, "memory estimate overflow"},
        {"scratch checked before the sum",
         {UINT64_MAX, 7, 0, 0},
         UINT64_MAX,
         6,
         "evaluation exceeds its caller-owned memory limit"},
    };
    for (const auto& c : cases) {
        // The lambda captures the loop's `c` by reference, so each iteration's hook returns that
        // iteration's estimate.
        rt.fill->estimate = [&](const core::OperationRequest&) -> MemoryResult { return c.estimate; };
        auto result = rt.evaluate(*lone, rect(0, 0, 1, 1), budget(c.memory, c.scratch));
        if (c.error == nullptr) {
            ASSERT_TRUE(result) << c.what << ": " << result.error().text();
            EXPECT_EQ(result->report.peak_memory_bytes, 10u) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().text(), c.error) << c.what;
        }
    }

    // An estimate that fits alone but not with the bytes already held.
    const auto id = rt.add_raster(2, 2);
    const auto plan = chain(id.content_id(), 1);
    rt.copy->estimate = [](const core::OperationRequest&) -> MemoryResult { return core::MemoryEstimate{16, 0, 0, 0}; };
    // The whole 2x2 source is 16 bytes, and the copy's estimate adds 16 on top of what is held, so
    // 32 fits and 31 does not.
    EXPECT_TRUE(rt.evaluate(plan, rect(0, 0, 2, 2), budget(32)));
    EXPECT_EQ(rt.evaluate(plan, rect(0, 0, 2, 2), budget(31)).error().code, EvaluationErrorCode::memory_limit);
    rt.copy->estimate = [](const core::OperationRequest&) -> MemoryResult {
        return std::unexpected(core::EstimateError::unsupported_product);
    };
    EXPECT_EQ(rt.evaluate(plan, rect(0, 0, 2, 2), budget(1000)).error().text(),
              "operation does not support the requested product");
}

// A region of 2^62 samples needs 2^64 bytes, which wraps a 64-bit count. A region of 2^61 samples
// needs 2^63 bytes, which fits in the count but is still refused.
TEST_F(EvaluationTest, OutputLayoutsNoBufferCanHold) {
    // An estimate that claims nothing lets every budget check pass, so only
    // the output allocation can refuse these regions; the kernel never runs.
    auto lone = rt.compile(GraphRecorder().node(1, "test.fill").output("out", 1).build());
    ASSERT_TRUE(lone);
    rt.fill->estimate = [](const core::OperationRequest&) -> MemoryResult { return core::MemoryEstimate{}; };
    int runs = 0;
    rt.fill->run = [&](auto&&...) {
        ++runs;
        return std::expected<void, core::KernelError>();
    };
    const std::pair<const char*, core::IntRect> cases[] = {
        {"bytes overflow 64 bits", rect(0, 0, 1ull << 62, 1)},
        {"bytes beyond the addressable domain", rect(0, 0, 1ull << 61, 1)},
    };
    for (const auto& [what, region] : cases) {
        auto result = rt.evaluate(*lone, region, budget(UINT64_MAX, UINT64_MAX));
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().text(), "runtime raster product layout is invalid") << what;
    }
    EXPECT_EQ(runs, 0);
}

// Each kernel error returned from the copy's `run` maps to its own evaluation error text.
TEST_F(EvaluationTest, KernelFailures) {
    const auto id = rt.add_raster(2, 2);
    const auto plan = chain(id.content_id(), 1);
    const std::pair<core::KernelError, const char*> cases[] = {
        {core::KernelError::cancelled, "evaluation was cancelled"},
        {core::KernelError::wrong_product, "operation execution requires another product"},
        {core::KernelError::budget_insufficient, "operation execution budget is insufficient"},
    };
    for (auto [status, text] : cases) {
        rt.copy->run = [status](auto&&...) -> std::expected<void, core::KernelError> {
            return std::unexpected(status);
        };
        EXPECT_EQ(rt.evaluate(plan, rect(0, 0, 2, 2), budget(1000)).error().text(), text);
    }
}

// Two copies over a 2x2 source. The `demand` hook only records that planning started.
TEST_F(EvaluationTest, Cancellation) {
    const auto id = rt.add_raster(2, 2);
    const auto plan = chain(id.content_id(), 2);
    int runs = 0;
    bool planned = false;
    rt.copy->demand = [&](const core::OperationRequest& r) {
        planned = true;
        return DemandResult(std::vector<core::InputDemand>{{source_port(), r.region}});
    };

    auto flagged = budget(1000);
    flagged.cancellation->cancel();
    auto expired = budget(1000);
    // A deadline set to a default-constructed instant, paired with an uncancelled token.
    expired.deadline = core::MonotonicInstant{};
    for (const auto& b : {flagged, expired}) {
        EXPECT_EQ(rt.evaluate(plan, rect(0, 0, 2, 2), b).error().text(), "evaluation was cancelled");
    }
    // Both refusals happen before any node's demand is planned.
    EXPECT_FALSE(planned);

    // The first copy cancels while it runs and still succeeds; the second never runs.
    auto live = budget(1000);
    rt.copy->run = [&](const core::OperationRequest& r, std::span<const core::PortView> in,
                       std::span<const core::PortViewMut> out, const core::ExecutionBudget& b) {
        ++runs;
        // `live` is the same budget object passed to `evaluate`, so this cancels the running
        // evaluation. The first run still returns success, and the check between nodes stops the
        // second copy.
        live.cancellation->cancel();
        return copy_first_input(r, in, out, b);
    };
    EXPECT_EQ(rt.evaluate(plan, rect(0, 0, 2, 2), live).error().code, EvaluationErrorCode::cancelled);
    EXPECT_EQ(runs, 1);
}

// The `demand` hook overrides the region the copy asks of the source, separately from the 2x2
// region it produces.
TEST_F(EvaluationTest, EmptyAndStrayInputDemands) {
    const auto id = rt.add_raster(4, 4, 3);
    const auto plan = chain(id.content_id(), 1);
    struct Case {
        const char* what;
        core::IntRect demand;
        const char* error;
    };
    // Zero-width or zero-height demands are accepted even outside the 4x4 source. rect(0, 1, 4, 4)
    // covers rows 1 to 5, one past the last row.
    const Case cases[] = {
        {"empty column left of the source", rect(-7, 0, 0, 3), nullptr},
        {"empty row below the source", rect(0, 9, 3, 0), nullptr},
        {"one row beyond the source", rect(0, 1, 4, 4), "requested region is outside source bounds"},
    };
    for (const auto& c : cases) {
        std::optional<core::ProductView> seen;
        rt.copy->demand = [&](const core::OperationRequest&) {
            return DemandResult(std::vector<core::InputDemand>{{source_port(), c.demand}});
        };
        // This `run` writes nothing and keeps the input view, so the empty demand's shape and
        // format can be checked.
        rt.copy->run = [&](const core::OperationRequest&, std::span<const core::PortView> in,
                           std::span<const core::PortViewMut>, const core::ExecutionBudget&) {
            seen = in[0].view;
            return std::expected<void, core::KernelError>();
        };
        auto result = rt.evaluate(plan, rect(0, 0, 2, 2), budget(1000));
        if (c.error != nullptr) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().text(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(result) << c.what << ": " << result.error().text();
        ASSERT_TRUE(seen) << c.what;
        EXPECT_EQ(seen->width(), c.demand.width()) << c.what;
        EXPECT_EQ(seen->height(), c.demand.height()) << c.what;
        EXPECT_EQ(seen->format(), core::rgba8_format) << c.what;
        // The kernel wrote nothing: transparent zero.
        EXPECT_EQ(bytes_of(result->product), std::vector<std::uint8_t>(16, 0)) << c.what;
        // The empty source demand is a node with no samples.
        EXPECT_EQ(result->report.produced_samples, 4u) << c.what;
    }

    // A demanded output of zero width is an empty product.
    rt.copy->demand = [](const core::OperationRequest& r) {
        return DemandResult(std::vector<core::InputDemand>{{source_port(), r.region}});
    };
    rt.copy->run = copy_first_input;
    // A 0x3 region needs no bytes, so it succeeds even with a zero budget.
    auto empty = rt.evaluate(plan, rect(1, 1, 0, 3), budget(0));
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(empty->product.width(), 0u);
    EXPECT_EQ(empty->product.height(), 3u);
    EXPECT_EQ(empty->product.byte_length(), 0u);
}

// The fill node is reachable only through output "side". Evaluating "out" must never run it, and
// 16 bytes covers just the 2x2 source.
TEST_F(EvaluationTest, OnlyDemandedNodesRun) {
    const auto id = rt.add_raster(2, 2);
    int fills = 0;
    rt.fill->run = [&](auto&&...) {
        ++fills;
        return std::expected<void, core::KernelError>();
    };
    auto plan = rt.compile(GraphRecorder()
                               .node(1, "test.source")
                               .revision(1, id.content_id())
                               .node(2, "test.fill")
                               .output("out", 1)
                               .output("side", 2)
                               .build());
    ASSERT_TRUE(plan);
    auto result = rt.evaluate(*plan, rect(0, 0, 2, 2), budget(16));
    ASSERT_TRUE(result);
    EXPECT_EQ(fills, 0);
    EXPECT_EQ(result->report.evaluated_nodes, 1u);
    EXPECT_EQ(result->report.produced_samples, 4u);
}

// The product covers rect(10, 20, 4, 3) in plan space. A requested region is mapped to
// product-local coordinates by subtracting that origin.
TEST(RegionalView, BorrowsWithTheProductStride) {
    auto product = store::ImageProduct::from_tight_bytes(random_bytes(4 * 3 * 4, 6), 4, 3, core::rgba8_format);
    ASSERT_TRUE(product);
    const auto covered = rect(10, 20, 4, 3);
    auto view = evaluation::regional_view(*product, covered, rect(11, 21, 2, 2));
    ASSERT_TRUE(view);
    // (11, 21) maps to local (1, 1), which is 1 * 16 + 1 * 4 = 20 bytes in. The view keeps the
    // product's stride of 16 instead of its own width of 8 bytes.
    EXPECT_EQ(view->data().data(), product->bytes().data() + 16 + 4);
    EXPECT_EQ(view->stride(), 16u);
    EXPECT_EQ(view->width(), 2u);

    // x = 9 begins one column left of the covered rect.
    EXPECT_EQ(evaluation::regional_view(*product, covered, rect(9, 20, 2, 2)).error().code,
              EvaluationErrorCode::outside_source_bounds);

    // Cropping to the full covered rect returns the same buffer and revision bytes. A crop to the
    // top two rows has new revision bytes.
    auto same = evaluation::crop_product(*product, covered, covered);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->bytes().data(), product->bytes().data());
    EXPECT_EQ(same->revision_bytes(), product->revision_bytes());
    auto part = evaluation::crop_product(*product, covered, rect(10, 20, 4, 2));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->stride(), 16u);
    EXPECT_NE(part->revision_bytes(), product->revision_bytes());
}

}  // namespace
}  // namespace quilvenor::runtime
