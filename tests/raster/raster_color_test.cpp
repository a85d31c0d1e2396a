/*
 * Tests the shared colour pipeline, which converts 8-bit premultiplied RGBA pixels to double
 * PixelValues and back in the encoded or the linear sRGB working space. Every instruction-set
 * level that supported_isas() reports is run. Reference functions recompute each conversion with
 * scalar arithmetic from the pipeline's own decode and encode tables, and results are compared bit
 * for bit. The tables themselves are checked separately against the sRGB formulas. Row tests
 * choose lengths that leave every remainder of the row step widths.
 */
#include "raster/raster_color.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quilvenor::raster;

// Red goes in the low byte and alpha in the high byte, e.g. pack(1, 2, 3, 4) is 0x04030201.
std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// Compares doubles by bit pattern, so −0.0 differs from 0.0 and a NaN compares equal to itself.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A label for failure messages; "?" covers values outside the three enumerators.
std::string name(Isa isa) {
    switch (isa) {
        case Isa::baseline: return "baseline";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "?";
}

// The conversions written out step by step, reading the pipeline's tables.
double limited(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Rounds half up using a single fused multiply-add, e.g. 0.2 gives floor(51.5) = 51; NaN and
// negative results give 0, and anything above 255 gives 255.
std::uint32_t reference_q8(double v) {
    const double f = std::floor(std::fma(v, 255.0, 0.5));
    if (std::isnan(f) || f < 0) return 0;
    return f > 255 ? 255 : std::uint32_t(f);
}

std::uint32_t reference_encode(const ColorPipeline& p, const PixelValue& v, WorkingSpace space) {
    const auto table = p.encode_table();
    // Alpha is clamped to [0, 1] and quantised once; its byte then caps every colour byte.
    const double a = limited(v[3], 0.0, 1.0);
    const std::uint32_t a8 = reference_q8(a);
    std::uint32_t out = a8 << 24;
    for (int k = 0; k < 3; ++k) {
        std::uint32_t byte;
        // Above 2^-52 in linear space, the colour is clamped to [0, a] and unpremultiplied. The
        // encode table is interpolated between entries i and j at 16384 steps, then the result is
        // premultiplied and quantised. j is capped, so u = 1 reads the last entry with f = 0.
        if (space == WorkingSpace::srgb_linear && a > 2.220446049250313e-16) {
            const double u = limited(limited(v[k], 0.0, a) / a, 0.0, 1.0);
            const double t = u * 16384;
            const double fl = std::floor(t);
            // A NaN colour passes through limited() unchanged, takes index 0, and the NaN fraction
            // makes reference_q8 return 0.
            const std::size_t i = std::isnan(fl) ? 0 : std::size_t(fl);
            const std::size_t j = std::min<std::size_t>(i + 1, 16384);
            const double f = t - double(i);
            byte = std::min(a8, reference_q8(a * std::fma(table[i], 1 - f, f * table[j])));
        } else {
            // In encoded space, or when alpha is too small to divide by, the clamped colour is
            // quantised directly.
            byte = std::min(a8, reference_q8(limited(v[k], 0.0, a)));
        }
        out |= byte << (8 * k);
    }
    return out;
}

PixelValue reference_decode(const ColorPipeline& p, std::uint32_t pixel, WorkingSpace space) {
    const std::uint32_t a = pixel >> 24;
    // Zero alpha decodes to transparent black, whatever the colour bytes hold.
    if (a == 0) return {0, 0, 0, 0};
    PixelValue v;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t c = (pixel >> (8 * k)) & 0xFF;
        // Linear space reads the table entry for the (alpha, colour) pair; encoded space clamps
        // the byte to alpha and divides by 255.
        v[k] = space == WorkingSpace::srgb_linear ? p.decode_table()[a << 8 | c] : double(std::min(c, a)) / 255.0;
    }
    v[3] = double(a) / 255.0;
    return v;
}

// Two calls must return the same shared instance.
TEST(ColorPipeline, SharedOncePerProcess) {
    const auto a = ColorPipeline::make();
    const auto b = ColorPipeline::make();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a.get(), b.get());
}

// The tables are fixed contents: each entry as the sRGB formulas give it with
// every operation rounded in turn.
TEST(ColorPipeline, TableContentsAreExact) {
    const auto pipeline = ColorPipeline::make();
    const auto decode = pipeline->decode_table();
    ASSERT_EQ(decode.size(), 65536u);
    // Entry a << 8 | c holds (a / 255) times the linearised value of min(c, a) / a; all 256
    // entries with alpha 0 are zero.
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t c = 0; c < 256; ++c) {
            double want = 0.0;
            if (a != 0) {
                const double u = double(c < a ? c : a) / double(a);
                const double lin = u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
                want = (double(a) / 255.0) * lin;
            }
            ASSERT_EQ(bits(decode[a << 8 | c]), bits(want)) << "alpha " << a << " colour " << c;
        }
    }
    const auto encode = pipeline->encode_table();
    ASSERT_EQ(encode.size(), 16385u);
    // Entries sample the sRGB encoding curve, with exponent 1/2.4, at t = i / 16384. Entry 51 is
    // the last on the linear segment, since 51 / 16384 ≈ 0.003113 and 52 / 16384 ≈ 0.003174.
    for (int i = 0; i < 16384; ++i) {
        const double t = i / 16384.0;
        const double want = t <= 0.0031308 ? t * 12.92 : std::pow(t, 0.4166666666666667) * 1.055 + -0.055;
        ASSERT_EQ(bits(encode[i]), bits(want)) << "entry " << i;
    }
    EXPECT_EQ(bits(encode[16384]), 0x3FEFFFFFFFFFFFFFu);
    EXPECT_EQ(bits(encode[51]), bits(51 / 16384.0 * 12.92));  // last entry of the linear segment
    EXPECT_EQ(decode[255 << 8 | 255], 1.0);
}

