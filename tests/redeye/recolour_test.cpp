// Recolouring pieces: tone curves, radial weights, repair windows, chroma smoothing boxes.
#include <gtest/gtest.h>

#include <vector>

#include "picture_fixture.h"
#include "redeye/recolour.h"

namespace {

using rde_test::Picture;
using rde_test::Yuv;

// Checks recolouring from its parts up to whole eyes: the tone curve, the radial weight, the
// window around an eye, chroma smoothing, and then RDE_RecolourEyes and its per-pixel kernels. The
// early tests compare tables of exact values. The later ones paint small pictures, give the
// functions an eye record and a freshly laid pool, and compare the bytes, guards included where
// whole blocks are compared. Refused calls must leave their outputs alone, and the block count
// must return to 1, the pool's table block.
TEST(RedEyeToneCurve, RampValues) {
    uint8_t c[256];
    ASSERT_EQ(RDE_ToneCurve(c, 200, 100), 0);
    struct Entry {
        int i, v;
    };
    // The ramp is steeper than a straight line from 100 to 200: halfway, at 150, it already gives
    // 223 rather than 127, and it is full by 167.
    for (const Entry e : {Entry{0, 0}, Entry{99, 0}, Entry{100, 0}, Entry{150, 223}, Entry{167, 255},
                          Entry{200, 255}, Entry{201, 255}, Entry{255, 255}}) {
        EXPECT_EQ(c[e.i], e.v) << e.i;
    }
    // high = low behaves as high = low + 1.
    ASSERT_EQ(RDE_ToneCurve(c, 50, 50), 0);
    EXPECT_EQ(c[49], 0);
    EXPECT_EQ(c[50], 0);
    EXPECT_EQ(c[51], 255);
    uint8_t untouched[256];
    // A marker value in the array shows that refused arguments are caught before anything is
    // written.
    for (auto& b : untouched) b = 7;
    EXPECT_EQ(RDE_ToneCurve(untouched, -1, 10), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_ToneCurve(untouched, 10, -1), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_ToneCurve(nullptr, 10, 1), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(untouched[0], 7);
}

TEST(RedEyeRadialAlpha, RingsByRadiusClass) {
    struct Case {
        int dx, dy, r, alpha;
    };
    // How far full weight reaches depends on the radius: radius 9 falls to 225 at distance 10,
    // radius 15 still has 255 at 16, and radius 20 at 21. Radius 12 has just 235 even at its
    // centre, and fades to 0 at 20.
    const Case cases[] = {
        {0, 0, 12, 235}, {0, 0, 9, 255},  {19, 0, 12, 2},   {20, 0, 12, 0},   {9, 0, 9, 255},
        {10, 0, 9, 225}, {11, 0, 9, 154}, {15, 0, 9, 2},    {16, 0, 9, 0},    {0, 16, 15, 255},
        {0, 17, 15, 225}, {21, 0, 20, 255}, {23, 0, 20, 225}, {0, 0, 30, 255}, {52, 0, 40, 20}, {53, 0, 40, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RDE_RadialAlpha(c.dx, c.dy, c.r), c.alpha) << c.dx << " " << c.dy << " " << c.r;
    }
    EXPECT_EQ(RDE_RadialAlpha(3, 4, 4), 225);  // d2 = 25: (4+1)^2 <= 25 < (4+2)^2
}

TEST(RedEyeWindow, FiveRadiiOrTenPixels) {
    struct Case {
        int w, h, cx, cy, r;
        int code, x0, x1, y0, y1;
    };
    // The half side is the larger of 5r and 10, clipped to the picture, and the column limits then
    // move inwards to even values while rows may stay odd. For centre (637, 477) and r = 4,
    // columns 617 to 639 become 618 to 638, and rows are 457 to 479.
    const Case cases[] = {
        {640, 480, 100, 100, 8, 0, 60, 140, 60, 140},
        {640, 480, 100, 100, 1, 0, 90, 110, 90, 110},  // radius 1: ten pixels
        {640, 480, 3, 2, 4, 0, 0, 22, 0, 22},
        {640, 480, 637, 477, 4, 0, 618, 638, 457, 479},
        {640, 480, 101, 101, 5, 0, 76, 126, 76, 126},
        {640, 480, 700, 100, 5, RDE_ERR_INVALID_ARG, 0, 0, 0, 0},  // centre past the right edge
    };
    for (const Case& c : cases) {
        // No valid limit is negative, so -7 still being there after a refusal shows that the
        // output was not touched.
        int32_t x0 = -7, x1 = -7, y0 = -7, y1 = -7;
        EXPECT_EQ(RDE_EyeWindow(c.w, c.h, c.cx, c.cy, c.r, &x0, &x1, &y0, &y1), c.code);
        if (c.code != 0) {
            EXPECT_EQ(x0, -7);
            continue;
        }
        EXPECT_EQ(x0, c.x0);
        EXPECT_EQ(x1, c.x1);
        EXPECT_EQ(y0, c.y0);
        EXPECT_EQ(y1, c.y1);
    }
}

struct Pool {
    std::vector<uint32_t> words;
    explicit Pool(size_t bytes) : words(bytes / 4) {
        // The init result is checked here, so a size too small for the tables is reported at once
        // and not as a puzzling failure later in the test.
        EXPECT_EQ(RDE_PoolInit(pool(), static_cast<uint32_t>(bytes)), 0);
    }
    StackPool* pool() { return reinterpret_cast<StackPool*>(words.data()); }
};

RedEyeResult eyeAt(int x, int y, int r, int kind) {
    RedEyeResult e = rde_test::eyeRecord(x, y, r, kind, 1);
    e.partner = -1;
    e.pupilTone = 0xE0508CC0u;
    e.ringTone = 0x90A07890u;
    e.innerHigh = e.innerLow = -1;
    return e;
}

TEST(RedEyeSmoothChroma, BoxLimits) {
    Pool pool(409600);
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        SCOPED_TRACE(format);
        Picture p(format, 64, 64, [](int, int) { return Yuv{90, 128, 140}; });
        // Both functions take the same arguments, so one body covers the packed and the
        // semi-planar layout.
        const auto smooth = format == RDE_FORMAT_UYVY ? RDE_SmoothEyeChromaPacked : RDE_SmoothEyeChromaSemiPlanar;
        // Radius 0 at an even centre - 2: a box four columns wide.
        RedEyeResult e = eyeAt(20, 21, 0, 2);
        EXPECT_EQ(smooth(pool.pool(), &p.image, &e, 2), RDE_ERR_INVALID_ARG);
        e = eyeAt(21, 21, 0, 2);  // both odd: 6 x 6
        EXPECT_EQ(smooth(pool.pool(), &p.image, &e, 2), 0);
        EXPECT_EQ(smooth(pool.pool(), &p.image, &e, 3), RDE_ERR_INVALID_ARG);
        EXPECT_EQ(smooth(pool.pool(), nullptr, &e, 2), RDE_ERR_INVALID_ARG);
        // Constant chroma stays level, even with the box at column 0: the Q15 reciprocal of 25
        // (1,310) makes the mean of 25 values of 140 come out 139.
        Picture q(format, 64, 64, [](int, int) { return Yuv{90, 128, 140}; });
        e = eyeAt(2, 30, 6, 2);
        EXPECT_EQ(smooth(pool.pool(), &q.image, &e, 2), 0);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; x += 2) {
                // The limits agree with a half side of three radii plus two, 3 * 6 + 2 = 20: rows
                // 30 - 20 = 10 to 30 + 20 - 1 = 49, and columns up to 2 + 20 - 1 = 21, with the
                // left side cut at 0. Inside, 25 * 140 * 1310 / 32768 is 139.9, truncated to 139.
                const bool inBox = x <= 21 && y >= 10 && y <= 49;
                ASSERT_EQ(q.cr(x, y), inBox ? 139 : 140) << x << "," << y;
            }
        }
        EXPECT_EQ(pool.pool()->blockCount, 1);
        EXPECT_TRUE(p.intact());
        EXPECT_TRUE(q.intact());
    }
    // A box side above 4,095 pixels is refused before any block is taken.
    RedEyeImage huge{};
    huge.width = 4300;
    huge.height = 4300;
    huge.format = RDE_FORMAT_NV12;
    const RedEyeResult big = eyeAt(2150, 2150, 700, 2);
    EXPECT_EQ(RDE_SmoothEyeChromaSemiPlanar(pool.pool(), &huge, &big, 2), RDE_ERR_FORMAT);
    huge.format = RDE_FORMAT_UYVY;
    EXPECT_EQ(RDE_SmoothEyeChromaPacked(pool.pool(), &huge, &big, 2), RDE_ERR_FORMAT);
    // Too small a pool: -4 and no change.
    Pool small(8192);
    Picture p(RDE_FORMAT_UYVY, 64, 64, [](int x, int) { return Yuv{90, 128, x < 32 ? 140 : 180}; });
    const std::vector<uint8_t> before = p.plane0.bytes;
    const RedEyeResult e = eyeAt(32, 32, 8, 2);
    EXPECT_EQ(RDE_SmoothEyeChromaPacked(small.pool(), &p.image, &e, 2), RDE_ERR_WORK_MEMORY);
    EXPECT_EQ(p.plane0.bytes, before);
}

