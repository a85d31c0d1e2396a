/*
 * Checks the layout checks in `pack_rows`, which copies `height` rows of `width *
 * bytes_per_sample` bytes, taken every `stride` bytes of a buffer, into one packed block. Each
 * refusal case sits one step past a single check, and each accepted case sits on the passing side
 * of one. `LargestAllocation` records the largest allocation made while it is alive. Refusals must
 * allocate nothing, and packing must allocate no more than the packed size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "../allocation_probe.hpp"
#include "python/packing.hpp"

namespace quilvenor::python::packing {
namespace {

// Lets strides and heights sit exactly at the top of the u64 range.
constexpr std::uint64_t max64 = UINT64_MAX;

// `length` is how many bytes of a 64-byte buffer the call is shown.
struct Refusal {
    const char* name;
    std::size_t length;
    std::uint64_t width, height, stride, bytes_per_sample;
    const char* text;
};

// Each layout sits at the boundary of one check: every refusal is reported
// before anything is reserved.
TEST(PackingLimits, EveryBoundaryFailsWithItsTextWithoutAllocating) {
    // Example traced: 3 samples of 4 bytes give a 12-byte row, and the span is (2 - 1) * 16 + 12 =
    // 28, one past a 27-byte buffer. With zero width, the last row still starts at (3 - 1) * 5 =
    // 10, which is past 8 bytes.
    const Refusal cases[] = {
        {"row bytes overflow", 0, std::uint64_t{1} << 62, 1, max64, 4, "image row byte count overflowed"},
        {"row bytes just representable", 0, (std::uint64_t{1} << 62) - 1, 1, max64, 4,
         "image buffer is shorter than its declared layout"},
        {"row one byte over the stride", 64, 4, 2, 15, 4, "image stride is smaller than one packed row"},
        {"span multiplication overflows", 64, 1, 3, std::uint64_t{1} << 63, 1, "image buffer span overflowed"},
        // (h - 1) * stride + row lands exactly on 2^64.
        {"span addition overflows by one", 64, 1, 2, max64, 1, "image buffer span overflowed"},
        {"span one below 2^64", 64, 1, 2, max64 - 1, 1, "image buffer is shorter than its declared layout"},
        {"span one byte past the buffer", 27, 3, 2, 16, 4, "image buffer is shorter than its declared layout"},
        {"zero width, last row one past the end", 8, 0, 3, 5, 4, "image row lies outside the supplied buffer"},
        {"zero width, last offset overflows", 8, 0, 3, std::uint64_t{1} << 63, 4,
         "image row lies outside the supplied buffer"},
        {"zero width, near 2^64 rows", 8, 0, max64, 1, 1, "image row lies outside the supplied buffer"},
    };
    // The byte values do not matter here, since every case is refused.
    const std::vector<std::uint8_t> buffer(64, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const std::uint8_t> bytes(buffer.data(), c.length);
        // Created just before the call, so only allocations made by `pack_rows` are measured.
        const testing::LargestAllocation largest;
        const auto packed = pack_rows(bytes, c.width, c.height, c.stride, c.bytes_per_sample);
        // Checked before the ASSERT, so an allocation is reported even for a layout that packs by
        // mistake.
        EXPECT_EQ(largest.bytes(), 0u);
        ASSERT_FALSE(packed.has_value());
        EXPECT_EQ(text(packed.error()), c.text);
    }
}

struct Accepted {
    const char* name;
    std::size_t length;
    std::uint64_t width, height, stride, bytes_per_sample;
};

// At the other side of each boundary the layout packs, reserving exactly the
// packed size once; degenerate layouts reserve nothing and never walk rows.
TEST(PackingLimits, LayoutsAtTheBoundaryPackExactly) {
    // Accepted by contrast with the refusals: a 28-byte span fits exactly 28 bytes, and zero-width
    // row offsets up to 10 fit 10 bytes. With zero width and zero stride every row starts at 0,
    // however many rows there are.
    const Accepted cases[] = {
        {"last row ends at the buffer end", 28, 3, 2, 16, 4},
        {"stride equal to the row", 24, 3, 2, 12, 4},
        {"zero width, last row at the end", 10, 0, 3, 5, 4},
        {"zero width and stride, near 2^64 rows", 0, 0, max64, 0, 1},
        {"zero height, any stride", 0, max64, 0, 0, 1},
        {"a single row fills the buffer", 8, 8, 1, 8, 1},
    };
    std::vector<std::uint8_t> buffer(64);
    // Distinct byte values make a row copied from the wrong offset show up.
    std::iota(buffer.begin(), buffer.end(), std::uint8_t{0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const std::uint8_t> bytes(buffer.data(), c.length);
        const testing::LargestAllocation largest;
        const auto packed = pack_rows(bytes, c.width, c.height, c.stride, c.bytes_per_sample);
        ASSERT_TRUE(packed.has_value()) << text(packed.error());
        // Zero for the zero-width cases. The zero-height case gives an empty result whatever the
        // width.
        const std::uint64_t row = c.width * c.bytes_per_sample;
        ASSERT_EQ(packed->size(), row * c.height);
        EXPECT_LE(largest.bytes(), packed->size());
        const auto out = packed->span();
        // `row != 0` stops the walk at once for zero-width layouts, which would otherwise visit up
        // to 2^64 - 1 empty rows.
        for (std::uint64_t y = 0; y < c.height && row != 0; ++y) {
            // Packed byte `i` of row `y` must equal source byte `y * stride + i`.
            for (std::uint64_t i = 0; i < row; ++i) ASSERT_EQ(out[y * row + i], buffer[y * c.stride + i]);
        }
    }
}

}  // namespace
}  // namespace quilvenor::python::packing
