#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/checked.hpp"
#include "core/error.hpp"
#include "core/hash.hpp"
#include "core/product.hpp"
#include "core/view.hpp"
#include "store/byte_buffer.hpp"

namespace quilvenor::store {

// The product errors of both families share their codes.
enum class TightProductErrorCode : std::uint8_t {
    wrong_family = 0,
    layout_overflow = 1,
    span_inconsistent = 2,
    length_mismatch = 3,
};

// An immutable product of tightly packed rows whose revision identity is the
// hash of its family label, size, format and bytes. Copies share the buffer.
// Traits gives the family, its format and error enumerations, its revision
// identity type and its hash label (with the terminating zero byte).
template <class Traits>
class TightProduct {
public:
    using Format = typename Traits::Format;
    using Error = typename Traits::Error;
    using Revision = typename Traits::Revision;
    using Buffer = std::shared_ptr<const ByteBuffer>;

    // Takes ownership of rows already packed without gaps.
    [[nodiscard]] static std::expected<TightProduct, Error> from_tight_bytes(std::vector<std::uint8_t> bytes,
                                                                             std::uint64_t width, std::uint64_t height,
                                                                             Format format) {
        return from_buffer(ByteBuffer(std::move(bytes)), width, height, format);
    }

    // The same for bytes in a buffer of the store's own, which becomes the
    // product's without a copy.
    [[nodiscard]] static std::expected<TightProduct, Error> from_buffer(ByteBuffer bytes, std::uint64_t width,
                                                                        std::uint64_t height, Format format) {
        const core::ProductFormat product_format{Traits::family, static_cast<std::uint8_t>(format)};
        const auto row = core::checked_mul(width, product_format.bytes_per_sample());
        if (!row) return std::unexpected(error(TightProductErrorCode::layout_overflow));
        const auto total = core::checked_mul(*row, height);
        if (!total) return std::unexpected(error(TightProductErrorCode::layout_overflow));
        if (bytes.size() != *total) return std::unexpected(error(TightProductErrorCode::length_mismatch));

        core::Blake3Hasher hasher;
        hasher.update(Traits::label);
        hasher.update_u64_le(width);
        hasher.update_u64_le(height);
        hasher.update_u8(static_cast<std::uint8_t>(format));
        // One update over all pixels lets the hasher run its widest SIMD
        // path over whole subtrees.
        hasher.update(bytes.span());
        const Revision revision(hasher.finalize());

        auto buffer = std::make_shared<const ByteBuffer>(std::move(bytes));
        return TightProduct(std::move(buffer), revision, width, height, *row, format);
    }

    // A tight copy of a borrowed view of this family, with its own identity.
    [[nodiscard]] static std::expected<TightProduct, Error> copy_from(const core::ProductView& view) {
        if (view.format().family != Traits::family) return std::unexpected(error(TightProductErrorCode::wrong_family));
        const auto format = static_cast<Format>(view.format().code);
        const std::uint64_t row = view.row_bytes();
        if (row == 0) {
            if (auto ok = check_empty_rows(view.data().size(), view.height(), view.stride()); !ok) {
                return std::unexpected(ok.error());
            }
            return from_buffer(ByteBuffer::zeroed(0), view.width(), view.height(), format);
        }
        const auto total = core::checked_mul(row, view.height());
        if (!total) return std::unexpected(error(TightProductErrorCode::layout_overflow));
        // The view was made under the layout checks, which keep every row
        // with bytes inside its data.
        ByteBuffer bytes = ByteBuffer::zeroed(*total);
        std::uint8_t* out = bytes.span().data();
        for (std::uint64_t r = 0; r < view.height(); ++r) std::memcpy(out + r * row, view.row(r), row);
        return from_buffer(std::move(bytes), view.width(), view.height(), format);
    }

    [[nodiscard]] const Buffer& buffer() const noexcept { return bytes_; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return bytes_->span(); }
    [[nodiscard]] std::uint64_t byte_length() const noexcept { return bytes_->size(); }
    [[nodiscard]] const Revision& revision() const noexcept { return revision_; }
    [[nodiscard]] std::uint64_t width() const noexcept { return width_; }
    [[nodiscard]] std::uint64_t height() const noexcept { return height_; }
    [[nodiscard]] std::uint64_t stride() const noexcept { return stride_; }
    [[nodiscard]] Format format() const noexcept { return format_; }
    [[nodiscard]] core::ProductFormat product_format() const noexcept {
        return {Traits::family, static_cast<std::uint8_t>(format_)};
    }

    // The whole product, under the checks of any borrowed view.
    [[nodiscard]] std::expected<core::ProductView, core::ViewError> view() const noexcept {
        return core::ProductView::make(bytes(), width_, height_, stride_, product_format());
    }

private:
    TightProduct(Buffer bytes, const Revision& revision, std::uint64_t width, std::uint64_t height,
                 std::uint64_t stride, Format format) noexcept
        : bytes_(std::move(bytes)),
          revision_(revision),
          width_(width),
          height_(height),
          stride_(stride),
          format_(format) {}

    static constexpr Error error(TightProductErrorCode code) noexcept { return static_cast<Error>(code); }

    // The row walk's answer for rows of no bytes, without walking a height
    // that may be near 2^64: each row r only needs r * stride <= length, and
    // offsets grow with r, so the first row past the data decides. That row
    // fails as the walk would: an overflowing offset first, else the span.
    static std::expected<void, Error> check_empty_rows(std::uint64_t length, std::uint64_t height,
                                                       std::uint64_t stride) noexcept {
        if (height == 0 || stride == 0) return {};
        const std::uint64_t last_inside = length / stride;  // the last row whose offset lies within length
        if (last_inside >= height - 1) return {};
        if (!core::checked_mul(last_inside + 1, stride)) {
            return std::unexpected(error(TightProductErrorCode::layout_overflow));
        }
        return std::unexpected(error(TightProductErrorCode::span_inconsistent));
    }

    Buffer bytes_;
    Revision revision_;
    std::uint64_t width_;
    std::uint64_t height_;
    std::uint64_t stride_;
    Format format_;
};

}  // namespace quilvenor::store
