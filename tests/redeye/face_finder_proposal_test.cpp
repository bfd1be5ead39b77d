// Region proposal of detection modes 1 to 3 (tiles and face-finder regions), the detection
// driver's use of them, and eyes found on a reduced picture mapped onto the full one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "patch_fixture.h"
#include "picture_fixture.h"
#include "redeye/face_finder.h"
#include "redeye/rescale.h"
#include "redeye/search.h"

namespace {

using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

const Yuv kRed{76, 85, 250};
const Yuv kSkin{165, 112, 150};
const Yuv kGrey{120, 128, 128};

struct Proposed {
    std::vector<SearchRegion> regions;
    int32_t n = 0;
};

Proposed propose(const Picture& pic, int32_t mode, int32_t room, size_t poolBytes = 600000) {
    TestPool p(poolBytes);
    Proposed out;
    out.regions.assign(RDE_MAX_REGIONS, SearchRegion{});
    out.n = RDE_ProposeRegions(p.pool(), &pic.image, mode, out.regions.data(), room);
    EXPECT_EQ(p.pool()->blockCount, 1);
    return out;
}

int32_t findTile(const Proposed& p, int32_t left, int32_t top) {
    for (int32_t i = 0; i < p.n; ++i)
        if (p.regions[i].left == left && p.regions[i].top == top) return i;
    return -1;
}

TEST(RedEyeProposal, TilePlanOf1600x1200) {
    for (int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        SCOPED_TRACE(format);
        Picture pic(format, 1600, 1200, [](int, int) { return kRed; });
        int32_t mean = 0;
        const FaceRect all{0, 0, 331, 251};
        ASSERT_GT(RDE_CountRedPixels(&pic.image, &all, 2, &mean), 0);
        const Proposed p = propose(pic, 2, 25);
        ASSERT_EQ(p.n, 25);
        // s = 2, tw = 800, th = 600, x0 = y0 = 0, dx = 320, dy = 240.
        for (int32_t j = 0; j < 5; ++j) {
            for (int32_t k = 0; k < 5; ++k) {
                const int32_t i = findTile(p, 320 * k, 240 * j);
                ASSERT_GE(i, 0) << j << " " << k;
                const SearchRegion& r = p.regions[i];
                EXPECT_EQ(r.kind, 0);
                EXPECT_EQ(r.scale, 2);
                EXPECT_EQ(r.right, k < 4 ? 320 * k + 331 : 1599);
                EXPECT_EQ(r.bottom, j < 4 ? 240 * j + 251 : 1199);
                EXPECT_EQ(r.widthAtScale, (r.right - r.left + 1) / 2);
                EXPECT_EQ(r.heightAtScale, (r.bottom - r.top + 1) / 2);
                EXPECT_EQ(r.eye1X, 0);
                EXPECT_EQ(r.pose, 0);
            }
        }
        // Descending score: the prior's best cell (row 1, column 2) first, then row 2 column 2.
        EXPECT_EQ(p.regions[0].left, 640);
        EXPECT_EQ(p.regions[0].top, 240);
        EXPECT_EQ(p.regions[1].left, 640);
        EXPECT_EQ(p.regions[1].top, 480);
        for (int32_t i = 1; i < p.n; ++i) EXPECT_GE(p.regions[i - 1].score, p.regions[i].score);
        // Equal scores keep the order they were made in (row 4, columns 1 and 3: prior 19).
        EXPECT_LT(findTile(p, 320, 960), findTile(p, 960, 960));
        EXPECT_EQ(p.regions[findTile(p, 320, 960)].score, p.regions[findTile(p, 960, 960)].score);
    }
}

TEST(RedEyeProposal, TilePlanOf900x600) {
    // 900 - 800 = 100 is not above 100: s = 1, x0 = 50, y0 = 0, dx = 160, dy = 120.
    Picture pic(RDE_FORMAT_NV12, 900, 600, [](int, int) { return kRed; });
    const Proposed p = propose(pic, 2, 35);
    ASSERT_EQ(p.n, 25);
    const int32_t i = findTile(p, 50, 0);
    ASSERT_GE(i, 0);
    EXPECT_EQ(p.regions[i].scale, 1);
    EXPECT_EQ(p.regions[i].right, 215);
    EXPECT_EQ(p.regions[i].bottom, 125);
    EXPECT_GE(findTile(p, 690, 480), 0);
    EXPECT_EQ(p.regions[findTile(p, 690, 480)].bottom, 599);
    // A picture smaller than a tile: s = 1 and a grid of its own size.
    Picture small(RDE_FORMAT_NV12, 200, 150, [](int, int) { return kRed; });
    const Proposed q = propose(small, 2, 35);
    ASSERT_EQ(q.n, 25);
    for (int32_t t = 0; t < q.n; ++t) {
        EXPECT_EQ(q.regions[t].scale, 1);
        EXPECT_LT(q.regions[t].right, 200);
        EXPECT_LT(q.regions[t].bottom, 150);
    }
}

TEST(RedEyeProposal, NoTileOnceTheSlotsAreFull) {
    Picture pic(RDE_FORMAT_NV12, 1600, 1200, [](int, int) { return kRed; });
    // The first three grid places (row 0: priors 38, 218, 237) fill three slots; the far
    // better cells of row 1 are never made.
    const Proposed p = propose(pic, 2, 3);
    ASSERT_EQ(p.n, 3);
    const int32_t lefts[3] = {640, 320, 0};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.regions[i].left, lefts[i]);
        EXPECT_EQ(p.regions[i].top, 0);
    }
}