TEST(ColorPipeline, DecodeLimitsColourToAlpha) {
    const auto p = ColorPipeline::make();
    for (WorkingSpace space : {WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}) {
        EXPECT_EQ(p->decode(pack(255, 255, 255, 0), space), (PixelValue{0, 0, 0, 0}));
    }
    // Colour byte 200 is above alpha 100, so it is cut to 100 before scaling.
    EXPECT_EQ(p->decode(pack(0, 0, 200, 100), WorkingSpace::srgb_encoded),
              (PixelValue{0, 0, 100 / 255.0, 100 / 255.0}));
    // In linear space green 200 reads the entry for colour 100, because decoding clamps colour to
    // alpha.
    const PixelValue linear = p->decode(pack(7, 200, 40, 100), WorkingSpace::srgb_linear);
    EXPECT_EQ(linear, (PixelValue{p->decode_table()[100 << 8 | 7], p->decode_table()[100 << 8 | 100],
                                  p->decode_table()[100 << 8 | 40], 100 / 255.0}));
}

TEST(ColorPipeline, EncodeRoundsAndLimits) {
    const auto p = ColorPipeline::make();
    // The cases cover clamping colour to alpha and alpha to [0, 1]. E.g. {0.2, 0.9, 1.5, 0.5}
    // encodes 0.2 to 51, and both clamped values to 128 like the alpha; a negative alpha zeroes
    // the whole pixel.
    struct Case {
        PixelValue value;
        WorkingSpace space;
        std::uint32_t expected;
    } const cases[] = {
        {{0.5, 0.5, 0.5, 0.5}, WorkingSpace::srgb_encoded, pack(128, 128, 128, 128)},
        {{0.5, 0.5, 0.5, 0.5}, WorkingSpace::srgb_linear, pack(127, 127, 127, 128)},
        {{0.2, 0.9, 1.5, 0.5}, WorkingSpace::srgb_encoded, pack(51, 128, 128, 128)},
        {{0.2, 0.2, 0.2, 1.5}, WorkingSpace::srgb_encoded, pack(51, 51, 51, 255)},
        {{0.3, 0.3, 0.3, -0.5}, WorkingSpace::srgb_linear, pack(0, 0, 0, 0)},
        {{-0.1, 0.0, 0.1, 1.0}, WorkingSpace::srgb_linear, pack(0, 0, 89, 255)},
        // 0.5 / 255 lands exactly on the half and rounds up.
        {{0.5 / 255, 1.5 / 255, 0.0, 1.0}, WorkingSpace::srgb_encoded, pack(1, 2, 0, 255)},
        // An alpha at or below 2^-52 is encoded without the curve.
        {{1e-17, 1e-17, 1e-17, 2.220446049250313e-16}, WorkingSpace::srgb_linear, pack(0, 0, 0, 0)},
    };
    for (const Isa isa : supported_isas()) {
        for (const Case& c : cases) {
            EXPECT_EQ(p->encode(c.value, c.space, isa), c.expected)
                << name(isa) << ": " << c.value[0] << " " << c.value[1] << " " << c.value[2] << " " << c.value[3];
        }
    }
}

// Every pixel whose colour bytes do not exceed alpha survives decode then
// encode unchanged, in both spaces.
TEST(ColorPipeline, RoundTripOfValidPixels) {
    const auto p = ColorPipeline::make();
    for (const Isa isa : supported_isas()) {
        for (WorkingSpace space : {WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}) {
            for (std::uint32_t a = 0; a < 256; ++a) {
                for (std::uint32_t c = 0; c <= a; ++c) {
                    // Every channel stays within [0, a], e.g. a = 10 and c = 4 give red 4, green 6
                    // and blue 28 mod 11 = 6.
                    const std::uint32_t pixel = pack(c, a - c, (c * 7) % (a + 1), a);
                    ASSERT_EQ(p->encode(p->decode(pixel, space), space, isa), pixel)
                        << name(isa) << " space " << int(space) << " pixel " << std::hex << pixel;
                }
            }
        }
    }
}

