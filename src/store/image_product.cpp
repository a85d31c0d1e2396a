/*
 * Builds an image product from bytes of a stated size and format by handing them to the raster or
 * coverage product of the format's family, and wraps that family's error when the build fails.
 */
#include "store/image_product.hpp"

namespace quilvenor::store {

std::expected<ImageProduct, ImageProductError> ImageProduct::from_tight_bytes(std::vector<std::uint8_t> bytes,
                                                                              std::uint64_t width, std::uint64_t height,
                                                                              core::ProductFormat format) {
    // The vector is adopted into a buffer and not copied, so both entry points share one build
    // path.
    return from_buffer(ByteBuffer(std::move(bytes)), width, height, format);
}

std::expected<ImageProduct, ImageProductError> ImageProduct::from_buffer(ByteBuffer bytes, std::uint64_t width,
                                                                         std::uint64_t height,
                                                                         core::ProductFormat format) {
    // The code is cast to the family's own format enum. Any family other than raster goes to the
    // coverage branch, where that product's own checks apply.
    if (format.family == core::FormatFamily::raster) {
        auto product =
            RasterProduct::from_buffer(std::move(bytes), width, height, static_cast<core::RasterFormat>(format.code));
        if (!product) return std::unexpected(ImageProductError{product.error()});
        return ImageProduct(std::move(*product));
    }
    auto product =
        CoverageProduct::from_buffer(std::move(bytes), width, height, static_cast<core::CoverageFormat>(format.code));
    if (!product) return std::unexpected(ImageProductError{product.error()});
    return ImageProduct(std::move(*product));
}

}  // namespace quilvenor::store
