#include "raster/raster_color.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace quilvenor::raster;

std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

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
    EXPECT_EQ(p->decode(pack(0, 0, 200, 100), WorkingSpace::srgb_encoded),
              (PixelValue{0, 0, 100 / 255.0, 100 / 255.0}));
    const PixelValue linear = p->decode(pack(7, 200, 40, 100), WorkingSpace::srgb_linear);
    EXPECT_EQ(linear, (PixelValue{p->decode_table()[100 << 8 | 7], p->decode_table()[100 << 8 | 100],
                                  p->decode_table()[100 << 8 | 40], 100 / 255.0}));
}

TEST(ColorPipeline, EncodeRoundsAndLimits) {
    const auto p = ColorPipeline::make();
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
    for (const Case& c : cases) {
        EXPECT_EQ(p->encode(c.value, c.space), c.expected)
            << c.value[0] << " " << c.value[1] << " " << c.value[2] << " " << c.value[3];
    }
}

// Every pixel whose colour bytes do not exceed alpha survives decode then
// encode unchanged, in both spaces.
TEST(ColorPipeline, RoundTripOfValidPixels) {
    const auto p = ColorPipeline::make();
    for (WorkingSpace space : {WorkingSpace::srgb_encoded, WorkingSpace::srgb_linear}) {
        for (std::uint32_t a = 0; a < 256; ++a) {
            for (std::uint32_t c = 0; c <= a; ++c) {
                const std::uint32_t pixel = pack(c, a - c, (c * 7) % (a + 1), a);
                ASSERT_EQ(p->encode(p->decode(pixel, space), space), pixel)
                    << "space " << int(space) << " pixel " << std::hex << pixel;
            }
        }
    }
}

}  // namespace
