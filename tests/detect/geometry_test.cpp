// Working size, pyramid arithmetic, grid steps, carried positions, export squaring,
// rescaling, orientation codes and pre-filter corner points.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "detect/detector_internal.h"

using namespace vpl_detect;

// The bound on the longer side is 20 times the unit: 30 gives 600, so 1920 scales by 1920/600 =
// 3.2. A side exactly at the bound keeps scale 1.
TEST(WorkingSize, ScaleFollowsTheLongerSideBeyondTheBound) {
    struct Case {
        int w, h, unit;
        float scale;
    } cases[] = {
        {640, 480, 30, 640.0f / 600.0f}, {600, 400, 30, 1.0f}, {1920, 1080, 30, 3.2f},
        {50, 60, 1, 1.5f},  // a unit below 2 counts as 2: bound 40
        {600, 600, 30, 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(WorkingScale(c.w, c.h, c.unit), c.scale) << c.w;
}

// The top scale is 1.2 to the power k - 1. For 600 x 450, k = 18 shrinks the shorter side to about
// 450/22.2 = 20.3 pixels; one more level would leave 16.9. With k = 0 the same formula gives
// 1/1.2, an enlargement. In these cases an odd k carries a seed equal to the top, and an even k
// has none.
TEST(Pyramid, TopAndThresholdSeed) {
    struct Case {
        int w, h, k;
        double top;
        bool seeded;
    } cases[] = {
        {600, 450, 18, std::pow(1.2, 17), false},
        {600, 400, 17, std::pow(1.2, 16), true},
        {100, 100, 9, std::pow(1.2, 8), true},
        {40, 21, 0, 1.0 / 1.2, false},  // shorter side 21: a single enlarged level
    };
    for (const Case& c : cases) {
        PyramidPlan p = PlanPyramid(c.w, c.h);
        EXPECT_EQ(p.k, c.k) << c.w << "x" << c.h;
        EXPECT_NEAR(p.top, c.top, 1e-9 * c.top);
        EXPECT_EQ(p.seed > 0, c.seeded);
        if (c.seeded) {
            EXPECT_EQ(p.seed, p.top);
        }
    }
    // Threshold: two full levels for even k, three for odd k.
    EXPECT_NEAR(ThresholdScale(PlanPyramid(600, 450)), std::pow(1.2, 15), 1e-9);
    // k = 9 has its top at exponent 8, and three levels below that is 5. For k = 18 the top
    // exponent is 17, and two levels down is 15.
    EXPECT_NEAR(ThresholdScale(PlanPyramid(100, 100)), std::pow(1.2, 5), 1e-9);
}

// Scales and steps are in Q10, where 1024 is 1.0. The limit 1.8 x 1024 = 1843.2 falls between 1843
// and 1844: from 1844 on the step is one pixel, below that 1536, or 1.5 pixels.
TEST(ScanGrid, StepIsOnePixelFromScale1Point8) {
    struct Case {
        int q10, step;
    } cases[] = {{2123, 1024}, {1844, 1024}, {1843, 1536}, {1769, 1536}, {1024, 1536}};
    for (const Case& c : cases) EXPECT_EQ(GridStepQ10(c.q10), c.step) << c.q10;
}

TEST(ScanGrid, CarriedWindowMovesOntoTheNextLevel) {
    // (10, 20) on a carry level becomes (14, 26): x 1.2 and centred by 2 pixels.
    EXPECT_EQ(CarryCoordinate(10), 14);
    EXPECT_EQ(CarryCoordinate(20), 26);
    // The offset applies at the origin too. It is half of what a 20 pixel window gains at 1.2: (24
    // - 20) / 2 = 2.
    EXPECT_EQ(CarryCoordinate(0), 2);
}

// Input corners are inclusive, so {10, 20, 29, 45} is 20 wide with its centre at (20, 33). Half
// the width on each side gives 10 to 30 and 23 to 43, so right minus left equals the width. The
// height only helps to place the centre. A one pixel box has half width 0 and stays as it is.
TEST(Export, SquaresAroundTheCentreFromTheWidth) {
    struct Case {
        FaceRect in, out;
    } cases[] = {
        {{10, 20, 29, 45}, {10, 23, 30, 43}},
        {{0, 0, 19, 19}, {0, 0, 20, 20}},
        {{5, 5, 5, 5}, {5, 5, 5, 5}},
        {{100, 50, 139, 69}, {100, 40, 140, 80}},
    };
    for (const Case& c : cases) {
        FaceRect r = FDT_SquareAroundCentre(c.in, 1.0f);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

TEST(Export, RescalesByTheWorkingScaleInQ10) {
    FaceRect rects[2] = {{300, 0, 599, 449}, {-3, 10, 20, 30}};
    DetectResult view = {rects, 2, nullptr};
    FDT_RescaleFaces(&view, 640.0f / 600.0f);  // factor 1092
    // 300 x 1092 = 327600, and shifting right by 10 cuts 319.9 to 319. The shift rounds down, so
    // -3 x 1092 = -3276 becomes -4 where a division would give -3.
    EXPECT_EQ(rects[0].left, 319);
    EXPECT_EQ(rects[0].top, 0);
    EXPECT_EQ(rects[0].right, (1092 * 599) >> 10);
    EXPECT_EQ(rects[0].bottom, (1092 * 449) >> 10);
    EXPECT_EQ(rects[1].left, -4);  // arithmetic shift
}

// A code is 16 times the orientation plus the pose, and a grouped frontal sits one below, at 16n -
// 1. So 67 = 4 x 16 + 3 is pose 3 of orientation 4 and exports 9. Codes outside the known ranges
// export 0: 14 is below orientation 1, 25 would be pose 9, and 79 would start a fifth orientation.
TEST(PoseCodes, MapToOrientationCodes) {
    struct Case {
        int pose, code;
    } cases[] = {
        // A raw frontal hit (pose 0) exports its orientation's upright code, never 0.
        {15, 1}, {17, 1}, {18, 1}, {19, 5}, {20, 12}, {16, 1},
        {31, 2}, {33, 2}, {34, 2}, {35, 7}, {36, 6}, {32, 2},
        {47, 3}, {49, 3}, {51, 11}, {52, 10}, {48, 3},
        {63, 4}, {65, 4}, {67, 9}, {68, 8}, {64, 4},
        {21, 5}, {24, 5}, {22, 12}, {23, 12},  // poses 5, 8 as 3 and 6, 7 as 4
        {0, 0}, {14, 0}, {25, 0}, {79, 0}, {-1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(OrientationFromPoseCode(c.pose), c.code) << c.pose;
}

// The points are the corners of a grid of 4 pixel cells, four along one axis and three along the
// other, listed in an order that turns with the orientation. The 32-bit image has its own
// positions for orientations 2 and 3, so both depths need cases. Orientation 0 gives the same
// points as 4.
TEST(Prefilter, CornerPointsPerOrientation) {
    std::vector<uint8_t> buf(512 * 64 * 4);
    ImageHeader integral16 = {28, 512, 40, VIS_DEPTH_16S, 1, 1024, buf.data()};
    ImageHeader integral32 = {28, 512, 40, VIS_DEPTH_32S, 1, 2048, buf.data()};
    struct Case {
        const ImageHeader* integral;
        int orientation;
        int xy[12][2];
    } cases[] = {
        {&integral16, 1, {{4,4},{8,4},{12,4},{16,4},{4,8},{8,8},{12,8},{16,8},{4,12},{8,12},{12,12},{16,12}}},
        {&integral16, 2, {{4,4},{4,8},{4,12},{4,16},{8,4},{8,8},{8,12},{8,16},{12,4},{12,8},{12,12},{12,16}}},
        {&integral16, 3, {{16,16},{16,12},{16,8},{16,4},{12,16},{12,12},{12,8},{12,4},{8,16},{8,12},{8,8},{8,4}}},
        {&integral16, 4, {{16,16},{12,16},{8,16},{4,16},{16,12},{12,12},{8,12},{4,12},{16,8},{12,8},{8,8},{4,8}}},
        {&integral16, 0, {{16,16},{12,16},{8,16},{4,16},{16,12},{12,12},{8,12},{4,12},{16,8},{12,8},{8,8},{4,8}}},
        {&integral32, 2, {{3,17},{3,13},{3,9},{3,5},{7,17},{7,13},{7,9},{7,5},{11,17},{11,13},{11,9},{11,5}}},
        {&integral32, 3, {{7,15},{7,11},{7,7},{7,3},{11,15},{11,11},{11,7},{11,3},{15,15},{15,11},{15,7},{15,3}}},
        {&integral32, 1, {{4,4},{8,4},{12,4},{16,4},{4,8},{8,8},{12,8},{16,8},{4,12},{8,12},{12,12},{16,12}}},
    };
    for (const Case& c : cases) {
        uint8_t* pts[12];
        FDT_BuildPrefilterOffsets(pts, 20, c.integral, c.orientation);
        // Expected offsets are in bytes: a position x + 512y times 2 for 16-bit elements or 4 for
        // 32-bit ones, which matches the strides of 1024 and 2048.
        const int elem = c.integral->depth == VIS_DEPTH_32S ? 4 : 2;
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(pts[i] - buf.data(), (c.xy[i][0] + 512 * c.xy[i][1]) * elem)
                << "orientation " << c.orientation << " point " << i;
    }
    // n = 24: cells start one pixel further in.
    uint8_t* pts[12];
    FDT_BuildPrefilterOffsets(pts, 24, &integral16, 1);
    EXPECT_EQ(pts[0] - buf.data(), (5 + 512 * 5) * 2);
    // The cells stay 4 pixels wide: the last corner is at 5 + 3 x 4 = 17 across and 5 + 2 x 4 = 13
    // down.
    EXPECT_EQ(pts[11] - buf.data(), (17 + 512 * 13) * 2);
}

// Two boxes are the same face if the wider is less than 1.5 times the narrower and their centres
// are close. Centres come from the width on both axes: 10 + 20/2 = 20 matches 6 + 29/2 = 20 in
// integer division.
TEST(SameFace, WidthsAndCentres) {
    struct Case {
        FaceCandidate a, b;
        int same;
    } cases[] = {
        {{0, 0, 10, 10, 20, 20, 1}, {0, 0, 6, 6, 29, 29, 1}, 1},   // equal centres, 29 < 30
        {{0, 0, 10, 10, 20, 20, 1}, {0, 0, 5, 5, 30, 30, 1}, 0},   // 30 is not below 30
        {{0, 0, 10, 10, 20, 20, 1}, {0, 0, 13, 8, 24, 24, 1}, 1},  // centres 5 apart, 24 >> 2 = 6
        {{0, 0, 10, 10, 20, 20, 1}, {0, 0, 15, 8, 24, 24, 1}, 0},  // 7 apart
        {{0, 0, 10, 10, 20, 99, 1}, {0, 0, 10, 10, 20, 1, 1}, 1},  // heights are not read
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FDT_IsSameFace(&c.a, &c.b, nullptr), c.same) << c.b.x << "," << c.b.width;
        // The answer must not depend on which box comes first.
        EXPECT_EQ(FDT_IsSameFace(&c.b, &c.a, nullptr), c.same);
    }
}
