// Pupil segmentation: thresholds, marking, the choice of a component and the disc fit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "patch_fixture.h"
#include "redeye/segmentation.h"

namespace {

using rde_test::Patch;
using rde_test::TestPool;
using rde_test::Yuv;

TEST(RedEyeSegmentation, NarrowRangesGiveTheirMiddle) {
    TestPool p;
    // Columns 0 to 3 have Y + Cr = 110 and columns 4 to 7 have 300, so map[0] and map[7] sample
    // the two halves. The map starts at 7, a value neither half produces, so a pixel left
    // unwritten would show.
    Patch patch(8, 8, [](int x, int) { return x < 4 ? Yuv{20, 128, 90} : Yuv{100, 128, 200}; });
    std::vector<uint8_t> map(64, 7);
    // The middle of 99 and 100 rounds down to 99. The redness threshold comes out 2 higher, at
    // 101, while the brightness threshold is the middle itself.
    EXPECT_EQ(RDE_RednessThreshold(p.pool(), &patch.patch, 100, 99, map.data()), 99 + 2);
    EXPECT_EQ(RDE_BrightnessThreshold(p.pool(), &patch.patch, 100, 99, map.data()), 99);
    // Y + Cr below 127 has measure 0.
    EXPECT_EQ(map[0], 0);
    EXPECT_EQ(map[7], (100 + 200) >> 1);
    // A count of 1 is the pool's resting state in these tests, so it shows that both threshold
    // calls gave back whatever they took.
    EXPECT_EQ(p.pool()->blockCount, 1);
    // A two-level picture splits between its levels.
    const int32_t t = RDE_BrightnessThreshold(p.pool(), &patch.patch, 255, 0, map.data());
    // The brightness map holds just 0 and 150 here. With the full range open, a usable threshold
    // must lie strictly between them, but its exact value is left free.
    EXPECT_GT(t, 0);
    EXPECT_LT(t, 150);
}

TEST(RedEyeSegmentation, MarkingWithoutPixelsWritesNoMeans) {
    Patch patch(9, 9, [](int, int) { return Yuv{100, 128, 128}; });
    std::vector<uint8_t> map(81, 10), mask(81, 9);
    // Two different negative marks, which no mean of byte values can equal, show whether a call
    // wrote to either output.
    int32_t in = -5, out = -6;
    EXPECT_EQ(RDE_MarkRedCentre(&patch.patch, map.data(), mask.data(), &in, &out, 50), 0);
    EXPECT_EQ(in, -5);
    EXPECT_EQ(out, -6);
    // The mask started at 9 throughout, so a marking that finds nothing still clears it. Callers
    // can't count on the old mask surviving a 0 result.
    EXPECT_EQ(mask, std::vector<uint8_t>(81, 0));
    // A box marking in which every pixel of the patch passes also gives 0.
    Patch red(9, 9, [](int, int) { return Yuv{100, 110, 200}; });
    std::fill(map.begin(), map.end(), 200);
    EXPECT_EQ(RDE_MarkRedInBox(&red.patch, map.data(), mask.data(), &in, &out, 50, nullptr), 0);
    EXPECT_EQ(in, -5);
    // The central block of a 9 x 9 patch is rows and columns 4 to 6.
    EXPECT_EQ(RDE_MarkRedCentre(&red.patch, map.data(), mask.data(), &in, &out, 50), 0);  // no contrast
    // The surroundings drop to 100 and the central block stays at 200, so a threshold of 150
    // passes exactly the 9 central pixels. The two means are taken from the map, not from the
    // patch: 200 for the marked pixels and 100 for the others.
    std::fill(map.begin(), map.end(), 100);
    for (int y = 4; y <= 6; ++y)
        for (int x = 4; x <= 6; ++x) map[y * 9 + x] = 200;
    EXPECT_EQ(RDE_MarkRedCentre(&red.patch, map.data(), mask.data(), &in, &out, 150), 1);
    EXPECT_EQ(in, 200);
    EXPECT_EQ(out, 100);
}

// Holds its own copy of the component list and a context pointing into it, because the calls under
// test relabel and reorder records in place. Don't copy or resize it after construction: the
// context would still point at the old buffer.
struct Components {
    std::vector<LabelComponent> records;
    LabelContext ctx{};
    Components(int32_t w, int32_t h, const std::vector<LabelComponent>& list) : records(list) {
        ctx.components = records.data();
        ctx.width = w;
        ctx.height = h;
        ctx.count = static_cast<int32_t>(records.size());
        ctx.capacity = ctx.count;
    }
};

// Box corners are inclusive: three pixels in a row run from x = 40 to 42. The area is given
// separately and not checked against the box, and the remaining fields stay zero.
LabelComponent comp(int32_t area, int32_t label, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    LabelComponent c{};
    c.area = area;
    c.label = label;
    c.minX = x0;
    c.minY = y0;
    c.maxX = x1;
    c.maxY = y1;
    return c;
}

TEST(RedEyeSegmentation, ChoosingOneComponent) {
    struct Case {
        const char* name;
        std::vector<LabelComponent> list;
        bool central;
        // The index refers to the list as passed in, before any reordering, and is compared just
        // where ok is 1.
        int32_t ok, index;
    };
    // The runner-up may have at most nine tenths of the largest area: for 20 pixels the limit is
    // 18, so 18 is accepted and 19 is refused. The border cases use the same two boxes, and their
    // order decides whether the one starting at x = 2 may win.
    const Case cases[] = {
        {"none", {}, true, 0, 0},
        {"rival above nine tenths", {comp(20, 0, 40, 40, 44, 44), comp(19, 1, 50, 50, 54, 54)}, true, 0, 0},
        {"nine tenths exactly", {comp(20, 0, 40, 40, 44, 44), comp(18, 1, 50, 50, 54, 54)}, true, 1, 0},
        {"three pixels", {comp(3, 0, 40, 40, 42, 40)}, true, 0, 0},
        {"first in the border band dropped", {comp(40, 0, 2, 40, 10, 46), comp(10, 1, 45, 45, 48, 48)}, true, 1, 1},
        {"later in the border band kept", {comp(10, 0, 45, 45, 48, 48), comp(40, 1, 2, 40, 10, 46)}, true, 1, 1},
        {"border ignored at correction", {comp(40, 0, 2, 40, 10, 46), comp(10, 1, 45, 45, 48, 48)}, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Components cs(100, 100, c.list);
        int32_t index = -1;
        const int32_t ok = c.central ? RDE_ChooseCentralComponent(&cs.ctx, &index)
                                     : RDE_ChooseComponent(&cs.ctx, &index);
        EXPECT_EQ(ok, c.ok);
        if (ok != 0) {
            EXPECT_EQ(index, c.index);
            // On success the list shrinks to the winner, which moves to the front and gets label 0
            // even if it came second. Its old position survives only in index.
            EXPECT_EQ(cs.ctx.count, 1);
            EXPECT_EQ(cs.records[0].area, c.list[c.index].area);
            EXPECT_EQ(cs.records[0].label, 0);
        }
    }
    // The point test keeps a lone component whose box misses the point.
    Components lone(100, 100, {comp(10, 0, 10, 10, 14, 14)});
    const int32_t point[2] = {50, 50};
    RDE_KeepComponentsAtPoint(&lone.ctx, point);
    EXPECT_EQ(lone.records[0].label, 0);
    Components two(100, 100, {comp(10, 0, 10, 10, 14, 14), comp(12, 1, 45, 45, 55, 55)});
    RDE_KeepComponentsAtPoint(&two.ctx, point);
    // With two components, the one whose box misses (50, 50) is marked with label -1 but keeps its
    // place. The other keeps label 1, so nothing is renumbered or packed.
    EXPECT_EQ(two.records[0].label, -1);
    EXPECT_EQ(two.records[1].label, 1);
    EXPECT_EQ(RDE_KeepComponentsAtPoint(nullptr, point), RDE_ERR_INVALID_ARG);
}

TEST(RedEyeSegmentation, FindsPaintedPupilsOfEachKind) {
    TestPool p;
    struct Case {
        int32_t kind;
        Yuv pupil;
        int32_t hi, lo;
        int32_t found;
    };
    const Case cases[] = {
        {2, {70, 112, 190}, 250, 100, 1},   // dark saturated red, redness measure
        {6, {70, 112, 190}, 250, 100, 1},
        {3, {180, 90, 210}, 250, 100, 1},   // bright red-orange, brightness measure
        {4, {70, 112, 190}, 250, 100, 0},   // kind 4 never yields a pupil
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const Patch patch = rde_test::pupilPatch(48, 48, 24, 23, 6, c.pupil);
        RedEyeResult r{};
        EXPECT_EQ(RDE_FindPupil(p.pool(), &patch.patch, c.hi, c.lo, c.kind, &r), c.found);
        // Checked before the early continue, so the search that finds nothing must also return its
        // blocks.
        EXPECT_EQ(p.pool()->blockCount, 1);
        if (c.found == 0) continue;
        EXPECT_NEAR(r.centreX, 24, 1);
        EXPECT_NEAR(r.centreY, 23, 1);
        EXPECT_NEAR(r.radius, 6, 2);
        // A tone packs luma in bits 16 to 23 and Cr in the low byte. The top byte is compared
        // separately below and must be larger for the pupil than for its ring.
        EXPECT_EQ((r.pupilTone >> 16) & 0xFF, static_cast<uint32_t>(c.pupil.y));
        EXPECT_EQ(r.pupilTone & 0xFF, static_cast<uint32_t>(c.pupil.v));
        EXPECT_EQ((r.ringTone >> 16) & 0xFF, 165u);
        EXPECT_GT(r.pupilTone >> 24, r.ringTone >> 24);
    }
    // No pupil on flat skin; none when the pool has no room for the mask.
    const Patch flat(48, 48, [](int, int) { return Yuv{165, 112, 150}; });
    RedEyeResult r{};
    EXPECT_EQ(RDE_FindPupil(p.pool(), &flat.patch, 250, 100, 2, &r), 0);
    TestPool tiny(8192);
    const Patch patch = rde_test::pupilPatch(48, 48, 24, 23, 6, {70, 112, 190});
    EXPECT_EQ(RDE_FindPupil(tiny.pool(), &patch.patch, 250, 100, 2, &r), 0);
    // Running out of room is reported as no pupil, and blocks taken before the failure must be
    // given back.
    EXPECT_EQ(tiny.pool()->blockCount, 1);
}

TEST(RedEyeSegmentation, CorrectionTimeSearchInABox) {
    TestPool p;
    const Patch patch = rde_test::pupilPatch(48, 48, 30, 20, 5, {70, 112, 190});
    // The disc spans about columns 25 to 35 and rows 15 to 25. The first box surrounds it and the
    // second misses it in both directions.
    const FaceRect around{22, 12, 38, 28}, elsewhere{0, 30, 15, 47};
    const int32_t onPupil[2] = {30, 20};
    RedEyeResult r{};
    EXPECT_EQ(RDE_FindPupilForCorrection(p.pool(), &patch.patch, 250, 100, 2, &r, &around, onPupil), 1);
    EXPECT_NEAR(r.centreX, 30, 1);
    EXPECT_NEAR(r.centreY, 20, 1);
    // The contrast estimate searches 0.8 to 1.2 times the box-based first radius (about 1.6
    // times the disc's), so it settles on the outer edge of the pupil's rim.
    EXPECT_GE(r.radius, 5);
    // For a disc of radius 5 the first radius is about 8, so the search runs from roughly 6.4 to
    // 9.6. That is why the upper limit is 10 and not close to 5.
    EXPECT_LE(r.radius, 10);
    RedEyeResult s{};
    EXPECT_EQ(RDE_FindPupilForCorrection(p.pool(), &patch.patch, 250, 100, 2, &s, &elsewhere, nullptr), 0);
    // Without a box the search answers 0; it does not fall back to the whole patch.
    EXPECT_EQ(RDE_FindPupilForCorrection(p.pool(), &patch.patch, 250, 100, 2, &s, nullptr, nullptr), 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeRescaleWindow, BoxesAndFactorsOnTheLargerPicture) {
    struct Case {
        const char* what;
        int32_t width, height, cx, cy, r, scaleX, scaleY;
        FaceRect box;
        int32_t factor, code;
    };
    // Scales are in 1,024ths and the box reaches four radii from the centre. For the half-size
    // eye, (50 - 16) x 1024 / 512 = 68 on the left and (50 + 16) x 2 = 132 on the right, extended
    // to 133 for an even width of 66. In each accepted case the sides are multiples of twice the
    // factor, and the longer side divided by the factor is at most 128.
    const Case cases[] = {
        {"half-size eye", 640, 480, 50, 40, 4, 512, 512, {68, 48, 133, 113}, 1, 0},
        {"other scale per axis", 640, 480, 50, 40, 4, 1024, 512, {34, 48, 67, 113}, 1, 0},
        {"bounds truncate", 640, 480, 30, 30, 2, 1000, 1000, {22, 22, 39, 39}, 1, 0},
        {"129 pixels or more: factor 2", 640, 480, 100, 100, 16, 1024, 1024, {36, 36, 163, 163}, 2, 0},
        {"128 pixels at the edges", 128, 128, 64, 64, 20, 1024, 1024, {0, 0, 127, 127}, 1, 0},
        {"odd sizes round the ends down", 101, 77, 95, 70, 3, 1024, 1024, {84, 58, 99, 75}, 1, 0},
        {"beyond 1,280 pixels", 4000, 4000, 1000, 1000, 200, 1024, 1024, {362, 362, 1641, 1641}, 10, 0},
        {"1,280-pixel square 2 pixels inside", 1282, 1282, 640, 640, 400, 1024, 1024, {2, 2, 1261, 1261}, 10, 0},
        {"huge radius", 640, 480, 0, 0, 1 << 30, 1024, 1024, {0, 0, 639, 479}, 5, 0},
        {"eye beyond the picture", 640, 480, 5000, 10, 2, 1024, 1024, {}, 0, RDE_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RedEyeResult eye = rde_test::eyeRecord(c.cx, c.cy, c.r, 2, 1);
        eye.pupilTone = 0x80102030u;
        RedEyeResult copy;
        // Filling the copy with a pattern lets the comparison below catch a field that was not
        // written. That comparison runs before the skip, so the record must be copied even when
        // the eye lies beyond the picture.
        std::memset(&copy, 0x5A, sizeof(copy));
        FaceRect box{};
        int32_t factor = 0;
        ASSERT_EQ(RDE_RescaleWindow(&eye, &copy, c.width, c.height, c.scaleX, c.scaleY, &box, &factor), c.code);
        EXPECT_EQ(std::memcmp(&copy, &eye, sizeof(eye)), 0);
        if (c.code != 0) continue;
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.bottom, c.box.bottom);
        EXPECT_EQ(factor, c.factor);
        // The box is one the downscale family takes on a picture of that size, in both codes.
        for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
            // Only size and format are set and no pixel planes are attached, so the box is judged
            // by its geometry alone.
            RedEyeImage frame{};
            frame.width = c.width;
            frame.height = c.height;
            frame.format = format;
            EXPECT_TRUE(rde::downscaleBoxFits(frame, box, factor)) << format;
        }
    }
    // Missing pointers, empty pictures and scales of 0 or less are refused.
    const RedEyeResult eye = rde_test::eyeRecord(50, 40, 4, 2, 1);
    RedEyeResult copy{};
    FaceRect box{};
    int32_t factor = 0;
    // Each of these calls has a single bad argument, so the refusal can't come from another one.
    EXPECT_EQ(RDE_RescaleWindow(nullptr, &copy, 640, 480, 1024, 1024, &box, &factor), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_RescaleWindow(&eye, &copy, 640, 480, 1024, 1024, nullptr, &factor), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_RescaleWindow(&eye, &copy, 0, 480, 1024, 1024, &box, &factor), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_RescaleWindow(&eye, &copy, 640, 480, 0, 1024, &box, &factor), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_RescaleWindow(&eye, &copy, 640, 480, 1024, -512, &box, &factor), RDE_ERR_INVALID_ARG);
}

TEST(RedEyeRemoveDuplicates, KeepsTheFirstOfNearEyes) {
    struct Eye {
        int32_t x, y, r;
    };
    struct Case {
        const char* what;
        std::vector<Eye> eyes;
        std::vector<int> kept;  // indices of the input, in order
    };
    // This is the largest 32-bit value, and -far - 1 is the smallest. Their difference,
    // 4,294,967,295, overflows 32 bits and its square overflows signed 64 bits; a wrapped distance
    // could make these eyes look near.
    const int32_t far = 2147483647;
    // An eye is dropped when its squared distance to a kept eye is at most 8 and their radii
    // differ by at most 2. In the row of three, the eye at x = 4 is near only the dropped one at x
    // = 2; its squared distance to the first is 16, so it stays.
    const Case cases[] = {
        {"squared distance 8", {{10, 10, 5}, {12, 12, 5}}, {0}},
        {"squared distance 9", {{10, 10, 5}, {13, 10, 5}}, {0, 1}},
        {"radii 2 apart", {{10, 10, 5}, {11, 10, 7}}, {0}},
        {"radii 3 apart", {{10, 10, 5}, {11, 10, 8}}, {0, 1}},
        {"only kept eyes remove", {{0, 0, 5}, {2, 0, 5}, {4, 0, 5}}, {0, 2}},
        {"later repeats move up", {{0, 0, 5}, {50, 0, 5}, {1, 1, 4}, {50, 1, 6}, {90, 0, 5}}, {0, 1, 4}},
        {"opposite ends of the range", {{-far - 1, 0, 5}, {far, 0, 5}, {far, -far - 1, 5}}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RedEyeResult> eyes;
        for (size_t i = 0; i < c.eyes.size(); ++i) {
            eyes.push_back(rde_test::eyeRecord(c.eyes[i].x, c.eyes[i].y, c.eyes[i].r, 2, 1));
            eyes.back().partner = static_cast<int32_t>(i);  // tells the records apart
        }
        const uint32_t n = RDE_RemoveDuplicateEyes(eyes.data(), static_cast<uint32_t>(eyes.size()));
        // Survivors are packed at the front in input order and the count is returned. A wrong
        // count stops the test here, before the loop reads slots beyond the survivors.
        ASSERT_EQ(n, c.kept.size());
        for (size_t k = 0; k < c.kept.size(); ++k) EXPECT_EQ(eyes[k].partner, c.kept[k]) << k;
    }
    EXPECT_EQ(RDE_RemoveDuplicateEyes(nullptr, 3), 0u);
    RedEyeResult one = rde_test::eyeRecord(1, 1, 1, 2, 1);
    EXPECT_EQ(RDE_RemoveDuplicateEyes(&one, 0), 0u);
}

}  // namespace
