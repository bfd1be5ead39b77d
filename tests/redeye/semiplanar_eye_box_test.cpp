// The copy of a face region that searches one located eye box: its scale follows the face
// region, its box is the eye box cut to whole steps.
#include <gtest/gtest.h>

#include <cstring>

#include "redeye/search.h"

namespace {

SearchRegion faceRegion(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t scale) {
    SearchRegion r;
    std::memset(&r, 0, sizeof(r));
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    r.scale = scale;
    r.widthAtScale = (right - left + 1) / scale;
    r.heightAtScale = (bottom - top + 1) / scale;
    r.kind = 1;
    r.score = RDE_FACE_REGION_SCORE;
    r.orientation = 1;
    return r;
}

TEST(RedEyeEyeBoxRegion, ScaleFollowsTheFaceRegionAndTheBoxIsCutToSteps) {
    struct Case {
        SearchRegion region;
        FaceRect eye;
        int32_t scale, left, top, right, bottom;
    };
    const Case cases[] = {
        // 212-pixel face at scale 2: eye boxes of 56 pixels are searched at scale 1.
        {faceRegion(136, 106, 347, 317, 2), {170, 158, 226, 214}, 1, 170, 158, 225, 213},
        // odd corners are made even; the sides keep whole pixel pairs.
        {faceRegion(136, 106, 347, 317, 2), {171, 159, 226, 214}, 1, 170, 158, 225, 213},
        // a 300-pixel face (scale 3) searches its 80-pixel eye boxes at scale 2, not 1.
        {faceRegion(100, 100, 399, 399, 3), {150, 180, 229, 259}, 2, 150, 180, 229, 259},
        // a 390-pixel face (scale 4) at scale 3: the 88-pixel box is cut to 84 (steps of 6).
        {faceRegion(0, 0, 389, 389, 4), {120, 120, 207, 207}, 3, 120, 120, 203, 203},
        // a 1280-pixel face at scale 10: the 300-pixel box is cut to 300 (steps of 20).
        {faceRegion(0, 0, 1279, 1279, 10), {200, 300, 499, 599}, 10, 200, 300, 499, 599},
        // taller than wide: the height decides.
        {faceRegion(0, 0, 199, 299, 3), {40, 80, 99, 139}, 2, 40, 80, 99, 139},
    };
    for (const Case& c : cases) {
        const SearchRegion copy = rde::eyeBoxRegion(c.region, c.eye);
        EXPECT_EQ(copy.scale, c.scale) << c.eye.left << "," << c.eye.top;
        EXPECT_EQ(copy.left, c.left);
        EXPECT_EQ(copy.top, c.top);
        EXPECT_EQ(copy.right, c.right);
        EXPECT_EQ(copy.bottom, c.bottom);
        EXPECT_EQ(copy.widthAtScale, (c.right - c.left + 1) / c.scale);
        EXPECT_EQ(copy.heightAtScale, (c.bottom - c.top + 1) / c.scale);
        EXPECT_EQ(copy.kind, 1);
        EXPECT_EQ(copy.orientation, c.region.orientation);
    }
}

}  // namespace
