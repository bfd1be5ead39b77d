// Missing-eye recovery: the eye-point search areas and winners, the checks against the known
// eye, the verification box, whole recoveries on real pixels, every take refused in turn,
// and detections with faces at every edge of small and tiny pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "patch_fixture.h"
#include "recovery_fixture.h"
#include "redeye/recovery.h"
#include "redeye/verifier.h"
#include "sample_eyes.h"

namespace {

using rde_test::Patch;
using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Models;
using rde_test::Yuv;
using rde_test::toYuv;

struct Point {
    int x, y;
};

// A flat patch with one bright pixel per dot.
Patch dots(int w, int h, const std::vector<Point>& at) {
    return Patch(w, h, [at](int x, int y) {
        for (const Point& p : at)
            if (p.x == x && p.y == y) return Yuv{255, 128, 128};
        return Yuv{100, 128, 128};
    });
}

struct PointCase {
    const char* name;
    int w, h, pose;  // pose 0: the frontal search
    std::vector<Point> dots;
    std::vector<Point> found;  // left winner first
    int radius;
};

class RedEyePoints : public testing::TestWithParam<PointCase> {};

TEST_P(RedEyePoints, WinnersOfEachSide) {
    const PointCase& k = GetParam();
    TestPool p;
    Patch patch = dots(k.w, k.h, k.dots);
    RedEyeResult c[2];
    std::memset(c, 0x77, sizeof(c));
    int32_t n = 2;
    const int32_t code = k.pose == 0 ? RDE_FindEyePoints(p.pool(), &patch.patch, c, &n)
                                     : RDE_FindEyePointsWithPose(p.pool(), &patch.patch, k.pose, c, &n);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
    ASSERT_EQ(n, static_cast<int32_t>(k.found.size()));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c[i].centreX, k.found[i].x);
        EXPECT_EQ(c[i].centreY, k.found[i].y);
        EXPECT_EQ(c[i].kind, 1);
        EXPECT_EQ(c[i].radius, k.radius);
    }
    for (int i = n; i < 2; ++i) EXPECT_EQ(c[i].kind, 0);  // cleared
}

// 128 x 128 frontal: contrast over rows 18..76 and columns 19..108; scores over rows 22..73,
// left columns 23..59, right columns 68..105; radius 4. Half-profile 120 x 120: rows 8..68;
// pose -40 splits at 40 (left 8..35, right 44..112), pose +40 at 80 (left 8..75, right
// 84..112); radius 5. A dot's contrast reaches 3 pixels around it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedEyePoints,
    testing::Values(PointCase{"left", 128, 128, 0, {{40, 50}}, {{40, 50}}, 4},
                    PointCase{"right only", 128, 128, 0, {{90, 50}}, {{90, 50}}, 4},
                    PointCase{"both", 128, 128, 0, {{90, 60}, {40, 50}}, {{40, 50}, {90, 60}}, 4},
                    PointCase{"corners", 128, 128, 0, {{23, 22}, {105, 73}}, {{23, 22}, {105, 73}}, 4},
                    PointCase{"other corners", 128, 128, 0, {{59, 73}, {68, 22}}, {{59, 73}, {68, 22}}, 4},
                    // One column past the left side's end: its neighbour wins; the right side
                    // starts too far away to see it.
                    PointCase{"past left end", 128, 128, 0, {{60, 50}}, {{59, 50}}, 4},
                    PointCase{"above the area", 128, 128, 0, {{64, 10}, {30, 10}}, {}, 4},
                    PointCase{"wide", 200, 60, 0, {{60, 20}, {140, 25}}, {{60, 20}, {140, 25}}, 1},
                    PointCase{"pose -40", 120, 120, -40, {{20, 30}, {80, 60}}, {{20, 30}, {80, 60}}, 5},
                    PointCase{"pose plus 40", 120, 120, 40, {{20, 30}, {80, 60}}, {{20, 30}}, 5},
                    PointCase{"pose plus 40 right", 120, 120, 40, {{100, 68}}, {{100, 68}}, 5}),
    [](const testing::TestParamInfo<PointCase>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (ch == ' ' || ch == '-' || ch == '+') ch = '_';
        return n;
    });

