// Pupil verification by colour clustering: the online k-means, the choice of the red and the
// low-Cb group, the background growth from the box border, the measure maps, and whole
// verifications on real pixels, including a pool too small at every take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

ClusterSample sample(int y, int cb2, int cr2) {
    ClusterSample s{};
    s.cluster = -1;
    s.feature[0] = static_cast<uint16_t>(y);
    s.feature[1] = static_cast<uint16_t>(cb2);
    s.feature[2] = static_cast<uint16_t>(cr2);
    return s;
}

// Four seeds far from everything else, so that only the first two clusters take samples.
void farSeeds(std::vector<ClusterSample>* s) {
    s->push_back(sample(0, 500, 0));
    s->push_back(sample(0, 0, 500));
    s->push_back(sample(250, 500, 0));
    s->push_back(sample(250, 0, 500));
}

TEST(RedEyeClustering, OnlineMeansMoveAndReassign) {
    // Seeds Y 0 and 100; samples 49, 70, 60, 55 in that order. The first pass puts 49 with
    // 0 (mean 24) and the others with 100 (means 85, 76, 71); the second pass moves 49 over
    // (distance 625 to 24 against 484 to 71), leaving cluster 1 its seed and cluster 2 five
    // members of sum 334, mean 66; the third pass changes nothing.
    std::vector<ClusterSample> s = {sample(0, 0, 0), sample(100, 0, 0)};
    farSeeds(&s);
    for (int y : {49, 70, 60, 55}) s.push_back(sample(y, 0, 0));
    ColourCluster c[6];
    RDE_ClusterColours(1, 40, 6, static_cast<int32_t>(s.size()), 100000, s.data(), c);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c[i].id, i + 1);
        EXPECT_EQ(s[i].cluster, i + 1);  // seeds are never reassigned
        EXPECT_EQ(s[i].distance, 0);
    }
    EXPECT_EQ(c[0].members, 1);
    EXPECT_EQ(c[0].sum[0], 0);
    EXPECT_EQ(c[0].mean[0], 0);
    EXPECT_EQ(c[1].members, 5);
    EXPECT_EQ(c[1].sum[0], 334);
    EXPECT_EQ(c[1].mean[0], 66);
    for (size_t j = 6; j < s.size(); ++j) EXPECT_EQ(s[j].cluster, 2) << j;
    // Distances are those of the last pass, against the means of that moment.
    EXPECT_EQ(s[6].distance, (49 - 66) * (49 - 66));
    EXPECT_EQ(s[9].distance, (55 - 66) * (55 - 66));
}

TEST(RedEyeClustering, TiesGoToTheFirstCluster) {
    std::vector<ClusterSample> s = {sample(0, 0, 0), sample(20, 0, 0)};
    farSeeds(&s);
    s.push_back(sample(10, 0, 0));  // 100 from both seeds
    ColourCluster c[6];
    RDE_ClusterColours(1, 40, 6, 7, 100000, s.data(), c);
    EXPECT_EQ(s[6].cluster, 1);
    EXPECT_EQ(c[0].mean[0], 5);
    EXPECT_EQ(c[1].members, 1);
    EXPECT_EQ(s[6].distance, 25);  // the second pass measures against the new mean
}