TEST(RedEyeRecolour, KindsAndTheirKernels) {
    Pool pool(409600);
    auto red = [](int x, int y) {
        const int d2 = (x - 32) * (x - 32) + (y - 32) * (y - 32);
        // The red disc has radius 6 (36 = 6 * 6), the same as the eye records that follow, so
        // record and paint cover the same pixels.
        return d2 <= 36 ? Yuv{80, 110, 200} : Yuv{150, 120, 145};
    };
    Picture original(RDE_FORMAT_UYVY, 64, 64, red);
    // These kinds must leave the picture byte for byte as it was, although the eye sits squarely
    // on red pixels.
    for (const int kind : {0, 5, 1}) {
        Picture p(RDE_FORMAT_UYVY, 64, 64, red);
        RedEyeResult e = eyeAt(32, 32, 6, kind);
        RDE_RecolourEyes(&p.image, pool.pool(), &e, 1);
        EXPECT_EQ(p.plane0.bytes, original.plane0.bytes) << kind;
    }
    // Kinds 2 and 3 both recolour, and differ.
    Picture k2(RDE_FORMAT_UYVY, 64, 64, red), k3(RDE_FORMAT_UYVY, 64, 64, red);
    RedEyeResult e2 = eyeAt(32, 32, 6, 2), e3 = eyeAt(32, 32, 6, 3);
    RDE_RecolourEyes(&k2.image, pool.pool(), &e2, 1);
    RDE_RecolourEyes(&k3.image, pool.pool(), &e3, 1);
    EXPECT_NE(k2.plane0.bytes, original.plane0.bytes);
    EXPECT_NE(k3.plane0.bytes, original.plane0.bytes);
    EXPECT_NE(k2.plane0.bytes, k3.plane0.bytes);
    EXPECT_EQ(pool.pool()->blockCount, 1);
    // An eye whose window misses the picture changes nothing.
    Picture off(RDE_FORMAT_NV12, 64, 64, red);
    const std::vector<uint8_t> y0 = off.plane0.bytes, c0 = off.plane1.bytes;
    // With radius 6 the window spans columns 170 to 230, wholly past the 64-pixel width.
    RedEyeResult outside = eyeAt(200, 32, 6, 2);
    RDE_RecolourEyes(&off.image, pool.pool(), &outside, 1);
    EXPECT_EQ(off.plane0.bytes, y0);
    EXPECT_EQ(off.plane1.bytes, c0);
}

