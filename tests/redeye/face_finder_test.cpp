// The red-eye search's face finder: cascades, window gate and classification, scans,
// suppression, grouping, skin mask and the scan plan.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "patch_fixture.h"
#include "picture_fixture.h"
#include "redeye/eye_locator.h"
#include "redeye/face_finder.h"

namespace {

using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

// Exercises the face finder from its smallest steps up to a whole-picture search, mostly on
// synthetic patches whose answers can be worked out by hand. Samples become integral images, a
// window's statistics are gated, and scaled features then feed the stage classifiers. Later tests
// take the resulting boxes through skin-based suppression and profile grouping, then check the
// scans, the tile plan and the full search. Working memory comes from a pool, and many tests
// compare its block count or free bytes before and after a call, so a block left behind on a
// failure path shows up. Boxes are given as left, right, top, bottom, with inclusive sides.
DetectionBox box(int32_t l, int32_t r, int32_t t, int32_t b, int32_t pose = 0) { return {l, r, t, b, pose}; }

// Integrals of a W x H patch of luma and Cr samples.
struct Integrals {
    int32_t W, H;
    std::vector<int32_t> ls, lq, cs, cq;
    // The callable gives the colour at a column and row. Luma goes to the first pair of integrals
    // (sums, then squares) and Cr to the second; the u sample is not used. The arrays are
    // row-major with stride w, so feature offsets must be scaled for the same width.
    template <typename F>
    Integrals(int32_t w, int32_t h, F f) : W(w), H(h), ls(w * h), lq(w * h), cs(w * h), cq(w * h) {
        std::vector<uint8_t> y(w * h), cr(w * h);
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) {
                const Yuv v = f(i, j);
                y[j * w + i] = static_cast<uint8_t>(v.y);
                cr[j * w + i] = static_cast<uint8_t>(v.v);
            }
        RDE_IntegralWithSquares(y.data(), w, h, ls.data(), lq.data());
        RDE_IntegralWithSquares(cr.data(), w, h, cs.data(), cq.data());
    }
    // Both corners are inclusive, so (1, 1) to (24, 24) is a window of 24 x 24. On success the
    // four outputs are luma mean, luma deviation, Cr mean and Cr deviation, in 1/256 grey levels.
    int32_t stats(int32_t x, int32_t y, int32_t x2, int32_t y2, int32_t out[4]) const {
        return RDE_FaceWindowStats(ls.data(), lq.data(), cs.data(), cq.data(), W, H, x, y, x2, y2, out);
    }
};

// Luma a +- da in columns halves, Cr c +- dc in row halves.
Integrals twoTone(int a, int da, int c, int dc) {
    // Alternating columns and rows give a 24 x 24 window 12 of each kind, wherever it starts. The
    // mean is then exactly a (or c) and the deviation exactly da (or dc), with no rounding to
    // allow for.
    return Integrals(40, 40, [=](int x, int y) {
        return Yuv{x % 2 == 0 ? a - da : a + da, 128, y % 2 == 0 ? c - dc : c + dc};
    });
}

TEST(RedEyeFaceFinder, StatisticsGate) {
    struct Case {
        int luma, dLuma, cr, dCr;
        int32_t expected;
    };
    // The cases stand on both sides of the limits. Luma mean passes at 60 and 210 but not at 59 or
    // 211; luma deviation passes at 4 and 65 but not at 3 or 66; Cr deviation passes at 3 and 25
    // but not at 2 or 26. Cr mean passes at 130 and fails at 129 and 171. In each refused case one
    // value is out of range, so the refusal can be traced to it.
    const Case cases[] = {
        {120, 20, 150, 10, 0},  {59, 20, 150, 10, -1}, {211, 20, 150, 10, -1}, {60, 20, 150, 10, 0},
        {210, 20, 150, 10, 0},  {120, 20, 129, 10, -1}, {120, 20, 171, 10, -1}, {120, 20, 130, 10, 0},
        {120, 3, 150, 10, -1},  {120, 4, 150, 10, 0},  {120, 20, 150, 2, -1},  {120, 20, 150, 3, 0},
        {125, 65, 150, 10, 0},  {125, 66, 150, 10, -1}, {120, 20, 150, 25, 0}, {120, 20, 150, 26, -1},
    };
    for (const Case& c : cases) {
        const Integrals in = twoTone(c.luma, c.dLuma, c.cr, c.dCr);
        int32_t st[4] = {};
        EXPECT_EQ(in.stats(1, 1, 24, 24, st), c.expected) << c.luma << " " << c.dLuma << " " << c.cr << " " << c.dCr;
        if (c.expected == 0) {
            // For a luma of 120 the expected mean is 120 * 256 = 30,720.
            EXPECT_EQ(st[0], c.luma * 256);
            EXPECT_EQ(st[1], c.dLuma * 256);
            EXPECT_EQ(st[2], c.cr * 256);
            EXPECT_EQ(st[3], c.dCr * 256);
        }
    }
    // Windows touching the patch's first row or column, or leaving it, are refused.
    const Integrals in = twoTone(120, 20, 150, 10);
    int32_t st[4];
    // A window sum from an integral image needs the row above and the column to the left, so a
    // window must start at 1 or later. The third window ends at column 40, while the last column
    // of the patch is 39.
    EXPECT_EQ(in.stats(0, 1, 23, 24, st), -1);
    EXPECT_EQ(in.stats(1, 0, 24, 23, st), -1);
    EXPECT_EQ(in.stats(17, 1, 40, 24, st), -1);
}

