// Box clustering and the eye locator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "models/redeye_locator_models.h"
#include "patch_fixture.h"
#include "picture_fixture.h"
#include "redeye/cluster.h"
#include "redeye/eye_locator.h"

namespace {

using rde_test::TestPool;

// Runs hand-worked boxes, features and patches through the clustering and through the parts of the
// locator, from feature scaling and window sums to the built cascade, its tables and the search of
// a region. Working memory comes from a TestPool, and a block count of 1 afterwards shows that
// what was taken went back. Clustering writes its groups over the input array, so results are read
// from the array that was passed in. The box helper takes left, top, right, bottom, while
// ClusterBox stores left, right, top, bottom after a group word of 7 and a member count of 0.
ClusterBox box(int32_t l, int32_t t, int32_t r, int32_t b) { return {7, 0, l, r, t, b}; }

TEST(RedEyeClustering, TolerancesAndGroups) {
    TestPool p;
    struct Case {
        std::vector<ClusterBox> boxes;
        int32_t groups;
    };
    const Case cases[] = {
        {{box(10, 10, 29, 29)}, 1},
        // areas 100 and 401 never group; 100 and 400 may.
        {{box(0, 0, 9, 9), box(0, 0, 400, 0)}, 2},
        {{box(0, 0, 9, 9), box(0, 0, 19, 19)}, 2},
        // 20-pixel sides: t = (200 x 20 + 512) >> 10 = 4.
        {{box(100, 100, 119, 119), box(104, 96, 123, 115)}, 1},
        {{box(100, 100, 119, 119), box(105, 100, 124, 119)}, 2},
        // t of a 12-pixel box 2, of a 20-pixel one 4: differences of 4 group through the large
        // one, in either order.
        {{box(100, 100, 111, 111), box(96, 96, 115, 115)}, 1},
        {{box(96, 96, 115, 115), box(100, 100, 111, 111)}, 1},
        // a chain: first like second, second like third.
        {{box(100, 100, 119, 119), box(104, 100, 123, 119), box(108, 100, 127, 119)}, 1},
    };
    for (const Case& c : cases) {
        std::vector<ClusterBox> b = c.boxes;
        EXPECT_EQ(RDE_ClusterRects(p.pool(), b.data(), static_cast<int32_t>(b.size()), 200), c.groups);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // One box: unchanged, one member, its group word kept.
    std::vector<ClusterBox> one{box(10, 11, 29, 30)};
    ASSERT_EQ(RDE_ClusterRects(p.pool(), one.data(), 1, 200), 1);
    // The helper sets members to 0, so the 1 has to come from the call, even for a box that joins
    // nothing.
    EXPECT_EQ(one[0].members, 1);
    EXPECT_EQ(one[0].group, 7);
    EXPECT_EQ(one[0].left, 10);
    EXPECT_EQ(one[0].bottom, 30);
    // The mean rounds half up.
    std::vector<ClusterBox> two{box(100, 100, 119, 119), box(101, 100, 120, 119)};
    ASSERT_EQ(RDE_ClusterRects(p.pool(), two.data(), 2, 200), 1);
    EXPECT_EQ(two[0].members, 2);
    // The lefts 100 and 101 average 100.5 and the rights 119 and 120 average 119.5, hence 101 and
    // 120.
    EXPECT_EQ(two[0].left, 101);
    EXPECT_EQ(two[0].right, 120);
    // A count of 0 is valid input with no groups; a null array or a negative count is an error.
    EXPECT_EQ(RDE_ClusterRects(p.pool(), two.data(), 0, 200), 0);
    EXPECT_EQ(RDE_ClusterRects(p.pool(), nullptr, 2, 200), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_ClusterRects(p.pool(), two.data(), -1, 200), RDE_ERR_INVALID_ARG);
    int32_t tol = 200;
    EXPECT_EQ(RDE_RectsSimilar(nullptr, nullptr, &tol), 0);
}

TEST(RedEyeLocator, FeatureScalingAndReciprocals) {
    ScaledEyeFeature f;
    // At scale 1.0 the corners sit just before the rectangle; the mirror ends at win - 1 - x.
    ASSERT_EQ(rde::scaleEyeFeature(0, 5, 9, 8, 4, 1024, 100, false, &f), 0);
    // Slots index an integral image of 100 entries per row. The rectangle starts at column 5, row
    // 9, so its corners start at column 4, row 8. The width of 8 splits at column 8 and ends at
    // 12; the height of 4 ends at row 12.
    EXPECT_EQ(f.slot[0], 8 * 100 + 4);
    EXPECT_EQ(f.slot[1], 8 * 100 + 8);
    EXPECT_EQ(f.slot[2], 8 * 100 + 12);
    EXPECT_EQ(f.slot[8], 12 * 100 + 12);
    ASSERT_EQ(rde::scaleEyeFeature(0, 5, 9, 8, 4, 1024, 100, true, &f), 0);
    // Column 5 of a 20-wide window mirrors to 20 - 1 - 5 = 14, and the left corner is 14 - 8 = 6.
    // Slot 0 stays the left corner and slot 2 the right one.
    EXPECT_EQ(f.slot[2], 8 * 100 + 14);
    EXPECT_EQ(f.slot[0], 8 * 100 + 6);
    // A half size that rounds to 0, an unknown kind.
    EXPECT_EQ(rde::scaleEyeFeature(0, 5, 9, 0, 4, 1024, 100, false, &f), -2);
    EXPECT_EQ(rde::scaleEyeFeature(1, 5, 9, 4, 0, 1024, 100, false, &f), -2);
    EXPECT_EQ(rde::scaleEyeFeature(4, 5, 9, 4, 0, 1024, 100, false, &f), -2);
    // Half of a width of 1 is 0.5, which still counts as a usable half. Kind 2 has valid sizes
    // here and gets its own code, -3.
    EXPECT_EQ(rde::scaleEyeFeature(0, 5, 9, 1, 4, 1024, 100, false, &f), 0);
    EXPECT_EQ(rde::scaleEyeFeature(2, 5, 9, 4, 4, 1024, 100, false, &f), -3);
    TestPool p;
    const RecipTables& t = *rde::recip(p.pool());
    // 32768 divided by 1023, 1024 and 2040 is 32, 32 and 16 in whole numbers.
    EXPECT_EQ(rde::recipQ15(t, 1023), 32);
    EXPECT_EQ(rde::recipQ15(t, 1024), 32);
    EXPECT_EQ(rde::recipQ15(t, 2040), 16);
    // Scales of a 100 x 120 patch: the first step of 1.2 not below 5.0, then down by 1.2.
    int32_t s[64];
    const int32_t n = rde::eyeWindowScales(100, 120, s, 64);
    ASSERT_GT(n, 3);
    EXPECT_GE(s[0], 5120);
    EXPECT_LT((s[0] * 1024) / 1229, 5120 * 1229 / 1024 + 1);
    // Together the two bounds put the last scale in 1024..1228: it is at least 1.0, and one more
    // division by 1.2 (1229 / 1024) would fall below it.
    EXPECT_GE(s[n - 1], 1024);
    EXPECT_LT((s[n - 1] * 1024) / 1229, 1024);
}

TEST(RedEyeLocator, DeviationRefusalsAndValue) {
    const int32_t W = 30, H = 30;
    std::vector<uint8_t> px(W * H);
    for (int i = 0; i < W * H; ++i) px[i] = static_cast<uint8_t>((i % W) < 15 ? 40 : 200);
    std::vector<int32_t> sum(W * H), sq(W * H);
    RDE_IntegralWithSquares(px.data(), W, H, sum.data(), sq.data());
    int32_t d = 0;
    // The integral images have no extra border, and a rectangle sum needs the column before its
    // left edge, so left 0 is refused. Right 30 lies one past the last column, 29.
    EXPECT_EQ(RDE_WindowDeviation(sum.data(), sq.data(), W, 0, 1, 20, 20, &d), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_WindowDeviation(sum.data(), sq.data(), W, 1, 1, 30, 20, &d), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_WindowDeviation(sum.data(), sq.data(), W, 1, 1, 20, 20, nullptr), RDE_ERR_INVALID_ARG);
    // Columns 5..24: half at 40, half at 200, deviation 80.
    ASSERT_EQ(RDE_WindowDeviation(sum.data(), sq.data(), W, 5, 1, 24, 20, &d), 0);
    // The result is in 1/256 grey levels, and the tolerance of 256 is one level.
    EXPECT_NEAR(d, 80 * 256, 256);
    // A kind-0 feature over the edge: left mean minus right mean, times 256.
    TestPool p;
    ScaledEyeFeature f;
    ASSERT_EQ(rde::scaleEyeFeature(0, 1, 1, 18, 18, 1024, W, false, &f), 0);
    // The base is row 1, column 5 and the feature's corners start at offset 0, so the halves cover
    // columns 6..14, all 40, and 15..23, all 200.
    const int32_t* base = sum.data() + 1 * W + 5;
    const int32_t unit = (20 * 256) / 20;
    const int32_t v = RDE_EyeFeatureValue(rde::recip(p.pool()), base, 0, unit * 18, unit * 18, f.slot);
    EXPECT_NEAR(v, -160 * 256, 256);
    EXPECT_EQ(RDE_EyeFeatureValue(rde::recip(p.pool()), base, 3, unit * 18, unit * 18, f.slot), 0);
}

TEST(RedEyeLocator, CascadeBuildAndPartialFailure) {
    TestPool p;
    LocatorCascade* c = RDE_BuildEyeLocatorCascade(p.pool());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->stageCount, 4);
    EXPECT_EQ(c->stages[0].weakCount, 5);
    EXPECT_EQ(c->stages[3].weakCount, 100);
    EXPECT_EQ(c->stages[0].threshold, -342);
    EXPECT_EQ(c->stages[3].threshold, -89);
    EXPECT_EQ(c->stages[0].weak[0].kind, 1);
    // The first weak classifier takes the first row of each model table, the same values that
    // TableFormat pins: bin -794 and lookup entry 10, -1986.
    EXPECT_EQ(c->stages[0].weak[0].lowerBound, -794);
    EXPECT_EQ(c->stages[0].weak[0].lookup[10], -1986);
    RDE_FreeLocatorCascade(p.pool(), c);
    EXPECT_EQ(p.pool()->blockCount, 1);
    // A pool that runs out part-way gives every block back.
    for (int32_t room : {8, 40, 400, 4000, 12000}) {
        TestPool small(7168 + 4096 + room);
        // Block count and free bytes are read before the build and compared after it fails. The
        // growing rooms give the build different amounts to work with, and the free bytes would
        // also show a loss that leaves the block count unchanged.
        const int32_t before = small.pool()->blockCount;
        const int32_t free = RDE_PoolFreeBytes(small.pool());
        EXPECT_EQ(RDE_BuildEyeLocatorCascade(small.pool()), nullptr) << room;
        EXPECT_EQ(small.pool()->blockCount, before);
        EXPECT_EQ(RDE_PoolFreeBytes(small.pool()), free);
    }
}

TEST(RedEyeLocator, TableFormat) {
    const EyeLocatorModel& m = kEyeLocatorModel;
    int kinds[5] = {};
    for (int k = 0; k < EYE_LOCATOR_WEAK_COUNT; ++k) {
        const uint8_t* f = m.features + 6 * k;
        EXPECT_EQ(f[0], 0);
        ASSERT_TRUE(f[1] == 0 || f[1] == 1 || f[1] == 4);
        ++kinds[f[1]];
        EXPECT_GE(f[2], 1);
        EXPECT_LE(f[2], 17);
        EXPECT_GE(f[3], 1);
        EXPECT_LE(f[3], 17);
        EXPECT_GE(f[4], 1);
        EXPECT_LE(f[4], 18);
        EXPECT_GE(f[5], 1);
        EXPECT_LE(f[5], 18);
        // Position plus size of at most 19 keeps the mirrored left corner, 19 - x - w, at column 0
        // or later. Positions of at least 1 do the same for the unmirrored corner at x - 1.
        EXPECT_LE(f[2] + f[4], 19);
        EXPECT_LE(f[3] + f[5], 19);
        EXPECT_GE(m.bins[2 * k], -2685);
        EXPECT_LE(m.bins[2 * k], -335);
        EXPECT_GE(m.bins[2 * k + 1], 36);
        EXPECT_LE(m.bins[2 * k + 1], 305);
        for (int b = 0; b < 16; ++b) {
            // Both limits are reached in the first row, which holds 1762 and -1986.
            EXPECT_GE(m.lookup[16 * k + b], -1986);
            EXPECT_LE(m.lookup[16 * k + b], 1762);
        }
    }
    // The three counts add up to 170 classifiers, which matches 1020 / 6 feature bytes.
    EXPECT_EQ(kinds[0], 61);
    EXPECT_EQ(kinds[1], 67);
    EXPECT_EQ(kinds[4], 42);
    const uint8_t first[6] = {0, 1, 5, 9, 9, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.features[i], first[i]);
    EXPECT_EQ(m.bins[0], -794);
    EXPECT_EQ(m.bins[1], 95);
    const int16_t row[16] = {1408, 1762, 618, 464, 359, 206, 28, -168, -434, -879, -1986, -1864, -1740, -1538, -1295, -1155};
    for (int b = 0; b < 16; ++b) EXPECT_EQ(m.lookup[b], row[b]);
    // Sizes of the three tables.
    EXPECT_EQ(sizeof(int16_t) * 2 * EYE_LOCATOR_WEAK_COUNT, 680u);
    EXPECT_EQ(6 * EYE_LOCATOR_WEAK_COUNT, 1020);
    EXPECT_EQ(sizeof(int16_t) * 16 * EYE_LOCATOR_WEAK_COUNT, 5440u);
}

SearchRegion region(int32_t l, int32_t t, int32_t r, int32_t b, int32_t s, int32_t orientation) {
    SearchRegion g{};
    g.kind = 1;
    g.left = l;
    g.top = t;
    g.right = r;
    g.bottom = b;
    g.scale = s;
    // Edges are inclusive, so 100..199 is 100 pixels and gives 50 at scale 2.
    g.widthAtScale = (r - l + 1) / s;
    g.heightAtScale = (b - t + 1) / s;
    g.orientation = orientation;
    return g;
}

TEST(RedEyeLocator, Refusals) {
    TestPool p;
    rde_test::Picture flat(RDE_FORMAT_NV12, 200, 200, [](int, int) { return rde_test::Yuv{120, 128, 128}; });
    // The luma varies here, so flatness cannot be the reason for the 0.
    rde_test::Picture packed(RDE_FORMAT_UYVY, 200, 200, [](int x, int y) {
        return rde_test::Yuv{(x * 7 + y * 13) % 255, 128, 128};
    });
    FaceRect boxes[2];
    // A flat patch, a packed picture, a request of 0, a 19-pixel patch, a bad orientation.
    EXPECT_EQ(RDE_LocateEyesInFace(p.pool(), &flat.image, region(0, 0, 99, 99, 1, 1), 1, boxes, 2), 0);
    EXPECT_EQ(RDE_LocateEyesInFace(p.pool(), &packed.image, region(0, 0, 99, 99, 1, 1), 1, boxes, 2), 0);
    EXPECT_EQ(RDE_LocateEyesInFace(p.pool(), &flat.image, region(0, 0, 99, 99, 1, 1), 0, boxes, 2), 0);
    // Columns 0..18 are 19 pixels, one short of the 20-wide window.
    EXPECT_EQ(RDE_LocateEyesInFace(p.pool(), &flat.image, region(0, 0, 18, 99, 1, 1), 1, boxes, 2), 0);
    EXPECT_EQ(RDE_LocateEyesInFace(p.pool(), &flat.image, region(0, 0, 99, 99, 1, 5), 1, boxes, 2), 0);
    // A region whose size at scale exceeds its clipped box samples only inside the box.
    SearchRegion clipped = region(100, 100, 199, 199, 2, 1);
    // 128 samples at scale 2 would span 256 pixels from column 100, past both the box and the
    // 200-pixel picture.
    clipped.widthAtScale = clipped.heightAtScale = 128;
    EXPECT_GE(RDE_LocateEyesInFace(p.pool(), &flat.image, clipped, 1, boxes, 2), 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
    EXPECT_TRUE(flat.intact());
}

}  // namespace