TEST(RedEyePoints, Refusals) {
    TestPool p;
    Patch big = dots(64, 64, {});
    Patch small8 = dots(8, 8, {});
    Patch small6 = dots(6, 6, {});
    RedEyeResult c[2];
    struct Case {
        const char* name;
        PlanarPatch* patch;
        int pose, capacity, code;
    };
    PlanarPatch packed = big.patch;
    packed.format = RDE_FORMAT_UYVY;
    const Case cases[] = {
        {"capacity 1", &big.patch, 0, 1, -2},
        {"not planar", &packed, 0, 2, -3},
        {"pose 10", &big.patch, 10, 2, -3},
        {"pose 0 asked of the half-profile search", &big.patch, 99, 2, -3},
        // 8 x 8: columns 4 .. min(4, 5) are empty.
        {"frontal 8 x 8", &small8.patch, 0, 2, -2},
        // 6 x 6: rows 4 .. 3 would run backwards.
        {"frontal 6 x 6", &small6.patch, 0, 2, -2},
        // Half-profile 8 x 8: columns 4 .. 4.
        {"half-profile 8 x 8", &small8.patch, -40, 2, -2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int32_t n = k.capacity;
        const int32_t code = k.pose == 0 ? RDE_FindEyePoints(p.pool(), k.patch, c, &n)
                                         : RDE_FindEyePointsWithPose(p.pool(), k.patch, k.pose, c, &n);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    int32_t n = 2;
    EXPECT_EQ(RDE_FindEyePoints(p.pool(), nullptr, c, &n), -2);
    EXPECT_EQ(RDE_FindEyePoints(p.pool(), &big.patch, nullptr, &n), -2);
    EXPECT_EQ(RDE_FindEyePoints(p.pool(), &big.patch, c, nullptr), -2);
    // A pool without room for the contrast map and the integrals.
    TestPool tiny(sizeof(RecipTables) + 256);
    n = 2;
    EXPECT_EQ(RDE_FindEyePoints(tiny.pool(), &big.patch, c, &n), -4);
    EXPECT_EQ(tiny.pool()->blockCount, 1);
}

TEST(RedEyeIntegral, InclusiveSums) {
    const uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    int32_t s[6];
    RDE_Integral32(b, 3, 2, s);
    const int32_t want[6] = {1, 3, 6, 5, 12, 21};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], want[i]);
}

struct BoxCase {
    const char* name;
    int w, h, x, y, r;
    bool runs;  // the box is handed to the pupil verification
};

TEST(RedEyeRecoveredEye, VerificationBox) {
    // The box is x +- 2r with an even left and an odd right, kept inside the picture; a box
    // wider or taller than 128 + 1 pixels is never verified. A verification that ran and
    // failed leaves the centre at (-1, -1); one that never ran leaves the point.
    const BoxCase cases[] = {
        {"radius 31", 300, 200, 100, 100, 31, true},   // 38..163
        {"radius 32", 300, 200, 100, 100, 32, false},  // 36..165
        {"left edge", 300, 200, 3, 100, 10, true},     // 0..23
        {"right edge", 300, 200, 299, 100, 10, true},  // 280..299
        {"odd width", 301, 201, 300, 200, 10, true},   // 280..299, 180..199
        {"radius 0", 300, 200, 100, 100, 0, true},     // 100..101
        {"tall at the top", 300, 200, 100, 0, 31, true},  // rows 0..63
        {"outside", 300, 200, 400, 100, 5, false},
        {"one pixel picture", 1, 1, 0, 0, 1, false},
    };
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        for (const BoxCase& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << " format " << format);
            TestPool p;
            Picture flat(format, k.w, k.h, [](int, int) { return Yuv{150, 115, 150}; });
            const VerifierSet set{7, nullptr, nullptr, nullptr};
            RedEyeResult r{};
            r.kind = 1;
            EXPECT_EQ(RDE_VerifyRecoveredEye(p.pool(), &set, &flat.image, k.x, k.y, k.r, &r), -2);
            EXPECT_EQ(r.centreX, k.runs ? -1 : k.x);
            EXPECT_EQ(r.centreY, k.runs ? -1 : k.y);
            EXPECT_EQ(r.source, RDE_SOURCE_MISSING_EYE);
            EXPECT_EQ(r.partner, -1);
            EXPECT_EQ(r.strength, 80);
            EXPECT_EQ(r.radiusScale, 100);
            EXPECT_EQ(r.pupilTone, 0u);
            EXPECT_EQ(r.ringTone, 0u);
            EXPECT_EQ(p.pool()->blockCount, 1);
            EXPECT_TRUE(flat.intact());
        }
    }
}

