// Picture sampling: the red-pixel rule, windows, the downscale family of both codes and the
// rotated eye patches.
#include <gtest/gtest.h>

#include <vector>

#include "picture_fixture.h"
#include "redeye/sampling.h"

namespace {

using rde_test::Picture;
using rde_test::Yuv;

TEST(RedEyeRedRule, WorkedSamples) {
    struct Case {
        int y, u, v, neutral, red;
    };
    const Case cases[] = {
        {150, 128, 128, 1, 0},  // grey: G equals R
        {100, 128, 200, 0, 0},  // B >= G and 2 (R - B) < 6 (B - G)
        {100, 100, 200, 0, 1},  // B < G and both ratios hold
        {160, 127, 129, 1, 1},  // light near-grey admitted by the neutral branch
        {160, 127, 129, 0, 0},  // ... but not by the plain rule
        {60, 128, 160, 1, 0},   // R 104, G 37, B 60: 2 (R - B) < 6 (B - G)
        {40, 128, 160, 1, 0},   // R <= 88
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.u << " " << c.v << " " << c.neutral);
        EXPECT_EQ(RDE_IsRedSample(c.y, c.u, c.v, c.neutral), c.red);
    }
}

TEST(RedEyeWindows, FactorsForTheLongerSide) {
    struct Case {
        FaceRect box;
        FaceRect window;
        int32_t factor;
    };
    const Case cases[] = {
        {{10, 10, 137, 137}, {10, 10, 137, 137}, 1},       // 128 pixels
        {{10, 10, 138, 138}, {10, 10, 137, 137}, 2},       // 129: raised to 130, cut to 128
        {{10, 10, 1290, 1290}, {12, 12, 1291, 1291}, 10},  // 1,281: narrowed to 1,280
        {{-40, -40, 60, 60}, {2, 2, 61, 61}, 1},           // clipped two pixels from the edges
    };
    const int32_t origin[2] = {0, 0};
    for (const Case& c : cases) {
        FaceRect w{};
        int32_t f = 0;
        EXPECT_EQ(RDE_BoxWindow(&c.box, origin, 4000, 4000, 1, &w, &f), 0);
        EXPECT_EQ(f, c.factor);
        EXPECT_EQ(w.left, c.window.left);
        EXPECT_EQ(w.top, c.window.top);
        EXPECT_EQ(w.right, c.window.right);
        EXPECT_EQ(w.bottom, c.window.bottom);
        EXPECT_EQ((w.right - w.left + 1) % (2 * f), 0);
    }
    // The candidate window adds a margin of the candidate's longer side plus one, at scale.
    const PupilCandidate cand{10, 10, 13, 11, 0, 0, 2};
    const FaceRect region{100, 200, 300, 400};
    FaceRect w{};
    int32_t f = 0;
    RDE_CandidateWindow(&cand, &region, 640, 480, 2, &w, &f);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(w.left, 100 + 2 * (10 - 5));
    EXPECT_EQ(w.top, 200 + 2 * (10 - 5));
    EXPECT_EQ(w.right, 100 + 2 * (13 + 5) + 1);
}

TEST(RedEyeWindows, StepsAndSpans) {
    uint8_t base[1] = {0};
    struct Case {
        int32_t code;
        intptr_t moved;
    };
    // 3 rows of pitch 100 and 5 columns.
    for (const Case c : {Case{0, 315}, Case{1, 315}, Case{8, 310}, Case{12, 308}, Case{13, 308}, Case{14, 308},
                         Case{51, 0}, Case{58, 0}}) {
        uint8_t* p = base;
        RDE_StepPixelPointer(&p, 3, c.code, 5, 100);
        EXPECT_EQ(p - base, c.moved) << c.code;
    }
    // A span wider than 128 becomes the 128 values around its centre (low bits cleared).
    int32_t x0 = 10, x1 = 400, y0 = 0, y1 = 50;
    RDE_LimitSpan128(&x0, &x1, &y0, &y1, 1000, 40);
    EXPECT_EQ(x0, 204 - 64);
    EXPECT_EQ(x1, 204 + 63);
    EXPECT_EQ(y0, 4);
    EXPECT_EQ(y1, 37);
}

