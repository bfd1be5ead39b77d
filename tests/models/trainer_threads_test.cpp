// The trainer splits its work across threads without changing what it computes: a small
// table trained on one thread and on several is the same, byte for byte, and so are the
// mining statistics that steer the next stage.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "synthetic_faces.h"
#include "tools/train/cascade_train.h"

namespace {

// Face-free pictures: noise, gradients and blocks in different proportions.
train::NegativeImages backgrounds() {
    train::NegativeImages negs;
    std::mt19937 rng(11);
    for (int i = 0; i < 70; ++i) {
        train::Gray g;
        g.w = 64 + static_cast<int>(rng() % 40);
        g.h = 48 + static_cast<int>(rng() % 30);
        g.px.resize(static_cast<size_t>(g.w) * g.h);
        const int kind = i % 3;
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                int v = static_cast<int>(rng() % 256);
                if (kind == 1) v = (x * 5 + y * 3 + v / 4) & 255;
                if (kind == 2) v = ((x / 6 + y / 6) % 2 ? 200 : 60) + static_cast<int>(rng() % 20);
                g.px[static_cast<size_t>(y) * g.w + x] = static_cast<uint8_t>(v);
            }
        negs.train.push_back(g);
    }
    return negs;
}

train::SampleSet faces() { return train_test::syntheticFaces(400, false); }

struct Trained {
    std::vector<uint8_t> stream;
    std::vector<uint64_t> stats;  // windows tested and passed per stage's mining
};

Trained trainSmall(const train::NegativeImages& negs, const train::SampleSet& pos, int threads) {
    const std::vector<std::vector<int>> slots = {{2, 2}, {2, 4, 6}, {4, 2, 8, 2}};
    train::Cascade<train::PointFeature> c;
    Trained out;
    double rate = 1.0;
    for (size_t k = 0; k < slots.size(); ++k) {
        const int stages = static_cast<int>(k);
        train::SampleSet neg;
        const train::MineStats ms = train::mineNegatives(
            negs, [&](const train::View& v) { return train::stagesPassed(c, stages, v, false) == stages; }, 120,
            77 + static_cast<uint32_t>(k), threads, &neg, 3, rate);
        rate = ms.tested ? static_cast<double>(ms.passed) / ms.tested : 1.0;
        out.stats.push_back(ms.tested);
        out.stats.push_back(ms.passed);
        train::BoostConfig b;
        b.threads = threads;
        b.candidates = 40;
        b.targetPass = 0.99;
        b.targetThreshold = -30000 - 2000 * stages;
        c.push_back(train::trainStage<train::PointFeature>(
            slots[k], pos, neg, [](int cat, std::mt19937& r) { return train::makePointFeature(cat, r); }, b,
            900 + static_cast<uint32_t>(k), nullptr));
    }
    out.stream = train::pointStream(c);
    return out;
}

TEST(TrainerThreads, SmallTableIsTheSameOnOneThreadAndOnSeveral) {
    const train::NegativeImages negs = backgrounds();
    const train::SampleSet pos = faces();
    const Trained one = trainSmall(negs, pos, 1);
    ASSERT_EQ(one.stats.size(), 6u);
    // The mining stops before the last picture: the batch of pictures scanned at once
    // decides how many windows the statistics count.
    EXPECT_GT(one.stats[0], 0u);
    for (int threads : {2, 3, 6}) {
        const Trained t = trainSmall(negs, pos, threads);
        EXPECT_EQ(t.stats, one.stats) << threads << " threads";
        EXPECT_EQ(t.stream, one.stream) << threads << " threads";
    }
}

}  // namespace