// A picture whose planes are exact heap blocks: a read before the first pair or past the
// last one is seen by AddressSanitizer.
struct ExactPicture {
    RedEyeImage image{};
    std::vector<uint8_t> plane0, plane1;
    ExactPicture(int32_t format, int32_t w, int32_t h, const std::function<Yuv(int, int)>& px) {
        Picture src(format, w, h, px);
        image = src.image;
        if (format == RDE_FORMAT_UYVY) {
            plane0.assign(src.image.data, src.image.data + static_cast<size_t>(src.image.pitch) * h);
            image.data = plane0.data();
        } else {
            plane0.assign(src.image.planes[0], src.image.planes[0] + static_cast<size_t>(src.image.pitches[0]) * h);
            plane1.assign(src.image.planes[1],
                          src.image.planes[1] + static_cast<size_t>(src.image.pitches[1]) * (h / 2));
            image.planes[0] = plane0.data();
            image.planes[1] = plane1.data();
        }
    }
};

// ---- whole recoveries on the sample photo's eye line ----


constexpr int kLeftX = 32, kRightX = 72, kEyeY = 24, kEyeR = 6;

// The eye line shifted by (dx, dy) (edge columns and rows repeated), with red pupils painted
// over the eyes that are asked for.
Yuv eyeLine(int x, int y, bool leftRed, bool rightRed, int dx = 0, int dy = 0) {
    const int sx = std::min(std::max(x - dx, 0), rde_test::kSampleEyesWidth - 1);
    const int sy = std::min(std::max(y - dy, 0), rde_test::kSampleEyesHeight - 1);
    const Yuv s = toYuv(&rde_test::kSampleEyes[(static_cast<size_t>(sy) * rde_test::kSampleEyesWidth + sx) * 3]);
    const Yuv red{62, 104, 196};
    if (leftRed && std::hypot(sx - kLeftX, sy - kEyeY) <= kEyeR) return red;
    if (rightRed && std::hypot(sx - kRightX, sy - kEyeY) <= kEyeR) return red;
    return s;
}


// The eye line as one face region at scale 1.
SearchRegion eyeLineRegion(int left = 0, int top = 0) {
    SearchRegion r{};
    r.kind = 1;
    r.scale = 1;
    r.left = left;
    r.top = top;
    r.right = left + rde_test::kSampleEyesWidth - 1;
    r.bottom = top + rde_test::kSampleEyesHeight - 1;
    r.widthAtScale = rde_test::kSampleEyesWidth;
    r.heightAtScale = rde_test::kSampleEyesHeight;
    return r;
}

class RedEyeRecovery : public testing::TestWithParam<int32_t> {};

