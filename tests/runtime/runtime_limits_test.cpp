#include <gtest/gtest.h>

#include <cstdint>

#include "../allocation_probe.hpp"
#include "runtime_fixture.hpp"

// Kernel execution at the edges of its byte arithmetic: the estimate added
// to the bytes already held, and the products held after each node. At one
// step past each edge the request fails with the overflow or limit text and
// nothing of its size is allocated; one step short it passes.

namespace quilvenor::runtime {
namespace {

using namespace testing;

TEST(RuntimeLimits, EstimatePlusHeldBytesAtTheEdgeOfSixtyFourBits) {
    Runtime rt;
    const auto source = rt.add_raster(2, 2);  // 16 bytes held once it is served
    const auto plan = rt.compile(GraphRecorder()
                                     .node(1, "test.source")
                                     .revision(1, source.content_id())
                                     .node(2, "test.copy")
                                     .connect(1, "result", 2, "source")
                                     .output("out", 2)
                                     .build());
    ASSERT_TRUE(plan.has_value());
    struct Case {
        const char* name;
        core::MemoryEstimate estimate;
        std::uint64_t memory;
        const char* text;  // null: evaluates
    };
    constexpr std::uint64_t max = UINT64_MAX;
    const Case cases[] = {
        {"estimate plus held overflows by one", {max - 31, 16, 0, 0}, max, "memory estimate overflow"},
        {"estimate plus held is the largest count", {max - 32, 16, 0, 0}, max, nullptr},
        {"one byte above the budget", {max - 32, 16, 0, 0}, max - 1,
         "evaluation exceeds its caller-owned memory limit"},
        {"estimate alone over the budget", {16, 0, 0, 0}, 15, "evaluation exceeds its caller-owned memory limit"},
        {"source alone over the budget", {0, 0, 0, 0}, 15, "evaluation exceeds its caller-owned memory limit"},
        // The products held after the kernel (16 + 16) exceed the budget
        // although the kernel's estimate, claiming nothing, fitted.
        {"products held over the budget", {0, 0, 0, 0}, 31, "evaluation exceeds its caller-owned memory limit"},
        {"products held at the budget", {0, 0, 0, 0}, 32, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rt.copy->estimate = [&](const core::OperationRequest&) -> std::expected<core::MemoryEstimate, core::EstimateError> {
            return c.estimate;
        };
        const ::quilvenor::testing::LargestAllocation largest;
        const auto result = rt.evaluate(*plan, rect(0, 0, 2, 2), budget(c.memory, max));
        EXPECT_LE(largest.bytes(), 4096u);
        if (c.text == nullptr) {
            ASSERT_TRUE(result.has_value()) << result.error().text();
            const std::uint64_t transient = c.estimate.output_bytes + c.estimate.scratch_bytes + 16;
            EXPECT_EQ(result->report.peak_memory_bytes, std::max<std::uint64_t>(transient, 32));
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text(), c.text);
        }
    }
}

}  // namespace
}  // namespace quilvenor::runtime