// Every instruction-set level decodes rows exactly as the formulas do: each
// (alpha, colour) byte pair in every channel, rows of every length modulo 4.
TEST(ColorPipeline, RowDecodingMatchesFormulas) {
    const auto p = ColorPipeline::make();
    std::mt19937_64 rng(0xdec0de);
    std::vector<std::uint32_t> pixels;
    // One pixel per (alpha, colour) pair, 65536 in all. The pair goes into channel c mod 3 and the
    // other colour bytes are random, so some exceed alpha and exercise the clamp.
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t c = 0; c < 256; ++c) {
            const std::uint32_t other = std::uint32_t(rng());
            const int channel = int(c % 3);
            std::uint32_t pixel = (other & 0x00FFFFFFu) | a << 24;
            pixel = (pixel & ~(0xFFu << (8 * channel))) | c << (8 * channel);
            pixels.push_back(pixel);
        }
    }
    for (const Isa isa : supported_isas()) {
        for (WorkingSpace space : {WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}) {
            // The full length covers every pair, and the short slices start at random offsets and
            // leave each remainder mod 4.
            for (const std::size_t length : {pixels.size(), std::size_t{1}, std::size_t{2}, std::size_t{3},
                                             std::size_t{5}, std::size_t{7}}) {
                const std::size_t first = rng() % (pixels.size() - length + 1);
                std::vector<std::uint8_t> bytes(length * 4);
                std::memcpy(bytes.data(), pixels.data() + first, bytes.size());
                std::vector<PixelValue> out(length);
                p->decode_row(bytes.data(), space, out, isa);
                for (std::size_t i = 0; i < length; ++i) {
                    const PixelValue want = reference_decode(*p, pixels[first + i], space);
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_EQ(bits(out[i][k]), bits(want[k]))
                            << name(isa) << " space " << int(space) << " pixel " << std::hex << pixels[first + i];
                    }
                    // Single-pixel decode must agree with the row path as well.
                    ASSERT_EQ(p->decode(pixels[first + i], space), out[i]);
                }
            }
        }
    }
}

// Every level encodes single pixels and rows exactly as the formulas do, on
// filter-like values: overshoot and negative lobes, alpha outside [0, 1] or at
// most 2^-52, colours above alpha, signed zeros, NaN colours, and positions
// on and between the encode-table entries up to the last one.
TEST(ColorPipeline, EncodingMatchesFormulas) {
    const auto p = ColorPipeline::make();
    std::mt19937_64 rng(0xe4c0de);
    std::uniform_real_distribution<double> unit(-0.1, 1.1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double special_alpha[] = {0.0, -0.0, 1.0, 1.5, -0.25, 2.220446049250313e-16, 4.440892098500626e-16,
                                    1e-300, 0.5, 1.0 / 255};
    std::vector<PixelValue> values;
    // Alpha is drawn from [−0.1, 1.1), with one draw in 8 replaced by a special value such as a
    // signed zero, 2^-52, twice that, or a value outside [0, 1].
    for (int i = 0; i < 20000; ++i) {
        double a = unit(rng);
        if (rng() % 8 == 0) a = special_alpha[rng() % std::size(special_alpha)];
        PixelValue v{0, 0, 0, a};
        for (int k = 0; k < 3; ++k) {
            // Colour is either exactly on an encode-table entry, a signed zero, or a value scaled
            // by 1.5 for overshoot and negative lobes. It may also be NaN, in one case in 16 of
            // case 3 (otherwise equal to alpha), or a general value around alpha's range.
            switch (rng() % 8) {
                case 0: v[k] = a * double(rng() % 16385) / 16384; break;  // on an entry
                case 1: v[k] = rng() % 2 ? 0.0 : -0.0; break;
                case 2: v[k] = a * unit(rng) * 1.5; break;
                case 3: v[k] = rng() % 16 == 0 ? nan : a; break;
                default: v[k] = a * unit(rng); break;
            }
        }
        values.push_back(v);
    }
    for (const Isa isa : supported_isas()) {
        for (WorkingSpace space : {WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}) {
            for (const PixelValue& v : values) {
                ASSERT_EQ(p->encode(v, space, isa), reference_encode(*p, v, space))
                    << name(isa) << " space " << int(space) << ": " << v[0] << " " << v[1] << " " << v[2] << " "
                    << v[3];
            }
            // Lengths that leave every remainder of the 8- and 4-pixel steps.
            for (const std::size_t length : {values.size(), std::size_t{1}, std::size_t{2}, std::size_t{3},
                                             std::size_t{6}, std::size_t{9}, std::size_t{13}, std::size_t{15}}) {
                const std::size_t first = rng() % (values.size() - length + 1);
                // Four 0xCD guard bytes follow the row, and the check after the loop catches any
                // write past its end.
                std::vector<std::uint8_t> bytes(length * 4 + 4, 0xCD);
                // A slice at a random offset, so rows start at arbitrary positions in the value
                // vector.
                p->encode_row(std::span(values).subspan(first, length), space, bytes.data(), isa);
                for (std::size_t i = 0; i < length; ++i) {
                    std::uint32_t got;
                    std::memcpy(&got, bytes.data() + i * 4, 4);
                    ASSERT_EQ(got, reference_encode(*p, values[first + i], space))
                        << name(isa) << " space " << int(space) << " row of " << length << " at " << i;
                }
                EXPECT_EQ(bytes[length * 4], 0xCD) << "written past the row";
            }
        }
    }
}

}  // namespace