TEST(RedEyeCountRed, SparseSamplesAndEmptyBoxes) {
    Picture red(RDE_FORMAT_UYVY, 64, 32, [](int, int) { return Yuv{100, 100, 200}; });
    int32_t mean = -1;
    const FaceRect flat{8, 0, 8, 31};
    EXPECT_EQ(RDE_CountRedPixels(&red.image, &flat, 1, &mean), 0);
    EXPECT_EQ(mean, 0);
    const FaceRect all{0, 0, 63, 31};
    // Every fourth pixel of every eighth row: 16 columns (x < 63) by 4 rows.
    EXPECT_EQ(RDE_CountRedPixels(&red.image, &all, 1, &mean), 8 * 16 * 4);
    EXPECT_EQ(mean, 100);
    Picture semi(RDE_FORMAT_NV12, 64, 32, [](int, int) { return Yuv{100, 100, 200}; });
    // Every second pixel of every fourth row: about four times as many.
    EXPECT_EQ(RDE_CountRedPixels(&semi.image, &all, 1, &mean), 8 * 32 * 8);
    RedEyeImage other = red.image;
    other.format = RDE_FORMAT_YUYV;
    mean = 7;
    EXPECT_EQ(RDE_CountRedPixels(&other, &all, 1, &mean), 0);
    EXPECT_EQ(mean, 7);
    EXPECT_TRUE(red.intact());
    EXPECT_TRUE(semi.intact());
}

struct Planes {
    std::vector<uint8_t> y, u, v;
    explicit Planes(size_t n) : y(n, 0), u(n, 0), v(n, 0) {}
};

TEST(RedEyeDownscale, PackedMembersOnSmallBoxes) {
    // Luma = 16 row + column, U = column, V = 100 + row (per pair: the pair's first pixel).
    auto ramp = [](int x, int y) { return Yuv{16 * y + x, x & ~1, 100 + y}; };
    Picture p(RDE_FORMAT_UYVY, 16, 8, ramp);
    {
        Planes out(2);
        const FaceRect box{0, 0, 3, 1};
        ASSERT_EQ(RDE_DownscaleToPlanes(&p.image, 2, out.y.data(), out.u.data(), out.v.data(), &box), 0);
        EXPECT_EQ(out.y[0], (0 + 1 + 16 + 17) >> 2);
        EXPECT_EQ(out.y[1], (2 + 3 + 18 + 19) >> 2);
        EXPECT_EQ(out.v[0], (100 + 101) >> 1);
    }
    {
        Planes out(9);
        const FaceRect box{0, 0, 3, 3};
        ASSERT_EQ(RDE_DownscaleToPlanes(&p.image, -1, out.y.data(), out.u.data(), out.v.data(), &box), 0);
        const int expected[9] = {0, 1, 2, 16, 17, 18, 48, 49, 50};  // rows 0, 1, 3; pixels 0, 1, 2
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out.y[i], expected[i]) << i;
        EXPECT_EQ(out.u[2], 2);
    }
    {
        // Factor 1: at column 0 the pair's own V stands in for the missing previous pair.
        Picture c(RDE_FORMAT_UYVY, 8, 2, [](int x, int) { return Yuv{50, 100 + 10 * (x / 2), 200 + 10 * (x / 2)}; });
        Planes out(16);
        const FaceRect box{0, 0, 7, 1};
        ASSERT_EQ(RDE_DownscaleToPlanes(&c.image, 1, out.y.data(), out.u.data(), out.v.data(), &box), 0);
        EXPECT_EQ(out.v[0], 200);
        EXPECT_EQ(out.u[1], (100 + 110) >> 1);
        EXPECT_EQ(out.v[2], (210 + 200) >> 1);
        EXPECT_EQ(out.u[7], 130);  // last pair: its own U
        EXPECT_TRUE(c.intact());
    }
    EXPECT_TRUE(p.intact());
}

