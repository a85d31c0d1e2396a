// Buffer intake and product construction from arbitrary layouts: packing
// follows its checks in order (compared with a transcription that walks the
// rules with exact 128-bit arithmetic), refuses without allocating, and
// packs exactly the rows a borrowed view of the same layout copies; tight
// products accept exactly the byte counts their layout names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "../tests/allocation_probe.hpp"
#include "core/view.hpp"
#include "fuzz_check.hpp"
#include "fuzz_values.hpp"
#include "python/packing.hpp"
#include "store/coverage_product.hpp"
#include "store/raster_product.hpp"

namespace {

using namespace quilvenor;
using python::packing::PackingError;
using u128 = unsigned __int128;
constexpr u128 max64 = UINT64_MAX;

// The packing rules as written, one row at a time, with a closed form for
// the rows of an empty row, whose count may be near 2^64.
std::optional<PackingError> expected_packing(std::uint64_t length, std::uint64_t width, std::uint64_t height,
                                             std::uint64_t stride, std::uint64_t bps) {
    const u128 row = u128{width} * bps;
    if (row > max64) return PackingError::row_overflow;
    if (width != 0 && height != 0 && row > stride) return PackingError::stride_too_small;
    u128 span = 0;
    if (row != 0 && height != 0) {
        const u128 last = u128{height - 1} * stride;
        if (last > max64 || last + row > max64) return PackingError::span_overflow;
        span = last + row;
    }
    if (span > length) return PackingError::buffer_too_short;
    if (row * height > max64) return PackingError::packed_overflow;
    if (row == 0) {
        if (height == 0 || stride == 0) return std::nullopt;
        // The first row whose offset leaves the buffer, if there is one.
        const u128 first_outside = u128{length} / stride + 1;
        if (first_outside >= height) return std::nullopt;
        if (first_outside * stride > max64) return PackingError::row_offset_overflow;
        return PackingError::row_outside;
    }
    for (u128 y = 0; y < height; ++y) {
        const u128 end = y * stride + row;
        if (end > length) return PackingError::row_outside;
    }
    return std::nullopt;
}

// ProductView's layout checks.
std::optional<core::ViewError> expected_view(std::uint64_t length, std::uint64_t width, std::uint64_t height,
                                             std::uint64_t stride, std::uint64_t bps) {
    const u128 row = u128{width} * bps;
    if (row > max64) return core::ViewError::layout_overflow;
    if (row > stride) return core::ViewError::row_exceeds_stride;
    if (width != 0 && height != 0) {
        const u128 span = u128{height - 1} * stride + row;
        if (span > max64) return core::ViewError::layout_overflow;
        if (span > length) return core::ViewError::buffer_too_short;
    }
    return std::nullopt;
}

template <class Product, class Format>
void check_tight(std::vector<std::uint8_t> bytes, std::uint64_t width, std::uint64_t height, Format format,
                 std::uint64_t bps) {
    const std::size_t given = bytes.size();
    const u128 row = u128{width} * bps;
    const u128 total = row * height;
    const testing::LargestAllocation largest;
    const auto product = Product::from_tight_bytes(std::move(bytes), width, height, format);
    QUILVENOR_FUZZ_CHECK(largest.bytes() <= 4096);
    if (row > max64 || total > max64) {
        QUILVENOR_FUZZ_CHECK(!product && static_cast<int>(product.error()) == 1);
    } else if (total != given) {
        QUILVENOR_FUZZ_CHECK(!product && static_cast<int>(product.error()) == 3);
    } else {
        QUILVENOR_FUZZ_CHECK(product.has_value());
        QUILVENOR_FUZZ_CHECK(product->stride() == row && product->byte_length() == given);
        QUILVENOR_FUZZ_CHECK(product->view().has_value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint64_t width = fuzz::interesting_u64(in);
    const std::uint64_t height = fuzz::interesting_u64(in);
    const std::uint64_t stride = fuzz::interesting_u64(in);
    const bool rgba = in.ConsumeBool();
    const std::uint64_t bps = rgba ? 4 : 1;
    const std::uint64_t other_width = fuzz::interesting_u64(in);
    const std::uint64_t other_height = fuzz::interesting_u64(in);
    const std::vector<std::uint8_t> buffer = in.ConsumeRemainingBytes<std::uint8_t>();
    const std::span<const std::uint8_t> bytes(buffer);

    const auto expected = expected_packing(buffer.size(), width, height, stride, bps);
    std::optional<std::vector<std::uint8_t>> packed;
    {
        const testing::LargestAllocation largest;
        auto result = python::packing::pack_rows(bytes, width, height, stride, bps);
        if (!result) {
            QUILVENOR_FUZZ_CHECK(expected && *expected == result.error());
            QUILVENOR_FUZZ_CHECK(largest.bytes() == 0);
        } else {
            QUILVENOR_FUZZ_CHECK(!expected);
            QUILVENOR_FUZZ_CHECK(result->size() == width * bps * height);
            QUILVENOR_FUZZ_CHECK(largest.bytes() <= result->size());
            const auto out = result->span();
            packed.emplace(out.begin(), out.end());
        }
    }

    // A borrowed view of the same layout copies the same rows.
    const core::ProductFormat format = rgba ? core::rgba8_format : core::coverage8_format;
    const auto view_expected = expected_view(buffer.size(), width, height, stride, bps);
    const auto view = core::ProductView::make(bytes, width, height, stride, format);
    QUILVENOR_FUZZ_CHECK(view.has_value() == !view_expected);
    if (!view) {
        QUILVENOR_FUZZ_CHECK(view.error() == *view_expected);
    } else {
        // Packing refuses what the view accepts only for empty rows past the
        // buffer, and the copy refuses those too, whatever the height.
        if (rgba) {
            const auto copy = store::RasterProduct::copy_from(*view);
            QUILVENOR_FUZZ_CHECK(packed ? copy && std::ranges::equal(copy->bytes(), *packed) : !copy);
        } else {
            const auto copy = store::CoverageProduct::copy_from(*view);
            QUILVENOR_FUZZ_CHECK(packed ? copy && std::ranges::equal(copy->bytes(), *packed) : !copy);
        }
    }

    if (packed) {
        if (rgba) {
            check_tight<store::RasterProduct>(*packed, width, height, core::RasterFormat::rgba8_premultiplied_encoded, 4);
        } else {
            check_tight<store::CoverageProduct>(*packed, width, height, core::CoverageFormat::coverage8, 1);
        }
    }
    // Tight products of any other layout over the same bytes.
    check_tight<store::RasterProduct>(buffer, other_width, other_height, core::RasterFormat::rgba32_float_premultiplied_linear,
                                      16);
    check_tight<store::CoverageProduct>(buffer, other_width, other_height, core::CoverageFormat::coverage16, 2);
    return 0;
}