TEST(RedEyeClustering, FewerSamplesThanClustersLeaveTheRestEmpty) {
    // Three samples: the slots behind them hold stale bytes that must never seed a cluster.
    std::vector<ClusterSample> s(6);
    std::memset(s.data(), 0xEE, s.size() * sizeof(ClusterSample));
    s[0] = sample(80, 220, 360);   // red pupil
    s[1] = sample(90, 224, 352);   // red pupil, a little lighter
    s[2] = sample(170, 236, 300);  // skin
    ColourCluster c[6];
    std::memset(c, 0x5A, sizeof(c));
    RDE_ClusterColours(1, 40, 6, 3, 100000, s.data(), c);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c[i].id, i + 1);
        EXPECT_EQ(c[i].members, i < 3 ? 1 : 0);
        for (int f = 0; f < 4; ++f) {
            EXPECT_EQ(c[i].mean[f], i < 3 ? s[i].feature[f] : 0);
            EXPECT_EQ(c[i].sum[f], i < 3 ? s[i].feature[f] : 0);
        }
    }
    for (int j = 3; j < 6; ++j) EXPECT_EQ(static_cast<uint32_t>(s[j].cluster), 0xEEEEEEEEu);
    // The empty clusters are left out of the choice: with their zero means counted, the mean
    // redness would fall far below every real group.
    int32_t choice[3] = {-1, -1, -1};
    RDE_ChooseClusters(c, 6, choice);
    EXPECT_EQ(choice[0], 0);
    EXPECT_EQ(choice[1], 0);  // Cb 110 is low too
    EXPECT_EQ(choice[2], -1);
    // Five equally red groups and an empty sixth: the red group is not above their mean.
    ColourCluster same[6];
    std::vector<ClusterSample> t(6);
    for (int i = 0; i < 5; ++i) t[i] = sample(80, 220, 360);
    RDE_ClusterColours(1, 40, 6, 5, 100000, t.data(), same);
    int32_t none[3] = {-1, -1, -1};
    RDE_ChooseClusters(same, 6, none);
    EXPECT_EQ(none[0], -1);
}

struct Group {
    int y, cb, cr;  // cluster means of luma, Cb and Cr
};

struct ChoiceCase {
    const char* name;
    std::vector<Group> groups;
    int red, lowCb;
};

class RedEyeChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(RedEyeChoice, PicksTheRedAndTheLowCbGroup) {
    const ChoiceCase& k = GetParam();
    std::vector<ColourCluster> c(k.groups.size());
    for (size_t i = 0; i < c.size(); ++i) {
        c[i] = {};
        c[i].id = static_cast<int32_t>(i) + 1;
        c[i].members = 10;
        c[i].mean[0] = k.groups[i].y;
        c[i].mean[1] = 2 * k.groups[i].cb;
        c[i].mean[2] = 2 * k.groups[i].cr;
    }
    int32_t choice[3] = {-1, -1, 7};
    RDE_ChooseClusters(c.data(), static_cast<int32_t>(c.size()), choice);
    EXPECT_EQ(choice[0], k.red);
    EXPECT_EQ(choice[1], k.lowCb);
    EXPECT_EQ(choice[2], -1);
}