TEST_P(RedEyeRecovery, TheMissingRedEyeIsAppended) {
    TestPool p(1 << 20);
    Models m(p.pool());
    const int W = rde_test::kSampleEyesWidth, H = rde_test::kSampleEyesHeight;
    Picture pic(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, true, true); }, 6);
    SearchRegion region = eyeLineRegion();
    RedEyeResult results[4] = {rde_test::eyeRecord(kRightX, kEyeY, kEyeR, 2, RDE_SOURCE_REGION)};
    results[0].partner = -1;
    const RedEyeResult known = results[0];
    int32_t count = 1;
    const int32_t blocks = p.pool()->blockCount;
    ASSERT_EQ(RDE_RecoverMissingEyes(p.pool(), &m.set, &pic.image, &region, 1, results, &count, 4), 0);
    EXPECT_EQ(p.pool()->blockCount, blocks);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(&results[0], &known, sizeof(known)), 0);
    const RedEyeResult& e = results[1];
    EXPECT_NEAR(e.centreX, kLeftX, 1);
    EXPECT_NEAR(e.centreY, kEyeY, 1);
    EXPECT_EQ(e.kind, 2);
    EXPECT_NEAR(e.radius, kEyeR, 1);  // sized to the pupil: a correction leaves no halo
    EXPECT_EQ(e.source, RDE_SOURCE_MISSING_EYE);
    EXPECT_EQ(e.partner, -1);
    EXPECT_EQ(e.strength, 80);
    EXPECT_EQ(e.radiusScale, 100);
    EXPECT_NE(e.pupilTone, 0u);
    EXPECT_EQ(region.eyesInside, 2);
    // Recoloured from the recovered record: the pupil turns neutral and dark, and the ring
    // between two and three radii keeps its luma (no halo).
    Picture before(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, true, true); }, 6);
    std::vector<uint32_t> correctionBuffer(409600 / 4);
    RedEyeWorkMem work{1, reinterpret_cast<uint8_t*>(correctionBuffer.data()), 409600, 0};
    RedEyeResult recovered = e;
    ASSERT_EQ(RDE_CorrectEyes(&pic.image, 0, &work, &recovered, 1, 0), 0);
    double coreCr = 0, ringChange = 0;
    int core = 0, ring = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double d = std::hypot(x - kLeftX, y - kEyeY);
            if (d <= 0.6 * kEyeR) {
                coreCr += pic.cr(x, y);
                ++core;
            } else if (d > 2 * kEyeR && d <= 3 * kEyeR) {
                ringChange += std::abs(pic.luma(x, y) - before.luma(x, y));
                ++ring;
            }
        }
    }
    EXPECT_NEAR(coreCr / core, 128, 12);
    EXPECT_LT(ringChange / ring, 2.0);
    // The clean eye line gives nothing, though both positions are found.
    Picture clean(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, false, true); }, 6);
    SearchRegion again = eyeLineRegion();
    count = 1;
    ASSERT_EQ(RDE_RecoverMissingEyes(p.pool(), &m.set, &clean.image, &again, 1, results, &count, 4), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(again.eyesInside, 2);
    EXPECT_TRUE(pic.intact());
    EXPECT_TRUE(clean.intact());
}