TEST(RedEyeRecolour, KernelsOnOnePixel) {
    uint8_t tone[256], inner[256];
    RDE_ToneCurve(tone, 200, 140);
    RDE_ToneCurve(inner, 90, 40);
    // A red pupil pixel at the centre: darker and far less red under every kernel.
    for (const int kind : {2, 3, 4, 6, 7}) {
        // Chroma is centred on zero here: -18 and 72 are 110 - 128 and 200 - 128, the red disc's
        // colour in the previous test. The kernels write through the pointers, so each pass needs
        // fresh values.
        int32_t y = 80, cb = -18, cr = 72;
        rde::recolourKernel(kind)(0, 0, 6, &y, &cb, &cr, tone, inner, 80, 100, 0xE0508CC0u, 0x90A07890u, kind, 256);
        EXPECT_LE(y, 80) << kind;
        EXPECT_LT(cr, 36) << kind;
        EXPECT_GE(cr, -128);
        EXPECT_LE(cb, 127);
    }
    // Beyond the last ring nothing changes.
    for (const int kind : {2, 3, 4, 6, 7}) {
        // Forty pixels out is far beyond the reach of an eye of radius 6, so all three values must
        // come back exactly.
        int32_t y = 80, cb = -18, cr = 72;
        rde::recolourKernel(kind)(40, 0, 6, &y, &cb, &cr, tone, inner, 80, 100, 0xE0508CC0u, 0x90A07890u, kind, 256);
        EXPECT_EQ(y, 80);
        EXPECT_EQ(cb, -18);
        EXPECT_EQ(cr, 72);
    }
    // A zero mask weight leaves the darkening kernels' pixel as it was.
    int32_t y = 80, cb = -18, cr = 72;
    // The pixel is at the eye's centre, where the loop above saw a strong change at weight 256;
    // the final 0 is what holds it back here.
    RDE_RecolourPixelDefault(0, 0, 6, &y, &cb, &cr, tone, inner, 80, 100, 0xE0508CC0u, 0x90A07890u, 2, 0);
    EXPECT_EQ(y, 80);
    EXPECT_EQ(cr, 72);
}

}  // namespace
