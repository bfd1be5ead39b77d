// Runners and window normalisation of both formats: result codes, the mean margin
// and its divisors, flat windows and the two-part 16-bit window sum.
#include <gtest/gtest.h>

#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "tests/cascade/fixtures.h"
#include "tests/cascade/point_rig.h"
#include "tests/support/counting_mem.h"

namespace {

// Checks point and rectangle cascade runners against results worked out by hand. The model
// builders give stages known totals and choose thresholds from them, so the mean margin follows
// from which stages ran. A rig owns the model words, the memory handle and the loaded cascade; a
// test then binds integral images to it, sets the window scale where the window gets measured, and
// normalises or runs. Scan runners take a window offset with its factor already filled in, while
// the patch and rectangle runners take coordinates and measure the window themselves.
constexpr int32_t kStages = 10;

// Stage i scores exactly 1000 + i whatever the window (constant tables) and passes
// with margin >> 10 = margins[i]; a stage listed as failing gets its score as
// threshold, which fails.
cas::ScoreTable constantTable(int16_t v) {
    cas::ScoreTable t;
    t.fill(v);
    return t;
}

// Margins differ from stage to stage, 10 for stage 0 up to 100 for stage 9, so the sum tells which
// stages ran. All ten add up to 550, and starting at stage 2 leaves 550 - 10 - 20 = 520.
int32_t margin(int32_t i) { return 10 * (i + 1); }

cas::PointModelDesc pointStages(std::mt19937& rng, int32_t failing) {
    auto d = fx::randomPointModel(rng, kStages, 3);
    for (int32_t i = 0; i < kStages; ++i) {
        auto& s = d.stages[i];
        for (size_t j = 0; j < s.features.size(); ++j) {
            // Only the first feature contributes, so the stage total stays 1000 + i however many
            // features there are.
            s.features[j].scores = constantTable(static_cast<int16_t>(j == 0 ? 1000 + i : 0));
        }
        // The extra 7 is a remainder that the shift by 10 must drop. Stage 0 gets threshold 1000 -
        // 10240 - 7 = -9247, so its score lies 10247 above, and 10247 >> 10 = 10.
        s.threshold = i == failing ? 1000 + i : 1000 + i - 1024 * margin(i) - 7;
    }
    return d;
}

using fx::PointRig;

// A run returns 1 when its last stage passes, otherwise minus the index of the failing stage, so
// failing at stage 0 gives a plain 0. Margins of the stages passed before a failure still count:
// failing at 3 from stage 0 leaves 10 + 20 + 30 = 60, divided by 10. The plain runner divides by
// the length of the range asked for, even when it stops early, and the other two by the model's
// stage count.
TEST(CascadePointRunners, ResultCodesAndMeanMarginDivisors) {
    std::mt19937 rng(30);
    const fx::Image img = fx::randomImage(48, 40, rng);
    // end: the plain runner's stage end (0: the stage count).
    struct Case { const char* runner; int32_t first, failing, result, score, end = 0; };
    const Case cases[] = {
        {"from", 0, -1, 1, 550 / 10},
        {"from", 2, -1, 1, 520 / 8},           // divides by the stages run
        {"from", 0, 3, -3, 60 / 10},           // score written also on a failure
        {"from", 2, 5, -5, (30 + 40 + 50) / 8},
        {"from", 0, 0, 0, 0},
        // A stage range: only its stages run and divide the margin sum.
        {"from", 2, -1, 1, (30 + 40 + 50 + 60) / 4, 6},
        {"from", 0, 5, 1, (10 + 20 + 30 + 40 + 50) / 5, 5},   // stops before the failing stage
        {"from", 0, 5, -5, (10 + 20 + 30 + 40 + 50) / 6, 6},
        {"from", 0, -1, 1, 550 / 10, 99},                    // an end past the stages: all of them
        {"packed", 0, -1, 1, 550 / 10},
        {"packed", 2, -1, 1, 520 / 10},        // always by the stage count
        {"packed", 3, 4, -4, 40 / 10},
        {"packed", 0, 0, 0, 0},
        {"patch", 0, -1, 1, 550 / 10},
        {"patch", 0, 9, -9, 450 / 10},
        {"patch", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        PointRig rig(pointStages(rng, c.failing), img);
        ASSERT_NE(rig.c, nullptr);
        // No case expects 12345, so a runner that leaves the score alone is caught, also where the
        // expected score is 0.
        int32_t score = 12345;
        int32_t result;
        const std::string runner = c.runner;
        if (runner == "from") {
            CAS_BindPointCascade(rig.c, &rig.scan512.sumHdr, &rig.scan512.sqHdr, &rig.scan512.sumHdr, &rig.planes.set);
            // Row 5, column 7 in 512-entry rows. The factor can be arbitrary because constant
            // tables score the same in every bin.
            const ScanWindow w{5 * 512 + 7, 20000};
            result = CAS_RunPointCascadeFrom(rig.c, &w, 2, &score, c.first, c.end ? c.end : rig.c->stageCount);
            EXPECT_EQ(rig.c->stageCount, 10);  // the model is left as it is
        } else if (runner == "packed") {
            CAS_BindPointCascadePacked(rig.c, &rig.patch.sumHdr, &rig.scan256.sqHdr, &rig.scan256.sumHdr, &rig.planes.set,
                                       &rig.planes.set);
            const ScanWindow w{5 * 256 + 7, 20000};
            result = CAS_RunPointCascadePackedFrom(rig.c, &w, 3, &score, c.first);
        } else {
            CAS_BindPointCascadePacked(rig.c, &rig.patch.sumHdr, &rig.patch.sqHdr, &rig.scan256.sumHdr, &rig.planes.set,
                                       &rig.planes.set);
            // No factor is passed to this runner, which measures the window itself, so the window
            // scale has to be set before the call.
            CAS_SetPointWindowScale(rig.c, 1.0);
            result = CAS_RunPointCascade(rig.c, 7, 5, 4, &score);
        }
        EXPECT_EQ(result, c.result) << c.runner << " from " << c.first << " failing " << c.failing;
        EXPECT_EQ(score, c.score) << c.runner << " from " << c.first << " failing " << c.failing;
    }
}

// Passing needs a score strictly above the threshold; the shifted margin does not decide it. Stage
// 0 is ahead by 1, and 1 >> 10 = 0, yet it passes, while stage 1 ties at 1001 and gives -1. The
// mean is then 0, which the starting score of -1 tells apart from an unwritten one.
TEST(CascadePointRunners, AStageScoreEqualToItsThresholdFails) {
    std::mt19937 rng(31);
    auto d = pointStages(rng, -1);
    d.stages.resize(2);
    d.stages[0].threshold = 1000 - 1;  // one point above: passes with margin 0
    d.stages[1].threshold = 1001;      // equal: fails
    const fx::Image img = fx::randomImage(40, 30, rng);
    PointRig rig(d, img);
    CAS_BindPointCascade(rig.c, &rig.scan512.sumHdr, &rig.scan512.sqHdr, &rig.scan512.sumHdr, &rig.planes.set);
    const ScanWindow w{0, 5000};
    int32_t score = -1;
    EXPECT_EQ(CAS_RunPointCascadeFrom(rig.c, &w, 1, &score, 0, rig.c->stageCount), -1);
    EXPECT_EQ(score, 0);
    // Stage 0 alone, as a quick pass runs it: the model keeps its stage count.
    EXPECT_EQ(CAS_RunPointCascadeFrom(rig.c, &w, 1, &score, 0, 1), 1);
    EXPECT_GT(rig.c->stageCount, 1);
}

// Each window's factor is computed directly from the pixels and compared with three normaliser
// set-ups: 512-entry rows, the same with 64-bit squares, and 256-entry rows. The cases include the
// two flat windows, one a single column off the first, and the image's far corner, where 44 + 20 =
// 64 and 21 + 20 = 41.
TEST(CascadePointRunners, NormalisersAndThePatchRunnerAgreeOnWindowFactors) {
    std::mt19937 rng(32);
    fx::Image img = fx::randomImage(64, 41, rng);
    // Window at (30, 2): inner 18 x 18 all 255, its border random. Exact sum 82620 =
    // 45900 + 36720, above 16 bits: a flat window only when read in two parts.
    for (int y = 3; y < 21; ++y) {
        for (int x = 31; x < 49; ++x) img.at(x, y) = 255;
    }
    // Window at (10, 12): uniform, border included.
    for (int y = 12; y < 32; ++y) {
        for (int x = 10; x < 30; ++x) img.at(x, y) = 90;
    }
    // Sums the pixels and their squares over the inner 18 x 18 of a 20 x 20 window, skipping the
    // one-pixel border. That makes 324 pixels, the count given to factorOf.
    auto inner = [&](int x0, int y0, int64_t* s, int64_t* q) {
        *s = *q = 0;
        for (int y = y0 + 1; y < y0 + 19; ++y) {
            for (int x = x0 + 1; x < x0 + 19; ++x) {
                *s += img.at(x, y);
                *q += img.at(x, y) * img.at(x, y);
            }
        }
    };
    struct Case { int32_t x, y; };
    const Case cases[] = {{30, 2}, {10, 12}, {0, 0}, {44, 21}, {3, 17}, {31, 2}};
    std::mt19937 modelRng(33);
    PointRig rig(fx::randomPointModel(modelRng, 4, 10), img);
    fx::Integral16 wide(img, 512, true);
    // The window offset counts 256-entry rows, but these squares have 65 entries a row, so one
    // offset cannot serve both: window (30, 2) is at 2 * 256 + 30 = 542 in the sums and at 2 * 65
    // + 30 = 160 here.
    fx::Integral16 squares41(img, 65);  // the tracker's squared integral has its own row width
    for (const auto& c : cases) {
        int64_t s, q;
        inner(c.x, c.y, &s, &q);
        const int32_t want = fx::factorOf(324, s, q);
        if (c.x == 30) {
            EXPECT_EQ(s, 82620);
        }
        if (c.x == 30 || c.x == 10) {
            EXPECT_EQ(want, 0);
        }

        // The factor starts at -1 because 0 is a valid answer for a flat window; a normaliser that
        // wrote nothing would otherwise pass there.
        ScanWindow w512{c.y * 512 + c.x, -1};
        CAS_BindPointCascade(rig.c, &rig.scan512.sumHdr, &rig.scan512.sqHdr, &rig.scan512.sumHdr, &rig.planes.set);
        CAS_SetPointWindowScale(rig.c, 1.0);
        CAS_NormalizeScanWindows(rig.c, 2, &w512, 1);
        EXPECT_EQ(w512.factor, want) << c.x << "," << c.y;

        ScanWindow w64{c.y * 512 + c.x, -1};
        CAS_BindPointCascade(rig.c, &wide.sumHdr, &wide.sqHdr, &wide.sumHdr, &rig.planes.set);
        CAS_SetPointWindowScale(rig.c, 1.0);
        CAS_NormalizeScanWindows(rig.c, 2, &w64, 1);
        EXPECT_EQ(w64.factor, want) << "64-bit squares " << c.x << "," << c.y;

        ScanWindow w256{c.y * 256 + c.x, -1};
        CAS_BindPointCascadePacked(rig.c, &rig.patch.sumHdr, &squares41.sqHdr, &rig.scan256.sumHdr, &rig.planes.set,
                                   &rig.planes.set);
        CAS_SetPointWindowScale(rig.c, 1.0);
        CAS_NormalizeScanWindows256(rig.c, 2, &w256, 1);
        EXPECT_EQ(w256.factor, want) << c.x << "," << c.y;

        // The patch runner measures the same window itself; with the same factor it
        // gives what the packed scan runner gives.
        CAS_BindPointCascadePacked(rig.c, &rig.patch.sumHdr, &rig.patch.sqHdr, &rig.scan256.sumHdr, &rig.planes.set,
                                   &rig.planes.set);
        CAS_SetPointWindowScale(rig.c, 1.0);
        for (int32_t o = 1; o <= 4; ++o) {
            int32_t patchScore = 777, scanScore = 777;
            const int32_t patchResult = CAS_RunPointCascade(rig.c, c.x, c.y, o, &patchScore);
            // The patch runner rejects a flat window with result and score 0. The comparison is
            // skipped because a scan runner can go on with factor 0, as the next test shows for
            // the plain one.
            if (want == 0) {
                EXPECT_EQ(patchResult, 0);
                EXPECT_EQ(patchScore, 0);
                continue;
            }
            // Relies on the factor that the 256-entry normaliser stored in w256 above; the offset
            // also fits this binding, which keeps the same 256-entry sums.
            const int32_t scanResult = CAS_RunPointCascadePackedFrom(rig.c, &w256, o, &scanScore, 0);
            EXPECT_EQ(patchResult, scanResult);
            EXPECT_EQ(patchScore, scanScore);
        }
    }
}

// With factor 0 the bias alone picks the bin: (7 << 14) >> 14 = 7, whose table entry is 700. The
// runner must therefore report a pass, unlike the patch runner, which stops at a flat window.
TEST(CascadePointRunners, AFlatScanWindowStillRunsOnItsBiases) {
    cas::PointModelDesc d;
    d.stages.resize(1);
    cas::PointFeatureDesc f;
    f.points = {0, 1};
    f.bias = 7 << 14;  // bin 7 with factor 0
    f.gain = 1 << 21;
    for (int i = 0; i < 48; ++i) f.scores[i] = static_cast<int16_t>(100 * i);
    d.stages[0].features.push_back(f);
    // The score of 700 lies 3072 above this threshold, and 3072 >> 10 = 3; with a single stage
    // that is also the mean.
    d.stages[0].threshold = 700 - 1024 * 3;
    const fx::Image img = fx::constantImage(32, 24, 50);
    PointRig rig(d, img);
    CAS_BindPointCascade(rig.c, &rig.scan512.sumHdr, &rig.scan512.sqHdr, &rig.scan512.sumHdr, &rig.planes.set);
    CAS_SetPointWindowScale(rig.c, 1.0);
    ScanWindow w{2 * 512 + 3, -1};
    CAS_NormalizeScanWindows(rig.c, 2, &w, 1);
    EXPECT_EQ(w.factor, 0);
    int32_t score = 0;
    EXPECT_EQ(CAS_RunPointCascadeFrom(rig.c, &w, 1, &score, 0, rig.c->stageCount), 1);
    EXPECT_EQ(score, 3);
}

// ---------------------------------------------------------------------------
// Rectangle runner

cas::RectModelDesc rectStages(std::mt19937& rng, int32_t failing) {
    auto d = fx::randomRectModel(rng, kStages, {1, 5, 6, 9}, 1);
    for (int32_t i = 0; i < kStages; ++i) {
        auto& s = d.stages[i];
        for (size_t j = 0; j < s.features.size(); ++j) {
            s.features[j].scores = constantTable(static_cast<int16_t>(j == 1 ? 1000 + i : 0));  // a checkerboard's
        }
        // 1023 is the largest remainder the shift by 10 can drop, so a runner that rounded up
        // would give a margin one too high. Stage 0 is ahead by 10240 + 1023 = 11263, and 11263 >>
        // 10 = 10.
        s.threshold = i == failing ? 1000 + i : 1000 + i - 1024 * margin(i) - 1023;
    }
    return d;
}

// Keeps the words and the memory handle together with the cascade loaded from them. The destructor
// body runs before the members are destroyed, so mem still exists when the cascade is released
// through it.
struct RectRig {
    std::vector<uint32_t> words;
    vpl_test::CountingMem mem;
    RectCascade* c = nullptr;
    explicit RectRig(const cas::RectModelDesc& d) : words(cas::toWords(cas::writeRectModel(d))) {
        // Five scales are loaded, which makes 0 to 4 the usable scale indices; the test below
        // expects index 5 to be refused.
        c = CAS_LoadRectCascade(mem.handle(), nullptr, words.data(), 5);
    }
    ~RectRig() { CAS_ReleaseRectCascade(&c, 0, mem.handle(), 0, nullptr); }
};

// Unlike the point runners, this one writes the score only on a pass or a flat window. Result 0 is
// therefore ambiguous by itself: a flat window sets the score to 0, while a failure at stage 0 or
// a refused argument leaves 555.
TEST(CascadeRectRunner, ResultCodesScoresAndFlatWindows) {
    std::mt19937 rng(34);
    fx::Image crop = fx::randomImage(50, 50, rng);
    // At (25, 25), scale 1.0: inner 18 x 18 equal, border left random.
    for (int y = 26; y < 44; ++y) {
        for (int x = 26; x < 44; ++x) crop.at(x, y) = 140;
    }
    fx::Integral32 in(crop);
    // The same squares widened to 64 bits, so both depths must give equal results. The header
    // below points into this vector, which has to outlive every bind that uses it.
    std::vector<int64_t> wide(in.sq.begin(), in.sq.end());
    const ImageHeader wideHdr = fx::header(51, 51, VIS_DEPTH_64S, 51 * 8, wide.data());
    struct Case { int32_t failing, x, y, orientation, scaleIndex, result, score; };
    const Case cases[] = {
        {-1, 3, 4, 1, 4, 1, 550 / 10},
        {-1, 0, 0, 2, 0, 1, 550 / 10},
        {3, 3, 4, 3, 4, -3, 555},       // failure: score unchanged
        {0, 3, 4, 4, 2, 0, 555},        // stage 0 fails: 0, score unchanged
        {-1, 25, 25, 1, 4, 0, 0},       // flat inner window: 0 with score 0
        {-1, 3, 4, 5, 4, 0, 555},       // no such orientation: refused
        {-1, 3, 4, 1, 5, 0, 555},       // no such scale index: refused
    };
    const double scales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
    for (const auto& c : cases) {
        RectRig rig(rectStages(rng, c.failing));
        for (const ImageHeader* squares : {static_cast<const ImageHeader*>(&in.sqHdr), &wideHdr}) {
            CAS_BindRectCascade(rig.c, &in.sumHdr, squares, &in.sumHdr);
            // The scale has to match the index passed to the runner. Index 5 is there to be
            // refused and has no entry in scales, so it borrows entry 4 instead of reading past
            // the array.
            CAS_SetRectWindowScale(rig.c, scales[c.scaleIndex < 5 ? c.scaleIndex : 4]);
            int32_t score = 555;
            EXPECT_EQ(CAS_RunRectCascade(rig.c, c.x, c.y, c.orientation, c.scaleIndex, &score), c.result)
                << "failing " << c.failing << " at " << c.x << "," << c.y;
            EXPECT_EQ(score, c.score) << "failing " << c.failing << " at " << c.x << "," << c.y;
        }
    }
}

// Corners are pointers into the bound integral, so the bind comes first. The expected inset and
// side are 1 and 18 times the scale, rounded to nearest: 2.0736 gives 2 and 37.32 becomes 37. In
// rows of 51 entries the first corner is then at 2 * 51 + 2 = 104 and the last at 39 * 51 + 39 =
// 2028.
TEST(CascadeRectRunner, WindowScaleCorners) {
    std::mt19937 rng(35);
    RectRig rig(rectStages(rng, -1));
    fx::Integral32 in(fx::randomImage(50, 50, rng));
    CAS_BindRectCascade(rig.c, &in.sumHdr, &in.sqHdr, &in.sumHdr);
    struct Case { double s; int32_t inset, side; };
    const Case cases[] = {{2.0736, 2, 37}, {1.728, 2, 31}, {1.44, 1, 26}, {1.2, 1, 22}, {1.0, 1, 18}};
    for (const auto& c : cases) {
        CAS_SetRectWindowScale(rig.c, c.s);
        EXPECT_EQ(rig.c->sumCorners[0] - in.sum.data(), c.inset * 51 + c.inset) << c.s;
        EXPECT_EQ(rig.c->sumCorners[3] - in.sum.data(), (c.inset + c.side) * 51 + c.inset + c.side) << c.s;
        // Corner 1 is the top right one. The cast makes the subtraction count 32-bit entries, the
        // depth of the squares bound here.
        EXPECT_EQ(reinterpret_cast<const int32_t*>(rig.c->squaredCorners[1]) - in.sq.data(), c.inset * 51 + c.inset + c.side);
    }
    // The loop ended on scale 1.0, so the first corner must still be at 1 * 51 + 1 = 52.
    CAS_SetRectWindowScale(rig.c, -1.0);  // no change
    EXPECT_EQ(rig.c->sumCorners[0] - in.sum.data(), 52);
}

}  // namespace
