// Zero-width views copy nothing, whatever their height: the copy must answer
// for all their rows at once, as the row walk would, rather than visit each.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/engine.hpp"
#include "graph/builder.hpp"
#include "store/raster_product.hpp"

namespace quilvenor::store {
namespace {

constexpr std::uint64_t immense = std::uint64_t{1} << 62;

TEST(CopyHardening, ZeroWidthViewsOfImmenseHeightCopyAtOnce) {
    const std::vector<std::uint8_t> none;
    // Every row starts at offset 0 of an empty buffer: an empty product.
    const auto flat = core::ProductView::make(none, 0, immense, 0, core::rgba8_format);
    ASSERT_TRUE(flat.has_value());
    const auto copy = RasterProduct::copy_from(*flat);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->height(), immense);
    EXPECT_EQ(copy->byte_length(), 0u);
    // With a stride, row 1 already lies past the (empty) data.
    const auto strided = core::ProductView::make(none, 0, immense, 8, core::rgba8_format);
    ASSERT_TRUE(strided.has_value());
    EXPECT_EQ(RasterProduct::copy_from(*strided).error(), RasterProductError::span_inconsistent);
}

// The row walk of a copy written out directly: each row's offset must neither
// overflow nor lie past the data.
std::optional<RasterProductError> walk_error(std::uint64_t length, std::uint64_t height, std::uint64_t stride) {
    for (std::uint64_t r = 0; r < height; ++r) {
        std::uint64_t offset;
        if (__builtin_mul_overflow(r, stride, &offset)) return RasterProductError::layout_overflow;
        if (offset > length) return RasterProductError::span_inconsistent;
    }
    return std::nullopt;
}

TEST(CopyHardening, ZeroWidthViewsFailWhereTheRowWalkFails) {
    const std::vector<std::uint8_t> data(16);
    const std::uint64_t lengths[] = {0, 1, 7, 8, 9, 16};
    const std::uint64_t heights[] = {0, 1, 2, 3, 5};
    const std::uint64_t strides[] = {0, 1, 4, 8, 9, std::uint64_t{1} << 63, UINT64_MAX};
    for (const std::uint64_t length : lengths) {
        for (const std::uint64_t height : heights) {
            for (const std::uint64_t stride : strides) {
                SCOPED_TRACE(::testing::Message() << "length " << length << " height " << height << " stride "
                                                  << stride);
                const auto view = core::ProductView::make(std::span(data).first(length), 0, height, stride,
                                                          core::rgba8_format);
                ASSERT_TRUE(view.has_value());
                const auto copy = RasterProduct::copy_from(*view);
                const auto expected = walk_error(length, height, stride);
                if (expected) {
                    EXPECT_EQ(copy, std::unexpected(*expected));
                } else {
                    ASSERT_TRUE(copy.has_value());
                    EXPECT_EQ(copy->height(), height);
                    EXPECT_EQ(copy->byte_length(), 0u);
                }
            }
        }
    }
}

TEST(CopyHardening, EmptySourceCropsOfImmenseHeightEvaluateAtOnce) {
    auto engine = *engine::Engine::make();
    const auto id = *engine.add_rgba8(std::vector<std::uint8_t>(4), 1, 1);
    graph::GraphBuilder builder(1, 1);
    const auto node = *graph::NodeId::make(1);
    ASSERT_TRUE(builder.add_node(node, *core::OperationIdentity::make("quilvenor.source.raster", 1)));
    ASSERT_TRUE(builder.set_source_revision(node, id.content_id()));
    ASSERT_TRUE(builder.add_output(*graph::GraphName::make("out"), {node, *core::PortId::make("result")}));
    const auto plan = engine.compile(builder.build());
    ASSERT_TRUE(plan.has_value());
    core::ExecutionBudget budget;
    budget.memory_bytes = 1;
    const auto result = engine.evaluate(*plan, "out", *core::IntRect::make(0, 0, 0, immense), 1, budget);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->product.height(), immense);
}

}  // namespace
}  // namespace quilvenor::store
