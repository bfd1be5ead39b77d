// The slimming loops, the eye kernels, the sharpen and the warp dispatch on small regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "reshape/reshape_internal.h"
#include "tests/reshape/test_picture.h"

namespace {

using namespace vpl_reshape;
using reshape_test::TestPicture;

const uint32_t kFormats[] = {0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802};

WarpContext slimContext(int32_t orientation, int32_t level) {
    WarpContext ctx{};
    ctx.orientation = orientation;
    ctx.mirrorMode = 1;
    FRS_SetSlimStrength(level, &ctx);
    ctx.map = &FRS_MapSlimPixel;
    return ctx;
}

int32_t slim(TestPicture& pic, int32_t orientation, int32_t level = 100, ProgressCallback progress = nullptr,
             int32_t user = 0, int32_t faceProgress = 100 << 16) {
    WarpContext ctx = slimContext(orientation, level);
    return FRS_WarpRegion(nullptr, &ctx, &pic.image(), nullptr, kPhaseSlim, pic.image().format, progress, user,
                          faceProgress);
}

bool lumaRowSame(const TestPicture& a, const TestPicture& b, int32_t y) {
    for (int32_t x = 0; x < a.image().width; ++x) {
        if (a.luma(x, y) != b.luma(x, y)) return false;
    }
    return true;
}

TEST(SlimRegion, FourByFourRewritesOnlyTheLumaOfPixelTwoInRowsOneAndTwo) {
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        TestPicture pic(format, 4, 4);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) pic.lumaRef(x, y) = static_cast<uint8_t>(40 * x + 50 * y);
        }
        const TestPicture before(pic);
        EXPECT_EQ(slim(pic, 1), FRS_OK);
        pic.lumaRef(2, 1) = before.luma(2, 1);
        pic.lumaRef(2, 2) = before.luma(2, 2);
        EXPECT_TRUE(pic.samePixels(before));  // chroma untouched, other luma untouched
    }
}