TEST(RedEyeDownscale, SemiPlanarMembers) {
    {
        // Factor -1 on luma 0..15: rows and columns 0, 2 and 3.
        Picture p(RDE_FORMAT_NV12, 4, 4, [](int x, int y) { return Yuv{4 * y + x, 128, 128}; });
        Planes out(9);
        const FaceRect box{0, 0, 3, 3};
        ASSERT_EQ(RDE_DownscaleToPlanes(&p.image, -1, out.y.data(), out.u.data(), out.v.data(), &box), 0);
        const int expected[9] = {0, 2, 3, 8, 10, 11, 12, 14, 15};
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out.y[i], expected[i]) << i;
    }
    {
        // Factor 5: nine equal samples v give v - 1; 0 stays 0.
        for (const int v : {0, 1, 9, 255}) {
            Picture p(RDE_FORMAT_NV12, 10, 6, [v](int, int) { return Yuv{v, v, v}; });
            Planes out(2);
            const FaceRect box{0, 0, 9, 4};
            ASSERT_EQ(RDE_DownscaleToPlanes(&p.image, 5, out.y.data(), out.u.data(), out.v.data(), &box), 0);
            EXPECT_EQ(out.y[0], v == 0 ? 0 : v - 1);
            EXPECT_EQ(out.y[1], v == 0 ? 0 : v - 1);
        }
    }
    {
        // Factor 1: pairs (100, 200) then (110, 210); column 0 uses its own pair.
        Picture p(RDE_FORMAT_NV12, 4, 2, [](int x, int) { return x < 2 ? Yuv{50, 100, 200} : Yuv{50, 110, 210}; });
        Planes out(8);
        const FaceRect box{0, 0, 3, 1};
        ASSERT_EQ(RDE_DownscaleToPlanes(&p.image, 1, out.y.data(), out.u.data(), out.v.data(), &box), 0);
        EXPECT_EQ(out.u[2], 110);
        EXPECT_EQ(out.v[2], 205);
        EXPECT_EQ(out.u[3], 105);
        EXPECT_EQ(out.v[3], 210);
        EXPECT_EQ(out.u[1], 100);
        EXPECT_EQ(out.v[0], 200);
        EXPECT_TRUE(p.intact());
    }
    {
        // Factor 9, second block of rows: chroma rows 4, 5 and 7 (Cb = 10 x chroma row).
        Picture p(RDE_FORMAT_NV12, 18, 18, [](int, int y) { return Yuv{0, 10 * (y / 2), 128}; });
        Planes out(4);
        const FaceRect box{0, 0, 17, 17};
        ASSERT_EQ(RDE_DownscaleToPlanes(&p.image, 9, out.y.data(), out.u.data(), out.v.data(), &box), 0);
        EXPECT_EQ(out.u[2], (3 * (40 + 50 + 70)) * 116508u >> 20);
        EXPECT_EQ(out.u[0], (3 * (0 + 10 + 30)) * 116508u >> 20);
    }
}

TEST(RedEyeDownscale, MisalignedBoxesAreRefused) {
    Picture packed(RDE_FORMAT_UYVY, 40, 40, [](int, int) { return Yuv{80, 128, 128}; }, 6);
    Picture semi(RDE_FORMAT_NV12, 40, 39, [](int, int) { return Yuv{80, 128, 128}; }, 3);
    struct Case {
        FaceRect box;
        int32_t factor;
        bool packedOk, semiOk;
    };
    const Case cases[] = {
        {{2, 2, 9, 9}, 2, true, true},
        {{1, 2, 8, 9}, 2, false, false},     // odd left
        {{2, 1, 9, 8}, 2, true, false},      // odd top: no chroma row pair
        {{2, 2, 8, 9}, 2, false, false},     // width not a multiple of 4
        {{2, 2, 13, 10}, 3, true, true},     // 12 x 9 at factor 3
        {{2, 2, 13, 11}, 3, false, false},   // height 10
        {{2, 2, 5, 6}, -1, false, false},    // 4 x 5 at factor -1
        {{0, 0, 39, 38}, 1, true, false},    // odd height at factor 1 for code 58
        {{0, 0, 39, 37}, 1, true, true},
        {{0, 30, 19, 39}, 2, true, false},   // code 58: the odd last row has no chroma
        {{0, 32, 19, 41}, 2, false, false},  // past the last row
        {{0, 0, 43, 3}, 2, false, false},    // past the last column
        {{2, 2, 9, 9}, 11, false, false},    // unknown factor
        {{2, 2, 9, 9}, 0, false, false},
    };
    std::vector<uint8_t> y(4096), u(4096), v(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.left << "," << c.box.top << "," << c.box.right << ","
                                        << c.box.bottom << " f" << c.factor);
        EXPECT_EQ(RDE_DownscaleToPlanes(&packed.image, c.factor, y.data(), u.data(), v.data(), &c.box) == 0,
                  c.packedOk);
        EXPECT_EQ(RDE_DownscaleToPlanes(&semi.image, c.factor, y.data(), u.data(), v.data(), &c.box) == 0, c.semiOk);
    }
    EXPECT_TRUE(packed.intact());
    EXPECT_TRUE(semi.intact());
}

