// Eye pairing and the stray step of the partner stage.
#include <gtest/gtest.h>

#include <vector>

#include "patch_fixture.h"
#include "picture_fixture.h"
#include "redeye/pairing.h"
#include "redeye/search.h"

namespace {

using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

// Builds lists of eye results by hand and checks which ones become partners, how results between
// two paired eyes are treated and what the partner stage reports. Pairing writes its outcome into
// the results themselves, as the index of the other eye or -1, so a pair is two entries that point
// at each other. Each scenario uses a TestPool whose block count must return to 1.
RedEyeResult eye(int32_t x, int32_t y, int32_t r, uint32_t level = 160) {
    RedEyeResult e{};
    e.centreX = x;
    e.centreY = y;
    e.radius = r;
    e.kind = 2;
    e.partner = -1;
    // The tone level occupies the top byte of pupilTone.
    e.pupilTone = level << 24;
    return e;
}

TEST(RedEyePairing, ProposalsByRadiusAndDistance) {
    Picture pic(RDE_FORMAT_NV12, 400, 200, [](int, int) { return Yuv{160, 110, 150}; });
    struct Case {
        std::vector<RedEyeResult> eyes;
        std::vector<int32_t> partners;
    };
    // Distance limits scale with the radius: at radius 4 they are 20 and 120 pixels, so 121 fails.
    // With radii 4 and 10 the larger one sets the minimum of 50.
    const Case cases[] = {
        {{eye(100, 100, 4), eye(120, 100, 4)}, {1, 0}},    // exactly 5 radii
        {{eye(100, 100, 4), eye(221, 100, 4)}, {-1, -1}},  // beyond 30 radii
        {{eye(100, 100, 4), eye(149, 100, 10)}, {-1, -1}}, // 49 < 5 x 10
        // uncontested tone levels: 9 x 140 = 7 x 180 drops the pair, 141 keeps it.
        {{eye(100, 100, 4, 140), eye(140, 100, 4, 180)}, {-1, -1}},
        {{eye(100, 100, 4, 141), eye(140, 100, 4, 180)}, {1, 0}},
    };
    for (const Case& c : cases) {
        TestPool p;
        std::vector<RedEyeResult> r = c.eyes;
        EXPECT_EQ(RDE_PairEyes(p.pool(), &pic.image, r.data(), static_cast<int32_t>(r.size())), 1);
        for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].partner, c.partners[i]) << i;
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // Equal radius differences: the lower index is proposed.
    TestPool p;
    // Eyes 1 and 2 are both 40 pixels from eye 0 and differ from it by 1 in radius, so only their
    // index decides.
    std::vector<RedEyeResult> r{eye(100, 100, 4), eye(60, 100, 5), eye(140, 100, 5)};
    PairTable* t = RDE_PairTableCreate(p.pool(), &pic.image, r.data(), 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(RDE_BestPartnerCandidate(t, 0), 1);
    // The table is released before the pool is checked, since it holds pool memory from its
    // creation until this call.
    RDE_PairTableFree(t);
    EXPECT_EQ(p.pool()->blockCount, 1);
    // One result is paired trivially; a pool too small for the table fails the pairing.
    EXPECT_EQ(RDE_PairEyes(p.pool(), &pic.image, r.data(), 1), 1);
    TestPool tiny(7168 + 64);
    EXPECT_EQ(RDE_PairEyes(tiny.pool(), &pic.image, r.data(), 3), 0);
}

TEST(RedEyePairing, ThreeInARowKeepOnePair) {
    Picture pic(RDE_FORMAT_NV12, 400, 200, [](int x, int) { return Yuv{150 + (x % 7), 110, 150}; });
    TestPool p;
    std::vector<RedEyeResult> r{eye(100, 100, 4), eye(140, 100, 4), eye(180, 100, 4)};
    ASSERT_EQ(RDE_PairEyes(p.pool(), &pic.image, r.data(), 3), 1);
    int paired = 0;
    for (const RedEyeResult& e : r) paired += e.partner >= 0;
    // This counts results, so 2 means one pair. The outer two are 80 pixels apart, or 20 radii,
    // which is within the distance limits, yet the middle eye must be in the pair. Which neighbour
    // it gets is left open.
    EXPECT_EQ(paired, 2);
    EXPECT_GE(r[1].partner, 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyePairing, StrayBetweenTheEyes) {
    // Eyes 80 apart: q = 20; strays 40 and 60 off the line, then both on the line.
    TestPool p;
    std::vector<RedEyeResult> r{eye(100, 100, 4), eye(180, 100, 4), eye(140, 140, 3), eye(140, 160, 3)};
    // No pairing runs here, so the links are set by hand in both directions.
    r[0].partner = 1;
    r[1].partner = 0;
    EXPECT_EQ(RDE_RemoveStrayEyes(p.pool(), r.data(), 4), 1);
    // The entry 40 pixels off the line is still at index 2 afterwards, with its kind unchanged.
    EXPECT_EQ(r[2].centreY, 140);
    EXPECT_EQ(r[2].kind, 2);
    std::vector<RedEyeResult> on{eye(100, 100, 4), eye(180, 100, 4), eye(130, 100, 3), eye(150, 100, 3)};
    on[0].partner = 1;
    on[1].partner = 0;
    EXPECT_EQ(RDE_RemoveStrayEyes(p.pool(), on.data(), 4), 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
    PairFrame f;
    RDE_PairFrame(&f, 100, 100, 4, 180, 100, 4);
    // For these eyes q is a quarter of the distance, 80 / 4, and the limits are 1.5 q along the
    // line and 4 q across it.
    EXPECT_EQ(f.q, 20);
    EXPECT_EQ(f.alongMax, 30);
    EXPECT_EQ(f.acrossMax, 80);
}

TEST(RedEyePairing, PartnerStageCounts) {
    Picture pic(RDE_FORMAT_UYVY, 400, 200, [](int, int) { return Yuv{160, 110, 150}; });
    TestPool p;
    std::vector<RedEyeResult> r{eye(100, 100, 4), eye(140, 100, 4)};
    // The preset of -1 shows that the count is written even when the stage returns 0.
    int32_t removed = -1;
    EXPECT_EQ(RDE_PairAndCompleteEyes(p.pool(), nullptr, nullptr, 0, nullptr, r.data(), 2, 10, &removed), 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

}  // namespace
