/*
 * Drives ImageProduct::from_tight_bytes with an empty byte vector, at widths and heights that
 * straddle each overflow point of the tight layout, for both raster and coverage formats. Each
 * failing case must allocate nothing, which an allocation probe checks. The last case has zero
 * rows, so its zero-byte layout matches the empty vector and the product is built.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../allocation_probe.hpp"
#include "store/image_product.hpp"

// Tight products at the edge of each size computation: one step past it the
// layout fails as overflowing, one step short of it as a length mismatch
// (the vector is empty), and neither allocates.

namespace quilvenor::store {
namespace {

// One case: the extent and format to lay out, and the expected error text, or null when the layout
// should succeed.
struct Boundary {
    const char* name;
    std::uint64_t width, height;
    core::ProductFormat format;
    const char* text;
};

TEST(ProductLimits, TightLayoutsFailAtEachOverflowWithoutAllocating) {
    const auto rgba8 = core::rgba8_format;
    const auto rgba32f = core::ProductFormat::raster(core::RasterFormat::rgba32_float_premultiplied_linear);
    const auto coverage8 = core::coverage8_format;
    const auto coverage16 = core::ProductFormat::coverage(core::CoverageFormat::coverage16);
    constexpr std::uint64_t one = 1;
    // rgba8 uses 4 bytes per pixel, so a row of 2^62 needs 2^64 bytes, one past the 64-bit range,
    // while 2^62 - 1 fits; 2^31 by 2^31 also totals 2^64. rgba32f at 16 bytes overflows at width
    // 2^60, coverage16 at 2 bytes at 2^63, and coverage8 at 2^32 by 2^32.
    const Boundary cases[] = {
        {"rgba8 row overflows", one << 62, 1, rgba8, "canonical raster layout exceeds the addressable byte domain"},
        {"rgba8 widest row", (one << 62) - 1, 1, rgba8, "owned raster byte length does not match its tight layout"},
        {"rgba32 float row overflows", one << 60, 1, rgba32f,
         "canonical raster layout exceeds the addressable byte domain"},
        {"rgba32 float widest row", (one << 60) - 1, 1, rgba32f,
         "owned raster byte length does not match its tight layout"},
        {"rgba8 total overflows", one << 31, one << 31, rgba8,
         "canonical raster layout exceeds the addressable byte domain"},
        {"rgba8 largest total", one << 31, (one << 31) - 1, rgba8,
         "owned raster byte length does not match its tight layout"},
        {"coverage8 total overflows", one << 32, one << 32, coverage8,
         "canonical coverage layout exceeds the addressable byte domain"},
        {"coverage8 largest total", one << 32, (one << 32) - 1, coverage8,
         "owned coverage byte length does not match its tight layout"},
        {"coverage16 row overflows", one << 63, 1, coverage16,
         "canonical coverage layout exceeds the addressable byte domain"},
        {"coverage16 widest row, no rows", (one << 63) - 1, 0, coverage16, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::LargestAllocation largest;
        // Because the vector is empty, any layout that fits reports a length mismatch, so only the
        // overflow check can produce the other text.
        const auto product = ImageProduct::from_tight_bytes({}, c.width, c.height, c.format);
        if (c.text == nullptr) {
            ASSERT_TRUE(product.has_value());
            // Stride is width times bytes per sample; it does not overflow because the width is
            // one short of the edge.
            EXPECT_EQ(product->stride(), c.width * c.format.bytes_per_sample());
            EXPECT_TRUE(product->view().has_value());
        } else {
            // A layout that needs 2^64 bytes or nearly that many must fail before anything is
            // allocated.
            EXPECT_EQ(largest.bytes(), 0u);
            ASSERT_FALSE(product.has_value());
            EXPECT_EQ(product.error().text(), c.text);
        }
    }
}

}  // namespace
}  // namespace quilvenor::store