TEST_P(RedEyeRecovery, ListRulesAndRefusals) {
    TestPool p(1 << 20);
    const int W = rde_test::kSampleEyesWidth, H = rde_test::kSampleEyesHeight;
    Picture pic(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, true, true); });
    const VerifierSet set{7, nullptr, nullptr, nullptr};
    RedEyeResult results[4] = {rde_test::eyeRecord(kLeftX, kEyeY, 6, 2, 1), rde_test::eyeRecord(kRightX, kEyeY, 6, 2, 1)};
    // Two results inside: the region counts 2 and is not searched.
    SearchRegion regions[3] = {eyeLineRegion(), eyeLineRegion(), eyeLineRegion()};
    regions[1].kind = 0;  // a tile is never looked at
    regions[1].eyesInside = 5;
    regions[2].left = 40;  // holds only the right eye strictly inside
    int32_t count = 2;
    ASSERT_EQ(RDE_RecoverMissingEyes(p.pool(), &set, &pic.image, regions, 3, results, &count, 4), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(regions[0].eyesInside, 2);
    EXPECT_EQ(regions[1].eyesInside, 5);
    // One known eye on the right: the left candidate is kept (both positions known).
    EXPECT_EQ(regions[2].eyesInside, 2);
    // A full list: nothing is looked at.
    SearchRegion r = eyeLineRegion();
    r.eyesInside = 9;
    count = 4;
    EXPECT_EQ(RDE_RecoverMissingEyes(p.pool(), &set, &pic.image, &r, 1, results, &count, 4), 0);
    EXPECT_EQ(r.eyesInside, 9);
    count = 0;
    EXPECT_EQ(RDE_RecoverMissingEyes(p.pool(), &set, &pic.image, &r, 0, results, &count, 4), 0);
    // Without models A or C allowed, or without arguments: -2.
    const VerifierSet noC{3, nullptr, nullptr, nullptr};
    const VerifierSet noA{6, nullptr, nullptr, nullptr};
    EXPECT_EQ(RDE_RecoverMissingEyes(p.pool(), &noC, &pic.image, &r, 1, results, &count, 4), -2);
    EXPECT_EQ(RDE_RecoverMissingEyes(p.pool(), &noA, &pic.image, &r, 1, results, &count, 4), -2);
    EXPECT_EQ(RDE_RecoverMissingEyes(p.pool(), nullptr, &pic.image, &r, 1, results, &count, 4), -2);
    EXPECT_EQ(RDE_RecoverMissingEyes(p.pool(), &set, nullptr, &r, 1, results, &count, 4), -2);
    EXPECT_EQ(RDE_RecoverMissingEyes(p.pool(), &set, &pic.image, &r, 1, results, nullptr, 4), -2);
    // The index list does not fit: -4, nothing changed.
    TestPool tiny(sizeof(RecipTables) + 16);
    SearchRegion t = eyeLineRegion();
    count = 2;
    EXPECT_EQ(RDE_RecoverMissingEyes(tiny.pool(), &set, &pic.image, &t, 1, results, &count, 4), -4);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(t.eyesInside, 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

// A frontal face region of 128 x 128 pixels at scale 1 in the picture's corner.
SearchRegion region128() {
    SearchRegion r{};
    r.kind = 1;
    r.scale = 1;
    r.right = r.bottom = 127;
    r.widthAtScale = r.heightAtScale = 128;
    return r;
}

struct KnownCase {
    const char* name;
    int pose;
    int kx, ky, kr;  // kr 0: no known eye
    int eyesInside;
};

TEST(RedEyeRecovery, KnownEyeDecidesTheCandidates) {
    // Dots at (30, 50) and (90, 50) of a 128 x 128 face region at scale 1: both searches find
    // them. The middle line is at 63 (frontal), 42 (pose -40) and 84 (pose +40).
    const KnownCase cases[] = {
        {"no known eye", 0, 0, 0, 0, 2},
        {"known right", 0, 90, 50, 4, 2},
        {"known on the middle line", 0, 63, 50, 4, 0},
        {"known far below", 0, 90, 80, 4, 0},
        {"four radii below", 0, 90, 66, 4, 2},
        {"just beyond four radii", 0, 90, 67, 4, 0},
        {"four radii above", 0, 90, 34, 4, 2},
        {"pose -40 on its line", -40, 42, 50, 4, 0},
        {"frontal at that column", 0, 42, 50, 4, 2},
        {"pose +40 on its line", 40, 84, 50, 4, 0},
        {"pose +40 left of it", 40, 83, 50, 4, 2},
    };
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        Picture pic(format, 128, 128, [](int x, int y) {
            return (y == 50 && (x == 30 || x == 90)) ? Yuv{255, 128, 128} : Yuv{100, 128, 128};
        });
        for (const KnownCase& k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << " format " << format);
            TestPool p;
            const VerifierSet set{7, nullptr, nullptr, nullptr};
            SearchRegion region = region128();
            region.pose = k.pose;
            RedEyeResult results[3] = {rde_test::eyeRecord(k.kx, k.ky, k.kr, 2, 1)};
            int32_t count = k.kr > 0 ? 1 : 0;
            region.eyesInside = count;
            ASSERT_EQ(RDE_RecoverEyesInRegion(p.pool(), &set, &pic.image, &region, k.kr > 0 ? 0 : -1, results, &count,
                                              3),
                      0);
            EXPECT_EQ(region.eyesInside, k.eyesInside);
            EXPECT_EQ(count, k.kr > 0 ? 1 : 0);  // no model: nothing verified
            EXPECT_EQ(p.pool()->blockCount, 1);
        }
        // Nothing to do: a region counting two, a tile, a full list.
        TestPool p;
        const VerifierSet set{7, nullptr, nullptr, nullptr};
        SearchRegion region = region128();
        RedEyeResult results[1];
        int32_t count = 0;
        region.eyesInside = 2;
        EXPECT_EQ(RDE_RecoverEyesInRegion(p.pool(), &set, &pic.image, &region, -1, results, &count, 1), 0);
        region.eyesInside = 0;
        region.kind = 0;
        EXPECT_EQ(RDE_RecoverEyesInRegion(p.pool(), &set, &pic.image, &region, -1, results, &count, 1), 0);
        EXPECT_EQ(region.eyesInside, 0);
        region.kind = 1;
        EXPECT_EQ(RDE_RecoverEyesInRegion(p.pool(), &set, &pic.image, &region, -1, results, &count, 0), 0);
        EXPECT_EQ(region.eyesInside, 0);
        // A region that cannot be cropped at its scale gives the crop's code.
        region.scale = 11;
        EXPECT_EQ(RDE_RecoverEyesInRegion(p.pool(), &set, &pic.image, &region, -1, results, &count, 1), -3);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
}

TEST_P(RedEyeRecovery, EveryTakeRefusedInTurn) {
    const int W = rde_test::kSampleEyesWidth, H = rde_test::kSampleEyesHeight;
    Picture pic(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, true, true); });
    TestPool modelPool(1 << 20);
    Models m(modelPool.pool());
    rde_test::FramedPool framed(300000);
    int recoveredAt = -1;
    // Free bytes grow 4 at a time over the index list and the first blocks, then by 20 (no
    // later take is that small).
    for (int extra = 0; extra <= 300000 && (recoveredAt < 0 || extra < recoveredAt + 64);
         extra += extra < 2048 ? 4 : 20) {
        StackPool* pool = framed.lay(static_cast<size_t>(extra));
        ASSERT_NE(pool, nullptr);
        SearchRegion region = eyeLineRegion();
        RedEyeResult results[3] = {rde_test::eyeRecord(kRightX, kEyeY, kEyeR, 2, 1)};
        int32_t count = 1;
        const int32_t code = RDE_RecoverMissingEyes(pool, &m.set, &pic.image, &region, 1, results, &count, 3);
        ASSERT_TRUE(code == 0 || code == -4) << extra;
        ASSERT_EQ(pool->blockCount, 1) << extra;
        ASSERT_TRUE(count == 1 || count == 2) << extra;
        ASSERT_TRUE(framed.framesHold()) << extra;
        if (count == 2 && recoveredAt < 0) recoveredAt = extra;
        if (recoveredAt >= 0) {
            ASSERT_EQ(count, 2) << extra;
        }
    }
    EXPECT_GT(recoveredAt, 0);
    EXPECT_TRUE(pic.intact());
}