// rr = (Cr - 128) 128 / (Y + 1) + 128 and bb likewise from Cb, divisions truncating.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedEyeChoice,
    testing::Values(
        // rr 210 (pupil), 144 (skin), 128 (grey): the pupil is far above the mean.
        ChoiceCase{"pupil", {{170, 120, 150}, {80, 120, 180}, {120, 128, 128}}, 1, -1},
        // The redder of two red groups wins; a later equal one does not replace it.
        ChoiceCase{"reddest", {{80, 120, 170}, {80, 120, 180}, {80, 120, 180}, {170, 120, 150}}, 1, -1},
        // Luma 32 and below never makes the red group, however red.
        ChoiceCase{"dark red", {{30, 120, 200}, {170, 120, 150}}, -1, -1},
        // rr 259 but bb 352: the redness does not exceed 1.2 times the blueness.
        ChoiceCase{"blueish", {{40, 200, 170}, {170, 120, 150}}, -1, -1},
        // Every group equally red: the red one is not above the mean.
        ChoiceCase{"all red", {{80, 120, 180}, {80, 120, 180}}, -1, -1},
        // A pupil of Cb 110 is low-Cb (cb -18) as well as red; skin of Cb 110 would be too.
        // rr 138 is the starting bound: one more is needed.
        ChoiceCase{"at the bound", {{127, 128, 138}, {170, 128, 120}}, -1, -1},
        // Low Cb: cb -28 at Y 20 is taken, then cb -30 at Y 25; cb -40 at Y 10 is darker
        // than the best and is not.
        ChoiceCase{"low cb", {{20, 100, 128}, {25, 98, 128}, {10, 88, 128}, {160, 120, 140}}, -1, 1},
        // cb -14 is above the starting bound -15; Y 4 is below the starting 5.
        ChoiceCase{"low cb bounds", {{40, 114, 128}, {4, 90, 128}, {160, 120, 140}}, -1, -1},
        // A dark red pupil is both: the red group and the low-Cb group.
        ChoiceCase{"both", {{60, 100, 190}, {170, 120, 150}, {200, 128, 128}}, 0, 0},
        ChoiceCase{"skin low cb", {{170, 110, 150}, {80, 120, 180}}, 1, 0}),
    [](const testing::TestParamInfo<ChoiceCase>& i) {
        std::string n = i.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(RedEyeComponents, KeepLargestComponent) {
    TestPool p;
    // Three blobs of areas 2, 4 and 4 in an 8 x 3 mask: the first of the two largest stays.
    const uint8_t rows[3][8] = {{255, 255, 0, 255, 255, 0, 255, 255},
                                {0, 0, 0, 255, 255, 0, 255, 255},
                                {0, 0, 0, 0, 0, 0, 0, 0}};
    std::vector<uint8_t> mask(&rows[0][0], &rows[0][0] + 24);
    LabelContext ctx;
    ASSERT_NE(RDE_LabelContextInit(p.pool(), &ctx, 0, 0, 8, 3, 8, 3, 50), nullptr);
    ASSERT_EQ(RDE_LabelComponents(p.pool(), &ctx, mask.data(), 4, 255, 1), 3);
    // Runs are met from the right: component 0 is the right blob, 1 the middle, 2 the left.
    ASSERT_EQ(ctx.components[0].area, 4);
    RDE_KeepLargestComponent(&ctx);
    EXPECT_EQ(ctx.components[0].label, 0);
    EXPECT_EQ(ctx.components[1].label, -1);
    EXPECT_EQ(ctx.components[2].label, -1);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(ctx.map[i], (i % 8 >= 6 && i < 16) ? 1 : 0) << i;
    // Without a component of some area nothing is kept and the map stays as it is.
    for (int i = 0; i < 3; ++i) ctx.components[i] = LabelComponent{0, i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    RDE_KeepLargestComponent(&ctx);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx.components[i].label, -1);
    EXPECT_EQ(ctx.map[6], 1);
    RDE_LabelContextFree(p.pool(), &ctx);
}

struct MapCase {
    int y, cr;
    int byte;  // the map's byte
    int full;  // the value the means use
};

TEST(RedEyeMeasureMaps, RelativeRednessWrapsInTheByteOnly) {
    // ((4194304 / (Y + 1)) (Cr - 128) >> 15) + 128, at most 255.
    const MapCase cases[] = {
        {200, 150, 142, 142},   // 20867 x 22 >> 15 = 14
        {10, 200, 255, 255},    // 837 + 128, limited
        {9, 127, 115, 115},     // -419430 >> 15 = -13 (the shift rounds down)
        {0, 127, 0, 0},         // -128
        {0, 126, 128, -128},    // -256 + 128 wraps to 128 in the byte
        {0, 100, 128, -3456},   // -3584 + 128
    };
    TestPool p;
    const int n = static_cast<int>(std::size(cases));
    Patch patch(n, 1, [&](int x, int) { return Yuv{cases[x].y, 128, cases[x].cr}; });
    LabelContext ctx;
    ASSERT_NE(RDE_LabelContextInit(p.pool(), &ctx, 0, 0, n, 1, n, 1, 50), nullptr);
    for (int i = 0; i < n; ++i) ctx.map[i] = i >= 3 ? 1 : 0;  // the last three are inside
    std::vector<uint8_t> map(n);
    int32_t in = 0, out = 0;
    RDE_RelativeRednessMap(p.pool(), &patch.patch, map.data(), &ctx, &in, &out);
    for (int i = 0; i < n; ++i) EXPECT_EQ(map[i], cases[i].byte) << i;
    EXPECT_EQ(in, (0 - 128 - 3456) / 3);
    EXPECT_EQ(out, (142 + 255 + 115) / 3);
    // (Y + Cr) / 2; an empty side gives 0.
    for (int i = 0; i < n; ++i) ctx.map[i] = 0;
    RDE_LumaRedMap(p.pool(), &patch.patch, map.data(), &ctx, &in, &out);
    for (int i = 0; i < n; ++i) EXPECT_EQ(map[i], (cases[i].y + cases[i].cr) / 2) << i;
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, (175 + 105 + 68 + 63 + 63 + 50) / 6);
    RDE_LabelContextFree(p.pool(), &ctx);
}

