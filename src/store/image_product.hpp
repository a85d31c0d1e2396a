/*
 * Wraps one raster or coverage product in a variant and forwards each query to whichever of the
 * two it holds. Errors from either build are kept in a matching variant. Construction goes through
 * `from_tight_bytes`, `from_buffer` or direct conversion from either product.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/hash.hpp"
#include "core/product.hpp"
#include "core/view.hpp"
#include "store/byte_buffer.hpp"
#include "store/coverage_product.hpp"
#include "store/raster_product.hpp"

namespace quilvenor::store {

// A failed build of either family; shows the inner text.
struct ImageProductError {
    // It holds the inner family's error unchanged, so comparing two errors also compares which
    // family failed.
    std::variant<RasterProductError, CoverageProductError> error;

    [[nodiscard]] std::string_view text() const noexcept {
        // The call resolves to the `text` overload for whichever error type is held.
        return std::visit([](auto e) { return store::text(e); }, error);
    }

    friend bool operator==(const ImageProductError&, const ImageProductError&) = default;
};

// A raster or a coverage product. Copies share the byte buffer.
class ImageProduct {
public:
    // Neither constructor is explicit, so a raster or coverage product converts implicitly, as the
    // returns in `from_buffer` rely on.
    ImageProduct(RasterProduct product) noexcept : product_(std::move(product)) {}
    ImageProduct(CoverageProduct product) noexcept : product_(std::move(product)) {}

    // Dispatches on the format's family.
    [[nodiscard]] static std::expected<ImageProduct, ImageProductError> from_tight_bytes(
        std::vector<std::uint8_t> bytes, std::uint64_t width, std::uint64_t height, core::ProductFormat format);
    // The same over a buffer of the store's own, adopted without a copy.
    [[nodiscard]] static std::expected<ImageProduct, ImageProductError> from_buffer(ByteBuffer bytes,
                                                                                    std::uint64_t width,
                                                                                    std::uint64_t height,
                                                                                    core::ProductFormat format);

    // Null when the product holds the other family; `as_coverage` works the same way.
    [[nodiscard]] const RasterProduct* as_raster() const noexcept { return std::get_if<RasterProduct>(&product_); }
    [[nodiscard]] const CoverageProduct* as_coverage() const noexcept {
        return std::get_if<CoverageProduct>(&product_);
    }

    // The span borrows the held product's bytes and is valid only while this product is alive and
    // unchanged.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
        return std::visit([](const auto& p) { return p.bytes(); }, product_);
    }
    [[nodiscard]] std::uint64_t byte_length() const noexcept {
        return std::visit([](const auto& p) { return p.byte_length(); }, product_);
    }
    // The revision identity's bytes, whichever the family.
    [[nodiscard]] const core::Digest& revision_bytes() const noexcept {
        // The reference points into the held product, so it must not outlive this object.
        return std::visit([](const auto& p) -> const core::Digest& { return p.revision().bytes(); }, product_);
    }
    [[nodiscard]] std::uint64_t width() const noexcept {
        return std::visit([](const auto& p) { return p.width(); }, product_);
    }
    [[nodiscard]] std::uint64_t height() const noexcept {
        return std::visit([](const auto& p) { return p.height(); }, product_);
    }
    // Forwarded from the held product; callers should use it to step between rows rather than the
    // width times the sample size.
    [[nodiscard]] std::uint64_t stride() const noexcept {
        return std::visit([](const auto& p) { return p.stride(); }, product_);
    }
    [[nodiscard]] core::ProductFormat format() const noexcept {
        // The held product reports its format as a family-neutral `ProductFormat`, the same type
        // `from_buffer` accepts.
        return std::visit([](const auto& p) { return p.product_format(); }, product_);
    }

    // The whole product as a borrowed view.
    [[nodiscard]] std::expected<core::ProductView, core::ViewError> view() const noexcept {
        // Building the view can fail, and a `ViewError` is passed back unchanged.
        return std::visit([](const auto& p) { return p.view(); }, product_);
    }

private:
    std::variant<RasterProduct, CoverageProduct> product_;
};

}  // namespace quilvenor::store
