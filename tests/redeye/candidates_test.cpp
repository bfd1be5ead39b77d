// Blob filters and the pupil candidate search.
#include <gtest/gtest.h>

#include <vector>

#include "patch_fixture.h"
#include "redeye/candidates.h"
#include "redeye/filters.h"

namespace {

using rde_test::Patch;
using rde_test::TestPool;
using rde_test::Yuv;

// A context over caller records and a caller map.
struct Blobs {
    // The context points into these two vectors, so neither may grow and the struct must not be
    // copied while the context is in use.
    std::vector<LabelComponent> records;
    std::vector<int16_t> map;
    LabelContext ctx{};
    Blobs(int32_t w, int32_t h, std::vector<LabelComponent> list) : records(std::move(list)), map(w * h, 0) {
        ctx.components = records.data();
        ctx.map = map.data();
        ctx.width = w;
        ctx.height = h;
        ctx.count = static_cast<int32_t>(records.size());
        ctx.capacity = ctx.count;
        // Labels start at 0 but map values at 1, since 0 marks background: record i is painted as
        // i + 1 over its whole box. Where boxes overlap, the later record wins.
        for (int32_t i = 0; i < ctx.count; ++i) {
            const LabelComponent& c = records[i];
            for (int32_t y = c.minY; y <= c.maxY; ++y)
                for (int32_t x = c.minX; x <= c.maxX; ++x) map[y * w + x] = static_cast<int16_t>(i + 1);
        }
    }
};

// Corners are inclusive, so (0, 0) to (1, 1) has area 4. The blob counts as filling its box, and
// the redness fields stay 0 until a test sets them.
LabelComponent blob(int32_t i, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    LabelComponent c{};
    c.area = (x1 - x0 + 1) * (y1 - y0 + 1);
    c.label = i;
    c.minX = x0;
    c.minY = y0;
    c.maxX = x1;
    c.maxY = y1;
    return c;
}

TEST(RedEyeFilters, AreaExtentAndCompaction) {
    TestPool p;
    // Areas 4 (the floor), 400 (the ceiling), 6, and one 31 wide (extent 30).
    Blobs b(64, 64, {blob(0, 0, 0, 1, 1), blob(1, 0, 10, 19, 29), blob(2, 40, 0, 42, 1), blob(3, 30, 40, 60, 40)});
    // The limits themselves are already outside: areas 4 and 400 and extent 30 are dropped.
    // Compaction moves the one survivor, 3 x 2 pixels, from slot 2 to slot 0, relabels it 0 and
    // repaints its map pixels from 3 to 1, while dropped blobs become background.
    EXPECT_EQ(RDE_FilterAreaExtent(p.pool(), &b.ctx, 400, 4, 30, 1), 1);
    EXPECT_EQ(b.records[0].area, 6);
    EXPECT_EQ(b.records[0].label, 0);
    EXPECT_EQ(b.map[0 * 64 + 40], 1);
    EXPECT_EQ(b.map[0], 0);
    EXPECT_EQ(b.map[40 * 64 + 30], 0);
    // Without compaction the drops stay in the records.
    Blobs c(64, 64, {blob(0, 0, 0, 1, 1), blob(1, 40, 0, 42, 1)});
    // The return value is still the full count of 2, so a caller has to look for a negative label
    // to find the drops; the map keeps the dropped blob's pixels.
    EXPECT_EQ(RDE_FilterAreaExtent(p.pool(), &c.ctx, 400, 4, 30, 0), 2);
    EXPECT_EQ(c.records[0].label, -1);
    EXPECT_EQ(c.map[0], 1);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeFilters, ShapeLimits) {
    struct Case {
        int32_t w, h;
        bool kept;
    };
    // In these cases the verdict goes with how elongated the box is: 12 / 4 and 9 / 3 are 3 and 7
    // / 2 is 3.5, all dropped, while 9 / 4 = 2.25 and the square are kept.
    for (const Case c : {Case{4, 12, false}, Case{4, 9, true}, Case{3, 9, false}, Case{10, 10, true}, Case{2, 7, false}}) {
        Blobs b(32, 32, {blob(0, 0, 0, c.w - 1, c.h - 1)});
        RDE_FilterShape(&b.ctx, 6);
        EXPECT_EQ(b.records[0].label >= 0, c.kept) << c.w << " x " << c.h;
    }
}

TEST(RedEyeFilters, NeighbourSuppressionDropsOnlyLaterBlobs) {
    Blobs b(32, 32, {blob(0, 4, 4, 6, 6), blob(1, 10, 4, 12, 6)});
    b.records[0].rednessIn = 90;
    b.records[0].rednessAround = 20;
    b.records[1].rednessIn = 60;
    b.records[1].rednessAround = 20;
    // Inside minus around is 90 - 20 = 70 for the first blob and 60 - 20 = 40 for the second. The
    // boxes lie three empty columns apart, near enough to count as neighbours at this setting.
    RDE_SuppressWeakerNeighbours(&b.ctx, 4);
    EXPECT_EQ(b.records[1].label, -1);
    EXPECT_EQ(b.records[0].label, 0);
    // The stronger blob second: nothing is dropped.
    Blobs r(32, 32, {blob(0, 4, 4, 6, 6), blob(1, 10, 4, 12, 6)});
    r.records[0].rednessIn = 60;
    r.records[0].rednessAround = 20;
    r.records[1].rednessIn = 90;
    r.records[1].rednessAround = 20;
    RDE_SuppressWeakerNeighbours(&r.ctx, 4);
    EXPECT_EQ(r.records[0].label, 0);
    EXPECT_EQ(r.records[1].label, 1);
}

TEST(RedEyeFilters, FramesAndRingsAtTheMapEdge) {
    // A blob that fills the map: no frame pixel, so it survives the frame filter; no ring
    // pixel either, so the non-skin filter drops it (100 x 0 >= k x 0).
    Patch patch(6, 6, [](int, int) { return Yuv{100, 110, 190}; });
    Blobs b(6, 6, {blob(0, 0, 0, 5, 5)});
    RDE_FilterColouredFrame(&b.ctx, &patch.patch, 40);
    EXPECT_EQ(b.records[0].label, 0);
    RDE_FilterNonSkinSurroundings(&b.ctx, &patch.patch, 57);
    EXPECT_EQ(b.records[0].label, -1);
    // A blob in skin keeps both; in green foliage the frame filter drops it.
    Patch skin = rde_test::pupilPatch(40, 40, 20, 20, 2, {70, 112, 190});
    Patch leaves = rde_test::pupilPatch(40, 40, 20, 20, 2, {70, 112, 190}, {110, 100, 90});
    // The 5 x 5 box covers the painted pupil of radius 2 around (20, 20), so the surroundings
    // decide the result. The patch's address tells the two cases apart in the final check.
    for (const Patch* q : {&skin, &leaves}) {
        Blobs c(40, 40, {blob(0, 18, 18, 22, 22)});
        RDE_FilterColouredFrame(&c.ctx, &q->patch, 40);
        RDE_FilterNonSkinSurroundings(&c.ctx, &q->patch, 57);
        EXPECT_EQ(c.records[0].label >= 0, q == &skin);
    }
}

TEST(RedEyeCandidates, OtsuOnASingleValue) {
    TestPool p;
    const std::vector<uint8_t> flat(64, 200);
    EXPECT_EQ(RDE_OtsuThreshold(p.pool(), flat.data(), 8, 8), 127);
    EXPECT_EQ(RDE_OtsuThreshold(p.pool(), nullptr, 8, 8), RDE_ERR_INVALID_ARG);
    // A flat redness above 127 marks the whole patch; below, nothing.
    for (const int cr : {200, 100}) {
        Patch patch(8, 8, [cr](int, int) { return Yuv{100, 128, cr}; });
        // Filling with 7, which is neither mask value, makes a pixel that was not written show up
        // in the comparison.
        std::vector<uint8_t> mask(64, 7);
        ASSERT_EQ(RDE_RednessOtsuMask(p.pool(), &patch.patch, mask.data()), 0);
        EXPECT_EQ(mask, std::vector<uint8_t>(64, cr > 128 ? 1 : 0)) << cr;
    }
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeCandidates, RedConeTest) {
    struct Case {
        int y, cb, cr, red;
    };
    // The answer is 255 or 0, not 1. The second and third cases each change one value of the
    // first, luma 70 to 30 and Cr 190 to 137, and each change alone is enough to lose the red.
    for (const Case c : {Case{70, 112, 190, 255}, Case{30, 112, 190, 0}, Case{70, 112, 137, 0}, Case{165, 112, 150, 0},
                         Case{150, 128, 128, 0}}) {
        EXPECT_EQ(RDE_IsRedPixel(c.y, c.cb, c.cr), c.red) << c.y << " " << c.cb << " " << c.cr;
    }
}

TEST(RedEyeCandidates, FindsAPaintedPupil) {
    TestPool p;
    const Patch patch = rde_test::pupilPatch(64, 64, 30, 33, 4, {70, 112, 190});
    std::vector<PupilCandidate> out(200);
    const CandidateSettings none{0, 0};
    const int32_t n = RDE_FindCandidatesKind2(&patch.patch, p.pool(), out.data(), 200, 0, &none, 0);
    ASSERT_GE(n, 1);
    EXPECT_EQ(out[0].kind, 2);
    EXPECT_LE(out[0].left, 30);
    EXPECT_GE(out[0].right, 30);
    EXPECT_LE(out[0].top, 33);
    EXPECT_GE(out[0].bottom, 33);
    EXPECT_GT(out[0].rednessIn, out[0].rednessAround);
    EXPECT_EQ(p.pool()->blockCount, 1);
    // max 0 writes nothing; an area floor above the pupil drops it.
    EXPECT_EQ(RDE_FindCandidatesKind2(&patch.patch, p.pool(), out.data(), 0, 0, &none, 0), 0);
    const CandidateSettings floor{400, 1};
    EXPECT_EQ(RDE_FindCandidatesKind2(&patch.patch, p.pool(), out.data(), 200, 0, &floor, 0), 0);
    // Flat skin has no candidate.
    const Patch flat(64, 64, [](int, int) { return Yuv{165, 112, 150}; });
    EXPECT_EQ(RDE_FindCandidatesKind2(&flat.patch, p.pool(), out.data(), 200, 0, &none, 0), 0);
    EXPECT_EQ(RDE_FindCandidatesKind3(&flat.patch, p.pool(), out.data(), 200, 0, &none), 0);
    // A pool too small for the mask gives no candidate and leaves the pool as it was.
    TestPool tiny(8192);
    EXPECT_EQ(RDE_FindCandidatesKind2(&patch.patch, tiny.pool(), out.data(), 200, 0, &none, 0), 0);
    EXPECT_EQ(tiny.pool()->blockCount, 1);
}

TEST(RedEyeCandidates, BoxVoteAtCorrectionTime) {
    TestPool p;
    const Patch patch = rde_test::pupilPatch(64, 64, 30, 33, 4, {70, 112, 190});
    std::vector<PupilCandidate> out(200);
    // The first box is the pupil's own square, 30 - 4 to 30 + 4 by 33 - 4 to 33 + 4; the second
    // shares no pixel with it. The picture is the same in both calls, so the box alone decides.
    const FaceRect onPupil{26, 29, 34, 37}, away{0, 0, 10, 10};
    EXPECT_GE(RDE_FindCandidatesInBoxKind2(&patch.patch, p.pool(), &onPupil, out.data(), 200, 0, nullptr), 1);
    EXPECT_EQ(RDE_FindCandidatesInBoxKind2(&patch.patch, p.pool(), &away, out.data(), 200, 0, nullptr), 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeCandidates, PickSortsByScore) {
    Blobs b(32, 32, {blob(0, 0, 0, 1, 1), blob(1, 10, 10, 13, 13), blob(2, 20, 20, 21, 21)});
    // A negative label marks this record as dropped. Picking skips it and also lowers the
    // context's count from 3 to 2, so the call changes the context as well as the output.
    b.records[1].label = -1;
    b.records[0].rednessIn = 10;
    b.records[2].rednessIn = 40;
    PupilCandidate out[3];
    EXPECT_EQ(RDE_PickCandidatesKind3(&b.ctx, out, 3), 2);
    EXPECT_EQ(out[0].left, 20);
    EXPECT_EQ(out[0].rednessIn, 40);
    EXPECT_EQ(out[0].kind, 3);
    EXPECT_EQ(out[1].left, 0);
    EXPECT_EQ(b.ctx.count, 2);
}

}  // namespace