struct StepCase {
    int dy, dcb, dcr;
    bool foreground;
};

TEST(RedEyeForeground, BackgroundGrowsFromTheBorderBelowTheSteps) {
    // A 10 x 10 flat box with a 4 x 4 square in the middle that differs by the given steps;
    // luma steps below 5 and chroma steps below 7 join the background.
    const StepCase cases[] = {{4, 0, 0, false}, {5, 0, 0, true},  {-5, 0, 0, true}, {0, 6, 0, false},
                              {0, 7, 0, true},  {0, 0, -6, false}, {0, 0, 7, true}, {4, 6, 6, false}};
    for (const StepCase& k : cases) {
        SCOPED_TRACE(testing::Message() << k.dy << " " << k.dcb << " " << k.dcr);
        TestPool p;
        Patch patch(10, 10, [&](int x, int y) {
            const bool inner = x >= 3 && x < 7 && y >= 3 && y < 7;
            return inner ? Yuv{120 + k.dy, 120 + k.dcb, 140 + k.dcr} : Yuv{120, 120, 140};
        });
        std::vector<uint8_t> mask(100, 7);
        const int32_t blocks = p.pool()->blockCount;
        ASSERT_EQ(RDE_ForegroundMask(p.pool(), &patch.patch, mask.data()), 0);
        EXPECT_EQ(p.pool()->blockCount, blocks);
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const bool inner = x >= 3 && x < 7 && y >= 3 && y < 7;
                EXPECT_EQ(mask[y * 10 + x], inner && k.foreground ? 255 : 0) << x << "," << y;
            }
        }
    }
}

TEST(RedEyeForeground, GrowthFollowsAGentleRamp) {
    // Luma rising by 4 a column all the way: every pixel is reached from the border. A ring
    // of steep luma keeps its inside apart from the border.
    TestPool p;
    Patch ramp(16, 8, [](int x, int) { return Yuv{40 + 4 * x, 128, 128}; });
    std::vector<uint8_t> mask(16 * 8);
    ASSERT_EQ(RDE_ForegroundMask(p.pool(), &ramp.patch, mask.data()), 0);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), 0);
    Patch ring(12, 12, [](int x, int y) {
        const int d = std::max(std::abs(x - 6), std::abs(y - 6));
        return Yuv{d == 3 ? 30 : 150, 128, 128};
    });
    std::vector<uint8_t> m2(144);
    ASSERT_EQ(RDE_ForegroundMask(p.pool(), &ring.patch, m2.data()), 0);
    // The ring (7 x 7 less 5 x 5 = 24) and its inside (25) are foreground.
    EXPECT_EQ(std::count(m2.begin(), m2.end(), 255), 49);
    EXPECT_EQ(m2[6 * 12 + 6], 255);
    EXPECT_EQ(m2[0], 0);
}

TEST(RedEyeForeground, GrowBackgroundLabelsOnlySimilarCells) {
    TestPool p;
    Patch patch(6, 4, [](int x, int) { return Yuv{x < 3 ? 100 : 200, 128, 128}; });
    LabelContext ctx;
    ASSERT_NE(RDE_LabelContextInit(p.pool(), &ctx, 0, 0, 6, 4, 6, 4, 50), nullptr);
    std::vector<uint8_t> seed(24, 0);
    seed[0] = 255;
    ASSERT_EQ(RDE_LabelComponents(p.pool(), &ctx, seed.data(), 4, 255, 1), 1);
    EXPECT_EQ(RDE_GrowBackground(p.pool(), &ctx, &patch.patch, 5, 7, 8, 26), 1);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(ctx.map[i], i % 6 < 3 ? 1 : 0) << i;
    EXPECT_EQ(ctx.components[0].area, 12);
    EXPECT_EQ(ctx.components[0].maxX, 2);
    EXPECT_EQ(ctx.components[0].maxY, 3);
    RDE_LabelContextFree(p.pool(), &ctx);
}