TEST(SlimRegion, RowsBeyondTheEllipseAndTheirMirrorsAreNeverWritten) {
    struct Case {
        int32_t w, h;
        std::vector<int32_t> untouched;
        std::vector<int32_t> written;
    };
    const Case cases[] = {
        {512, 512, {0, 1, 510, 511}, {128, 384}},
        {800, 600, {0, 1, 2, 597, 598, 599}, {150, 449}},
    };
    for (const auto& c : cases) {
        for (int32_t orientation = 1; orientation <= 4; ++orientation) {
            SCOPED_TRACE(c.w * 10 + orientation);
            TestPicture pic(0x801, c.w, c.h);
            pic.fillNoise(7);
            const TestPicture before(pic);
            ASSERT_EQ(slim(pic, orientation), FRS_OK);
            for (int32_t y : c.untouched) EXPECT_TRUE(lumaRowSame(pic, before, y)) << y;
            for (int32_t y : c.written) EXPECT_FALSE(lumaRowSame(pic, before, y)) << y;
            for (int32_t y = 0; y < c.h; ++y) {
                for (int32_t x : {0, 1, c.w - 1}) ASSERT_EQ(pic.luma(x, y), before.luma(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(SlimRegion, ZeroStrengthMovesNothingInAnyOrientation) {
    // Each mirrored write samples the mirror image of its partner's position, also where
    // that position falls on a whole pixel: with no displacement every pixel keeps its
    // value to within the interpolation's rounding (the sample positions are off by a few
    // 1/32768 of a pixel), and no half of the region is shifted by a pixel.
    for (uint32_t format : {0x501u, 0x801u}) {
        for (int32_t w : {64, 100, 180, 516}) {
            for (int32_t h : {64, 120, 176, 300}) {
                for (int32_t orientation = 1; orientation <= 4; ++orientation) {
                    SCOPED_TRACE(std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                 " orientation " + std::to_string(orientation));
                    TestPicture pic(format, w, h);
                    pic.fillNoise(static_cast<uint32_t>(w + h));
                    const TestPicture before(pic);
                    ASSERT_EQ(slim(pic, orientation, 0), FRS_OK);
                    int32_t worst = 0;
                    for (int32_t y = 0; y < h; ++y) {
                        for (int32_t x = 0; x < w; ++x) {
                            worst = std::max(worst, std::abs(pic.luma(x, y) - before.luma(x, y)));
                        }
                    }
                    EXPECT_LE(worst, 2);
                }
            }
        }
    }
}

TEST(SlimRegion, PackedLastRowKeepsItsLumaButTakesChromaFromTheRowAbove) {
    TestPicture pic(0x501, 64, 64);
    pic.fillNoise(3);
    const TestPicture before(pic);
    ASSERT_EQ(slim(pic, 1), FRS_OK);
    const int32_t last = 63;
    EXPECT_TRUE(lumaRowSame(pic, before, last));
    bool chromaChanged = false;
    for (int32_t k = 0; k < 32; ++k) {
        const uint8_t* now = pic.row(0, last) + 4 * k;
        const uint8_t* was = before.row(0, last) + 4 * k;
        chromaChanged = chromaChanged || now[1] != was[1] || now[3] != was[3];
        // Row 62 and row 63 carry the same chroma wherever row 62's pairs were written.
        if (now[1] != was[1]) {
            EXPECT_EQ(now[1], pic.row(0, last - 1)[4 * k + 1]);
        }
    }
    EXPECT_TRUE(chromaChanged);
}

std::vector<int32_t> g_reports;
int32_t g_cancelAt = 0;
int32_t record(int32_t percent, int32_t reserved, int32_t user) {
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(user, 77);
    g_reports.push_back(percent);
    return static_cast<int32_t>(g_reports.size()) == g_cancelAt ? 1 : 0;
}

TEST(SlimRegion, PackedLoopReportsProgressEverySixteenthOfTheRows) {
    struct Case {
        int32_t h, lo, hi;
        std::vector<int32_t> reports;
    };
    const Case cases[] = {
        {16, 0, 100, {0, 12, 25, 37, 50, 62, 75}},
        {64, 0, 100, {9, 21, 34, 46, 59, 71, 84}},
        {12, 0, 100, {}},
        {16, 100, 0, {100, 88, 75, 63, 50, 38, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        TestPicture pic(0x503, 32, c.h);
        pic.fillNoise(1);
        g_reports.clear();
        g_cancelAt = 0;
        EXPECT_EQ(slim(pic, 1, 100, &record, 77, (c.hi << 16) | c.lo), FRS_OK);
        EXPECT_EQ(g_reports, c.reports);
    }
    // The planar loop reports nothing.
    TestPicture planar(0x801, 32, 64);
    g_reports.clear();
    EXPECT_EQ(slim(planar, 1, 100, &record, 77), FRS_OK);
    EXPECT_TRUE(g_reports.empty());
}

TEST(SlimRegion, CancelAtTheSecondReportStopsAfterTwoSixteenthsOfTheRows) {
    TestPicture pic(0x501, 64, 64);
    pic.fillNoise(9);
    const TestPicture before(pic);
    g_reports.clear();
    g_cancelAt = 2;
    EXPECT_EQ(slim(pic, 1, 100, &record, 77), FRS_ERR_CANCELLED);
    EXPECT_EQ(g_reports.size(), 2u);
    // Rows 32 to 39 (2 x 64 / 16) and their mirrors 31 to 24 are warped, the rest kept.
    EXPECT_FALSE(lumaRowSame(pic, before, 39));
    EXPECT_FALSE(lumaRowSame(pic, before, 24));
    for (int32_t y = 40; y < 63; ++y) EXPECT_TRUE(lumaRowSame(pic, before, y)) << y;
    for (int32_t y = 0; y < 24; ++y) EXPECT_TRUE(lumaRowSame(pic, before, y)) << y;
    g_cancelAt = 0;
}

TEST(SlimRegion, SeparateDestinationLeavesTheSourceAsItWasAndMatchesInPlaceWork) {
    for (uint32_t format : kFormats) {
        for (int32_t orientation = 1; orientation <= 4; ++orientation) {
            SCOPED_TRACE(format * 10 + orientation);
            TestPicture src(format, 48, 40);
            src.fillNoise(format + orientation);
            TestPicture dst(src);
            const TestPicture before(src);
            WarpContext ctx = slimContext(orientation, 80);
            // Separate destination: in-place order matters only where a write feeds a later
            // read, so the source stays bit-for-bit what it was.
            ASSERT_EQ(FRS_WarpRegion(nullptr, &ctx, &src.image(), &dst.image(), kPhaseSlim, format, nullptr,
                                     0, 0),
                      FRS_OK);
            EXPECT_TRUE(src.samePixels(before));
            EXPECT_FALSE(dst.samePixels(before));
        }
    }
}

TEST(SlimRegion, PlanarChromaRowsFollowTheirLayout) {
    // 0x603: chroma row h - 1 is never written, chroma row 0 is (from mirror row 1).
    TestPicture pic(0x603, 64, 64);
    pic.fillNoise(5);
    const TestPicture before(pic);
    ASSERT_EQ(slim(pic, 1), FRS_OK);
    for (int p = 1; p <= 2; ++p) {
        EXPECT_TRUE(std::equal(pic.row(p, 63), pic.row(p, 63) + 32, before.row(p, 63)));
        EXPECT_FALSE(std::equal(pic.row(p, 0), pic.row(p, 0) + 32, before.row(p, 0)));
    }
    // 0x601 and 0x801: every chroma row of the region can be written.
    for (uint32_t format : {0x601u, 0x801u}) {
        TestPicture q(format, 64, 64);
        q.fillNoise(6);
        const TestPicture qb(q);
        ASSERT_EQ(slim(q, 1), FRS_OK);
        for (int64_t r = 0; r < q.rows(1); ++r) {
            EXPECT_FALSE(std::equal(q.row(1, r), q.row(1, r) + q.rowBytes(1), qb.row(1, r))) << r;
        }
    }
}

TEST(SlimRegion, SecondChromaPlaneUsesItsOwnPitch) {
    // Equal pitches and unequal pitches give the same pixels.
    TestPicture equal(0x601, 64, 48);
    equal.fillNoise(11);
    TestPicture unequal(0x601, 64, 48);
    // Rebuild plane 2 of the second picture with a wider pitch.
    std::vector<uint8_t> wide(static_cast<size_t>(24 * 48), 0x5A);
    for (int r = 0; r < 24; ++r) {
        std::copy(equal.row(0, r), equal.row(0, r) + 64, unequal.row(0, r));
        std::copy(equal.row(0, r + 24), equal.row(0, r + 24) + 64, unequal.row(0, r + 24));
        std::copy(equal.row(1, r), equal.row(1, r) + 32, unequal.row(1, r));
        std::copy(equal.row(2, r), equal.row(2, r) + 32, wide.data() + r * 48);
    }
    unequal.image().plane[2] = wide.data();
    unequal.image().pitch[2] = 48;
    const std::vector<uint8_t> secondBefore = equal.planeBytes(2);
    ASSERT_EQ(slim(equal, 1), FRS_OK);
    ASSERT_EQ(slim(unequal, 1), FRS_OK);
    EXPECT_EQ(equal.planeBytes(0), unequal.planeBytes(0));
    EXPECT_EQ(equal.planeBytes(1), unequal.planeBytes(1));
    for (int r = 0; r < 24; ++r) {
        EXPECT_TRUE(std::equal(equal.row(2, r), equal.row(2, r) + 32, wide.data() + r * 48)) << r;
        for (int i = 32; i < 48; ++i) EXPECT_EQ(wide[r * 48 + i], 0x5A);  // padding untouched
    }
    EXPECT_NE(equal.planeBytes(2), secondBefore);
}

WarpContext eyeContext(int32_t level) {
    WarpContext ctx{};
    ctx.orientation = 1;
    FRS_SetEyeStrength(level, &ctx);
    ctx.map = &FRS_MapEyePixel;
    return ctx;
}

TEST(EyeWarp, WritesColumnsTwoToWidthLessTwoAndKeepsTheCopyElsewhere) {
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        TestPicture area(format, 32, 24);
        area.fillNoise(format);
        TestPicture copy(area);
        WarpContext ctx = eyeContext(100);
        ASSERT_EQ(FRS_WarpRegion(nullptr, &ctx, &area.image(), &copy.image(), kPhaseEyes, format, nullptr, 0, 0),
                  FRS_OK);
        bool changed = false;
        for (int32_t y = 0; y < 24; ++y) {
            for (int32_t x : {0, 1, 31}) EXPECT_EQ(copy.luma(x, y), area.luma(x, y));
            for (int32_t x = 2; x < 31; ++x) changed = changed || copy.luma(x, y) != area.luma(x, y);
        }
        EXPECT_TRUE(lumaRowSame(copy, area, 0));  // row 0 lies on the rim
        EXPECT_TRUE(changed);
    }
}

TEST(EyeWarp, NeverReadsPastTheEyeArea) {
    // In the last rows of tall areas the second sample row would fall one row past the
    // area; the picture may end there. The pixels below and to the right of the area must
    // not matter: two pictures that differ only there give the same eye.
    struct Case {
        int32_t w, h, level;
    };
    const Case cases[] = {{12, 156, 1}, {12, 228, 1}, {16, 300, 10}, {40, 24, 100}, {64, 64, 30}};
    for (uint32_t format : kFormats) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
            TestPicture dark(format, c.w + 4, c.h + 2);
            dark.fillNoise(c.w + c.h);
            TestPicture light(dark);
            for (int32_t y = 0; y < c.h + 2; ++y) {
                for (int32_t x = 0; x < c.w + 4; ++x) {
                    if (x < c.w && y < c.h) continue;
                    dark.lumaRef(x, y) = 0;
                    light.lumaRef(x, y) = 255;
                }
            }
            ImageBuffer areaDark = dark.image(), areaLight = light.image();
            areaDark.width = areaLight.width = c.w;
            areaDark.height = areaLight.height = c.h;
            TestPicture copyDark(format, c.w, c.h), copyLight(format, c.w, c.h);
            FRS_CopyImage(&copyDark.image(), &areaDark, c.w, c.h, byteStep(format));
            FRS_CopyImage(&copyLight.image(), &areaLight, c.w, c.h, byteStep(format));
            WarpContext ctx = eyeContext(c.level);
            ASSERT_EQ(FRS_WarpRegion(nullptr, &ctx, &areaDark, &copyDark.image(), kPhaseEyes, format, nullptr, 0, 0),
                      FRS_OK);
            ASSERT_EQ(FRS_WarpRegion(nullptr, &ctx, &areaLight, &copyLight.image(), kPhaseEyes, format, nullptr, 0,
                                     0),
                      FRS_OK);
            EXPECT_TRUE(copyDark.samePixels(copyLight));
        }
    }
}

TEST(EyeWarp, WithoutDestinationOnlyTheStepsAreSet) {
    TestPicture area(0x501, 40, 20);
    area.fillNoise(2);
    const TestPicture before(area);
    WarpContext ctx = eyeContext(100);
    EXPECT_EQ(FRS_WarpRegion(nullptr, &ctx, &area.image(), nullptr, kPhaseEyes, 0x501, nullptr, 0, 0),
              FRS_ERR_INVALID_ARG);
    EXPECT_EQ(ctx.colStep, 65536 / 40 + 1);
    EXPECT_EQ(ctx.rowStep, 65536 / 20 + 1);
    EXPECT_EQ(ctx.halfWidth, FRS_Reciprocal(65536 / 40 + 1));
    EXPECT_EQ(ctx.halfHeight, FRS_Reciprocal(65536 / 20 + 1));
    EXPECT_TRUE(area.samePixels(before));
    // A format outside the dispatch table changes nothing and succeeds.
    TestPicture grey(0x701, 40, 20);
    grey.fillNoise(3);
    const TestPicture greyBefore(grey);
    EXPECT_EQ(FRS_WarpRegion(nullptr, &ctx, &grey.image(), &grey.image(), kPhaseSlim, 0x701, nullptr, 0, 0),
              FRS_OK);
    EXPECT_TRUE(grey.samePixels(greyBefore));
    // An empty view (a region aligned to nothing) is skipped instead of dividing by zero.
    ImageBuffer empty = area.image();
    empty.width = 0;
    EXPECT_EQ(FRS_WarpRegion(nullptr, &ctx, &empty, nullptr, kPhaseSlim, 0x501, nullptr, 0, 0), FRS_OK);
    EXPECT_TRUE(area.samePixels(before));
}

TEST(Sharpen, GateAndLonePixel) {
    // A flat area of 100 with one pixel of 255: the lone pixel is copied (its neighbours
    // agree), its four direct neighbours are sharpened to 88.
    const int32_t w = 16, h = 16;
    std::vector<uint8_t> copy(w * h, 100), out(w * h, 0);
    copy[8 * w + 8] = 255;
    FRS_SharpenLumaPlane(copy.data(), w, h, w, out.data(), w, 0.5f);
    EXPECT_EQ(out[8 * w + 8], 255);
    for (int32_t d : {-1, 1, -w, w}) EXPECT_EQ(out[8 * w + 8 + d], 88) << d;
    EXPECT_EQ(out[8 * w + 10], 100);  // gate closed two pixels away (difference 0 both ways)

    struct Case {
        uint8_t above, left;
        uint8_t expected;
    };
    // Vertical difference 4 with horizontal 2 opens the gate (4 | 2 = 6); with 1 it does not.
    const Case cases[] = {{104, 102, 99}, {104, 101, 100}, {100, 100, 100}};
    for (const auto& c : cases) {
        std::vector<uint8_t> t(w * h, 100), a(w * h, 0);
        t[7 * w + 8] = c.above;
        t[8 * w + 7] = c.left;
        FRS_SharpenLumaPlane(t.data(), w, h, w, a.data(), w, 0.5f);
        EXPECT_EQ(a[8 * w + 8], c.expected) << int(c.above) << "," << int(c.left);
    }
}

TEST(Sharpen, PackedBordersAndChromaAreCopied) {
    for (uint32_t format : {0x501u, 0x503u, 0x506u}) {
        SCOPED_TRACE(format);
        TestPicture t(format, 16, 16), a(format, 16, 16);
        t.fillNoise(4);
        a.fillNoise(5);
        auto fn = format == 0x501 ? &FRS_SharpenLumaPacked
                  : format == 0x503 ? &FRS_SharpenLumaPacked503
                                    : &FRS_SharpenLumaPacked506;
        fn(t.image().plane[0], 16, 16, t.image().pitch[0], a.image().plane[0], a.image().pitch[0], 0.5f);
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) {
                const bool inner = x >= 4 && x < 12 && y >= 4 && y < 12;
                if (!inner) {
                    EXPECT_EQ(a.luma(x, y), t.luma(x, y)) << x << "," << y;
                }
            }
        }
        TestPicture aLumaFromT(a);
        for (int32_t y = 0; y < 16; ++y) {
            for (int32_t x = 0; x < 16; ++x) aLumaFromT.lumaRef(x, y) = t.luma(x, y);
        }
        EXPECT_TRUE(aLumaFromT.samePixels(t));  // every chroma byte is the copy's
    }
}

}  // namespace
