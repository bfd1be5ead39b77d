// Strengths from the levels, the per-pixel maps and the fixed-point reciprocal family.
#include <gtest/gtest.h>

#include <vector>

#include "reshape/reshape_internal.h"

namespace {

using namespace vpl_reshape;

TEST(WarpStrength, LevelsGiveTheirStrengthsPerOrientation) {
    struct Case {
        int32_t level, orientation;
        int32_t slimX, slimY, eye;
    };
    const Case cases[] = {
        {100, 1, 13107, 26214, 9830}, {100, 4, 13107, 26214, 9830},
        {100, 2, 26214, 13107, 9830}, {100, 3, 26214, 13107, 9830},
        {30, 1, 3932, 7864, 2949},    {30, 4, 3932, 7864, 2949},
        {30, 2, 7864, 3932, 2949},    {30, 3, 7864, 3932, 2949},
        {0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level * 10 + c.orientation);
        WarpContext ctx{};
        ctx.orientation = c.orientation;
        FRS_SetSlimStrength(c.level, &ctx);
        EXPECT_EQ(ctx.xStrength, c.slimX);
        EXPECT_EQ(ctx.yStrength, c.slimY);
        FRS_SetEyeStrength(c.level, &ctx);
        EXPECT_EQ(ctx.xStrength, c.eye);
        EXPECT_EQ(ctx.yStrength, c.eye);
    }
}

TEST(WarpMaps, EyeMapIsIdentityAtStrengthZeroAndAtTheRim) {
    WarpContext ctx{};
    const int32_t positions[][2] = {{0, 0}, {10000, -5000}, {-20000, 16000}, {32767, 0}};
    for (int32_t level : {0, 30, 100}) {
        FRS_SetEyeStrength(level, &ctx);
        for (const auto& p : positions) {
            int32_t x = p[0], y = p[1];
            FRS_MapEyePixel(kOne, &x, &y, &ctx);  // r2 = 1.0: the rim
            EXPECT_EQ(x, p[0]);
            EXPECT_EQ(y, p[1]);
            x = p[0];
            y = p[1];
            const int32_t r2 = q15(x, x) + q15(y, y);
            FRS_MapEyePixel(r2, &x, &y, &ctx);
            if (level == 0) {
                EXPECT_EQ(x, p[0]);
                EXPECT_EQ(y, p[1]);
            } else {
                // Magnifying: the source lies nearer the centre.
                EXPECT_LE(std::abs(x), std::abs(p[0]));
                EXPECT_LE(std::abs(y), std::abs(p[1]));
            }
        }
    }
    // Level 100 at the centre: the source is 0.7 of the way out.
    FRS_SetEyeStrength(100, &ctx);
    int32_t x = 1000, y = 0;
    FRS_MapEyePixel(0, &x, &y, &ctx);
    EXPECT_EQ(x, q15(kOne - 9830, 1000));
}

TEST(WarpMaps, SlimMapPullsTheSidesInwardMoreInTheLowerPart) {
    WarpContext ctx{};
    ctx.orientation = 1;
    FRS_SetSlimStrength(100, &ctx);
    auto sourceX = [&](int32_t x, int32_t y) {
        const int32_t r2 = q15(x, x) + q15(y, y);
        FRS_MapSlimPixel(r2, &x, &y, &ctx);
        return x;
    };
    // Source further out than the destination: the picture is drawn toward the middle.
    EXPECT_GT(sourceX(16384, 0), 16384);
    EXPECT_LT(sourceX(-16384, 0), -16384);
    EXPECT_GT(sourceX(16384, 12000) - 16384, sourceX(16384, -12000) - 16384);
    EXPECT_EQ(sourceX(0, 0), 0);
}

TEST(WarpReciprocal, WorkedValues) {
    struct Case {
        int32_t x, expected;
    };
    const Case cases[] = {
        {0x8000, 32768}, {0x10000, 16384}, {-0x8000, -32768}, {0, 0x7FFFFFFF},
        {656, 1636813}, {1025, 1047583},
    };
    for (const auto& c : cases) EXPECT_EQ(FRS_Reciprocal(c.x), c.expected) << c.x;
}

TEST(WarpReciprocal, HalfSizeOfEveryStepFrom9To9000PixelsWithinAFractionOfAPixel) {
    for (int32_t width = 9; width <= 9000; ++width) {
        const int32_t step = 65536 / width + 1;
        const double half = FRS_Reciprocal(step) / 32768.0;
        ASSERT_LT(std::abs(half - 32768.0 / step), 0.5) << width;
        ASSERT_LE(half, width / 2.0) << width;  // the step rounds up, the half size down
    }
}

TEST(WarpReciprocal, DivideSquareRootAndHypot) {
    EXPECT_EQ(FRS_Hypot(3, 4), 4);
    EXPECT_EQ(FRS_Hypot(-300, 400), 500);
    EXPECT_EQ(FRS_SquareRoot64(0, 25), 2);       // floor(sqrt(25 / 4 truncated))
    EXPECT_EQ(FRS_SquareRoot64(0, 400), 10);
    EXPECT_EQ(FRS_SquareRoot64(1u << 30, 0), 0x7FFFFFFF);
    EXPECT_EQ(FRS_SquareRoot64(1, 0), 32768);    // sqrt(2^32 / 4)
    EXPECT_EQ(FRS_Divide(kOne, 2 * kOne), kOne / 2);
    EXPECT_EQ(FRS_Divide(3 * kOne, kOne << 10), (3 * kOne) >> 10);  // large divisor path
}

}  // namespace

namespace {

TEST(RgbWarps, MirroredEyeWarpInsideTheEllipseOnly) {
    // The generic warps of the RGB layouts: at strength 0.3 the inside changes; the corners
    // (outside the ellipse) never do, at any strength; a destination is required.
    const int32_t w = 40, h = 32;
    for (int32_t level : {0, 100}) {
        for (int bytes : {3, 2}) {
            SCOPED_TRACE(level * 10 + bytes);
            std::vector<uint8_t> src(static_cast<size_t>(w * h * bytes));
            uint32_t s = 99;
            for (uint8_t& b : src) b = static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
            std::vector<uint8_t> dst = src;
            WarpContext ctx{};
            ctx.mirrorMode = 1;
            ctx.map = &FRS_MapEyePixel;
            FRS_SetEyeStrength(level, &ctx);
            ImageBuffer from{}, to{};
            from.format = to.format = bytes == 3 ? 0x201 : 0x101;
            from.width = to.width = w;
            from.height = to.height = h;
            from.plane[0] = src.data();
            to.plane[0] = dst.data();
            from.pitch[0] = to.pitch[0] = w * bytes;
            ASSERT_EQ(FRS_WarpRegion(nullptr, &ctx, &from, &to, kPhaseEyes, from.format, nullptr, 0, 0), FRS_OK);
            for (int32_t y : {0, 1, h - 1}) {
                for (int32_t x : {0, 1, w - 1}) {
                    for (int b = 0; b < bytes; ++b) {
                        const size_t at = static_cast<size_t>((y * w + x) * bytes + b);
                        EXPECT_EQ(dst[at], src[at]);
                    }
                }
            }
            if (level > 0) {
                EXPECT_NE(dst, src);
            }
            EXPECT_EQ(FRS_WarpRegion(nullptr, &ctx, &from, nullptr, kPhaseEyes, from.format, nullptr, 0, 0),
                      FRS_ERR_INVALID_ARG);
        }
    }
}

}  // namespace