// ---- whole verifications on the sample photo's eye line ----


constexpr int kEyeX = 32, kEyeY = 24, kEyeR = 6;

// The eye line, with a red pupil painted over the left eye when `red` is set.
Yuv eyeLine(int x, int y, bool red, Yuv pupil = {62, 104, 196}) {
    const Yuv s = toYuv(&rde_test::kSampleEyes[(static_cast<size_t>(y) * rde_test::kSampleEyesWidth + x) * 3]);
    if (!red || std::hypot(x - kEyeX, y - kEyeY) > kEyeR) return s;
    return pupil;
}


class RedEyeVerifyPupil : public testing::TestWithParam<int32_t> {};

TEST_P(RedEyeVerifyPupil, PaintedPupilIsFoundAndANaturalEyeIsNot) {
    TestPool p(1 << 20);
    Models m(p.pool());
    ASSERT_NE(m.set.modelA, nullptr);
    const int W = rde_test::kSampleEyesWidth, H = rde_test::kSampleEyesHeight;
    Picture red(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, true); }, 4);
    const int16_t tl[2] = {20, 12}, br[2] = {45, 37};
    RedEyeResult r{};
    const int32_t blocks = p.pool()->blockCount;
    EXPECT_EQ(RDE_VerifyPupil(p.pool(), &m.set, &red.image, tl, br, &r), 1);
    EXPECT_EQ(p.pool()->blockCount, blocks);
    EXPECT_EQ(r.kind, 2);
    EXPECT_NEAR(r.centreX, kEyeX, 1);
    EXPECT_NEAR(r.centreY, kEyeY, 1);
    EXPECT_GE(r.radius, kEyeR - 2);
    EXPECT_LE(r.radius, kEyeR + 2);
    // The same eye unpainted.
    Picture clean(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, false); }, 4);
    RedEyeResult q{};
    EXPECT_EQ(RDE_VerifyPupil(p.pool(), &m.set, &clean.image, tl, br, &q), 0);
    EXPECT_EQ(q.centreX, -1);
    EXPECT_EQ(q.centreY, -1);
    EXPECT_EQ(q.radius, 0);
    EXPECT_EQ(q.kind, 0);
    EXPECT_EQ(p.pool()->blockCount, blocks);
    EXPECT_TRUE(red.intact());
    EXPECT_TRUE(clean.intact());
}

