// RGB to YUV and back in every format the demo offers: byte layouts and round trips.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tools/porcelane/convert.h"

namespace {

using porcelane::RgbImage;
using porcelane::YuvPicture;

RgbImage smoothPicture(int32_t width, int32_t height) {
    RgbImage rgb;
    rgb.width = width;
    rgb.height = height;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            rgb.pixels.push_back(static_cast<uint8_t>(40 + 3 * x));
            rgb.pixels.push_back(static_cast<uint8_t>(200 - 2 * y));
            rgb.pixels.push_back(static_cast<uint8_t>(90 + x + y));
        }
    }
    return rgb;
}

TEST(Convert, RoundTripStaysCloseInEveryFormat) {
    // Odd sizes too: the picture is padded to even and cut back on the way out.
    for (uint32_t format : porcelane::supportedFormats()) {
        for (int32_t size : {8, 7}) {
            SCOPED_TRACE(std::to_string(format) + " size " + std::to_string(size));
            const RgbImage rgb = smoothPicture(size + 3, size);
            YuvPicture yuv(rgb, format);
            EXPECT_EQ(yuv.buffer().width % 2, 0);
            EXPECT_EQ(yuv.buffer().height % 2, 0);
            const RgbImage back = yuv.toRgb();
            ASSERT_EQ(back.width, rgb.width);
            ASSERT_EQ(back.height, rgb.height);
            int worst = 0;
            for (size_t i = 0; i < rgb.pixels.size(); ++i) {
                worst = std::max(worst, std::abs(int(rgb.pixels[i]) - int(back.pixels[i])));
            }
            EXPECT_LE(worst, 6);
        }
    }
}

TEST(Convert, GreyMapsToLumaWithNeutralChroma) {
    RgbImage rgb;
    rgb.width = 2;
    rgb.height = 2;
    rgb.pixels = {10, 10, 10, 250, 250, 250, 10, 10, 10, 250, 250, 250};
    for (uint32_t format : porcelane::supportedFormats()) {
        SCOPED_TRACE(format);
        YuvPicture yuv(rgb, format);
        const RgbImage back = yuv.toRgb();
        EXPECT_EQ(back.pixels, rgb.pixels);
    }
}

TEST(Convert, ByteOrderOfEachFormat) {
    // Two pixels: dark red, then a bright blue; their luma, U and V differ.
    RgbImage rgb;
    rgb.width = 2;
    rgb.height = 2;
    rgb.pixels = {120, 20, 20, 30, 60, 230, 120, 20, 20, 30, 60, 230};
    const uint8_t y0 = 50, y1 = 70;  // 0.299 R + 0.587 G + 0.114 B
    struct Case {
        uint32_t format;
        int plane;
        int offsets[4];  // where y0, y1 (or -1), the U and V sample lie in that plane
        int chromaPlane;
    };
    const Case cases[] = {
        {0x501, 0, {0, 2, 1, 3}, 0}, {0x503, 0, {1, 3, 0, 2}, 0}, {0x506, 0, {2, 0, 1, 3}, 0},
        {0x801, 0, {0, 1, 0, 1}, 1}, {0x802, 0, {0, 1, 1, 0}, 1}, {0x803, 0, {0, 1, 0, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        YuvPicture yuv(rgb, c.format);
        const uint8_t* luma = yuv.buffer().plane[c.plane];
        EXPECT_NEAR(luma[c.offsets[0]], y0, 1);
        EXPECT_NEAR(luma[c.offsets[1]], y1, 1);
        const uint8_t* chroma = yuv.buffer().plane[c.chromaPlane];
        // The pair's U leans to blue (above 128), its V to red (above 128 less strongly).
        const int u = chroma[c.offsets[2]];
        const int v = chroma[c.offsets[3]];
        EXPECT_GT(u, 140);
        EXPECT_LT(v, 140);
        EXPECT_GT(v, 128);
    }
    YuvPicture planar(rgb, 0x601);
    EXPECT_GT(planar.buffer().plane[1][0], 140);  // U plane, then V plane
    EXPECT_LT(planar.buffer().plane[2][0], 140);
}

TEST(Convert, FormatListAndChecks) {
    EXPECT_TRUE(porcelane::formatSupported(0x801));
    EXPECT_TRUE(porcelane::formatSupported(0x506));
    EXPECT_FALSE(porcelane::formatSupported(0x201));
    EXPECT_FALSE(porcelane::formatSupported(0x999));
    EXPECT_EQ(porcelane::supportedFormatList(), "0x501 0x503 0x506 0x601 0x603 0x801 0x802 0x803");
}

}  // namespace
