// Model writer, reader, validator and mirror maker.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cascade/model_io.h"
#include "cascade/stream.h"
#include "tests/cascade/fixtures.h"

namespace {

// Takes models through the writer, reader, validators and mirror maker, and compares the outcome
// with sizes and values worked out here. Both validator tests start from a stream shown to be
// valid, break one rule per case in a fresh copy, write it out and expect a refusal. A mirror
// stream leaves out data it shares with its parent, so checking one needs the parent's bytes as
// well, while other streams pass null and 0. The last test pins the left-right flip with small
// numbers.
const std::vector<int32_t> kAllKinds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Moves a feature one pixel sideways, keeping its shape and keeping it inside.
void shiftX(cas::RectFeatureDesc* f) {
    // Goes right while the first rectangle has room, otherwise left: x 12 with width 8 already
    // ends at 20, so it moves to 11. All rectangles take the same step, which leaves the
    // comparison with the parent as the rule that breaks.
    const int step = f->rects[0].x + f->rects[0].width < 20 ? 1 : -1;
    for (int q = 0; q < cas::rectWordCount(f->kind); ++q) f->rects[q].x = static_cast<uint8_t>(f->rects[q].x + step);
}

void setInt32(std::vector<uint8_t>* s, size_t at, int32_t v) {
    // Lowest byte first, so 0x01020304 is stored as 04 03 02 01. The cast to unsigned keeps the
    // shift of a negative value well defined. The four bytes must already exist, as the vector is
    // not grown.
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

TEST(CascadeModelIo, WrittenStreamsHaveTheLengthOfTheirParts) {
    std::mt19937 rng(1);
    const auto point = fx::randomPointModel(rng, 3, 7);
    size_t points = 0, features = 0;
    for (const auto& s : point.stages) {
        for (const auto& f : s.features) points += f.points.size();
        features += s.features.size();
    }
    EXPECT_EQ(cas::writePointModel(point).size(), 16 + 3 * 24 + 2 * points + 104 * features);
    // A point mirror drops all 104 bytes of each feature, since bias, gain and scores come from
    // the parent. Its points and stage records stay.
    EXPECT_EQ(cas::writePointModel(point, true).size(), 16 + 3 * 24 + 2 * points);

    const auto rect = fx::randomRectModel(rng, 2, kAllKinds, 2);  // 22 features a stage, 2 checkerboards
    // A feature takes 112 bytes: 8 for two rectangles, 8 for bias and gain, 96 for its scores. A
    // checkerboard adds 4 for a third rectangle. That makes 52 + 2464 + 8 = 2524 a stage and 5064
    // in all.
    EXPECT_EQ(cas::writeRectModel(rect).size(), 16 + 2 * (52 + 22 * 112 + 2 * 4));
    // The mirror keeps rectangles, bias and gain for all 22 features but score tables for just
    // four of them: 52 + 352 + 8 + 384 = 796 a stage, 1608 in all.
    EXPECT_EQ(cas::writeRectModel(rect, true).size(), 16 + 2 * (52 + 22 * 16 + 2 * 4 + 4 * 96));
    // The first word of a parent stream is its own length in bytes.
    EXPECT_EQ(cas::readInt32(cas::writeRectModel(rect).data()), static_cast<int32_t>(cas::writeRectModel(rect).size()));
}

TEST(CascadeModelIo, ReadGivesBackWhatWasWrittenGroupedByKind) {
    std::mt19937 rng(2);
    auto point = fx::randomPointModel(rng, 2, 9);
    // Written before the features are sorted below, so the grouping by kind has to come from the
    // writer itself.
    const auto bytes = cas::writePointModel(point);
    cas::PointModelDesc back;
    std::string error;
    ASSERT_TRUE(cas::readPointModel(bytes.data(), bytes.size(), nullptr, 0, &back, &error)) << error;
    for (auto& s : point.stages) {
        // The number of points tells the kind. The sort must be stable because the writer keeps
        // features of one kind in their given order; swapping two of them would fail the field
        // checks.
        std::stable_sort(s.features.begin(), s.features.end(),
                         [](const auto& a, const auto& b) { return a.points.size() < b.points.size(); });
    }
    ASSERT_EQ(back.stages.size(), point.stages.size());
    for (size_t i = 0; i < point.stages.size(); ++i) {
        ASSERT_EQ(back.stages[i].features.size(), point.stages[i].features.size());
        EXPECT_EQ(back.stages[i].threshold, point.stages[i].threshold);
        for (size_t j = 0; j < point.stages[i].features.size(); ++j) {
            const auto& a = back.stages[i].features[j];
            const auto& b = point.stages[i].features[j];
            EXPECT_EQ(a.points, b.points);
            EXPECT_EQ(a.bias, b.bias);
            EXPECT_EQ(a.gain, b.gain);
            EXPECT_EQ(a.scores, b.scores);
        }
    }
    // Writing the model read back must repeat every byte, which also covers the header and stage
    // words not compared above.
    EXPECT_EQ(cas::writePointModel(back), bytes);

    // The kinds are given out of order on purpose: 11 comes first here and must come last in the
    // stream.
    auto rect = fx::randomRectModel(rng, 2, {11, 5, 1, 7, 2}, 2);
    const auto rbytes = cas::writeRectModel(rect);
    cas::RectModelDesc rback;
    ASSERT_TRUE(cas::readRectModel(rbytes.data(), rbytes.size(), nullptr, 0, &rback, &error)) << error;
    EXPECT_EQ(rback.stages[0].features[0].kind, 1);
    EXPECT_EQ(rback.stages[0].features.back().kind, 11);
    EXPECT_EQ(cas::writeRectModel(rback), rbytes);
}

TEST(CascadeModelIo, PointValidatorRefusesEveryBrokenRule) {
    std::mt19937 rng(3);
    const auto model = fx::randomPointModel(rng, 3, 6);
    const auto parent = cas::writePointModel(model);
    std::string error;
    // Without this the refusals below would prove little, as a stream that was never valid is
    // refused whatever the case changes.
    ASSERT_TRUE(cas::validatePointModel(parent.data(), parent.size(), nullptr, 0, &error)) << error;
    const auto mirror = cas::mirrorPointStream(parent.data(), parent.size());
    ASSERT_TRUE(cas::validatePointModel(mirror.data(), mirror.size(), parent.data(), parent.size(), &error)) << error;

    struct Case {
        const char* what;
        std::function<void(cas::PointModelDesc&)> change;  // on the model, or
        // For damage the writer cannot produce from a model, such as a wrong length or a count
        // that disagrees with the features.
        std::function<void(std::vector<uint8_t>&)> corrupt;  // on its stream
        bool asMirror;
    };
    // A point packs plane << 10 | y << 5 | x, and plane k holds boxes of 2^k pixels a side, k from
    // 0 to 3. On plane 1, x 19 ends at 19 + 2 = 21, past the window's 20; on plane 3, y 13 ends at
    // 13 + 8 = 21. The kind count case raises the word at byte 24, the third word of the first
    // stage.
    const Case cases[] = {
        {"truncated", nullptr, [](auto& s) { s.resize(s.size() - 4); }, false},
        {"longer than its parts", nullptr, [](auto& s) { s.insert(s.end(), 4, 0); }, false},
        {"kind counts off", nullptr, [](auto& s) { setInt32(&s, 16 + 8, cas::readInt32(s.data() + 24) + 1); }, false},
        {"no stage", nullptr, [](auto& s) { setInt32(&s, 4, 0); }, false},
        {"plane 4", [](auto& m) { m.stages[1].features[0].points[0] = 4 << 10; }, nullptr, false},
        {"box past the right edge", [](auto& m) { m.stages[0].features[0].points[1] = 1 << 10 | 19; }, nullptr, false},
        {"box past the bottom", [](auto& m) { m.stages[2].features[0].points[0] = 3 << 10 | 13 << 5; }, nullptr, false},
        {"window not square", [](auto& m) { m.height = 21; }, nullptr, false},
        {"mirror point not flipped", [](auto& m) { m.stages[2].features[1].points[0] ^= 1; }, nullptr, true},
        {"mirror threshold", [](auto& m) { m.stages[1].threshold += 1; }, nullptr, true},
        {"mirror stage count", [](auto& m) { m.stages.pop_back(); }, nullptr, true},
        {"mirror header word", [](auto& m) { m.headerWord = *m.headerWord + 1; }, nullptr, true},
        {"mirror feature kinds", [](auto& m) { m.stages[0].features.push_back(m.stages[0].features[0]); }, nullptr, true},
    };
    for (const auto& c : cases) {
        cas::PointModelDesc m = c.asMirror ? cas::mirrorPointModel(model) : model;
        if (c.change) c.change(m);
        // The writer has to accept broken models, since it is the validator that should refuse
        // them.
        auto bytes = cas::writePointModel(m, c.asMirror);
        if (c.corrupt) c.corrupt(bytes);
        EXPECT_FALSE(c.asMirror ? cas::validatePointModel(bytes.data(), bytes.size(), parent.data(), parent.size(), &error)
                                : cas::validatePointModel(bytes.data(), bytes.size(), nullptr, 0, &error))
            << c.what;
    }
}

TEST(CascadeModelIo, RectValidatorRefusesEveryBrokenRule) {
    std::mt19937 rng(4);
    const auto model = fx::randomRectModel(rng, 2, kAllKinds, 2);
    const auto parent = cas::writeRectModel(model);
    std::string error;
    ASSERT_TRUE(cas::validateRectModel(parent.data(), parent.size(), nullptr, 0, &error)) << error;
    const auto mirror = cas::mirrorRectStream(parent.data(), parent.size());
    ASSERT_TRUE(cas::validateRectModel(mirror.data(), mirror.size(), parent.data(), parent.size(), &error)) << error;

    // Finds the first feature of a kind in the second stage, so the validator must get past a good
    // first stage to meet the fault. It returns a reference, so the cases change the model itself.
    auto feature = [](cas::RectModelDesc& m, int kind) -> cas::RectFeatureDesc& {
        for (auto& f : m.stages[1].features) {
            if (f.kind == kind) return f;
        }
        // A missing kind stops the test here instead of letting a case pass without its change.
        throw std::runtime_error("no feature of that kind");
    };
    using R = RectWord;
    struct Case {
        const char* what;
        std::function<void(cas::RectModelDesc&)> change;
        bool asMirror;
    };
    const Case cases[] = {
        {"edge of odd width", [&](auto& m) { auto& f = feature(m, 1); f.rects[0] = R{0, 0, 5, 4}; f.rects[1] = R{0, 0, 2, 4}; }, false},
        {"edge half not the left half", [&](auto& m) { auto& f = feature(m, 1); f.rects[0] = R{0, 0, 6, 4}; f.rects[1] = R{3, 0, 3, 4}; }, false},
        {"rectangle outside the window", [&](auto& m) { auto& f = feature(m, 2); f.rects[0] = R{15, 0, 6, 4}; f.rects[1] = R{15, 0, 6, 2}; }, false},
        {"empty rectangle", [&](auto& m) { auto& f = feature(m, 2); f.rects[0] = R{1, 1, 0, 4}; f.rects[1] = R{1, 1, 0, 2}; }, false},
        {"line not its middle third", [&](auto& m) { auto& f = feature(m, 3); f.rects[0] = R{0, 0, 9, 4}; f.rects[1] = R{0, 0, 3, 4}; }, false},
        {"checker quadrant", [&](auto& m) { auto& f = feature(m, 5); f.rects[2].x = static_cast<uint8_t>(f.rects[2].x - 1); }, false},
        {"pair of two sizes", [&](auto& m) { auto& f = feature(m, 6); f.rects[0] = R{0, 0, 4, 4}; f.rects[1] = R{0, 8, 4, 5}; }, false},
        {"pair placed elsewhere", [&](auto& m) { auto& f = feature(m, 6); f.rects[0] = R{0, 0, 4, 4}; f.rects[1] = R{5, 7, 4, 4}; }, false},
        {"transposed pair of a square", [&](auto& m) { auto& f = feature(m, 7); f.rects[0] = R{0, 0, 4, 4}; f.rects[1] = R{4, 4, 4, 4}; }, false},
        {"transposed pair apart", [&](auto& m) { auto& f = feature(m, 7); f.rects[0] = R{0, 0, 4, 2}; f.rects[1] = R{5, 2, 2, 4}; }, false},
        {"third not at an end", [&](auto& m) { auto& f = feature(m, 8); f.rects[0] = R{0, 0, 9, 2}; f.rects[1] = R{3, 0, 3, 2}; }, false},
        {"quarter not at an end", [&](auto& m) { auto& f = feature(m, 10); f.rects[0] = R{0, 0, 8, 2}; f.rects[1] = R{2, 0, 2, 2}; }, false},
        {"quarter of a wrong height", [&](auto& m) { auto& f = feature(m, 11); f.rects[0] = R{0, 0, 2, 8}; f.rects[1] = R{0, 0, 2, 3}; }, false},
        {"mirror rectangle not flipped", [&](auto& m) { shiftX(&feature(m, 9)); }, true},
        {"mirror edge whole not flipped", [&](auto& m) { shiftX(&feature(m, 1)); }, true},
        {"mirror checker whole not flipped", [&](auto& m) { shiftX(&feature(m, 5)); }, true},
        {"mirror gain of a borrowed kind", [&](auto& m) { feature(m, 4).gain += 1; }, true},
        {"mirror kind counts", [&](auto& m) { m.stages[1].features.pop_back(); }, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own copy, so one broken rule never carries over into the next.
        cas::RectModelDesc m = c.asMirror ? cas::mirrorRectModel(model) : model;
        c.change(m);
        const auto bytes = cas::writeRectModel(m, c.asMirror);
        EXPECT_FALSE(c.asMirror ? cas::validateRectModel(bytes.data(), bytes.size(), parent.data(), parent.size(), &error)
                                : cas::validateRectModel(bytes.data(), bytes.size(), nullptr, 0, &error))
            << c.what;
    }
}

TEST(CascadeModelIo, MirrorFlipsPointsAndRectanglesLeftToRight) {
    cas::PointModelDesc p;
    p.stages.resize(1);
    cas::PointFeatureDesc f;
    // Plane 3 at y 5, x 2, and plane 0 at y 7, x 0. The flip is x' = 20 - x - 2^plane; plane and y
    // stay.
    f.points = {static_cast<uint16_t>(3 << 10 | 5 << 5 | 2), static_cast<uint16_t>(0 << 10 | 7 << 5 | 0)};
    p.stages[0].features.push_back(f);
    const auto m = cas::mirrorPointModel(p);
    EXPECT_EQ(m.stages[0].features[0].points[0], 3 << 10 | 5 << 5 | 10);  // 20 - 2 - 8
    // 20 - 0 - 1 = 19.
    EXPECT_EQ(m.stages[0].features[0].points[1], 0 << 10 | 7 << 5 | 19);

    cas::RectModelDesc r;
    r.stages.resize(1);
    cas::RectFeatureDesc e;
    e.kind = CAS_RECT_EDGE_X;
    // The whole flips to x = 20 - 2 - 8 = 10. Its left half would land at 20 - 2 - 4 = 14, on the
    // right, yet this kind must store the left half, so the part goes to 10 and the weights change
    // instead.
    e.rects[0] = RectWord{2, 3, 8, 6};
    e.rects[1] = RectWord{2, 3, 4, 6};
    e.bias = -1000000;
    e.gain = 5000;
    cas::RectFeatureDesc t;
    t.kind = CAS_RECT_END_THIRD_X;
    t.rects[0] = RectWord{1, 2, 9, 4};
    t.rects[1] = RectWord{1, 2, 3, 4};
    t.bias = -7;
    t.gain = 9;
    r.stages[0].features = {e, t};
    const auto rm = cas::mirrorRectModel(r);
    const auto& me = rm.stages[0].features[0];
    EXPECT_TRUE(me.rects[0].x == 10 && me.rects[1].x == 10 && me.rects[1].width == 4);  // canonical left half
    // The new bias is 1 - bias. After the loader's 8192 - bias the two become 1008192 and -991809,
    // which add up to 16383, as they do for any bias short of overflow.
    EXPECT_EQ(me.bias, 1000001);
    // The halves have traded places, so their difference changes sign and the gain turns with it.
    EXPECT_EQ(me.gain, -5000);
    const auto& mt = rm.stages[0].features[1];
    // 20 - 1 - 9 = 10 for the whole and 20 - 1 - 3 = 16 for the third. Either end is allowed for
    // this kind, so the part can really move, and bias and gain stay.
    EXPECT_TRUE(mt.rects[0].x == 10 && mt.rects[1].x == 16);  // the third moves to the right end
    EXPECT_EQ(mt.bias, -7);
    EXPECT_EQ(mt.gain, 9);
    // A mirror's header word holds the length of its parent's stream, not its own, which ties the
    // two together.
    EXPECT_EQ(*rm.headerWord, static_cast<int32_t>(cas::writeRectModel(r).size()));
}

}  // namespace