TEST_P(RedEyeVerifyPupil, RefusalsAndEmptyBoxes) {
    TestPool p;
    const int W = 64, H = 32;
    Picture flat(GetParam(), W, H, [](int, int) { return Yuv{150, 115, 150}; });
    VerifierSet none{1, nullptr, nullptr, nullptr};  // no model B
    RedEyeResult r = rde_test::eyeRecord(5, 6, 7, 1, 2);
    const RedEyeResult before = r;
    const int16_t tl[2] = {10, 4}, br[2] = {29, 23};
    EXPECT_EQ(RDE_VerifyPupil(p.pool(), &none, &flat.image, tl, br, &r), -2);
    EXPECT_EQ(RDE_VerifyPupil(p.pool(), nullptr, &flat.image, tl, br, &r), -2);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof(r)), 0);  // nothing written
    // A flat box is background everywhere: no sample, no pupil.
    VerifierSet flags{7, nullptr, nullptr, nullptr};
    EXPECT_EQ(RDE_VerifyPupil(p.pool(), &flags, &flat.image, tl, br, &r), 0);
    EXPECT_EQ(r.centreX, -1);
    EXPECT_EQ(r.kind, 0);
    // A box leaving the picture, or with an odd left column, is refused by the copy.
    const int16_t out[2] = {W - 10, 4}, outEnd[2] = {W + 9, 23};
    EXPECT_EQ(RDE_VerifyPupil(p.pool(), &flags, &flat.image, out, outEnd, &r), 0);
    const int16_t odd[2] = {11, 4}, oddEnd[2] = {30, 23};
    EXPECT_EQ(RDE_VerifyPupil(p.pool(), &flags, &flat.image, odd, oddEnd, &r), 0);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST_P(RedEyeVerifyPupil, DarkPicturesVerifyOnlyThroughTheLowCbGroup) {
    // No group has luma above 32: a dark low-Cb pupil in dark skin. The red group is never
    // chosen, and a kind other than 3 can never come back.
    TestPool p(1 << 20);
    Models m(p.pool());
    Picture dark(GetParam(), 64, 64, [](int x, int y) {
        const double d = std::hypot(x - 32, y - 32);
        return d <= 5 ? Yuv{8, 100, 150} : Yuv{30, 124, 140};
    });
    const int16_t tl[2] = {20, 20}, br[2] = {45, 45};
    RedEyeResult r{};
    const int32_t answer = RDE_VerifyPupil(p.pool(), &m.set, &dark.image, tl, br, &r);
    EXPECT_EQ(r.kind, answer == 1 ? 3 : 0);
}

// Stand-in eye models: no stage accepts every window the scan shows; a stage of no weak
// classifier and threshold 1 refuses every one.
struct FixedModels {
    EyeCascadeStage refusing{0, 1, nullptr};
    LutCascade accept{0, nullptr};
    LutCascade refuse{1, &refusing};
};

TEST_P(RedEyeVerifyPupil, LowCbGroupIsTriedWhenTheModelsRefuseTheRedOne) {
    // A bright orange-red pupil of low Cb on skin: the red group and the low-Cb group are the
    // same colours, the pupil tests pass for both, and the models decide the kind.
    TestPool p(1 << 20);
    Picture pic(GetParam(), 96, 64, [](int x, int y) {
        return std::hypot(x - kEyeX, y - kEyeY) <= kEyeR ? Yuv{200, 90, 220} : Yuv{165, 118, 150};
    });
    FixedModels f;
    const int16_t tl[2] = {20, 12}, br[2] = {45, 37};
    struct Case {
        LutCascade* a;
        LutCascade* b;
        int answer, kind;
    };
    const Case cases[] = {{&f.accept, &f.refuse, 1, 2}, {&f.refuse, &f.accept, 1, 3}, {&f.refuse, &f.refuse, 0, 0}};
    for (const Case& k : cases) {
        VerifierSet set{3, k.a, k.b, nullptr};
        RedEyeResult r{};
        EXPECT_EQ(RDE_VerifyPupil(p.pool(), &set, &pic.image, tl, br, &r), k.answer);
        EXPECT_EQ(r.kind, k.kind);
        if (k.answer == 1) {
            EXPECT_NEAR(r.centreX, kEyeX, 1);
            EXPECT_NEAR(r.centreY, kEyeY, 1);
        }
        // Model C, allowed by flag 4, is asked at twice the radius after the other refused.
        set.flags = 7;
        set.modelC = &f.accept;
        EXPECT_EQ(RDE_VerifyPupil(p.pool(), &set, &pic.image, tl, br, &r), 1);
        EXPECT_EQ(r.kind, 2);
    }
}

