/*
 * Tests raster and coverage source products and the stores that keep them. Revision identities are
 * compared with BLAKE3 digests of a hand-built preimage, which pins the label, extent, format
 * index and pixel order. The construction paths from_tight_bytes, copy_from and from_buffer are
 * checked for layout errors and for packing strided views into tight rows. They must also produce
 * matching revisions for the same bytes. ByteBuffer is checked for zeroing and for keeping its
 * bytes across moves on both sides of its mapping threshold, and the stores for deduplication and
 * checked byte accounting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "core/view.hpp"
#include "store/coverage_source_store.hpp"
#include "store/image_product.hpp"
#include "store/source_store.hpp"

namespace quilvenor::store {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Always eight bytes, least significant first, in the same layout the runtime key tests use.
void append_u64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The identity byte string written out by hand: label and zero byte, width,
// height, format index, pixels.
core::Digest expected_revision(std::string_view label, std::uint64_t width, std::uint64_t height, std::uint8_t format,
                               const Bytes& pixels) {
    // The label's bytes with no length prefix, then a zero byte; the pixels go last with no
    // length, since width, height and format fix their size.
    Bytes s(label.begin(), label.end());
    s.push_back(0);
    append_u64(s, width);
    append_u64(s, height);
    s.push_back(format);
    s.insert(s.end(), pixels.begin(), pixels.end());
    return core::blake3_digest(s);
}

// The same eight pixel bytes under different extents, formats and families must all give different
// revisions.
TEST(RevisionIdentity, HashesLabelSizeFormatAndPixels) {
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        std::uint64_t width, height;
        std::uint8_t format;
    };
    // 2x1 and 1x2 share pixels and area, so only the width and height words separate them; format
    // index 1 uses 8 bytes per pixel, so one pixel also takes all eight bytes.
    const Case raster_cases[] = {{"2x1 rgba8", 2, 1, 0}, {"1x2 rgba8", 1, 2, 0}, {"1x1 rgba16", 1, 1, 1}};
    std::vector<core::Digest> seen;
    for (const auto& c : raster_cases) {
        auto p = RasterProduct::from_tight_bytes(pixels, c.width, c.height, static_cast<core::RasterFormat>(c.format));
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->revision().bytes(),
                  expected_revision("QUILVENOR_RASTER_SOURCE", c.width, c.height, c.format, pixels))
            << c.what;
        // Tight stride: 4 bytes per pixel for index 0 and 8 for index 1.
        EXPECT_EQ(p->stride(), c.width * (c.format == 0 ? 4u : 8u)) << c.what;
        seen.push_back(p->revision().bytes());
    }
    // Eight coverage8 pixels of one byte each use the same eight bytes.
    auto cov = CoverageProduct::from_tight_bytes(pixels, 8, 1, core::CoverageFormat::coverage8);
    ASSERT_TRUE(cov);
    EXPECT_EQ(cov->revision().bytes(), expected_revision("QUILVENOR_COVERAGE_SOURCE", 8, 1, 0, pixels));
    // With coverage32_float, 2 pixels at 4 bytes also need 8 bytes, so extent and bytes match the
    // raster case and only the label can separate the digests.
    auto like_raster = RasterProduct::from_tight_bytes(pixels, 2, 1, core::RasterFormat::rgba8_premultiplied_encoded);
    auto like_coverage = CoverageProduct::from_tight_bytes(pixels, 2, 1, core::CoverageFormat::coverage32_float);
    ASSERT_TRUE(like_raster && like_coverage);
    EXPECT_NE(like_raster->revision().bytes(), like_coverage->revision().bytes());
    seen.push_back(cov->revision().bytes());
    // Pairwise check over all four recorded digests.
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]);
}

// A zero width or height gives a zero-byte layout, so an empty vector is accepted and the preimage
// ends at the format byte.
TEST(RevisionIdentity, EmptyProductsHashNoPixels) {
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 5}, {7, 0}}) {
        auto p = CoverageProduct::from_tight_bytes({}, w, h, core::CoverageFormat::coverage8);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->revision().bytes(), expected_revision("QUILVENOR_COVERAGE_SOURCE", w, h, 0, {}));
        EXPECT_EQ(p->byte_length(), 0u);
        // An empty product still yields a view.
        EXPECT_TRUE(p->view());
    }
}

TEST(FromTightBytes, RejectsOverflowAndWrongLength) {
    // UINT64_MAX / 2 pixels at four bytes each overflows; for coverage8, the three rows push the
    // total past 64 bits.
    EXPECT_EQ(
        RasterProduct::from_tight_bytes({}, UINT64_MAX / 2, 1, core::RasterFormat::rgba8_premultiplied_encoded).error(),
        RasterProductError::layout_overflow);
    EXPECT_EQ(CoverageProduct::from_tight_bytes({}, UINT64_MAX / 2, 3, core::CoverageFormat::coverage8).error(),
              CoverageProductError::layout_overflow);
    // A 1x2 rgba8 product needs 8 bytes, one more than given.
    EXPECT_EQ(RasterProduct::from_tight_bytes(Bytes(7), 1, 2, core::RasterFormat::rgba8_premultiplied_encoded).error(),
              RasterProductError::length_mismatch);
    // Zero width needs zero bytes, so even one byte is a mismatch.
    EXPECT_EQ(CoverageProduct::from_tight_bytes(Bytes(1), 0, 2, core::CoverageFormat::coverage8).error(),
              CoverageProductError::length_mismatch);

    // ImageProduct picks the coverage path for a coverage format, so the error text is the
    // coverage one.
    auto image = ImageProduct::from_tight_bytes(Bytes(3), 1, 1, core::coverage8_format);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().text(), "owned coverage byte length does not match its tight layout");
}

TEST(CopyFrom, PacksStridedRowsAndChecksTheView) {
    // Two rgba8 rows of one pixel each, 8 bytes apart, the second row short of a stride.
    const Bytes data = {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 5, 6, 7, 8};
    // make accepts 12 bytes for two rows at stride 8, because the last row needs only its 4 pixel
    // bytes.
    auto view = core::ProductView::make(data, 1, 2, 8, core::rgba8_format);
    ASSERT_TRUE(view);
    auto copy = RasterProduct::copy_from(*view);
    ASSERT_TRUE(copy);
    // copy_from drops the 0xEE padding and packs the rows at width times 4 bytes.
    EXPECT_EQ(copy->stride(), 4u);
    const Bytes tight = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Bytes(copy->bytes().begin(), copy->bytes().end()), tight);
    EXPECT_EQ(copy->revision().bytes(), expected_revision("QUILVENOR_RASTER_SOURCE", 1, 2, 0, tight));

    // A raster view cannot become a coverage product.
    EXPECT_EQ(CoverageProduct::copy_from(*view).error(), CoverageProductError::wrong_family);

    // An empty-width view whose stride walks rows past its (empty) data.
    auto loose = core::ProductView::make({}, 0, 2, 4, core::coverage8_format);
    ASSERT_TRUE(loose);
    // make accepts the view, but copy_from rejects its span as inconsistent.
    EXPECT_EQ(CoverageProduct::copy_from(*loose).error(), CoverageProductError::span_inconsistent);
}

// Buffers on either side of the mapping threshold start zeroed, keep their
// bytes through moves, and make products equal to vector-built ones.
TEST(ByteBuffer, ZeroedOnEitherSideOfTheMappingThreshold) {
    // The sizes straddle the threshold: below it the buffer is not mapped, at it and above it the
    // buffer is mapped.
    const std::size_t threshold = ByteBuffer::mapped_threshold;
    for (const std::size_t size : {std::size_t{0}, std::size_t{12}, threshold - 1, threshold, threshold + 4093}) {
        SCOPED_TRACE(size);
        ByteBuffer buffer = ByteBuffer::zeroed(size);
        ASSERT_EQ(buffer.size(), size);
        EXPECT_EQ(buffer.is_mapped(), size >= threshold);
        const auto zero = std::span<const std::uint8_t>(buffer.span());
        EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](std::uint8_t b) { return b == 0; }));
        // A position-dependent pattern, so a move that lost or shifted bytes would show.
        for (std::size_t i = 0; i < size; ++i) buffer.span()[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const Bytes expected(buffer.span().begin(), buffer.span().end());

        ByteBuffer moved = std::move(buffer);
        // A moved-from buffer reports a size of zero.
        EXPECT_EQ(buffer.size(), 0u);
        // Move assignment onto a buffer that already holds 5 zeroed bytes, which are replaced.
        ByteBuffer assigned = ByteBuffer::zeroed(5);
        assigned = std::move(moved);
        EXPECT_EQ(Bytes(assigned.span().begin(), assigned.span().end()), expected);

        // A coverage8 product one row high, through the buffer and through a vector.
        auto adopted = CoverageProduct::from_buffer(std::move(assigned), size, 1, core::CoverageFormat::coverage8);
        auto copied = CoverageProduct::from_tight_bytes(expected, size, 1, core::CoverageFormat::coverage8);
        ASSERT_TRUE(adopted && copied);
        // Adopting and copying give equal revisions, so the identity depends on the bytes, not on
        // how they are stored.
        EXPECT_EQ(adopted->revision(), copied->revision());
        EXPECT_EQ(Bytes(adopted->bytes().begin(), adopted->bytes().end()), expected);
    }
}

// A crop large enough to be mapped packs its strided rows like a small one.
TEST(CopyFrom, LargeStridedView) {
    // Each row carries 12 padding bytes; 4400 tight bytes per row over 1000 rows is 4,400,000,
    // asserted below to reach the mapping threshold.
    const std::uint64_t width = 1100, height = 1000, stride = width * 4 + 12;
    Bytes data(stride * height);
    // The pattern also shifts across rows, so a misplaced row would not match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
    auto view = core::ProductView::make(data, width, height, stride, core::rgba8_format);
    ASSERT_TRUE(view);
    auto copy = RasterProduct::copy_from(*view);
    ASSERT_TRUE(copy);
    ASSERT_GE(copy->byte_length(), ByteBuffer::mapped_threshold);
    Bytes tight;
    // Expected tight bytes: the first width * 4 bytes of each stride.
    for (std::uint64_t r = 0; r < height; ++r) {
        tight.insert(tight.end(), data.begin() + static_cast<std::ptrdiff_t>(r * stride),
                     data.begin() + static_cast<std::ptrdiff_t>(r * stride + width * 4));
    }
    EXPECT_TRUE(std::ranges::equal(copy->bytes(), tight));
    EXPECT_EQ(copy->revision().bytes(), expected_revision("QUILVENOR_RASTER_SOURCE", width, height, 0, tight));
}

// Each error value of both product enums and the store maps to its exact text.
TEST(ProductTexts, AreExact) {
    const std::pair<RasterProductError, const char*> raster[] = {
        {RasterProductError::wrong_family, "raster products require a color raster view"},
        {RasterProductError::layout_overflow, "canonical raster layout exceeds the addressable byte domain"},
        {RasterProductError::span_inconsistent, "borrowed raster source span is inconsistent"},
        {RasterProductError::length_mismatch, "owned raster byte length does not match its tight layout"},
    };
    for (auto [e, t] : raster) EXPECT_EQ(text(e), t);
    const std::pair<CoverageProductError, const char*> coverage[] = {
        {CoverageProductError::wrong_family, "coverage products require a coverage view"},
        {CoverageProductError::layout_overflow, "canonical coverage layout exceeds the addressable byte domain"},
        {CoverageProductError::span_inconsistent, "borrowed coverage source span is inconsistent"},
        {CoverageProductError::length_mismatch, "owned coverage byte length does not match its tight layout"},
    };
    for (auto [e, t] : coverage) EXPECT_EQ(text(e), t);
    EXPECT_EQ(text(StoreError::retained_bytes_overflow), "retained raster bytes exceed the accounting domain");
}

// Two separately built products with identical bytes and layout share one revision, so the second
// insert adds nothing.
TEST(SourceStore, InsertsOnceAndCountsOnce) {
    RasterSourceStore store;
    const Bytes pixels(16, 9);
    auto a = RasterProduct::from_tight_bytes(pixels, 2, 2, core::RasterFormat::rgba8_premultiplied_encoded);
    auto b = RasterProduct::from_tight_bytes(pixels, 2, 2, core::RasterFormat::rgba8_premultiplied_encoded);
    ASSERT_TRUE(a && b);
    // Keeps the first product's buffer handle so the stored product can be compared against it.
    const auto first_buffer = a->buffer();
    auto id1 = store.insert(*a);
    auto id2 = store.insert(*b);
    ASSERT_TRUE(id1 && id2);
    EXPECT_EQ(*id1, *id2);
    // 16 bytes is the 2x2 rgba8 product, counted once.
    EXPECT_EQ(store.retained_bytes(), 16u);
    EXPECT_EQ(store.sources().size(), 1u);
    // The first insert is the one kept, sharing its buffer.
    EXPECT_EQ(store.find(*id1)->buffer(), first_buffer);
    EXPECT_EQ(store.find(RasterRevisionId{}), nullptr);

    CoverageSourceStore coverage;
    // A zero-sized product is still stored, adding no bytes.
    auto empty = CoverageProduct::from_tight_bytes({}, 0, 0, core::CoverageFormat::coverage8);
    ASSERT_TRUE(empty && coverage.insert(*empty));
    EXPECT_EQ(coverage.retained_bytes(), 0u);
    EXPECT_EQ(coverage.sources().size(), 1u);
}

// A stand-in product with a byte length no real buffer could have.
struct HugeProduct {
    using Revision = RasterRevisionId;
    // Revision digest; different ids make separate store entries.
    core::Digest id;
    // Length reported to the store, free to reach values near UINT64_MAX.
    std::uint64_t length;
    [[nodiscard]] Revision revision() const { return Revision(id); }
    [[nodiscard]] std::uint64_t byte_length() const { return length; }
};

// The store adds lengths with a checked sum: UINT64_MAX - 1 plus 2 overflows and is refused, while
// plus 1 reaches UINT64_MAX exactly.
TEST(SourceStore, RetainedOverflowLeavesTheStoreUnchanged) {
    SourceStore<HugeProduct> store;
    ASSERT_TRUE(store.insert(HugeProduct{{1}, UINT64_MAX - 1}));
    EXPECT_EQ(store.insert(HugeProduct{{2}, 2}).error(), StoreError::retained_bytes_overflow);
    EXPECT_EQ(store.sources().size(), 1u);
    EXPECT_EQ(store.retained_bytes(), UINT64_MAX - 1);
    // Exactly filling the domain is allowed, and a repeat costs nothing.
    ASSERT_TRUE(store.insert(HugeProduct{{3}, 1}));
    // The repeated id is recognised without its length being added again, so the total stays at
    // UINT64_MAX.
    ASSERT_TRUE(store.insert(HugeProduct{{1}, UINT64_MAX - 1}));
    EXPECT_EQ(store.retained_bytes(), UINT64_MAX);
}

}  // namespace
}  // namespace quilvenor::store