TEST(RedEyeProposal, ModeOneNeedsEightTimesTheArea) {
    // Red in one column band of four in every forty: about a tenth of the samples.
    Picture pic(RDE_FORMAT_NV12, 1600, 1200, [](int x, int) { return (x / 4) % 10 == 0 ? kRed : kGrey; });
    const Proposed wide = propose(pic, 2, 35), narrow = propose(pic, 1, 35);
    for (const Proposed* p : {&wide, &narrow}) {
        const int64_t factor = p == &narrow ? 8 : 1;
        for (int32_t i = 0; i < p->n; ++i) {
            const SearchRegion& r = p->regions[i];
            EXPECT_LT(factor * r.widthAtScale * r.heightAtScale, r.score);
            EXPECT_EQ(r.scale, p == &narrow ? 3 : 2);
        }
    }
    EXPECT_EQ(wide.n, 25);
    EXPECT_GT(narrow.n, 0);
    EXPECT_LT(narrow.n, wide.n);
    // Without red nothing is proposed.
    Picture plain(RDE_FORMAT_NV12, 1600, 1200, [](int, int) { return kGrey; });
    EXPECT_EQ(propose(plain, 1, 35).n, 0);
}

TEST(RedEyeProposal, ModeThreeWithoutFacesStartsTilesAtTheFirstSlot) {
    Picture pic(RDE_FORMAT_NV12, 1600, 1200, [](int, int) { return kRed; });
    const Proposed p = propose(pic, 3, 25);
    ASSERT_EQ(p.n, 25);
    EXPECT_EQ(p.regions[0].kind, 0);
    // A pool too small for the finder: no face region, the tiles still come.
    const Proposed q = propose(pic, 3, 25, 16384);
    EXPECT_EQ(q.n, 25);
}

