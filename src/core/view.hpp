#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/error.hpp"
#include "core/product.hpp"

namespace quilvenor::core {

namespace detail {
// The layout checks both views share; returns the row length in bytes.
[[nodiscard]] std::expected<std::uint64_t, ViewError> check_layout(std::uint64_t data_size, std::uint64_t width,
                                                                  std::uint64_t height, std::uint64_t stride,
                                                                  ProductFormat format) noexcept;
}  // namespace detail

// Borrowed pixel memory: row r starts at byte r * stride and holds
// width * bytes-per-sample bytes. The holder of the product keeps it alive.
template <class Byte>
class BasicProductView {
public:
    BasicProductView() noexcept = default;

    [[nodiscard]] static std::expected<BasicProductView, ViewError> make(std::span<Byte> data, std::uint64_t width,
                                                                         std::uint64_t height, std::uint64_t stride,
                                                                         ProductFormat format) noexcept {
        auto row = detail::check_layout(data.size(), width, height, stride, format);
        if (!row) return std::unexpected(row.error());
        return BasicProductView(data, width, height, stride, format, *row);
    }

    [[nodiscard]] std::span<Byte> data() const noexcept { return data_; }
    [[nodiscard]] std::uint64_t width() const noexcept { return width_; }
    [[nodiscard]] std::uint64_t height() const noexcept { return height_; }
    [[nodiscard]] std::uint64_t stride() const noexcept { return stride_; }
    [[nodiscard]] ProductFormat format() const noexcept { return format_; }
    [[nodiscard]] std::uint64_t row_bytes() const noexcept { return row_bytes_; }
    // Row r (r < height) of a non-empty view.
    [[nodiscard]] Byte* row(std::uint64_t r) const noexcept { return data_.data() + r * stride_; }

private:
    BasicProductView(std::span<Byte> data, std::uint64_t width, std::uint64_t height, std::uint64_t stride,
                     ProductFormat format, std::uint64_t row_bytes) noexcept
        : data_(data), width_(width), height_(height), stride_(stride), format_(format), row_bytes_(row_bytes) {}

    std::span<Byte> data_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::uint64_t stride_ = 0;
    ProductFormat format_ = rgba8_format;
    std::uint64_t row_bytes_ = 0;
};

using ProductView = BasicProductView<const std::uint8_t>;
using ProductViewMut = BasicProductView<std::uint8_t>;

}  // namespace quilvenor::core
