// The trainer's tools for retraining the quick-pass stages of a stored table: the stage
// trained for rejection and reading a generated model source back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "synthetic_faces.h"
#include "tools/train/cascade_train.h"

namespace {

// One face in twenty is washed out, so the share kept depends on the hard tail that
// boosting's criterion weighs little.
train::SampleSet faces(int count) { return train_test::syntheticFaces(count, true); }

// Background windows: noise, gradients, blocks and dark blobs placed at random (some
// of them near where a face has its eyes).
train::SampleSet backgrounds(int count) {
    train::SampleSet set;
    std::mt19937 rng(11);
    uint8_t w[400];
    for (int i = 0; i < count; ++i) {
        const int kind = i % 4, phase = static_cast<int>(rng() % 12);
        const int bx = static_cast<int>(rng() % 14), by = static_cast<int>(rng() % 14);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                int v = static_cast<int>(rng() % 256);
                if (kind == 1) v = (x * 9 + y * 5 + phase * 20 + v / 4) & 255;
                if (kind == 2) v = (((x + phase) / 5 + y / 5) % 2 ? 200 : 60) + static_cast<int>(rng() % 20);
                if (kind == 3) v = 150 + v / 8 - ((x >= bx && x < bx + 5 && y >= by && y < by + 3) ? 80 : 0);
                w[y * 20 + x] = static_cast<uint8_t>(v);
            }
        set.add(w);
    }
    return set;
}

train::BoostConfig config(int threads, double target) {
    train::BoostConfig b;
    b.threads = threads;
    b.candidates = 200;
    b.targetPass = target;
    b.targetThreshold = -30000;
    return b;
}

const auto kMake = [](int cat, std::mt19937& r) { return train::makePointFeature(cat, r); };

int passing(const train::Stage<train::PointFeature>& st, const train::SampleSet& set) {
    int n = 0;
    for (int i = 0; i < set.n; ++i) n += st.score(set.view(i)) - st.threshold > 0;
    return n;
}

// Two candidate features, two pixel pairs of otherwise flat noisy windows. Pair A puts
// most faces far from every background window, but one face in twelve spreads over the
// background's whole range; pair B splits them less, with no such tail. Keeping 99% of
// the faces, A lets nearly every background window through and B about a quarter:
// boosting's criterion prefers A, rejection must take B.
struct TwoPairs {
    train::SampleSet pos, neg;
    TwoPairs() {
        std::mt19937 rng(3);
        uint8_t w[400];
        for (int i = 0; i < 1200; ++i) {
            const bool face = i < 600;
            for (int k = 0; k < 400; ++k) w[k] = static_cast<uint8_t>(100 + rng() % 40);
            const int u = static_cast<int>(rng() % 61);
            const int spread = static_cast<int>(rng() % 161) - 80;
            const int a = face && i % 12 != 5 ? 100 : spread;
            const int b = face ? u : u - 30 - static_cast<int>(rng() % 31);
            w[0] = static_cast<uint8_t>(120 + a / 2), w[1] = static_cast<uint8_t>(120 - a / 2);
            w[5 * 20] = static_cast<uint8_t>(120 + b / 2), w[5 * 20 + 1] = static_cast<uint8_t>(120 - b / 2);
            (face ? pos : neg).add(w);
        }
    }
    static train::PointFeature pair(int y) {
        train::PointFeature f;
        f.n = 2;
        f.code[0] = static_cast<uint16_t>(y << 5);
        f.code[1] = static_cast<uint16_t>(y << 5 | 1);
        return f;
    }
};

TEST(TrainerQuickPass, RejectionStagePicksTheFeatureThatRejectsMostAtTheKeptShare) {
    const TwoPairs d;
    train::BoostConfig b = config(2, 0.99);
    b.candidates = 2;
    for (bool aFirst : {true, false}) {
        // The candidates are made in order: A then B, or B then A.
        int made = 0;
        const auto make = [aFirst, &made](int, std::mt19937&) { return TwoPairs::pair((made++ % 2 == 0) == aFirst ? 0 : 5); };
        const auto boosted = train::trainStage<train::PointFeature>({2}, d.pos, d.neg, make, b, 1, nullptr);
        const auto rejecting = train::trainRejectionStage<train::PointFeature>({2}, d.pos, d.neg, make, b, 1, nullptr);
        ASSERT_EQ(rejecting.features.size(), 1u);
        EXPECT_EQ(rejecting.features[0].code[0], 5 << 5) << aFirst;
        EXPECT_EQ(boosted.features[0].code[0], 0) << aFirst;
        EXPECT_GE(passing(rejecting, d.pos), 594);
        EXPECT_LT(passing(rejecting, d.neg), passing(boosted, d.neg) * 3 / 4);
    }
}

TEST(TrainerQuickPass, RejectionStageIsTheSameOnOneThreadAndOnSeveral) {
    const train::SampleSet pos = faces(200), neg = backgrounds(400);
    train::Cascade<train::PointFeature> one{
        train::trainRejectionStage<train::PointFeature>({2, 4, 6}, pos, neg, kMake, config(1, 0.995), 7, nullptr)};
    for (int threads : {2, 5}) {
        train::Cascade<train::PointFeature> many{train::trainRejectionStage<train::PointFeature>(
            {2, 4, 6}, pos, neg, kMake, config(threads, 0.995), 7, nullptr)};
        EXPECT_EQ(train::pointStream(many), train::pointStream(one)) << threads << " threads";
    }
}

train::Cascade<train::PointFeature> smallCascade() {
    const train::SampleSet pos = faces(200), neg = backgrounds(400);
    train::Cascade<train::PointFeature> c;
    c.push_back(train::trainStage<train::PointFeature>({2, 4}, pos, neg, kMake, config(2, 0.99), 3, nullptr));
    c.push_back(train::trainStage<train::PointFeature>({6, 8, 2}, pos, neg, kMake, config(2, 0.99), 4, nullptr));
    return c;
}

TEST(TrainerQuickPass, GeneratedSourceReadsBackToTheSameTable) {
    const train::Cascade<train::PointFeature> c = smallCascade();
    const std::vector<uint8_t> bytes = train::pointStream(c);
    const std::string dir = ::testing::TempDir();
    ASSERT_TRUE(train::writeModelSource(dir, "QuickPassProbe", bytes, "probe"));
    EXPECT_EQ(train::readModelSource(dir, "QuickPassProbe"), bytes);
    std::string err;
    const train::Cascade<train::PointFeature> back = train::pointCascadeOf(bytes, &err);
    ASSERT_EQ(back.size(), c.size()) << err;
    EXPECT_EQ(train::pointStream(back), bytes);
    std::remove((dir + "/QuickPassProbe.cpp").c_str());
    EXPECT_TRUE(train::readModelSource(dir, "QuickPassProbe").empty());
}

}  // namespace