TEST(RedEyeDownscale, MembersMatchTheDispatcherAndRefuseBadBoxes) {
    Picture p(RDE_FORMAT_NV12, 40, 20, [](int x, int y) { return Yuv{3 * x + y, 100 + y, 150 - x}; });
    Planes viaDispatch(8), viaMember(8);
    const FaceRect box{0, 0, 19, 9};  // 20 x 10 at factor 5: 4 x 2
    ASSERT_EQ(RDE_DownscaleToPlanes(&p.image, 5, viaDispatch.y.data(), viaDispatch.u.data(), viaDispatch.v.data(), &box), 0);
    PlanarPatch out{};
    out.planes[0] = viaMember.y.data();
    out.planes[1] = viaMember.u.data();
    out.planes[2] = viaMember.v.data();
    RDE_DownscaleSemiPlanarX5(&p.image, &out, &box);
    EXPECT_EQ(viaMember.y, viaDispatch.y);
    EXPECT_EQ(viaMember.v, viaDispatch.v);
    // The wrong code or a misaligned box: nothing is written.
    Planes untouched(8);
    out.planes[0] = untouched.y.data();
    RDE_DownscalePackedX5(&p.image, &out, &box);
    const FaceRect odd{1, 0, 20, 9};
    RDE_DownscaleSemiPlanarX5(&p.image, &out, &odd);
    EXPECT_EQ(untouched.y, std::vector<uint8_t>(8, 0));
}

TEST(RedEyeCrop, PlanesComeFromThePoolAndGoBack) {
    std::vector<uint32_t> buffer(8192 / 4);
    auto* pool = reinterpret_cast<StackPool*>(buffer.data());
    ASSERT_EQ(RDE_PoolInit(pool, 8192), 0);
    Picture p(RDE_FORMAT_NV12, 64, 64, [](int x, int y) { return Yuv{x + y, 128, 128}; });
    PlanarPatch patch;
    const FaceRect box{0, 0, 15, 15};
    ASSERT_EQ(RDE_CropDownscale(pool, &p.image, &patch, &box, 2), 0);
    EXPECT_EQ(patch.width, 8);
    EXPECT_EQ(patch.height, 8);
    EXPECT_EQ(patch.format, RDE_FORMAT_PLANAR);
    EXPECT_EQ(pool->blockCount, 4);
    RDE_FreePlanarPatch(pool, &patch);
    EXPECT_EQ(pool->blockCount, 1);
    // Three planes that do not fit: none is kept.
    const FaceRect big{0, 0, 63, 63};
    EXPECT_EQ(RDE_CropDownscale(pool, &p.image, &patch, &big, 1), RDE_ERR_WORK_MEMORY);
    EXPECT_EQ(pool->blockCount, 1);
    EXPECT_EQ(patch.planes[0], nullptr);
}

TEST(RedEyeRotatedPatch, CodesAndOutsidePoints) {
    Picture packed(RDE_FORMAT_UYVY, 32, 32, [](int x, int y) { return Yuv{8 * y + x / 4, 128, 10 * (y / 4)}; });
    Picture semi(RDE_FORMAT_NV12, 32, 32, [](int x, int y) { return Yuv{8 * y + x / 4, 128, 10 * (y / 4)}; });
    for (const Picture* p : {&packed, &semi}) {
        uint8_t luma[9], cr[9];
        // Code 0, step 1, 3 x 3: stored bottom-up, patch row 0 holds picture row y0 + 2.
        EXPECT_EQ(RDE_ExtractRotatedPatch(&p->image, 10, 10, 3, 0, luma, cr, 3, 1), 1);
        EXPECT_EQ(luma[0], p->luma(9, 11));
        EXPECT_EQ(luma[6], p->luma(9, 9));
        EXPECT_EQ(luma[8], p->luma(11, 9));
        // An unknown code and a centre outside the picture leave both patches at 128.
        for (const int32_t code : {3, 0}) {
            const int32_t cx = code == 3 ? 10 : 500;
            EXPECT_EQ(RDE_ExtractRotatedPatch(&p->image, cx, 10, 3, code, luma, cr, 3, 1), 1);
            for (int i = 0; i < 9; ++i) {
                EXPECT_EQ(luma[i], 128);
                EXPECT_EQ(cr[i], 128);
            }
        }
        // A 45-degree patch reads the points of its turned grid.
        uint8_t l4[16], c4[16];
        RDE_ExtractRotatedPatch(&p->image, 16, 16, 4, -1, l4, c4, 4, 2);
        const int32_t x = 16 + ((0 + 0 - 4) * 2 * 1448) / 2048, y = 16;
        EXPECT_EQ(l4[12], p->luma(x, y));
        EXPECT_TRUE(p->intact());
    }
}

}  // namespace
