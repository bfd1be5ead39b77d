// The face-search entries: detection image, defaults without a face, refusals, memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "landmarks/face_search.h"
#include "tests/landmarks/fixtures.h"
#include "tests/support/counting_mem.h"

namespace {

using loc_test::table;

// The shaped locator models and a face cascade that every window with contrast passes.
struct Models : loc_test::ShapedModels {
    // Members are initialised in declaration order, so the bytes must stay above the table that is
    // built from them.
    std::vector<uint8_t> face = loc_test::passingHaarModel(20, 20);
    ModelTable faceT = table(face);
};

// Turns the grey drawing into three bytes a pixel and reports the row pitch through the last
// argument, rounded up to a multiple of four: 320 pixels need 960 bytes and stay at 960, 30 pixels
// need 90 and get 92. Padding bytes stay zero.
std::vector<uint8_t> bgr(int32_t w, int32_t h, int32_t left, int32_t top, int32_t size, int32_t* pitch) {
    const std::vector<uint8_t> g = loc_test::drawnFace(w, h, left, top, size);
    *pitch = (3 * w + 3) & ~3;
    std::vector<uint8_t> out(static_cast<size_t>(*pitch) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = g[y * w + x];
            uint8_t* p = &out[static_cast<size_t>(y) * *pitch + 3 * x];
            // A grey value of 200 becomes 150, 175, 200, while black stays black, so the drawing
            // keeps its contrast in each channel.
            p[0] = static_cast<uint8_t>(v * 3 / 4);  // skin-like: red above green above blue
            p[1] = static_cast<uint8_t>(v * 7 / 8);
            p[2] = v;
        }
    return out;
}

TEST(FaceSearch, DetectionScale) {
    EXPECT_FLOAT_EQ(LOC_DetectionScale(640, 480), 4.0f);
    EXPECT_FLOAT_EQ(LOC_DetectionScale(120, 100), 1.0f);
    // A quarter step above 1 is expected here, so the scale is not held to whole numbers.
    EXPECT_FLOAT_EQ(LOC_DetectionScale(159, 200), 1.25f);
}

TEST(FaceSearch, DefaultKeyPointsWithoutAFace) {
    Models m;
    vpl_test::CountingMem mem;
    int32_t pitch;
    // The picture does hold a drawn face. The defaults must therefore come from the missing face
    // model, not from an empty picture.
    const std::vector<uint8_t> px = bgr(640, 480, 200, 100, 200, &pitch);
    const LandmarkImage image = {640, 480, 0x201, pitch, px.data()};
    int32_t out[32];
    LandmarkRequest req = {{0, 0, 0, 0}, 1, out, 1};
    const ModelTable none = {nullptr, 0};
    // A face model that cannot be loaded counts as no face found.
    ASSERT_EQ(loc::locateLandmarksWithSearch(mem.handle(), &image, &req, nullptr, 0, m.models(), &none), 0);
    // Fixed fractions of the 640 x 480 picture, as x, y pairs: the upper points at 1/4 and 3/4 of
    // the width and 1/4 of the height, the lower ones at 3/8 and 5/8 of the width and 5/8 of the
    // height (480 x 5 / 8 = 300).
    const int32_t expected[8] = {160, 120, 480, 120, 240, 300, 400, 300};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    // Without a face the request gets the whole picture, with inclusive edges: 640 - 1.
    EXPECT_EQ(req.face.right, 639);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(FaceSearch, Refusals) {
    Models m;
    vpl_test::CountingMem mem;
    std::vector<uint8_t> px(200 * 200 * 3, 100);
    int32_t out[32];
    LandmarkRequest req = {{0, 0, 0, 0}, 1, out, 1};
    for (uint32_t format : {0x501u, 0x801u, 0x602u, 0x701u}) {
        const LandmarkImage image = {200, 200, format, 600, px.data()};
        EXPECT_EQ(loc::locateLandmarksWithSearch(mem.handle(), &image, &req, nullptr, 0, m.models(), &m.faceT), 2)
            << std::hex << format;
    }
    // The same pixels and pitch in a format that other tests use with success, so that the mode is
    // what gets refused. Modes 1 to 8 are used elsewhere in these tests.
    const LandmarkImage image = {200, 200, 0x201, 600, px.data()};
    req.mode = 9;
    EXPECT_EQ(loc::locateLandmarksWithSearch(mem.handle(), &image, &req, nullptr, 0, m.models(), &m.faceT), 2);
    // The set holds pointers to the tables inside m, so m has to outlive it. The second slot is
    // left null.
    const ModelSet set = {&m.faceT, nullptr, &m.noseT, &m.mouthT};
    FaceRect face;
    FaceKeyPoints points;
    EXPECT_EQ(LOC_LocateKeyPoints(mem.handle(), &set, px.data(), 200, 200, 32, &face, &points), 2);
    EXPECT_EQ(LOC_LocateKeyPoints(mem.handle(), nullptr, px.data(), 200, 200, 24, &face, &points), 2);
}

// The feature search reads points 0 and 7 as eye centres: the entry takes them from the
// eye-pair locator before it, so the eye corners of a found face lie apart, left before
// right, inside the face (from cleared points both would sit at the face's corner).
TEST(FaceSearch, EyePointsComeFromTheEyePairLocator) {
    Models m;
    vpl_test::CountingMem mem;
    int32_t pitch;
    const std::vector<uint8_t> px = bgr(320, 240, 100, 40, 150, &pitch);
    const LandmarkImage image = {320, 240, 0x201, pitch, px.data()};
    // Room for four x, y pairs, which is what mode 1 is given here; tests that ask for higher
    // modes pass 32 values.
    int32_t out[8];
    LandmarkRequest req = {{0, 0, 0, 0}, 1, out, 1};
    ASSERT_EQ(loc::locateLandmarksWithSearch(mem.handle(), &image, &req, nullptr, 0, m.models(), &m.faceT), 0);
    // Stops the test on an empty rectangle, since no point can lie strictly between equal edges in
    // the checks below.
    ASSERT_GT(req.face.right - req.face.left, 20) << "the drawn face is found";
    EXPECT_LT(out[0] + 4, out[2]) << "left eye corner well left of the right one";
    for (int k = 0; k < 2; ++k) {
        EXPECT_GT(out[2 * k], req.face.left);
        EXPECT_LT(out[2 * k], req.face.right);
        EXPECT_GT(out[2 * k + 1], req.face.top);
        EXPECT_LT(out[2 * k + 1], req.face.bottom);
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Runs each format and mode once undisturbed to count its allocations, then repeats the call once
// per allocation with that one failing. Whatever the entry returns, it must leave no block behind.
TEST(FaceSearch, FoundFaceAndEveryAllocationFailure) {
    Models m;
    vpl_test::CountingMem mem;
    int32_t pitch;
    const std::vector<uint8_t> px = bgr(320, 240, 100, 40, 150, &pitch);
    for (uint32_t format : {0x201u, 0x101u, 0x401u}) {
        std::vector<uint8_t> pixels = px;
        int32_t rowPitch = pitch;
        if (format != 0x201) {
            rowPitch = 640;
            pixels.assign(static_cast<size_t>(rowPitch) * 240, 0);
            for (int32_t y = 0; y < 240; ++y)
                for (int32_t x = 0; x < 320; ++x) {
                    const uint8_t* s = &px[static_cast<size_t>(y) * pitch + 3 * x];
                    uint8_t* d = &pixels[static_cast<size_t>(y) * rowPitch + 2 * x];
                    if (format == 0x101) {
                        // Packs 5, 6 and 5 bits with red on top, then stores the low byte first
                        // whatever the host's byte order. Blue, green, red of 150, 175, 200 give
                        // 18, 43, 25, hence 0xCD72, stored as 0x72, 0xCD.
                        const uint16_t w = static_cast<uint16_t>(((s[2] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[0] >> 3));
                        d[0] = static_cast<uint8_t>(w);
                        d[1] = static_cast<uint8_t>(w >> 8);
                    } else {
                        d[0] = s[1];
                        // The second byte depends on the column alone, so the face shows only in
                        // the first byte of each pixel.
                        d[1] = static_cast<uint8_t>((x & 1) ? 150 : 110);
                    }
                }
        }
        const LandmarkImage image = {320, 240, format, rowPitch, pixels.data()};
        for (int32_t mode : {1, 8}) {
            int32_t out[32];
            LandmarkRequest req = {{0, 0, 0, 0}, 1, out, mode};
            // Clears the count left by the previous round; otherwise the total below would include
            // calls that this run never makes.
            mem.reset();
            const int32_t code =
                loc::locateLandmarksWithSearch(mem.handle(), &image, &req, nullptr, 0, m.models(), &m.faceT);
            EXPECT_TRUE(code == 0 || code == 4) << code;
            EXPECT_LE(req.face.right, 319);
            EXPECT_LE(req.face.bottom, 239);
            const int total = mem.calls();
            for (int n = 1; n <= total; ++n) {
                mem.failAt(n);
                const int32_t c = loc::locateLandmarksWithSearch(mem.handle(), &image, &req, nullptr, 0, m.models(), &m.faceT);
                // Ends the forced failure before the checks. The reset leaves the count of live
                // blocks alone, so a leak from the failed call still shows below.
                mem.reset();
                // Success is allowed too: a face model that fails to load counts as no face, and
                // the call can go on with the defaults.
                EXPECT_TRUE(c == 0 || c == 2 || c == 4) << n << ": " << c;
                EXPECT_EQ(mem.liveBlocks(), 0u) << std::hex << format << " allocation " << std::dec << n;
            }
        }
    }
}

}  // namespace

namespace {

TEST(FaceSearch, EyePatchesAndCascadeEyes) {
    vpl_test::CountingMem mem;
    const std::vector<uint8_t> g = loc_test::drawnFace(150, 180, 0, 0, 150);
    ImageHeader* crop = VIS_CreateImageHeap(VIS_SetPair(150, 180), VIS_DEPTH_8U, 1, mem.handle());
    // Copied row by row because the image's pitch may be larger than the 150 bytes of a drawn row.
    for (int32_t y = 0; y < 180; ++y) std::memcpy(crop->data + y * crop->pitch, &g[y * 150], 150);
    ScratchArena* arena = nullptr;
    ImageHeader *lp = nullptr, *rp = nullptr;
    int32_t lr[4], rr[4];
    // The 30 is passed again to the cascade search below, so that lr and rr describe the regions
    // which that search falls back on.
    const double scale = LOC_PrepareEyePatches(mem.handle(), crop, &arena, &lp, &rp, lr, rr, 30);
    ASSERT_GT(scale, 0.0);
    ASSERT_NE(lp, nullptr);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(lp->width, 50);
    EXPECT_EQ(rp->height, lp->height);
    EXPECT_LT(lr[0], rr[0]) << "the left region lies left";
    for (const int32_t* r : {lr, rr}) {
        EXPECT_GE(r[0], 0);
        EXPECT_LE(r[2], 149);
        EXPECT_GE(r[1], 0);
        EXPECT_LE(r[3], 179);
    }
    // The drawn eyes sit at (48, 57) and (102, 57): the regions hold them.
    EXPECT_LE(lr[0], 48);
    EXPECT_GE(lr[2], 48);
    EXPECT_LE(rr[0], 102);
    EXPECT_GE(rr[2], 102);
    // The patches have no release of their own and go with the arena, so lp and rp must not be
    // read from here on. The regions are plain arrays and stay valid.
    VIS_ArenaDestroy(&arena);
    // An eye cascade that never fires: each eye at its region's centre.
    const std::vector<uint8_t> eye = loc_test::haarModel({{2, 0, 100.0}, {2, 0, 100.0}, {2, 0, 100.0}}, 20, 20);
    const ModelTable t = table(eye);
    HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), &t);
    // Starting at -1 makes an unwritten point fail the centre checks, as the region edges are
    // never negative.
    LandmarkPoint le{-1, -1}, re{-1, -1};
    LOC_FindEyesByCascade(mem.handle(), h, 30, crop, &le, &re);
    EXPECT_EQ(le.x, (lr[0] + lr[2]) / 2);
    EXPECT_EQ(re.y, (rr[1] + rr[3]) / 2);
    EXPECT_LT(le.x, re.x);
    for (int n = 1; n <= 12; ++n) {
        mem.failAt(n);
        LOC_FindEyesByCascade(mem.handle(), h, 30, crop, &le, &re);
        mem.reset();
        EXPECT_EQ(mem.liveBlocks(), 2u) << n;  // the crop and the cascade
    }
    LOC_ReleaseHaarCascade(&h, mem.handle());
    VIS_ReleaseImage(&crop, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace

namespace {

// The face-search entry on random pictures with exact-size planes (see the entry's twin).
TEST(FaceSearch, RandomPicturesStayInsideThePlane) {
    Models m;
    vpl_test::CountingMem mem;
    const uint32_t formats[] = {0x101, 0x105, 0x201, 0x204, 0x401, 0x402};
    uint32_t seed = 77;
    auto next = [&seed](int32_t n) {
        // Unsigned arithmetic wraps by definition, so the fixed seed gives the same sequence on
        // each run. The low eight bits are dropped because they repeat after short periods in this
        // kind of generator. The result lies in 0 to n - 1, and n must be above zero.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t format = formats[next(6)];
        const int32_t w = 30 + next(300), h = 30 + next(300);
        const int32_t bpp = format == 0x201 || format == 0x204 ? 3 : 2;
        // Zero or one spare byte a row, so odd pitches occur as well as tightly packed rows.
        const int32_t pitch = bpp * w + next(2);
        // A drawn face on noise gives the face cascade something to find now and then.
        const std::vector<uint8_t> g = loc_test::drawnFace(w, h, next(w / 2), next(h / 2), 20 + next(std::min(w, h) / 2));
        std::vector<uint8_t> plane(static_cast<size_t>(pitch) * h);
        // All bytes of a pixel get its grey value: with three bytes a pixel, byte 7 of a row
        // belongs to pixel 2.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t b = 0; b < bpp * w; ++b) plane[static_cast<size_t>(y) * pitch + b] = g[y * w + b / bpp];
        const LandmarkImage image = {w, h, format, pitch, plane.data()};
        int32_t out[32];
        LandmarkRequest req = {{0, 0, 0, 0}, 1, out, 1 + next(8)};
        const int32_t code = loc::locateLandmarksWithSearch(mem.handle(), &image, &req, nullptr, 0, m.models(), &m.faceT);
        ASSERT_TRUE(code == 0 || code == 2 || code == 4) << "trial " << trial << ": " << code;
        EXPECT_EQ(mem.liveBlocks(), 0u) << "trial " << trial;
    }
}

}  // namespace
