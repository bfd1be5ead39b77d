// The detection driver: face regions, the list operations and whole detections on painted
// pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "picture_fixture.h"
#include "redeye/search.h"

namespace {

using rde_test::Picture;
using rde_test::Yuv;

// Skin with two dark red pupils (soft edge, a small highlight) at the given centres.
Yuv paintedFace(int x, int y, int cx1, int cx2, int cy, int r) {
    Yuv skin{170, 110, 150};
    for (int cx : {cx1, cx2}) {
        const double d = std::hypot(x - cx, y - cy);
        if (d < 2.2 * r) skin = {200, 128, 128};  // the white around the iris
        if (d < 1.6 * r) skin = {90, 120, 140};  // the iris
        if (d <= r) {
            skin = {70, 112, 195};
            if (std::hypot(x - cx - r / 3.0, y - cy + r / 3.0) < r / 4.0) skin = {235, 128, 132};
        }
    }
    return skin;
}

std::vector<uint8_t> workBuffer(size_t n = RDE_DETECT_WORK_BYTES) { return std::vector<uint8_t>(n); }

int32_t detect(Picture& pic, std::vector<RedEyeFace> faces, std::vector<RedEyeResult>& out, int32_t mode = 0,
               RedEyeProgressFn progress = nullptr) {
    std::vector<uint8_t> buffer = workBuffer();
    RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
    out.assign(10, RedEyeResult{});
    return RDE_DetectEyes(&pic.image, nullptr, &work, out.data(), 10, progress, 7, faces.empty() ? nullptr : faces.data(),
                          static_cast<int32_t>(faces.size()), mode);
}

TEST(RedEyeDriver, FaceRegionWideningScaleAndClipping) {
    struct Case {
        RedEyeFace face;
        int32_t w, h;
        int32_t left, top, right, bottom, scale, widthAtScale;
    };
    const Case cases[] = {
        // 40 wide, 10 from the edge: widening by 20 would leave the picture.
        {{10, 100, 49, 139, 0, 0}, 640, 480, 10, 80, 49, 159, 1, 40},
        // 50 from the edge: searched 80 wide.
        {{50, 100, 89, 139, 0, 0}, 640, 480, 30, 80, 109, 159, 1, 80},
        // 301 x 300 from odd corners: scale 3, left and top even, sides multiples of 6.
        {{101, 51, 401, 350, 0, 0}, 640, 480, 100, 50, 399, 349, 3, 100},
        // wider than 1280: scale 10 in a 1280 square around the centre.
        {{0, 0, 1999, 1999, 0, 0}, 2000, 2000, 358, 358, 1637, 1637, 10, 128},
        // a 1280 square clipped by the picture's edges keeps its size at scale.
        {{500, 500, 2000, 2000, 0, 0}, 1500, 1500, 610, 610, 1489, 1489, 10, 128},
    };
    for (const Case& c : cases) {
        SearchRegion r[RDE_MAX_REGIONS];
        ASSERT_EQ(RDE_BuildFaceRegions(&c.face, 1, c.w, c.h, r), 1);
        EXPECT_EQ(r[0].kind, 1);
        EXPECT_EQ(r[0].left, c.left);
        EXPECT_EQ(r[0].top, c.top);
        EXPECT_EQ(r[0].right, c.right) << c.face.left;
        EXPECT_EQ(r[0].bottom, c.bottom) << c.face.left;
        EXPECT_EQ(r[0].scale, c.scale);
        EXPECT_EQ(r[0].widthAtScale, c.widthAtScale);
        EXPECT_EQ(r[0].score, RDE_FACE_REGION_SCORE);
    }
    // 40 faces make 35 regions; an empty face keeps an empty slot.
    std::vector<RedEyeFace> many(40, RedEyeFace{10, 10, 100, 100, 1, 0});
    many[3].right = many[3].left;
    SearchRegion r[RDE_MAX_REGIONS];
    EXPECT_EQ(RDE_BuildFaceRegions(many.data(), 40, 640, 480, r), 35);
    EXPECT_EQ(r[3].kind, 0);
    EXPECT_EQ(r[3].scale, 0);
    EXPECT_EQ(r[4].orientation, 1);
}

RedEyeResult eye(int32_t x, int32_t y, int32_t r, uint32_t inner = 0, uint32_t outer = 0) {
    RedEyeResult e{};
    e.centreX = x;
    e.centreY = y;
    e.radius = r;
    e.kind = 2;
    e.pupilTone = inner;
    e.ringTone = outer;
    return e;
}

TEST(RedEyeDriver, MergeDistancesAndTheUnsignedToneDifference) {
    struct Case {
        int32_t dx, dy;
        int32_t kept;
    };
    // radii 2 and 2: a = 8, strict.
    for (const Case& c : {Case{3, 0, 1}, Case{7, 7, 1}, Case{8, 0, 2}, Case{0, 8, 2}, Case{-7, 3, 1}}) {
        RedEyeResult list[2] = {eye(100, 100, 2), eye(100 + c.dx, 100 + c.dy, 2)};
        EXPECT_EQ(RDE_MergeDuplicateEyes(list, 2), c.kept) << c.dx << "," << c.dy;
    }
    // The one with the larger inner-minus-outer difference stays; an inner word below the
    // outer one wraps around and wins.
    RedEyeResult list[3] = {eye(100, 100, 3, 0x50000000u, 0x40000000u), eye(102, 100, 3, 0x90000000u, 0x10000000u),
                            eye(101, 101, 3, 0x10000000u, 0x20000000u)};
    ASSERT_EQ(RDE_MergeDuplicateEyes(list, 3), 1);
    EXPECT_EQ(list[0].centreX, 101);
}

SearchRegion faceRegion(int32_t l, int32_t t, int32_t r, int32_t b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    SearchRegion s{};
    s.kind = 1;
    s.left = l;
    s.top = t;
    s.right = r;
    s.bottom = b;
    s.eye1X = x1;
    s.eye1Y = y1;
    s.eye2X = x2;
    s.eye2Y = y2;
    s.orientation = 1;
    return s;
}

TEST(RedEyeDriver, EyePositionFilter) {
    const SearchRegion known = faceRegion(0, 0, 199, 199, 60, 80, 140, 80);  // d2 = 6400
    const SearchRegion unknown = faceRegion(0, 0, 199, 199, -1, -1, -1, -1);
    const SearchRegion tilted = faceRegion(0, 0, 199, 199, 60, 60, 80, 140);
    struct Case {
        const SearchRegion* region;
        int32_t x, y;
        int32_t kept;
    };
    const Case cases[] = {
        {&known, 62, 81, 1},     // at an eye
        {&known, 100, 100, 0},   // between the eyes, in the zone, at no eye
        {&known, 100, 190, 1},   // far below: outside the zone
        {&known, 30, 70, 0},     // left of and above the midpoint, inside the ellipse
        {&known, 250, 250, 1},   // in no face
        {&unknown, 100, 100, 1}, // eyes unknown
        {&tilted, 100, 100, 1},  // eye line too steep
    };
    for (const Case& c : cases) {
        RedEyeResult r = eye(c.x, c.y, 3);
        EXPECT_EQ(RDE_FilterByEyePositions(c.region, 1, &r, 1), c.kept) << c.x << "," << c.y;
    }
    RedEyeResult r = eye(100, 100, 3);
    EXPECT_EQ(RDE_FilterByEyePositions(nullptr, 1, &r, 1), 1);
    EXPECT_EQ(RDE_FilterByEyePositions(&known, 0, &r, 1), 1);
}

int32_t gCalls = 0;
int32_t gPercents[64];
int32_t skipAll(int32_t percent, int32_t user, void* context) {
    EXPECT_EQ(user, 7);
    EXPECT_EQ(context, nullptr);
    if (gCalls < 64) gPercents[gCalls] = percent;
    ++gCalls;
    return -8;
}
int32_t stopAtOnce(int32_t, int32_t, void*) { return 5; }
int32_t goOn(int32_t percent, int32_t, void*) {
    if (gCalls < 64) gPercents[gCalls] = percent;
    ++gCalls;
    return 0;
}

class RedEyeDetection : public ::testing::TestWithParam<int32_t> {};

TEST_P(RedEyeDetection, FindsTwoPaintedPupilsInAFace) {
    Picture pic(GetParam(), 320, 240, [](int x, int y) { return paintedFace(x, y, 130, 190, 110, 5); });
    std::vector<RedEyeResult> out;
    std::vector<RedEyeFace> faces{{100, 60, 219, 199, 1, 0}};
    const std::vector<RedEyeFace> before = faces;
    const int32_t n = detect(pic, faces, out);
    ASSERT_EQ(n, 2);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_TRUE(std::abs(out[i].centreX - 130) <= 2 || std::abs(out[i].centreX - 190) <= 2) << out[i].centreX;
        EXPECT_NEAR(out[i].centreY, 110, 2);
        EXPECT_NEAR(out[i].radius, 5, 2);
        EXPECT_EQ(out[i].source, RDE_SOURCE_REGION);
        EXPECT_EQ(out[i].refWidth, 320);
        EXPECT_EQ(out[i].refHeight, 240);
    }
    EXPECT_NE(out[0].centreX / 60, out[1].centreX / 60);
    EXPECT_EQ(std::memcmp(faces.data(), before.data(), sizeof(RedEyeFace)), 0);
    EXPECT_TRUE(pic.intact());
}

