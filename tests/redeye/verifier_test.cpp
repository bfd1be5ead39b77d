// Eye verifier cascades: feature values, cascade runs, the five-box shortcut, the window
// geometry of a verification and the builders.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "patch_fixture.h"
#include "redeye/integral.h"
#include "redeye/verifier.h"

namespace {

using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

std::vector<int32_t> integralOf(const std::vector<uint8_t>& img, int w, int h) {
    std::vector<int32_t> out(static_cast<size_t>(w) * h);
    RDE_IntegralImageRotated(img.data(), w, h, out.data(), 0);
    return out;
}

TEST(RedEyeVerifier, FeatureValues) {
    // 8 x 8: left half 10, right half 50; top rows brighter by 100.
    std::vector<uint8_t> img(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) img[y * 8 + x] = static_cast<uint8_t>((x < 4 ? 10 : 50) + (y < 4 ? 100 : 0));
    const std::vector<int32_t> I = integralOf(img, 8, 8);
    // The whole patch: X = Y = 0 puts the column and row before the feature at -1.
    EXPECT_EQ(RDE_LutFeatureValue(I.data(), 8, 0, 0, 0, 8 * 256, 8 * 256), (10 - 50) * 65536);
    EXPECT_EQ(RDE_LutFeatureValue(I.data(), 8, 1, 0, 0, 8 * 256, 8 * 256), 100 * 65536);
    EXPECT_EQ(RDE_LutFeatureValue(I.data(), 8, 4, 0, 0, 8 * 256, 8 * 256), 0);
    EXPECT_EQ(RDE_LutFeatureValue(I.data(), 8, 3, 0, 0, 8 * 256, 8 * 256), 0);
    // A strong contrast over large boxes: D beyond 32,768 keeps its exact quotient.
    std::vector<uint8_t> big(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) big[y * 64 + x] = x < 32 ? 255 : 0;
    const std::vector<int32_t> J = integralOf(big, 64, 64);
    EXPECT_EQ(RDE_LutFeatureValue(J.data(), 64, 0, 0, 0, 64 * 256, 64 * 256), 255 * 65536);
}

// A one-stage cascade over one weak classifier: the luma left-minus-right feature.
struct OneWeak {
    int32_t votes[16];
    EyeWeakClassifier weak{};
    EyeCascadeStage stage{};
    LutCascade cascade{};
    OneWeak(int32_t threshold, int32_t lower, int32_t width) {
        for (int b = 0; b < 16; ++b) votes[b] = 100 * b;
        weak = {0, 0, 1, 1, 22, 22, 16, lower, width, votes};
        stage = {1, threshold, &weak};
        cascade = {1, &stage};
    }
};

TEST(RedEyeVerifier, CascadeBinsThresholdsAndFloors) {
    // 24 x 24 patch, left half 60 and right half 100: at scale 256 the feature covers columns
    // 1..22, so D / area = (60 - 100) = -40 per sample, -40 x 65536 in Q16.
    std::vector<uint8_t> img(24 * 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) img[y * 24 + x] = x < 12 ? 60 : 100;
    const std::vector<int32_t> I = integralOf(img, 24, 24);
    const int32_t value = RDE_LutFeatureValue(I.data(), 24, 0, 256, 256, 22 * 256, 22 * 256);
    const int32_t norm = 1024;
    const int32_t v = value / norm;  // normalised
    struct Case {
        int32_t threshold, lower, width;
        int32_t accepted, score;
    };
    const Case cases[] = {
        {0, v - 5 * 100, 100, 1, 500},      // bin 5
        {500, v - 5 * 100, 100, 1, 500},    // a total equal to the threshold passes
        {501, v - 5 * 100, 100, 0, -1},     // one above it does not
        {0, v + 1, 100, 1, 0},              // below the lower bound: bin 0
        {0, v - 15 * 100, 100, 1, 1500},    // at lower + 15 widths: bin 15
        {0, v - 40 * 100, 100, 1, 1500},    // beyond: still bin 15
    };
    for (const Case& c : cases) {
        OneWeak m(c.threshold, c.lower, c.width);
        int32_t score = -1;
        EXPECT_EQ(RDE_RunLutCascade(&m.cascade, I.data(), I.data(), 24, 0, 0, 256, norm, norm, &score), c.accepted);
        EXPECT_EQ(score, c.score);  // a rejection leaves the score as it was
    }
    // Model A's first floor is -300: a total of -300 passes, -301 does not.
    for (const int32_t t : {-300, -301}) {
        OneWeak m(-1000, v, 100);
        for (int b = 0; b < 16; ++b) m.votes[b] = t;
        int32_t score = 7;
        EXPECT_EQ(RDE_RunLutCascadeWithFloors(&m.cascade, I.data(), I.data(), 24, 0, 0, 256, norm, norm, &score),
                  t >= -300 ? 1 : 0);
    }
}

TEST(RedEyeVerifier, FiveBoxShortcut) {
    TestPool p;
    const int n = 34;
    auto P = [](int k, int L) { return (442 * (L * k + 37)) >> 15; };
    struct Box {
        int left, top, right, bottom, y, c;
    };
    const Box boxes[5] = {{33, 34, 38, 37, 80, 162}, {33, 26, 37, 30, 240, 116}, {18, 28, 21, 31, 225, 110},
                          {44, 9, 48, 13, 204, 130}, {31, 60, 36, 65, 190, 134}};
    std::vector<uint8_t> luma(n * n, 128), cr(n * n, 128);
    for (const Box& b : boxes) {
        for (int y = P(b.top, n) + 1; y <= P(b.bottom, n); ++y) {
            for (int x = P(b.left, n) + 1; x <= P(b.right, n); ++x) {
                luma[y * n + x] = static_cast<uint8_t>(b.y);
                cr[y * n + x] = static_cast<uint8_t>(b.c);
            }
        }
    }
    const std::vector<int32_t> IY = integralOf(luma, n, n), IC = integralOf(cr, n, n);
    EXPECT_EQ(RDE_FiveBoxTest(p.pool(), IY.data(), IC.data(), n, n), 1);
    EXPECT_EQ(RDE_FiveBoxTest(p.pool(), IY.data(), IC.data(), 9, 9), 0);
    luma[(P(37, n)) * n + P(38, n)] = 0;  // one sample of box 1 out of its luma range
    const std::vector<int32_t> IY2 = integralOf(luma, n, n);
    EXPECT_EQ(RDE_FiveBoxTest(p.pool(), IY2.data(), IC.data(), n, n), 0);
}

struct Sides {
    std::set<int32_t> pass0;
    int windows = 0;
};
bool recordSide(void* context, const rde::VerifierWindow& w) {
    auto* s = static_cast<Sides*>(context);
    if (w.pass == 0) s->pass0.insert(w.side);
    ++s->windows;
    return false;
}

TEST(RedEyeVerifier, WindowGeometryByRadius) {
    TestPool p;
    std::mt19937 rng(5);
    // Textured luma and Cr that pass every gate.
    Picture pic(RDE_FORMAT_NV12, 1200, 1200, [&](int, int) {
        return Yuv{60 + static_cast<int>(rng() % 140), 128, 132 + static_cast<int>(rng() % 30)};
    });
    struct Case {
        int32_t radius;
        bool modelA;
        std::set<int32_t> sides;
    };
    const Case cases[] = {
        {0, false, {20, 24, 30}},
        {2, true, {20, 24, 30}},
        {9, false, {36, 40, 46, 50, 60, 72, 86}},
        {9, true, {20, 24, 30, 36, 40, 46}},
        {10, false, {20, 24, 30, 36, 40, 46}},
        {97, false, {30, 36, 40, 46, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << (c.modelA ? " A" : " B"));
        RedEyeResult eye{};
        eye.centreX = 600;
        eye.centreY = 600;
        eye.radius = c.radius;
        Sides s;
        EXPECT_FALSE(rde::scanVerifierWindows(p.pool(), &pic.image, &eye, c.modelA, false, recordSide, &s));
        EXPECT_EQ(s.pass0, c.sides);
        EXPECT_EQ(s.windows, 6 * static_cast<int>(c.sides.size()));
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // A flat picture fails the deviation gates everywhere.
    Picture flat(RDE_FORMAT_UYVY, 200, 200, [](int, int) { return Yuv{120, 128, 140}; });
    RedEyeResult eye{};
    eye.centreX = eye.centreY = 100;
    eye.radius = 4;
    Sides s;
    rde::scanVerifierWindows(p.pool(), &flat.image, &eye, false, false, recordSide, &s);
    EXPECT_EQ(s.windows, 0);
}

struct Visited {
    bool side20 = false;
};
bool recordSide20(void* context, const rde::VerifierWindow& w) {
    if (w.pass == 0 && w.side == 20) static_cast<Visited*>(context)->side20 = true;
    return false;
}

TEST(RedEyeVerifier, LumaMeanGateLimits) {
    TestPool p;
    // Radius 0: r = 3, n = 34, t = 1; the 20-pixel window of the first pass covers picture
    // columns and rows 40 to 59 around a centre at (50, 50). Its luma is a checkerboard of
    // lo and hi, with `lowered` of the hi samples one lower, so that its sum is exact.
    struct Case {
        int lo, hi, lowered;
        bool passes;
    };
    const Case cases[] = {
        {32, 48, 46, true},    // sum 15,954: mean 10,210 in Q8
        {32, 48, 47, false},   // sum 15,953: 10,209
        {229, 245, 66, true},  // sum 94,734: 60,629
        {229, 245, 65, false}, // sum 94,735: 60,630
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi << " " << c.lowered);
        int lowered = 0;
        Picture pic(RDE_FORMAT_NV12, 100, 100, [&](int x, int y) {
            if (x < 40 || x > 59 || y < 40 || y > 59) return Yuv{100, 128, 150};
            const bool high = ((x + y) & 1) != 0;
            int v = high ? c.hi : c.lo;
            if (high && lowered < c.lowered) {
                --v;
                ++lowered;
            }
            return Yuv{v, 128, ((x / 2 + y / 2) & 1) != 0 ? 146 : 140};
        });
        RedEyeResult eye{};
        eye.centreX = eye.centreY = 50;
        eye.radius = 0;
        Visited v;
        rde::scanVerifierWindows(p.pool(), &pic.image, &eye, false, false, recordSide20, &v);
        EXPECT_EQ(v.side20, c.passes);
    }
}

TEST(RedEyeVerifier, BuildersAndRelease) {
    TestPool p;
    struct Case {
        LutCascade* (*build)(StackPool*);
        std::vector<int32_t> perStage, thresholds;
    };
    const Case cases[] = {
        {RDE_BuildVerifierA, {5, 15, 60, 100}, {-301, -349, -24, 10}},
        {RDE_BuildVerifierB, {5, 15, 50}, {-222, 626, 2201}},
        {RDE_BuildVerifierC, {5, 15, 50}, {-4, 313, 1470}},
    };
    for (const Case& c : cases) {
        LutCascade* m = c.build(p.pool());
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->stageCount, static_cast<int32_t>(c.perStage.size()));
        for (size_t s = 0; s < c.perStage.size(); ++s) {
            EXPECT_EQ(m->stages[s].weakCount, c.perStage[s]);
            EXPECT_EQ(m->stages[s].threshold, c.thresholds[s]);
            EXPECT_EQ(m->stages[s].weak[0].binCount, 16);
        }
        RDE_FreeLutCascade(p.pool(), m);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // A pool too small for model A: null, and nothing stays taken.
    TestPool tiny(16384);
    EXPECT_EQ(RDE_BuildVerifierA(tiny.pool()), nullptr);
    EXPECT_EQ(tiny.pool()->blockCount, 1);
    RDE_FreeLutCascade(tiny.pool(), nullptr);
    // Verification without room for its six blocks answers 0.
    Picture pic(RDE_FORMAT_UYVY, 64, 64, [](int x, int y) { return Yuv{60 + (x * 7 + y * 13) % 120, 128, 150}; });
    LutCascade* b = RDE_BuildVerifierB(tiny.pool());
    ASSERT_NE(b, nullptr);
    RedEyeResult eye{};
    eye.centreX = eye.centreY = 32;
    eye.radius = 4;
    EXPECT_EQ(RDE_VerifyWithModelB(tiny.pool(), b, &pic.image, &eye), 0);
    RDE_FreeLutCascade(tiny.pool(), b);
    EXPECT_EQ(tiny.pool()->blockCount, 1);
}

}  // namespace