TEST(RedEyeProposal, FaceFinderRegionsFailCleanly) {
    Picture pic(RDE_FORMAT_NV12, 320, 240, [](int, int) { return kSkin; });
    SearchRegion regions[20];
    int32_t count = 20;
    TestPool p(600000);
    EXPECT_EQ(RDE_AddFaceFinderRegions(p.pool(), nullptr, regions, &count), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(RDE_AddFaceFinderRegions(p.pool(), &pic.image, regions, nullptr), RDE_ERR_INVALID_ARG);
    // Every size of pool that cannot hold the cascades, the boxes or the plan: -4 or 0 regions,
    // and nothing stays taken.
    for (uint32_t extra : {0u, 8u, 200u, 400u, 800u, 20000u}) {
        TestPool small(8192 + extra);
        count = 20;
        const int32_t code = RDE_AddFaceFinderRegions(small.pool(), &pic.image, regions, &count);
        EXPECT_TRUE(code == RDE_ERR_WORK_MEMORY || code == 0) << extra;
        EXPECT_EQ(count, 0) << extra;
        EXPECT_EQ(small.pool()->blockCount, 1) << extra;
    }
    count = 20;
    EXPECT_EQ(RDE_AddFaceFinderRegions(p.pool(), &pic.image, regions, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeProposal, ClippedLargeFaceRegionSizesItsPatchFromTheClippedBox) {
    // A finder box of 2,000 pixels near the right and bottom edges: scale 10 and a
    // 1,280-pixel square around its centre, clipped to the picture.
    Picture pic(RDE_FORMAT_NV12, 2200, 1500, [](int x, int y) { return Yuv{100 + (x / 7 + y / 5) % 60, 112, 150}; });
    SearchRegion r{};
    rde::placeFaceRegion(1000, 0, 2999, 1999, 2200, 1500, &r);
    EXPECT_EQ(r.scale, 10);
    EXPECT_EQ(r.left, 1358);
    EXPECT_EQ(r.top, 358);
    EXPECT_EQ(r.right, 1358 + 20 * 42 - 1);
    EXPECT_EQ(r.bottom, 358 + 20 * 57 - 1);
    EXPECT_EQ(r.widthAtScale, 128);
    EXPECT_EQ(r.heightAtScale, 128);
    r.kind = 1;
    TestPool p(600000);
    FaceRect boxes[2];
    const int32_t n = RDE_LocateEyesInFace(p.pool(), &pic.image, r, 1, boxes, 2);
    ASSERT_GE(n, 0);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_GE(boxes[i].left, r.left);
        EXPECT_LE(boxes[i].right, r.right);
        EXPECT_LE(boxes[i].bottom, r.bottom);
    }
    EXPECT_TRUE(pic.intact());
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeProposal, DetectionInEveryModeKeepsToItsBuffers) {
    Picture pic(RDE_FORMAT_NV12, 640, 480, [](int x, int y) {
        const int dx = x - 320, dy = y - 240;
        return dx * dx + dy * dy < 36 ? Yuv{70, 112, 190} : kSkin;
    });
    for (int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> buffer(mode == 3 ? RDE_DETECT_WORK_BYTES_MODE3 : RDE_DETECT_WORK_BYTES);
        RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
        RedEyeResult results[10];
        const int32_t n = RDE_DetectEyes(&pic.image, nullptr, &work, results, 10, nullptr, 0, nullptr, 0, mode);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 10);
        EXPECT_TRUE(pic.intact());
        // One byte short of the mode's floor is refused.
        RedEyeWorkMem shortWork{1, buffer.data(), static_cast<int32_t>(buffer.size()) - 1, 0};
        EXPECT_EQ(RDE_DetectEyes(&pic.image, nullptr, &shortWork, results, 10, nullptr, 0, nullptr, 0, mode),
                  RDE_ERR_WORK_MEMORY);
    }
}

int32_t gProgressCalls = 0;
int32_t countCalls(int32_t, int32_t, void*) {
    ++gProgressCalls;
    return 0;
}

TEST(RedEyeProposal, DriverSearchesProposalsInTheFreeSlots) {
    // One progress call per searched region, then two for the later stages.
    Picture pic(RDE_FORMAT_NV12, 800, 600, [](int, int) { return kRed; });
    std::vector<RedEyeFace> faces(40, RedEyeFace{100, 100, 100, 200, 1, 0});  // empty: a slot, no search
    struct Case {
        int32_t mode, faceCount, calls;
    };
    const Case cases[] = {
        {0, 0, 2}, {2, 0, 27}, {1, 0, 27}, {3, 0, 27}, {2, 30, 37}, {2, 40, 37}, {0, 40, 37},
    };
    std::vector<uint8_t> buffer(RDE_DETECT_WORK_BYTES_MODE3);
    for (const Case& c : cases) {
        RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
        RedEyeResult results[10];
        gProgressCalls = 0;
        const int32_t n = RDE_DetectEyes(&pic.image, nullptr, &work, results, 10, countCalls, 0,
                                         c.faceCount > 0 ? faces.data() : nullptr, c.faceCount, c.mode);
        EXPECT_GE(n, 0);
        EXPECT_EQ(gProgressCalls, c.calls) << c.mode << " " << c.faceCount;
        EXPECT_EQ(faces[0].left, 100);
        EXPECT_EQ(faces[0].right, 100);
    }
}

RedEyeResult reducedEye(int32_t x, int32_t y, int32_t r) {
    RedEyeResult e = rde_test::eyeRecord(x, y, r, 2, RDE_SOURCE_REGION);
    e.pupilTone = 250u << 24;
    e.ringTone = 100u << 24;
    e.partner = -1;
    return e;
}

TEST(RedEyeRescale, MapsOntoTheFullPicture) {
    Picture reduced(RDE_FORMAT_NV12, 320, 240, [](int, int) { return kSkin; });
    // The full picture's pupil lies a little off the scaled-up centre (200, 160).
    Picture full(RDE_FORMAT_NV12, 640, 480, [](int x, int y) {
        const int dx = x - 206, dy = y - 164;
        return dx * dx + dy * dy <= 64 ? Yuv{70, 112, 190} : kSkin;
    });
    Picture plain(RDE_FORMAT_NV12, 640, 480, [](int, int) { return kSkin; });
    std::vector<uint8_t> buffer(RDE_DETECT_WORK_BYTES);
    RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
    const RedEyeResult found[2] = {reducedEye(100, 80, 4), reducedEye(250, 30, 3)};
    RedEyeResult out[2];
    int32_t mapped = -1;
    ASSERT_EQ(RDE_RescaleAndRefineEyes(&work, &reduced.image, found, 2, &full.image, out, &mapped), 0);
    ASSERT_EQ(mapped, 2);
    // Segmented again: the centre moves onto the painted pupil.
    EXPECT_NEAR(out[0].centreX, 206, 2);
    EXPECT_NEAR(out[0].centreY, 164, 2);
    EXPECT_GE(out[0].radius, 5);
    EXPECT_LE(out[0].radius, 12);
    EXPECT_EQ(out[0].refWidth, 640);
    EXPECT_EQ(out[0].refHeight, 480);
    // No pupil there: the centre and radius scaled by the size ratio.
    EXPECT_EQ(out[1].centreX, 500);
    EXPECT_EQ(out[1].centreY, 60);
    EXPECT_EQ(out[1].radius, 6);
    ASSERT_EQ(RDE_RescaleAndRefineEyes(&work, &reduced.image, found, 1, &plain.image, out, &mapped), 0);
    EXPECT_EQ(out[0].centreX, 200);
    EXPECT_EQ(out[0].centreY, 160);
    EXPECT_EQ(out[0].radius, 8);
    EXPECT_TRUE(full.intact());
    // Refusals.
    EXPECT_EQ(RDE_RescaleAndRefineEyes(nullptr, &reduced.image, found, 1, &full.image, out, &mapped),
              RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_RescaleAndRefineEyes(&work, &reduced.image, found, 1, &full.image, out, nullptr),
              RDE_ERR_INVALID_ARG);
    RedEyeWorkMem none{0, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
    EXPECT_EQ(RDE_RescaleAndRefineEyes(&none, &reduced.image, found, 1, &full.image, out, &mapped),
              RDE_ERR_WORK_MEMORY);
    RedEyeWorkMem noBuffer{1, nullptr, 1000, 0};
    EXPECT_EQ(RDE_RescaleAndRefineEyes(&noBuffer, &reduced.image, found, 1, &full.image, out, &mapped),
              RDE_ERR_WORK_MEMORY);
    // Detection that finds nothing maps nothing.
    RedEyeResult results[10];
    EXPECT_EQ(RDE_DetectAndRescale(&reduced.image, &full.image, &work, results, 10, nullptr, 0, 1), 0);
}

}  // namespace