TEST(RedEyeFaceFinder, ReciprocalAboveTheTable) {
    // The gate lets a luma deviation of up to 65 grey levels through (16,640 in Q8); shifted
    // by 4 it indexes 1,040, past the 1,024-entry table: the quotient is computed there.
    const Integrals in = twoTone(125, 65, 150, 10);
    int32_t st[4];
    ASSERT_EQ(in.stats(1, 1, 24, 24, st), 0);
    ASSERT_EQ(st[1], 16640);
    TestPool p;
    const RecipTables& r = *rde::recip(p.pool());
    struct Case {
        int32_t d, t;
    };
    // A shift of 4 turns 16,383 into 1,023, the last table entry, and 16,384 into 1,024, the first
    // index past it. For 16,640 the index is 1,040: 32768 / 1040 = 31, 31 * 5000 = 155,000, and
    // shifting right by 4 + 7 gives 75. The two smaller deviations use shifts of 3 and 0 and stay
    // inside the table.
    for (const Case c : {Case{16383, 4}, Case{16384, 4}, Case{16640, 4}, Case{8191, 3}, Case{1000, 0}}) {
        const int32_t j = c.d >> c.t;
        const int64_t expected = (static_cast<int64_t>(32768 / j) * 5000) >> (c.t + 7);
        EXPECT_EQ(rde::faceNormalise(r, 5000, c.d), expected) << c.d;
    }
}

