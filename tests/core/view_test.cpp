/*
 * Checks the byte size of each product format, the rule that raster and coverage specs need a
 * format, and the layout checks ProductView and ProductViewMut apply to a borrowed buffer. Each
 * layout case runs through both view kinds, which must agree on acceptance and on the error.
 */
#include "core/view.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quilvenor::core {
namespace {

constexpr ProductFormat rgba32f = ProductFormat::raster(RasterFormat::rgba32_float_premultiplied_linear);

TEST(ProductFormat, BytesPerSampleAndHashCodes) {
    // The rgba formats give 4, 8 and 16 bytes per sample and coverage gives 1, 2 and 4. These are
    // the widths the layout checks below multiply by the pixel width.
    EXPECT_EQ(rgba8_format.bytes_per_sample(), 4u);
    EXPECT_EQ(ProductFormat::raster(RasterFormat::rgba16_premultiplied_linear).bytes_per_sample(), 8u);
    EXPECT_EQ(rgba32f.bytes_per_sample(), 16u);
    EXPECT_EQ(coverage8_format.bytes_per_sample(), 1u);
    EXPECT_EQ(ProductFormat::coverage(CoverageFormat::coverage16).bytes_per_sample(), 2u);
    EXPECT_EQ(ProductFormat::coverage(CoverageFormat::coverage32_float).bytes_per_sample(), 4u);
    EXPECT_EQ(rgba8_format.hash_code(), 0x10);
    EXPECT_EQ(ProductFormat::coverage(CoverageFormat::coverage32_float).hash_code(), 0x22);
    EXPECT_NE(rgba8_format, coverage8_format);
}

TEST(ProductSpec, RasterAndCoverageNeedAFormat) {
    EXPECT_EQ(ProductSpec::make(ProductKind::raster, std::nullopt).error(), ProductSpecError::format_required);
    EXPECT_EQ(ProductSpec::make(ProductKind::coverage, std::nullopt).error(), ProductSpecError::format_required);
    // Only raster and coverage need a format; a scalar spec builds without one.
    EXPECT_TRUE(ProductSpec::make(ProductKind::scalar, std::nullopt));
    EXPECT_EQ(text(ProductSpecError::format_required), "raster and coverage products require a concrete format");
    EXPECT_EQ(*ProductSpec::make(ProductKind::raster, rgba8_format), rgba8_spec);
}

TEST(ProductView, LayoutChecks) {
    struct Case {
        const char* name;
        std::size_t buffer;
        std::uint64_t width, height, stride;
        ProductFormat format;
        std::optional<ViewError> error;
    };
    // Needed bytes are stride × (height − 1) plus width × bytes per sample, since the last row
    // needs no padding. Tight is 12 + 12 = 24, and stride 16 needs 16 + 12 = 28. The row test runs
    // first, so 4 × 4 = 16 over a stride of 12 fails even on an empty buffer. Zero width or zero
    // height needs no bytes, though zero height still gets the row test. 2^60 × 16, 2^63 × 2 and
    // UINT64_MAX + 2 each exceed 64 bits.
    const Case cases[] = {
        {"tight", 24, 3, 2, 12, rgba8_format, {}},
        {"one byte short", 23, 3, 2, 12, rgba8_format, ViewError::buffer_too_short},
        {"last row needs only its pixels", 28, 3, 2, 16, rgba8_format, {}},
        {"last row short", 27, 3, 2, 16, rgba8_format, ViewError::buffer_too_short},
        {"row beyond stride", 100, 4, 1, 12, rgba8_format, ViewError::row_exceeds_stride},
        {"row check before buffer", 0, 4, 2, 12, rgba8_format, ViewError::row_exceeds_stride},
        {"zero width any height", 0, 0, 1000, 0, coverage8_format, {}},
        {"zero height, width up to stride", 0, 7, 0, 7, coverage8_format, {}},
        {"row overflow", 0, 1ull << 60, 1, UINT64_MAX, rgba32f, ViewError::layout_overflow},
        {"span overflow", 0, 1, 3, 1ull << 63, coverage8_format, ViewError::layout_overflow},
        {"span plus row overflow", 0, 2, 2, UINT64_MAX, coverage8_format, ViewError::layout_overflow},
    };
    // Each case builds a fresh buffer of the stated size, so buffer length is the only input that
    // varies besides the layout fields.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.buffer);
        const auto view = ProductView::make(bytes, c.width, c.height, c.stride, c.format);
        const auto mut = ProductViewMut::make(bytes, c.width, c.height, c.stride, c.format);
        if (c.error) {
            ASSERT_FALSE(view) << c.name;
            EXPECT_EQ(view.error(), *c.error) << c.name;
            ASSERT_FALSE(mut) << c.name;
            EXPECT_EQ(mut.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(view) << c.name;
            EXPECT_TRUE(mut) << c.name;
            EXPECT_EQ(view->width(), c.width);
            EXPECT_EQ(view->stride(), c.stride);
        }
    }
    EXPECT_EQ(text(ViewError::row_exceeds_stride), "packed product row exceeds its byte stride");
    EXPECT_EQ(text(ViewError::buffer_too_short), "borrowed product buffer is shorter than its declared layout");
    EXPECT_EQ(text(ViewError::layout_overflow), "borrowed product layout exceeds the addressable byte domain");
}

}  // namespace
}  // namespace quilvenor::core