// Every take of a verification refused in turn: the answer is 0 (the pupil is verified only
// once everything fits), the pool holds what it held, and nothing outside the picture or the
// pool's buffer is written.
TEST_P(RedEyeVerifyPupil, EveryTakeRefusedInTurn) {
    const int W = rde_test::kSampleEyesWidth, H = rde_test::kSampleEyesHeight;
    Picture red(GetParam(), W, H, [](int x, int y) { return eyeLine(x, y, true); });
    // The models live in a buffer of their own, so that the pool under test holds only what
    // the verification takes, the eye models' scans included.
    TestPool modelPool(1 << 20);
    Models m(modelPool.pool());
    const int16_t tl[2] = {24, 16}, br[2] = {39, 31};  // 16 x 16
    rde_test::FramedPool framed(200000);
    int verifiedAt = -1;
    // Free bytes grow 4 at a time while the verification's own blocks are taken (all of them
    // fit in 20,000 bytes for this box): every take in turn is the first one refused. Above,
    // the eye models' scans take theirs, looked at in coarser steps.
    for (int extra = 0; extra <= 200000 && (verifiedAt < 0 || extra < verifiedAt + 256);
         extra += extra < 20000 ? 4 : 64) {
        StackPool* pool = framed.lay(static_cast<size_t>(extra));
        ASSERT_NE(pool, nullptr);
        RedEyeResult r{};
        const int32_t answer = RDE_VerifyPupil(pool, &m.set, &red.image, tl, br, &r);
        ASSERT_TRUE(answer == 0 || answer == 1) << extra;
        ASSERT_EQ(pool->blockCount, 1) << extra;
        ASSERT_TRUE(framed.framesHold()) << extra;
        if (answer == 0) {
            ASSERT_EQ(r.kind, 0) << extra;
            ASSERT_EQ(r.centreX, -1) << extra;
        } else if (verifiedAt < 0) {
            verifiedAt = extra;
            EXPECT_EQ(r.kind, 2);
        }
        // Once it fits it keeps fitting.
        if (verifiedAt >= 0) {
            ASSERT_EQ(answer, 1) << extra;
        }
    }
    EXPECT_GT(verifiedAt, 16 * 16 * 25);
    EXPECT_TRUE(red.intact());
}

TEST_P(RedEyeVerifyPupil, LargestBoxDoesNotFitTheSmallestBuffer) {
    // A 128 x 128 box needs over 409,600 bytes: in the 389,120-byte minimum the search stops
    // at the refused take, well inside the buffer; in a larger buffer it runs through.
    const int W = 200, H = 200;
    Picture pic(GetParam(), W, H, [](int x, int y) {
        const double d = std::hypot(x - 100, y - 100);
        return d <= 20 ? Yuv{62, 104, 196} : Yuv{165, 112, 150};
    });
    VerifierSet flags{7, nullptr, nullptr, nullptr};
    const int16_t tl[2] = {36, 36}, br[2] = {163, 163};  // 128 x 128, the largest a recovered eye makes
    for (const uint32_t size : {389120u, 600000u}) {
        SCOPED_TRACE(size);
        std::vector<uint32_t> words(size / 4, 0xA5A5A5A5u);
        auto* pool = reinterpret_cast<StackPool*>(words.data());
        ASSERT_EQ(RDE_PoolInit(pool, size), 0);
        RedEyeResult r{};
        const int32_t free = RDE_PoolFreeBytes(pool);
        EXPECT_EQ(RDE_VerifyPupil(pool, &flags, &pic.image, tl, br, &r), 0);
        EXPECT_EQ(pool->blockCount, 1);
        EXPECT_EQ(RDE_PoolFreeBytes(pool), free);
        // Blocks are carved from the end: the lowest word written shows how far it got.
        size_t lowest = 64;
        while (lowest < words.size() && words[lowest] == 0xA5A5A5A5u) ++lowest;
        const size_t touched = size - 4 * lowest;
        if (size == 389120u) {
            EXPECT_LT(free, 128 * 128 * 25);
            EXPECT_LT(touched, 300000u);
        } else {
            EXPECT_GT(touched, 128u * 128u * 25u);
        }
    }
    EXPECT_TRUE(pic.intact());
}

INSTANTIATE_TEST_SUITE_P(Formats, RedEyeVerifyPupil, testing::Values(RDE_FORMAT_UYVY, RDE_FORMAT_NV12),
                         [](const testing::TestParamInfo<int32_t>& i) {
                             return i.param == RDE_FORMAT_UYVY ? std::string("packed") : std::string("semiplanar");
                         });

}  // namespace