TEST_P(RedEyeRecovery, VerificationBoxAtColumnZero) {
    // The eye line moved left and up so that the painted left pupil reaches column 1 and
    // row 1: the box starts at (0, 0), and the copy at column 0 reads no pair before the
    // first (exact heap blocks under the sanitizers).
    TestPool p(1 << 20);
    Models m(p.pool());
    const int W = 64, H = 48;
    ExactPicture pic(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, true, false, -(kLeftX - 7), -(kEyeY - 7)); });
    RedEyeResult r{};
    const int32_t blocks = p.pool()->blockCount;
    const int32_t code = RDE_VerifyRecoveredEye(p.pool(), &m.set, &pic.image, 7, 7, kEyeR, &r);
    // Near the corner the eye models may refuse what they cannot see around; either way the
    // answer is clean.
    ASSERT_TRUE(code == 0 || code == -2);
    if (code == 0) {
        EXPECT_NEAR(r.centreX, 7, 2);
        EXPECT_NEAR(r.centreY, 7, 2);
    } else {
        EXPECT_EQ(r.centreX, -1);
    }
    // And the same at the bottom right corner.
    ExactPicture far(GetParam(), W, H,
                     [](int x, int y) { return eyeLine(x, y, true, false, W - 8 - kLeftX, H - 8 - kEyeY); });
    // The box is cut at the last odd column and row (44..63, 28..47) and the pupil is found.
    ASSERT_EQ(RDE_VerifyRecoveredEye(p.pool(), &m.set, &far.image, W - 8, H - 8, kEyeR, &r), 0);
    EXPECT_NEAR(r.centreX, W - 8, 1);
    EXPECT_NEAR(r.centreY, H - 8, 1);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(p.pool()->blockCount, blocks);
}