TEST_P(RedEyeDetection, DetectedPupilsLoseTheirRedAndTheSkinKeepsIt) {
    Picture pic(GetParam(), 320, 240, [](int x, int y) { return paintedFace(x, y, 130, 190, 110, 5); });
    std::vector<RedEyeResult> out;
    const int32_t n = detect(pic, {{100, 60, 219, 199, 1, 0}}, out);
    ASSERT_EQ(n, 2);
    std::vector<uint8_t> buffer = workBuffer(RDE_CORRECT_WORK_MIN_BYTES + 4096);
    RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
    ASSERT_EQ(RDE_CorrectEyes(&pic.image, 0, &work, out.data(), n, 0), 0);
    for (int cx : {130, 190}) {
        EXPECT_LT(pic.cr(cx - 2, 112), 150) << cx;  // the pupil, off its highlight
        EXPECT_GT(pic.cr(cx - 20, 140), 145) << cx;  // the cheek below
    }
    EXPECT_TRUE(pic.intact());
}

TEST_P(RedEyeDetection, CallbacksAndEmptyInputs) {
    Picture pic(GetParam(), 320, 240, [](int x, int y) { return paintedFace(x, y, 130, 190, 110, 5); });
    std::vector<RedEyeResult> out;
    std::vector<RedEyeFace> faces{{100, 60, 219, 199, 1, 0}};
    // No faces: nothing searched, 50 twice.
    gCalls = 0;
    EXPECT_EQ(detect(pic, {}, out, 0, goOn), 0);
    ASSERT_EQ(gCalls, 2);
    EXPECT_EQ(gPercents[0], 50);
    EXPECT_EQ(gPercents[1], 50);
    // -8 skips the region loop and the later stages: nothing found, three calls.
    gCalls = 0;
    EXPECT_EQ(detect(pic, faces, out, 0, skipAll), 0);
    EXPECT_EQ(gCalls, 3);
    EXPECT_EQ(gPercents[0], 20);
    // Any other value is returned at once.
    EXPECT_EQ(detect(pic, faces, out, 0, stopAtOnce), 5);
    // Percentages of the region loop: 20, 22, ...
    gCalls = 0;
    std::vector<RedEyeFace> two{faces[0], faces[0]};
    detect(pic, two, out, 0, goOn);
    EXPECT_EQ(gPercents[0], 20);
    EXPECT_EQ(gPercents[1], 22);
    // A face whose left equals its right yields nothing.
    EXPECT_EQ(detect(pic, {{100, 60, 100, 199, 1, 0}}, out), 0);
}

TEST_P(RedEyeDetection, FacesTouchingEveryEdgeAndTinyPictures) {
    // Down to 2 x 2, and faces larger than 1,280 pixels, all in the minimum buffer.
    const int32_t sizes[][2] = {{2, 2}, {7, 5}, {64, 48}, {321, 241}, {1500, 1402}};
    for (const auto& s : sizes) {
        Picture pic(GetParam(), s[0], s[1], [&](int x, int y) {
            return paintedFace(x, y, s[0] / 3, 2 * s[0] / 3, s[1] / 2, std::max(1, s[0] / 40));
        });
        std::vector<RedEyeResult> out;
        const std::vector<RedEyeFace> faces{{0, 0, s[0] - 1, s[1] - 1, 1, 0},
                                            {-50, -50, s[0] + 50, s[1] + 50, 1, 0},
                                            {s[0] / 2, s[1] / 2, s[0] - 1, s[1] - 1, 2, 0}};
        const int32_t n = detect(pic, faces, out);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 10);
        EXPECT_TRUE(pic.intact());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RedEyeDetection, ::testing::Values(RDE_FORMAT_UYVY, RDE_FORMAT_NV12));

}  // namespace
