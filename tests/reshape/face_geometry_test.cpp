// Face geometry: rotation to the upright frame, face box, shape completion and check,
// regions and eye rectangles, and the key-point cache lookup.
#include <gtest/gtest.h>

#include "reshape/reshape_internal.h"

namespace {

using namespace vpl_reshape;

TEST(FaceGeometry, QuarterTurnsMapPointsAndComeBackExactly) {
    struct Case {
        int32_t angle;
        Point expected;
        int32_t w, h;
    };
    // An upright 640 x 480 picture; (10, 20) in the picture.
    const Case cases[] = {
        {90, {460, 10}, 480, 640}, {-270, {460, 10}, 480, 640}, {180, {630, 460}, 640, 480},
        {-180, {630, 460}, 640, 480}, {270, {20, 630}, 480, 640}, {-90, {20, 630}, 480, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        Point p = {10, 20};
        FaceRect r = {10, 20, 110, 220};
        const FaceRect original = r;
        int32_t w = 0, h = 0;
        FRS_RotateGeometry(640, 480, &r, 1, c.angle, &p, 1, &w, &h);
        EXPECT_EQ(p.x, c.expected.x);
        EXPECT_EQ(p.y, c.expected.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_LE(r.left, r.right);
        EXPECT_LE(r.top, r.bottom);
        FRS_RotateGeometry(w, h, &r, 1, -c.angle, &p, 1, nullptr, nullptr);
        EXPECT_EQ(p.x, 10);
        EXPECT_EQ(p.y, 20);
        EXPECT_EQ(r.left, original.left);
        EXPECT_EQ(r.top, original.top);
        EXPECT_EQ(r.right, original.right);
        EXPECT_EQ(r.bottom, original.bottom);
    }
}

TEST(FaceGeometry, FaceBoxFromKeyPoints) {
    struct Case {
        Point key[4];
        int32_t w, h;
        FaceRect box;
    };
    const Case cases[] = {
        {{{100, 100}, {100, 100}, {100, 100}, {100, 100}}, 1000, 1000, {100, 100, 102, 102}},
        // dx 50, dy 40: left 100 - 20, right 150 + 20, top 100 - 24, bottom 140 + 16.
        {{{100, 100}, {150, 100}, {110, 140}, {140, 140}}, 1000, 1000, {80, 76, 170, 156}},
        // Clamped to the frame: right and bottom to the frame's size with the low bit cleared.
        {{{2, 10}, {60, 10}, {10, 60}, {50, 60}}, 71, 81, {0, 0, 70, 80}},
        // Odd coordinates go down to even ones, negative ones too before the clamp.
        {{{11, 31}, {61, 31}, {21, 71}, {51, 71}}, 1000, 1000, {0, 6, 80, 86}},
    };
    for (const auto& c : cases) {
        FaceRect box;
        FRS_MakeFaceBox(c.w, c.h, &box, c.key);
        const FaceRect& expected = c.box;
        EXPECT_EQ(box.left, expected.left);
        EXPECT_EQ(box.top, expected.top);
        EXPECT_EQ(box.right, expected.right);
        EXPECT_EQ(box.bottom, expected.bottom);
    }
}

TEST(FaceGeometry, ShapeOfCoincidentKeyPointsIsRefusedInAllThreePasses) {
    Point shape[12] = {};
    shape[0] = shape[7] = shape[8] = shape[10] = {100, 100};
    FRS_CompleteShape(shape, 1000, 1000, 0, 0);
    EXPECT_EQ(shape[7].x, 106);  // eye corners closer than 6 in x are spread first
    EXPECT_EQ(shape[3].x, 101);
    EXPECT_EQ(shape[4].x, 105);
    EXPECT_EQ(shape[9].x, 100);
    EXPECT_EQ(shape[9].y, 100);
    int32_t f0 = 1, f1 = 1, f2 = 1;
    EXPECT_EQ(FRS_CheckShape(shape, &f0, &f1, &f2), 0);
    EXPECT_EQ(f0, 0);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
}

TEST(FaceGeometry, NormalShapeIsDerivedAndAccepted) {
    Point shape[12] = {};
    shape[0] = {100, 100};
    shape[7] = {160, 100};
    shape[8] = {110, 150};
    shape[10] = {150, 150};
    FRS_CompleteShape(shape, 1000, 1000, 0, 0);
    // d = (300 - 200) * 3 / 20 = 15.
    EXPECT_EQ(shape[3].x, 118);
    EXPECT_EQ(shape[3].y, 100);
    EXPECT_EQ(shape[4].x, 142);
    EXPECT_EQ(shape[1].x, 90);
    EXPECT_EQ(shape[1].y, 100 - 16);
    EXPECT_EQ(shape[2].x, 128);
    EXPECT_EQ(shape[2].y, 100 - 13);
    EXPECT_EQ(shape[6].x, 170);
    EXPECT_EQ(shape[5].x, 132);
    EXPECT_EQ(shape[9].y, 150 - 5);
    EXPECT_EQ(shape[11].y, 150 + 10);
    int32_t f0 = 1, f1 = 1, f2 = 1;
    EXPECT_EQ(FRS_CheckShape(shape, &f0, &f1, &f2), 1);
    EXPECT_EQ(f0 + f1 + f2, 3);
    // Clamped into the frame: a frame of 120 x 120 pulls every x of 120 or more to 119.
    Point small[12] = {};
    small[0] = {100, 100};
    small[7] = {160, 100};
    small[8] = {110, 150};
    small[10] = {150, 150};
    FRS_CompleteShape(small, 120, 120, 0, 0);
    for (const Point& p : small) {
        EXPECT_LE(p.x, 119);
        EXPECT_LE(p.y, 119);
    }
}

TEST(FaceGeometry, SlimmingHundredGrowsTheBoxAndMovesItDownATenth) {
    WarpContext ctx{};
    ctx.rect = {100, 100, 180, 196};  // 80 x 96
    FaceRect rects[3] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {5, 6, 7, 8}};
    int32_t count = 0;
    FRS_ComputeRegions(1000, 1000, 100, 0, &ctx, rects, &count);
    // A quarter of the width each side, a quarter of the height on top, a third below:
    // (80, 76) to (200, 228), 120 x 152; down by 152 / 10 rounded (15), top aligned to 90.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rects[0].left, 80);
    EXPECT_EQ(rects[0].top, 90);
    EXPECT_EQ(rects[0].right, 200);
    EXPECT_EQ(rects[0].bottom, 242);
    EXPECT_EQ(ctx.mirrorMode, 1);
    EXPECT_EQ(ctx.rect.left, rects[0].left);
    // Eye level 0: the eye entries are neither computed nor aligned.
    EXPECT_EQ(rects[1].left, 1);
    EXPECT_EQ(rects[2].bottom, 8);
    // Slimming 0 keeps the box's size; the move down still applies.
    ctx.rect = {100, 100, 180, 196};
    FRS_ComputeRegions(1000, 1000, 0, 0, &ctx, rects, &count);
    EXPECT_EQ(rects[0].left, 100);
    EXPECT_EQ(rects[0].top, 110);
    EXPECT_EQ(rects[0].right, 180);
    EXPECT_EQ(rects[0].bottom, 206);
}

TEST(FaceGeometry, EyeRectanglesAroundTheEyeCornersInsideTheRegion) {
    WarpContext ctx{};
    ctx.rect = {80, 60, 240, 220};
    // Shape points in the context's order: 0 = outer left, 6 = inner left, 7 = inner right,
    // 1 = outer right.
    ctx.shape[0] = {100, 100};
    ctx.shape[6] = {130, 100};
    ctx.shape[7] = {170, 100};
    ctx.shape[1] = {200, 100};
    FaceRect rects[3];
    int32_t count = 0;
    FRS_ComputeRegions(1000, 1000, 0, 50, &ctx, rects, &count);
    for (int e = 1; e <= 2; ++e) {
        SCOPED_TRACE(e);
        const FaceRect& r = rects[e];
        EXPECT_EQ(r.left & 1, 0);
        EXPECT_EQ(r.top & 1, 0);
        EXPECT_EQ((r.right - r.left) & 3, 0);
        EXPECT_EQ((r.bottom - r.top) & 3, 0);
        EXPECT_GE(r.left, rects[0].left);
        EXPECT_LE(r.right, rects[0].right);
        EXPECT_GE(r.top, rects[0].top);
        EXPECT_LE(r.bottom, rects[0].bottom);
    }
    // 30 px between the corners: 36 x 23 (1.2 and 0.8 times, rounded down), centred on
    // (115, 100).
    FaceRect one;
    FRS_MakeEyeRect({100, 100}, {130, 100}, &one);
    EXPECT_EQ(one.right - one.left, 36);
    EXPECT_EQ(one.bottom - one.top, 23);
    EXPECT_EQ(one.left, 97);
    EXPECT_EQ(one.top, 89);
    // Overlapping eye rectangles meet halfway.
    FaceRect two[2];
    FRS_MakeEyeRects({100, 100}, {130, 100}, {125, 100}, {155, 100}, two);
    EXPECT_EQ(two[0].right, two[1].left);
}

TEST(FaceGeometry, CacheLookupWithinTwoPixelsAndTheSameOrientation) {
    const FaceRect rects[] = {{10, 10, 100, 100}, {200, 200, 300, 300}};
    const int32_t orientations[] = {1, 2};
    struct Case {
        FaceRect face;
        int32_t orientation, expected;
    };
    const Case cases[] = {
        {{12, 8, 98, 102}, 1, 0},
        {{13, 10, 100, 100}, 1, -1},
        {{10, 10, 100, 100}, 2, -1},  // another orientation
        {{201, 199, 300, 301}, 2, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FRS_FindCachedFace(rects, orientations, 2, &c.face, c.orientation), c.expected);
    }
    EXPECT_EQ(FRS_FindCachedFace(nullptr, orientations, 2, &cases[0].face, 1), -1);
}

}  // namespace

namespace {

TEST(FaceGeometry, LocatorGetsTheRectangleClippedToTheLastColumnAndRow) {
    struct Case {
        FaceRect face, expected;
    };
    const Case cases[] = {
        {{10, 20, 100, 120}, {10, 20, 100, 120}},
        {{540, 380, 640, 480}, {540, 380, 639, 479}},  // right and bottom at the picture's size
        {{0, 0, 639, 479}, {0, 0, 639, 479}},
    };
    for (const auto& c : cases) {
        const FaceRect r = vpl_reshape::locatorRect(c.face, 640, 480);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

}  // namespace

namespace {

TEST(FaceGeometry, BoxBeyondTheFrameLeavesAnEmptyRegionThatStaysEmptyWhenTurned) {
    // Key points cached for a larger picture can give a box that starts beyond a smaller
    // frame (and is inverted after the frame clamp). Its region must be empty, not
    // inverted: turned back into the picture an inverted rectangle would look valid.
    WarpContext ctx{};
    ctx.rect = {300, 10, 128, 60};
    FaceRect rects[3];
    int32_t count = 0;
    FRS_ComputeRegions(128, 96, 100, 0, &ctx, rects, &count);
    EXPECT_EQ(rects[0].right - rects[0].left, 0);
    FRS_RotateGeometry(128, 96, rects, 1, -90, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ((rects[0].right - rects[0].left) * (rects[0].bottom - rects[0].top), 0);
    ctx.rect = {10, 200, 60, 96};
    FRS_ComputeRegions(128, 96, 100, 0, &ctx, rects, &count);
    EXPECT_EQ(rects[0].bottom - rects[0].top, 0);
}

}  // namespace