// Detection through the entry, in the smallest working buffer framed by guard words, with
// faces at every edge and beyond, on pictures down to 2 x 2; red pupils near the corners.
TEST_P(RedEyeRecovery, FacesAtEveryEdgeOfSmallPictures) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{2, 2}, {3, 3}, {16, 16}, {33, 21}, {96, 64}, {200, 150}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        ExactPicture pic(GetParam(), s.w, s.h, [&](int x, int y) {
            if (s.w >= 96) return eyeLine(x % 96, y % 64, true, (x / 96) % 2 == 1);
            return (x + y) % 7 == 0 ? Yuv{62, 104, 196} : Yuv{165, 112, 150};
        });
        const int w = s.w, h = s.h;
        std::vector<RedEyeFace> faces = {
            {0, 0, w - 1, h - 1, 1, 0},          {0, 0, w / 2, h - 1, 1, 0},
            {w / 2, 0, w - 1, h - 1, 1, 0},      {0, 0, w - 1, h / 2, 1, 0},
            {0, h / 2, w - 1, h - 1, 1, 0},      {-20, -20, w + 20, h + 20, 1, 0},
            {w - 2, h - 2, w + 60, h + 60, 1, 0}, {-60, -60, 1, 1, 1, 0},
        };
        std::vector<uint32_t> words(RDE_DETECT_WORK_BYTES / 4 + 32, 0xA5A5A5A5u);
        RedEyeWorkMem work{1, reinterpret_cast<uint8_t*>(words.data() + 16), RDE_DETECT_WORK_BYTES, 0};
        RedEyeResult results[10];
        const int32_t n = RDE_DetectEyes(&pic.image, nullptr, &work, results, 10, nullptr, 0, faces.data(),
                                         static_cast<int32_t>(faces.size()), 0);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 10);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(words[i], 0xA5A5A5A5u);
            EXPECT_EQ(words[words.size() - 1 - i], 0xA5A5A5A5u);
        }
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(results[i].centreX, 0);
            EXPECT_LT(results[i].centreX, w);
            EXPECT_GE(results[i].centreY, 0);
            EXPECT_LT(results[i].centreY, h);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RedEyeRecovery, testing::Values(RDE_FORMAT_UYVY, RDE_FORMAT_NV12),
                         [](const testing::TestParamInfo<int32_t>& i) {
                             return i.param == RDE_FORMAT_UYVY ? std::string("packed") : std::string("semiplanar");
                         });

}  // namespace
