#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "raster/isa.hpp"
#include "raster/sampling_contract.hpp"

namespace quilvenor::raster {

// One decoded pixel: premultiplied red, green, blue, alpha; alpha in [0, 1],
// each colour in [0, alpha].
using PixelValue = std::array<double, 4>;

// Conversions between stored premultiplied sRGB-encoded RGBA8 pixels (red in
// the low byte, alpha in the high byte) and the floats filters mix.
class ColorPipeline {
public:
    // The process-wide pipeline: its tables are built once, on first use, and
    // shared read-only by every operation.
    [[nodiscard]] static std::shared_ptr<const ColorPipeline> make();

    [[nodiscard]] PixelValue decode(std::uint32_t pixel, WorkingSpace space) const noexcept;
    // Rounds half up and never lets a colour byte exceed the alpha byte.
    // Alpha must not be NaN.
    [[nodiscard]] std::uint32_t encode(const PixelValue& value, WorkingSpace space) const noexcept;
    [[nodiscard]] std::uint32_t encode(const PixelValue& value, WorkingSpace space, Isa isa) const noexcept;

    // Batch forms over packed RGBA8 bytes, 4 per pixel: out.size() pixels are
    // converted; the same values as decode and encode, pixel by pixel.
    void decode_row(const std::uint8_t* bytes, WorkingSpace space, std::span<PixelValue> out) const noexcept;
    void decode_row(const std::uint8_t* bytes, WorkingSpace space, std::span<PixelValue> out,
                    Isa isa) const noexcept;
    void encode_row(std::span<const PixelValue> values, WorkingSpace space, std::uint8_t* bytes) const noexcept;
    void encode_row(std::span<const PixelValue> values, WorkingSpace space, std::uint8_t* bytes,
                    Isa isa) const noexcept;

    // Premultiplied linear value of every (alpha, colour) byte pair, indexed by
    // (alpha << 8) | colour.
    [[nodiscard]] std::span<const double> decode_table() const noexcept { return decode_; }
    // Encoded value at linear intensity i / 16384, i = 0 .. 16384.
    [[nodiscard]] std::span<const double> encode_table() const noexcept {
        return std::span<const double>(encode_).first(encode_entries);
    }

    // The encode table with its last entry once more: entry i and its upper
    // neighbour are one 16-byte read for every i up to 16384.
    [[nodiscard]] const double* encode_pairs() const noexcept { return encode_.data(); }

    static constexpr std::size_t decode_entries = 65536;
    static constexpr std::size_t encode_entries = 16385;

    ColorPipeline();

private:
    std::vector<double> decode_;
    // One entry more than the table: the last repeated, so that every entry
    // and its upper neighbour can be read as a pair.
    std::vector<double> encode_;
    // m / 255 for every byte m: the stored-value decoding without a division.
    std::array<double, 256> unit_{};
    Isa isa_;
};

}  // namespace quilvenor::raster