TEST(RedEyeFaceFinder, FeatureScaling) {
    struct Case {
        int kind, x, y, w, h, s;
        bool mirrored;
        int32_t code, slot0, a, b;
    };
    const int32_t W = 100;
    // The scale is in 1/1024, so 1,536 means 1.5. The first slot is the corner offset; the other
    // two are steps whose meaning depends on the kind. Kind 0 has half the width and then the full
    // height in rows, kind 1 half the height in rows and then the full width, and kind 4 half of
    // both. Halves are rounded: 6 rows at 1.5 halve to 4.5 and give 5, while a width of 1 at scale
    // 600 halves to 0.29, gives 0 and is refused with -2. Kind 2 is refused with -3.
    const Case cases[] = {
        // At scale 1 the corner sits one pixel before the rectangle.
        {0, 1, 1, 10, 20, 1024, false, 0, 0, 5, 20 * W},
        {0, 1, 1, 10, 20, 1024, true, 0, 0 * W + 23 - 1 - 10, 5, 20 * W},
        {1, 2, 3, 6, 8, 1024, false, 0, 2 * W + 1, 4 * W, 6},
        {1, 2, 3, 6, 8, 1024, true, 0, 2 * W + (23 - 2 - 6), 4 * W, 6},
        {4, 1, 1, 4, 6, 1536, false, 0, 1 * W + 1, 3, 5 * W},
        {0, 1, 1, 1, 4, 1024, false, 0, 0, 1, 4 * W},
        {0, 1, 1, 1, 4, 600, false, -2, 0, 0, 0},
        {4, 1, 1, 4, 1, 600, false, -2, 0, 0, 0},
        {2, 1, 1, 4, 4, 1024, false, -3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ScaledFaceFeature f;
        ASSERT_EQ(rde::scaleFaceFeature(c.kind, c.x, c.y, c.w, c.h, c.s, W, c.mirrored, &f), c.code) << c.kind;
        if (c.code != 0) continue;
        // Mirroring maps column c to 23 - c. A rectangle over columns 1 to 10 lands on 13 to 22,
        // so its corner, one pixel before it, is column 12, which is 23 - 1 - 10.
        EXPECT_EQ(f.slot[0], c.slot0) << c.kind << c.mirrored;
        EXPECT_EQ(f.slot[1], c.a) << c.kind;
        EXPECT_EQ(f.slot[2], c.b) << c.kind;
    }
}

// A hand-made cascade: one luma kind-0 classifier per stage whose bins all score `score`.
struct FlatCascade {
    // The stages point into this array and the cascade points at the stages, all within the same
    // object. A copied FlatCascade would still point into its source, so build one in place and
    // keep it alive while its cascade is in use.
    FaceWeakClassifier weak[4];
    FaceCascadeStage stages[4];
    FaceCascade cascade;
    FlatCascade(int16_t score, int32_t threshold, int32_t lastThreshold) {
        for (int st = 0; st < 4; ++st) {
            weak[st] = {0, 0, 1, 1, 10, 20, 496, 293136, {}};
            // With equal scores in the 16 bins, the feature's value no longer matters and the
            // stage sum is simply this score.
            for (int16_t& v : weak[st].scores) v = score;
            stages[st] = {1, {1, 0, 0, 0, 0, 0}, st == 3 ? lastThreshold : threshold, &weak[st]};
        }
        cascade = {4, stages};
    }
};

TEST(RedEyeFaceFinder, FrontalAndProfileAnswers) {
    TestPool p;
    const Integrals in = twoTone(120, 20, 150, 10);
    ScaledFaceFeature normal[4], mirrored[4];
    FlatCascade zero(0, 0, 0);
    // Scaling depends on the rectangles and the stride, not on scores or thresholds. The features
    // made here from one cascade therefore serve the cascades of the cases below, which have the
    // same rectangles.
    ASSERT_EQ(RDE_ScaleFaceFeatures(&zero.cascade, in.W, 1024, 0, normal), 0);
    ASSERT_EQ(RDE_ScaleFaceFeatures(&zero.cascade, in.W, 1024, 1, mirrored), 0);
    struct Case {
        int16_t score;
        int32_t threshold, lastThreshold, frontal, rejecting, profile, stages;
    };
    // A threshold is compared with the stage's own sum, not the running total. With score 1 and a
    // last threshold of 2 the fourth stage rejects, although the total is already 4. With score -1
    // and thresholds of -3 each stage passes, and the total of -4 then fails the final sign test.
    // A rejecting stage of 4 means that no stage rejected. The stage output of the profile call is
    // the index of the last stage run.
    const Case cases[] = {
        {0, 0, 0, -1, 4, -40, 3},    // every stage passes with a total of 0: not a frontal face; a tie is -40
        {1, 0, 0, 0, 4, -40, 3},     // a total of 4
        {-1, 0, 0, -1, 0, -1, 0},    // the first stage rejects
        {1, 0, 2, -1, 3, -1, 3},     // the fourth stage rejects
        {-1, -3, -3, -1, 4, -1, 3},  // every stage passes, both totals negative
    };
    for (const Case& c : cases) {
        FlatCascade k(c.score, c.threshold, c.lastThreshold);
        // Neither starting value can be a real answer, so an output left unwritten fails the
        // comparison.
        int32_t rejecting = -7, stages = -7;
        EXPECT_EQ(RDE_ClassifyFrontalWindow(p.pool(), &k.cascade, in.ls.data(), in.lq.data(), in.cs.data(),
                                            in.cq.data(), in.W, in.H, 1, 1, 24, 24, normal, 9, &rejecting),
                  c.frontal)
            << c.score;
        EXPECT_EQ(rejecting, c.rejecting) << c.score;
        EXPECT_EQ(RDE_ClassifyProfileWindow(p.pool(), &k.cascade, in.ls.data(), in.lq.data(), in.cs.data(),
                                            in.cq.data(), in.W, in.H, 1, 1, 24, 24, normal, mirrored, 9, &stages),
                  c.profile)
            << c.score;
        EXPECT_EQ(stages, c.stages) << c.score;
    }
    // The stages-evaluated output is required; the gate refuses before any stage.
    EXPECT_EQ(RDE_ClassifyProfileWindow(p.pool(), &zero.cascade, in.ls.data(), in.lq.data(), in.cs.data(),
                                        in.cq.data(), in.W, in.H, 1, 1, 24, 24, normal, mirrored, 9, nullptr),
              -1);
    // A luma mean of 50 is below the gate's lower limit of 60. The stage output must then become
    // -1, which is distinct from 0, the answer when the first stage rejects.
    const Integrals dark = twoTone(50, 20, 150, 10);
    int32_t stages = 0;
    EXPECT_EQ(RDE_ClassifyProfileWindow(p.pool(), &zero.cascade, dark.ls.data(), dark.lq.data(), dark.cs.data(),
                                        dark.cq.data(), dark.W, dark.H, 1, 1, 24, 24, normal, mirrored, 9, &stages),
              -1);
    EXPECT_EQ(stages, -1);
}

TEST(RedEyeFaceFinder, BuildersAndHalfFailedBuild) {
    TestPool p;
    EXPECT_EQ(RDE_BuildFaceCascade(p.pool(), 3), nullptr);
    EXPECT_EQ(RDE_BuildFaceCascade(p.pool(), 0), nullptr);
    const int32_t freeBefore = RDE_PoolFreeBytes(p.pool());
    struct Case {
        int32_t kind, thresholds[4];
        const FaceFinderModel* model;
    };
    const Case cases[] = {{RDE_FACE_FRONTAL, {-352, -71, 443, 572}, &kFaceFinderFrontal},
                          {RDE_FACE_PROFILE, {-369, 318, 1644, 2660}, &kFaceFinderProfile}};
    for (const Case& c : cases) {
        FaceCascade* k = RDE_BuildFaceCascade(p.pool(), c.kind);
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(k->stageCount, 4);
        // The stages must point at consecutive slices of the model's record array, with the start
        // moving on by 5, 15 and 50. Since the records are not copied, the pool pays for the
        // header and stage array alone.
        const FaceWeakClassifier* next = c.model->weak;
        const int32_t sizes[4] = {5, 15, 50, 100};
        for (int st = 0; st < 4; ++st) {
            EXPECT_EQ(k->stages[st].weakCount, sizes[st]);
            EXPECT_EQ(k->stages[st].threshold, c.thresholds[st]);
            EXPECT_EQ(k->stages[st].weak, next);  // used in place
            for (int g = 0; g < 6; ++g) EXPECT_EQ(k->stages[st].kindCounts[g], c.model->counts[st][g]);
            next += sizes[st];
        }
        RDE_FreeFaceCascade(p.pool(), k);
        EXPECT_EQ(p.pool()->blockCount, 1);
        EXPECT_EQ(RDE_PoolFreeBytes(p.pool()), freeBefore);
    }
    // Short of room for the stage array (or the header), nothing stays taken.
    FaceCascade* whole = RDE_BuildFaceCascade(p.pool(), RDE_FACE_FRONTAL);
    // Measures what a whole cascade costs, so that the sweep below runs from no free bytes to just
    // past enough.
    const int32_t needed = freeBefore - RDE_PoolFreeBytes(p.pool());
    RDE_FreeFaceCascade(p.pool(), whole);
    int32_t refused = 0;
    // Each round fills a new pool until about this many bytes are left, which makes the build fail
    // at different allocations. A refused build must give back what it had already taken, so block
    // count and free bytes have to match the values read just before the call.
    for (int32_t leave = 0; leave < needed + 8; leave += 4) {
        TestPool small(65536);
        const int32_t free = RDE_PoolFreeBytes(small.pool());
        if (RDE_PoolPush(small.pool(), static_cast<uint32_t>(free - leave)) == nullptr) continue;
        const int32_t blocks = small.pool()->blockCount, left = RDE_PoolFreeBytes(small.pool());
        FaceCascade* k = RDE_BuildFaceCascade(small.pool(), RDE_FACE_PROFILE);
        if (k != nullptr) {
            RDE_FreeFaceCascade(small.pool(), k);
            continue;
        }
        ++refused;
        EXPECT_EQ(small.pool()->blockCount, blocks) << leave;
        EXPECT_EQ(RDE_PoolFreeBytes(small.pool()), left) << leave;
    }
    // Without this check the loop could pass with no refusal at all and prove nothing about the
    // cleanup.
    EXPECT_GT(refused, 1);
}

TEST(RedEyeFaceFinder, OverlapAndSkinRatio) {
    struct Case {
        DetectionBox a, b;
        int32_t area;
    };
    // Sides are inclusive: 5 to 9 is five pixels, giving 5 * 5 = 25, and boxes that share just the
    // corner pixel (9, 9) overlap by 1. Boxes that are next to each other without sharing a pixel
    // give -2, not 0.
    const Case cases[] = {
        {box(0, 9, 0, 9), box(5, 14, 5, 14), 25},
        {box(0, 9, 0, 9), box(9, 20, 9, 20), 1},
        {box(0, 9, 0, 9), box(10, 20, 0, 9), -2},
        {box(0, 9, 0, 9), box(2, 3, 4, 5), 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RDE_BoxOverlapArea(&c.a, &c.b), c.area);
        EXPECT_EQ(RDE_BoxOverlapArea(&c.b, &c.a), c.area);
    }
    EXPECT_EQ(RDE_BoxOverlapArea(nullptr, &cases[0].a), -2);
    // Skin at every 2 x 2 block of a 40 x 40 patch: the box is all skin.
    const int32_t W = 40, H = 40;
    std::vector<uint8_t> mask(W * H, 0);
    // The mask carries a whole 2 x 2 block's weight of 4 on its top-left pixel, so a box sum
    // counts skin pixels. The 400 blocks here add up to 1,600.
    for (int y = 0; y < H; y += 2)
        for (int x = 0; x < W; x += 2) mask[y * W + x] = 4;
    std::vector<uint16_t> skin(W * H);
    RDE_Integral16(mask.data(), W, H, skin.data());
    EXPECT_EQ(skin[W * H - 1], 4 * 400);
    const DetectionBox b = box(4, 23, 4, 23);  // 20 x 20: skin 400; centre rows and columns 9..18: 100
    // The even rows and columns within 9 to 18 are 10, 12, 14, 16 and 18, so 25 blocks of weight 4
    // give 100. The 1 added to the box's 400 keeps the division defined when there is no skin, as
    // in the empty mask below; the result here is 255.
    EXPECT_EQ(RDE_SkinCentreRatio(skin.data(), W, &b), 100 * 1024 / 401);
    std::vector<uint8_t> none(W * H, 0);
    RDE_Integral16(none.data(), W, H, skin.data());
    EXPECT_EQ(RDE_SkinCentreRatio(skin.data(), W, &b), 0);
}

TEST(RedEyeFaceFinder, Suppression) {
    std::vector<uint16_t> noSkin(100 * 100, 0);
    struct Case {
        std::vector<DetectionBox> in;
        std::vector<int32_t> kept;  // lefts of the boxes left
    };
    // Without skin the ratios are all 0, so position alone decides. In the third case the boxes
    // share 30 x 30 = 900 of 1,600 pixels and still both stay, because equal ratios drop a box
    // just when it lies inside the other.
    const Case cases[] = {
        {{box(10, 49, 10, 49), box(15, 44, 15, 44)}, {10}},  // equal ratios, one inside: the outer stays
        {{box(15, 44, 15, 44), box(10, 49, 10, 49)}, {10}},
        {{box(10, 49, 10, 49), box(20, 59, 20, 59)}, {10, 20}},  // neither inside: both stay
        {{box(10, 49, 10, 49), box(45, 84, 45, 84)}, {10, 45}},  // 25 of 1,600: no overlap
        {{box(10, 49, 10, 49), box(15, 44, 15, 44), box(12, 47, 12, 47)}, {10}},
    };
    for (const Case& c : cases) {
        std::vector<DetectionBox> boxes = c.in;
        int32_t n = static_cast<int32_t>(boxes.size());
        ASSERT_EQ(RDE_SuppressAndCompact(noSkin.data(), 100, 100, boxes.data(), &n), 0);
        ASSERT_EQ(n, static_cast<int32_t>(c.kept.size()));
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(boxes[i].left, c.kept[i]);
    }
    DetectionBox one = box(1, 2, 1, 2);
    // A count of 0 and a missing skin integral are both refused with -2.
    EXPECT_EQ(RDE_SuppressOverlaps(noSkin.data(), 100, 100, &one, 0), -2);
    EXPECT_EQ(RDE_SuppressOverlaps(nullptr, 100, 100, &one, 1), -2);
    // The box with more skin in its centre wins, whichever comes first.
    const int32_t W = 100;
    std::vector<uint8_t> mask(W * W, 0);
    // The dense skin square covers 20 to 39, the middle of the box from 10 to 49. The box that
    // starts at 16 has the square off its centre, so its ratio is lower. The sparser marks around
    // it put skin outside the centre too.
    for (int y = 20; y < 40; y += 2)
        for (int x = 20; x < 40; x += 2) mask[y * W + x] = 4;
    for (int y = 10; y < 50; y += 2)
        for (int x = 10; x < 50; x += 4) mask[y * W + x] = 4;
    std::vector<uint16_t> skin(W * W);
    RDE_Integral16(mask.data(), W, W, skin.data());
    const DetectionBox centred = box(10, 49, 10, 49), shifted = box(16, 55, 10, 49);
    ASSERT_GT(RDE_SkinCentreRatio(skin.data(), W, &centred), RDE_SkinCentreRatio(skin.data(), W, &shifted));
    for (bool swapped : {false, true}) {
        DetectionBox two[2] = {swapped ? shifted : centred, swapped ? centred : shifted};
        int32_t n = 2;
        ASSERT_EQ(RDE_SuppressAndCompact(skin.data(), W, W, two, &n), 0);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(two[0].left, 10);
    }
}

TEST(RedEyeFaceFinder, ProfileGrouping) {
    struct Case {
        std::vector<DetectionBox> in;
        std::vector<DetectionBox> out;
    };
    // The pose with more boxes wins the group, and the other pose's boxes do not affect the sides.
    // In the second case the lefts 11 and 14 average 12.5 and are cut to 12, while the rights 50
    // and 52 give 51.
    const Case cases[] = {
        // One -40 and one +40 box of one face: a tie goes to -40, with the -40 box's sides.
        {{box(10, 49, 10, 49, 40), box(12, 51, 10, 49, -40)}, {box(12, 51, 10, 49, -40)}},
        // Two +40 against one -40: the mean of the +40 boxes (truncating), pose 40.
        {{box(10, 49, 10, 49, -40), box(11, 50, 10, 49, 40), box(14, 52, 10, 49, 40)}, {box(12, 51, 10, 49, 40)}},
        // Apart: two groups, each its own box; the larger box founds the first group.
        {{box(0, 9, 0, 9, -40), box(50, 69, 50, 69, 40)}, {box(0, 9, 0, 9, -40), box(50, 69, 50, 69, 40)}},
    };
    TestPool p;
    for (const Case& c : cases) {
        std::vector<DetectionBox> boxes = c.in;
        int32_t n = static_cast<int32_t>(boxes.size());
        ASSERT_EQ(RDE_GroupAndCompactProfileBoxes(p.pool(), boxes.data(), &n), 0);
        ASSERT_EQ(n, static_cast<int32_t>(c.out.size()));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(boxes[i].left, c.out[i].left);
            EXPECT_EQ(boxes[i].right, c.out[i].right);
            EXPECT_EQ(boxes[i].top, c.out[i].top);
            EXPECT_EQ(boxes[i].bottom, c.out[i].bottom);
            EXPECT_EQ(boxes[i].pose, c.out[i].pose);
        }
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // No room for the lists: -4, and the boxes are left as they were.
    TestPool small(8192);
    // Leaves 8 bytes free, too few for the grouping lists. The count must then still be 3.
    ASSERT_NE(RDE_PoolPush(small.pool(), static_cast<uint32_t>(RDE_PoolFreeBytes(small.pool()) - 8)), nullptr);
    std::vector<DetectionBox> boxes = cases[1].in;
    int32_t n = 3;
    EXPECT_EQ(RDE_GroupAndCompactProfileBoxes(small.pool(), boxes.data(), &n), -4);
    EXPECT_EQ(n, 3);
}

TEST(RedEyeFaceFinder, SkinMask) {
    struct Case {
        Yuv sample;
        int32_t expected;
    };
    const Case cases[] = {
        {{150, 110, 150}, 4},  // light skin
        {{90, 115, 150}, 4},   // darker skin
        {{150, 128, 128}, 0},  // grey: red not above green by 15
        {{60, 110, 150}, 0},   // too dark
        {{120, 170, 140}, 0},  // blue
    };
    for (const Case& c : cases) {
        rde_test::Patch patch(6, 5, [&](int, int) { return c.sample; });
        // Filling with 9 shows that the zeros checked below are written by the call, including
        // those in the odd last row.
        std::vector<uint8_t> mask(30, 9);
        int32_t count = -1;
        ASSERT_EQ(RDE_SkinMask(&patch.patch, mask.data(), &count), 0);
        // 3 x 2 whole blocks; the odd last row has none.
        EXPECT_EQ(count, 6 * c.expected) << c.sample.y << " " << c.sample.u << " " << c.sample.v;
        // The block's value goes on its top-left pixel, and its right and lower neighbours are 0.
        // The reported count is the sum of these values, so six skin blocks give 24, not 6.
        EXPECT_EQ(mask[0], c.expected);
        EXPECT_EQ(mask[1], 0);
        EXPECT_EQ(mask[6], 0);
        EXPECT_EQ(mask[4 * 6], 0);
    }
}

TEST(RedEyeFaceFinder, ScanRefusalsAndSkinlessPatch) {
    TestPool p(409600);
    FaceCascade* frontal = RDE_BuildFaceCascade(p.pool(), RDE_FACE_FRONTAL);
    FaceCascade* profile = RDE_BuildFaceCascade(p.pool(), RDE_FACE_PROFILE);
    ASSERT_NE(frontal, nullptr);
    ASSERT_NE(profile, nullptr);
    const Integrals in = twoTone(120, 20, 150, 10);
    std::vector<uint16_t> skin(in.W * in.H, 0);
    std::vector<uint8_t> maps(2 * in.W * in.H);
    DetectionBox out[10];
    // A 23-pixel-wide patch.
    EXPECT_EQ(RDE_ScanFrontalFaces(p.pool(), frontal, in.ls.data(), in.lq.data(), in.cs.data(), in.cq.data(),
                                   skin.data(), 23, 40, 40, 1, out, 10, maps.data()),
              -2);
    EXPECT_EQ(RDE_ScanProfileFaces(p.pool(), profile, in.ls.data(), in.lq.data(), in.cs.data(), in.cq.data(),
                                   skin.data(), 40, 23, 40, 1, out, 10, maps.data()),
              -2);
    // No skin: nothing passes the skin screen.
    EXPECT_EQ(RDE_ScanFrontalFaces(p.pool(), frontal, in.ls.data(), in.lq.data(), in.cs.data(), in.cq.data(),
                                   skin.data(), 40, 40, 40, 1, out, 10, maps.data()),
              0);
    EXPECT_EQ(RDE_ScanProfileFaces(p.pool(), profile, in.ls.data(), in.lq.data(), in.cs.data(), in.cq.data(),
                                   skin.data(), 40, 40, 40, 1, out, 10, maps.data()),
              0);
    // No room for the box store.
    const int32_t blocks = p.pool()->blockCount;
    // The filler goes on after the cascades and comes off before they are freed, so the pool is
    // undone in reverse order. The block count is read before the filler is pushed, and it matches
    // again only if both failed scans left nothing behind.
    void* filler = RDE_PoolPush(p.pool(), static_cast<uint32_t>(RDE_PoolFreeBytes(p.pool()) - 64));
    ASSERT_NE(filler, nullptr);
    EXPECT_EQ(RDE_ScanFrontalFaces(p.pool(), frontal, in.ls.data(), in.lq.data(), in.cs.data(), in.cq.data(),
                                   skin.data(), 40, 40, 40, 1, out, 10, maps.data()),
              -4);
    EXPECT_EQ(RDE_ScanProfileFaces(p.pool(), profile, in.ls.data(), in.lq.data(), in.cs.data(), in.cq.data(),
                                   skin.data(), 40, 40, 40, 1, out, 10, maps.data()),
              -4);
    RDE_PoolPop(p.pool(), filler);
    EXPECT_EQ(p.pool()->blockCount, blocks);
    RDE_FreeFaceCascade(p.pool(), profile);
    RDE_FreeFaceCascade(p.pool(), frontal);
}

TEST(RedEyeFaceFinder, TileGeometry) {
    struct Case {
        int32_t w, h, code, factor, rect[4], tw, th, ox, oy;
    };
    // The rectangle is left, top, right, bottom and encloses three tiles each way, with neighbours
    // overlapping by ox and oy. For 1024 x 768, three tiles of 340 overlapping by 32 span 3 * 340
    // - 2 * 32 = 956 columns, from 34 to 989, which leaves 34 free on both sides. Other sizes can
    // differ by a pixel or two through rounding. A picture 2 pixels wide gives -3.
    const Case cases[] = {
        {1024, 768, 0, 2, {34, 32, 989, 735}, 340, 256, 32, 32},
        {768, 1024, 0, 2, {32, 34, 735, 989}, 256, 340, 32, 32},
        {640, 480, 0, 2, {26, 20, 613, 459}, 213, 160, 26, 20},
        {90, 60, 0, 1, {5, 5, 84, 54}, 30, 20, 5, 5},
        {6000, 4000, 0, 10, {636, 227, 5363, 3772}, 1720, 1290, 215, 161},
        {2, 200, -3, 0, {0, 0, 0, 0}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The plan needs just the picture's size, so the image has no sample planes.
        RedEyeImage img{};
        img.width = c.w;
        img.height = c.h;
        int32_t f = 0, rect[4] = {}, tw = 0, th = 0, ox = 0, oy = 0;
        ASSERT_EQ(RDE_FaceScanTiles(&img, &f, rect, &tw, &th, &ox, &oy), c.code) << c.w << "x" << c.h;
        if (c.code != 0) continue;
        EXPECT_EQ(f, c.factor) << c.w;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rect[i], c.rect[i]) << c.w << " " << i;
        EXPECT_EQ(tw, c.tw);
        EXPECT_EQ(th, c.th);
        EXPECT_EQ(ox, c.ox);
        EXPECT_EQ(oy, c.oy);
    }
}

TEST(RedEyeFaceFinder, ScanPlan) {
    struct Case {
        int32_t w, h, count;
        ScanLevel levels[4];
    };
    // The first level is a coarse view of the whole picture, or of its middle when the picture is
    // very large. The other three are the centre, left and right tiles of the middle row at a
    // finer factor. For 1024 x 768 the tile step is 340 - 32 = 308, so the tiles start at 34, 342
    // and 650. At factor 2 each becomes a patch of 170 x 128.
    const Case cases[] = {
        {1024, 768, 4, {{6, 2, 0, 1021, 767}, {2, 342, 256, 681, 511}, {2, 34, 256, 373, 511}, {2, 650, 256, 989, 511}}},
        {768, 1024, 4, {{6, 0, 2, 767, 1021}, {2, 256, 342, 511, 681}, {2, 32, 342, 287, 681}, {2, 480, 342, 735, 681}}},
        {640, 480, 4, {{4, 0, 0, 639, 479}, {2, 214, 160, 425, 319}, {2, 26, 160, 237, 319}, {2, 400, 160, 611, 319}}},
        {3000, 3000, 4, {{10, 640, 856, 2359, 2135}, {8, 1000, 1000, 1991, 1991}, {8, 126, 1000, 1117, 1991},
                          {8, 1876, 1000, 2867, 1991}}},
        {1, 200, 0, {}},
    };
    for (const Case& c : cases) {
        TestPool p;
        RedEyeImage img{};
        img.width = c.w;
        img.height = c.h;
        int32_t count = -1;
        ScanLevel* plan = RDE_PlanFaceScan(p.pool(), &img, &count);
        ASSERT_EQ(count, c.count) << c.w << "x" << c.h;
        if (c.count == 0) {
            EXPECT_EQ(plan, nullptr);
            continue;
        }
        ASSERT_NE(plan, nullptr);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(plan[i].factor, c.levels[i].factor) << c.w << " level " << i;
            EXPECT_EQ(plan[i].left, c.levels[i].left) << c.w << " level " << i;
            EXPECT_EQ(plan[i].top, c.levels[i].top) << c.w << " level " << i;
            EXPECT_EQ(plan[i].right, c.levels[i].right) << c.w << " level " << i;
            EXPECT_EQ(plan[i].bottom, c.levels[i].bottom) << c.w << " level " << i;
            // Every patch stays within 172 x 129 (128 x 170 upright) and has an even width.
            const int32_t W = (plan[i].right - plan[i].left + 1) / plan[i].factor;
            const int32_t H = (plan[i].bottom - plan[i].top + 1) / plan[i].factor;
            // For 640 x 480 the tile is 213 wide, but the planned level is 212, which at factor 2
            // gives an even 106.
            EXPECT_EQ(W % 2, 0);
            EXPECT_LE(W * H, 172 * 129);
        }
        // No room for the plan: none.
        TestPool small(8192);
        RDE_PoolPush(small.pool(), static_cast<uint32_t>(RDE_PoolFreeBytes(small.pool()) - 8));
        // A failed plan must also set the count to 0, so that a caller looping over it does not
        // touch the null plan.
        EXPECT_EQ(RDE_PlanFaceScan(small.pool(), &img, &count), nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST(RedEyeFaceFinder, FindFacesRefusalsAndPlainPictures) {
    TestPool p(600000);
    FaceCascade* frontal = RDE_BuildFaceCascade(p.pool(), RDE_FACE_FRONTAL);
    FaceCascade* profile = RDE_BuildFaceCascade(p.pool(), RDE_FACE_PROFILE);
    DetectionBox boxes[20];
    for (int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        // Grey, skin-coloured but flat, and tiny pictures give no boxes and no error.
        Picture grey(format, 320, 240, [](int x, int y) { return Yuv{100 + (x * y) % 50, 128, 128}; });
        Picture flat(format, 320, 240, [](int, int) { return Yuv{150, 110, 150}; });
        Picture tiny(format, 20, 16, [](int, int) { return Yuv{150, 110, 150}; });
        // The three pictures fail for different reasons: the first has neutral chroma and no skin,
        // the second has skin colour but no deviation to pass the gate, and the third is smaller
        // than one window.
        for (Picture* pic : {&grey, &flat, &tiny}) {
            const int32_t blocks = p.pool()->blockCount;
            EXPECT_EQ(RDE_FindFaces(p.pool(), &pic->image, frontal, profile, boxes, 10, 10), 0) << format;
            EXPECT_EQ(p.pool()->blockCount, blocks);
            EXPECT_TRUE(pic->intact());
        }
        EXPECT_EQ(RDE_FindFaces(p.pool(), &grey.image, nullptr, profile, boxes, 10, 10), RDE_ERR_INVALID_ARG);
        EXPECT_EQ(RDE_FindFaces(p.pool(), &grey.image, frontal, profile, nullptr, 10, 10), RDE_ERR_INVALID_ARG);
        // No room for the plan: -4; room for the plan but not for a level: no boxes.
        void* filler = RDE_PoolPush(p.pool(), static_cast<uint32_t>(RDE_PoolFreeBytes(p.pool()) - 40));
        EXPECT_EQ(RDE_FindFaces(p.pool(), &flat.image, frontal, profile, boxes, 10, 10), RDE_ERR_WORK_MEMORY);
        RDE_PoolPop(p.pool(), filler);
        // Running short of memory inside a level is not an error: with 400 bytes the plan fits,
        // the levels yield nothing and the result is 0. With 40 bytes the plan itself fails, and
        // that is reported.
        filler = RDE_PoolPush(p.pool(), static_cast<uint32_t>(RDE_PoolFreeBytes(p.pool()) - 400));
        EXPECT_EQ(RDE_FindFaces(p.pool(), &flat.image, frontal, profile, boxes, 10, 10), 0);
        RDE_PoolPop(p.pool(), filler);
    }
    RDE_FreeFaceCascade(p.pool(), profile);
    RDE_FreeFaceCascade(p.pool(), frontal);
    // One block is what a pool holds with nothing taken from it, so both cascades and the
    // searches' working memory have been returned.
    EXPECT_EQ(p.pool()->blockCount, 1);
}

}  // namespace
