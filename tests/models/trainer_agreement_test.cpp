// The trainer scores windows with its own copy of the cascade arithmetic; it must agree
// with the engine's runners on every window, or the trained thresholds would not hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "models/models.h"
#include "tests/cascade/fixtures.h"
#include "tools/train/cascade_train.h"

namespace {

// A picture with flat patches, smooth gradients and noise: windows of every kind.
fx::Image mixed(int32_t w, int32_t h, uint32_t seed) {
    // The seed is fixed by each caller, so a failing window can be found again at the same
    // position.
    std::mt19937 rng(seed);
    fx::Image img = fx::randomImage(w, h, rng);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The last branch blends noise with its left neighbour, which was already written in
            // this row, so the smoothing carries along from left to right. The lower part of the
            // right half matches no branch and keeps its plain noise.
            if (x < w / 4) img.at(x, y) = 90;                                 // flat
            else if (x < w / 2) img.at(x, y) = static_cast<uint8_t>(x * 3 + y);  // gradient
            else if (y < h / 2) img.at(x, y) = static_cast<uint8_t>((img.at(x, y) + 2 * img.at(x - 1, y)) / 3);
        }
    return img;
}

train::Gray toGray(const fx::Image& img) {
    train::Gray g;
    g.w = img.w;
    g.h = img.h;
    g.px = img.px;
    return g;
}

// Slides a window pixel by pixel over the picture, 77 * 45 = 3465 positions, and asks both sides
// for the normalising factor and then for the number of stages passed.
TEST(TrainerAgreement, PointWindowsScoreAsInTheScanRunner) {
    if (PointModelFrontal.size == 0) GTEST_SKIP() << "PointModelFrontal not trained";
    cas::PointModelDesc desc;
    std::string err;
    ASSERT_TRUE(cas::readPointModel(PointModelFrontal.data, PointModelFrontal.size, nullptr, 0, &desc, &err)) << err;
    const auto mine = train::trainerCascade(desc);
    const fx::Image img = mixed(96, 64, 3);
    // The 512 here is the row step that the window offsets below count with: the window at x = 3,
    // y = 2 starts at 2 * 512 + 3 = 1027. Change both together.
    fx::Integral16 integ(img, 512);
    fx::Planes planes(img, img.w);
    PointCascade* c = CAS_LoadPointCascade(nullptr, nullptr, PointModelFrontal.data, 5);
    ASSERT_NE(c, nullptr);
    // The cascade is loaded, bound and scaled once before the loop. The bound headers belong to
    // integ and planes, which stay in scope until after the release.
    CAS_BindPointCascade(c, &integ.sumHdr, &integ.sqHdr, &integ.sumHdr, &planes.set);
    CAS_SetPointWindowScale(c, 1.0);
    const std::vector<train::Level> levels = train::buildPyramid(toGray(img));
    ASSERT_FALSE(levels.empty());
    // Only the first pyramid level is compared, since the engine runs at window scale 1.0 and both
    // sides must see the same pixels at the same x and y.
    const train::Level& l = levels[0];
    const int S = static_cast<int>(mine.size());
    int reachedStage2 = 0;
    for (int32_t y = 0; y + 20 <= img.h; ++y)
        for (int32_t x = 0; x + 20 <= img.w; ++x) {
            ScanWindow w{y * 512 + x, 0};
            // Normalising replaces the zero factor of the new window. The factor is compared
            // before the run, so a difference in normalising shows up apart from one in scoring.
            CAS_NormalizeScanWindows(c, 4, &w, 1);
            const train::View v = l.view(x, y);
            ASSERT_EQ(v.factor, w.factor) << x << "," << y;
            int32_t score = 0;
            const int32_t r = CAS_RunPointCascadeFrom(c, &w, 1, &score, 0, c->stageCount);
            const int passed = train::stagesPassed(mine, S, v, false);
            // The runner answers 1 for a window that passes every stage, otherwise minus the
            // number of stages passed: 0 when the first stage rejects it, -3 when the fourth does.
            ASSERT_EQ(r, passed == S ? 1 : -passed) << x << "," << y;
            reachedStage2 += passed >= 2;
        }
    // Without this the test could succeed on windows that are all rejected at once, leaving the
    // later stages uncompared.
    EXPECT_GT(reachedStage2, 0);
    CAS_ReleasePointCascade(&c, 0, nullptr, 0, nullptr);
}

// The trainer writes its tables through the engine's model writer: the committed tables,
// read back into the trainer's form, come out byte for byte (mirrors from their parents).
TEST(TrainerAgreement, TrainerStreamsReproduceTheCommittedTables) {
    // A mirror is not read here: it is only the expected output of writing the parent's cascade
    // mirrored.
    struct Point {
        const ModelTable* table;
        const ModelTable* mirror;
    };
    for (const Point& p : {Point{&PointModelFrontal, nullptr}, Point{&PointModelTrack, nullptr},
                           Point{&PointModelPose1, &PointModelPose2}, Point{&PointModelPose3, &PointModelPose4}}) {
        // An empty table is passed over on its own, so the remaining tables are still compared.
        if (p.table->size == 0) continue;
        cas::PointModelDesc desc;
        std::string err;
        ASSERT_TRUE(cas::readPointModel(p.table->data, p.table->size, nullptr, 0, &desc, &err)) << err;
        const auto c = train::trainerCascade(desc);
        EXPECT_EQ(train::pointStream(c), std::vector<uint8_t>(p.table->data, p.table->data + p.table->size));
        if (p.mirror != nullptr && p.mirror->size != 0) {
            EXPECT_EQ(train::pointMirrorStream(c),
                      std::vector<uint8_t>(p.mirror->data, p.mirror->data + p.mirror->size));
        }
    }
    // Here the mirror is the table being read, and it needs its parent's bytes both to load and to
    // be written again.
    struct Rect {
        const ModelTable* table;
        const ModelTable* parent;
    };
    for (const Rect& r : {Rect{&RectModelFrontal, nullptr}, Rect{&RectModelPose1, nullptr},
                          Rect{&RectModelPose2, &RectModelPose1}, Rect{&RectModelPose3, nullptr},
                          Rect{&RectModelPose4, &RectModelPose3}}) {
        if (r.table->size == 0 || (r.parent != nullptr && r.parent->size == 0)) continue;
        cas::RectModelDesc desc;
        std::string err;
        ASSERT_TRUE(cas::readRectModel(r.table->data, r.table->size, r.parent ? r.parent->data : nullptr,
                                       r.parent ? r.parent->size : 0, &desc, &err))
            << err;
        // A mirror is written with its parent's size as the head value, any other table with its
        // own size. The value must be right for the bytes to match.
        const uint32_t head = static_cast<uint32_t>(r.parent ? r.parent->size : r.table->size);
        EXPECT_EQ(train::rectStream(train::trainerCascade(desc), r.parent != nullptr, head),
                  std::vector<uint8_t>(r.table->data, r.table->data + r.table->size));
    }
}

// A stored rectangle table (a mirror with its parent) read back for retuning writes out
// unchanged; a stream that does not load is refused.
TEST(TrainerAgreement, StoredRectTableReadsBackForRetuning) {
    struct Rect {
        const ModelTable* table;
        const ModelTable* parent;
    };
    for (const Rect& r : {Rect{&RectModelFrontal, nullptr}, Rect{&RectModelPose2, &RectModelPose1}}) {
        if (r.table->size == 0 || (r.parent != nullptr && r.parent->size == 0)) continue;
        const std::vector<uint8_t> bytes(r.table->data, r.table->data + r.table->size);
        const std::vector<uint8_t> parent =
            r.parent ? std::vector<uint8_t>(r.parent->data, r.parent->data + r.parent->size) : std::vector<uint8_t>{};
        train::Cascade<train::RectFeature> c;
        std::string err;
        // Goes from bytes to the trainer's form in one call, where the test above reads a
        // descriptor first and converts it.
        ASSERT_TRUE(train::rectCascadeOf(bytes, &c, &err, parent)) << err;
        const uint32_t head = static_cast<uint32_t>(r.parent ? parent.size() : bytes.size());
        EXPECT_EQ(train::rectStream(c, r.parent != nullptr, head), bytes);
        // The first 40 bytes alone must be refused even with the right parent. This comes last in
        // the loop because it reuses c after its contents were compared.
        EXPECT_FALSE(train::rectCascadeOf(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), &c, &err, parent));
    }
    train::Cascade<train::RectFeature> c;
    std::string err;
    EXPECT_FALSE(train::rectCascadeOf({}, &c, &err));
}

TEST(TrainerAgreement, RectWindowsScoreAsInTheVerificationRunner) {
    if (RectModelFrontal.size == 0) GTEST_SKIP() << "RectModelFrontal not trained";
    cas::RectModelDesc desc;
    std::string err;
    ASSERT_TRUE(cas::readRectModel(RectModelFrontal.data, RectModelFrontal.size, nullptr, 0, &desc, &err)) << err;
    const auto mine = train::trainerCascade(desc);
    const fx::Image img = mixed(50, 50, 5);
    fx::Integral32 integ(img);
    // The 16-bit sums use a row step of 51, one more than the picture's width of 50.
    fx::Integral16 integ16(img, 51);
    RectCascade* c = CAS_LoadRectCascade(nullptr, nullptr, RectModelFrontal.data, 5);
    ASSERT_NE(c, nullptr);
    CAS_BindRectCascade(c, &integ.sumHdr, &integ.sqHdr, &integ16.sumHdr);
    CAS_SetRectWindowScale(c, 1.0);
    // The level is held by value because the vector returned by buildPyramid ends with this
    // statement, and a reference into it would dangle.
    const train::Level l = train::buildPyramid(toGray(img))[0];
    const int S = static_cast<int>(mine.size());
    int reachedStage1 = 0;
    for (int32_t y = 0; y + 20 <= img.h; ++y)
        for (int32_t x = 0; x + 20 <= img.w; ++x) {
            int32_t score = 0;
            // This runner takes the window's position directly, with no separate normalising call,
            // so only the verdict is compared.
            const int32_t r = CAS_RunRectCascade(c, x, y, 1, 4, &score);
            const int passed = train::stagesPassed(mine, S, l.view(x, y), true);
            ASSERT_EQ(r, passed == S ? 1 : -passed) << x << "," << y;
            reachedStage1 += passed >= 1;
        }
    EXPECT_GT(reachedStage1, 0);
    CAS_ReleaseRectCascade(&c, 0, nullptr, 0, nullptr);
}

}  // namespace

// Resetting the final stages' thresholds: each stage keeps the asked share of the windows
// that reach it, and moving its threshold by shifting the tables changes no decision.
TEST(TrainerRetune, StagesKeepTheAskedShareAndShiftingKeepsDecisions) {
    if (PointModelFrontal.size == 0) GTEST_SKIP() << "PointModelFrontal not trained";
    cas::PointModelDesc desc;
    std::string err;
    ASSERT_TRUE(cas::readPointModel(PointModelFrontal.data, PointModelFrontal.size, nullptr, 0, &desc, &err)) << err;
    train::Cascade<train::PointFeature> c = train::trainerCascade(desc);
    // Cutting the cascade to four stages makes a count of 4 mean that a window passed everything.
    c.resize(4);
    // Windows of the mixed picture, so that some pass every stage.
    const fx::Image img = mixed(96, 64, 5);
    train::SampleSet set;
    uint8_t win[400];
    // Steps of two pixels give 39 * 23 = 897 windows.
    for (int32_t y = 0; y + 20 <= img.h; y += 2)
        for (int32_t x = 0; x + 20 <= img.w; x += 2) {
            for (int r = 0; r < 20; ++r)
                for (int q = 0; q < 20; ++q) win[r * 20 + q] = img.at(x + q, y + r);
            set.add(win);
        }
    // Gives -32000, -34000 and -36000 for stages 1, 2 and 3.
    const auto target = [](int k) { return -30000 - 2000 * k; };
    // The stage range leaves out its end: 1 to 4 resets stages 1, 2 and 3, and kept[k - 1] belongs
    // to stage k.
    const auto kept = train::retuneStages(&c, set, 1, 4, 0.6, false, target);
    ASSERT_EQ(kept.size(), 3u);
    for (int k = 1; k < 4; ++k) {
        int reach = 0, pass = 0, tied = 0;
        for (int i = 0; i < set.n; ++i) {
            // Stages count from zero, so a window with p = 2 has reached stage 2 and failed it. A
            // pass needs a score above the threshold, which makes threshold + 1 the lowest passing
            // score.
            const int p = train::stagesPassed(c, 4, set.view(i), false);
            reach += p >= k;
            pass += p > k;
            tied += p >= k && c[k].score(set.view(i)) == c[k].threshold + 1;
        }
        ASSERT_GT(reach, 20) << "stage " << k;
        // Windows tied at the lowest passing score may keep more than asked, never less;
        // without them no more than asked pass.
        EXPECT_GE(pass, static_cast<int>(0.6 * reach)) << "stage " << k;
        // With 101 windows reaching a stage, at least 60 must pass, and leaving out the ties at
        // most 101 - 40 = 61 may.
        EXPECT_LE(pass - tied, reach - static_cast<int>(0.4 * reach)) << "stage " << k;
        EXPECT_LE(pass - tied, static_cast<int>(0.6 * reach) + 3) << "stage " << k;
        EXPECT_NEAR(kept[k - 1], static_cast<double>(pass) / reach, 1e-9);
        const int features = static_cast<int>(c[k].features.size());
        // The threshold may miss its target by one per feature: with five features, -32000 allows
        // -32005 to -31995.
        EXPECT_LE(std::abs(c[k].threshold - target(k)), features) << "stage " << k;
    }
    // A second reset with the same share changes no decision.
    const auto before = c;
    train::retuneStages(&c, set, 1, 4, 0.6, false, target);
    for (int i = 0; i < set.n; ++i)
        EXPECT_EQ(train::stagesPassed(c, 4, set.view(i), false), train::stagesPassed(before, 4, set.view(i), false));
}

// The same reset of a rectangle table's last stages: the asked share is kept, and the
// table written from the reset stages decides every window as the trainer does.
TEST(TrainerRetune, ResetRectStagesKeepTheShareAndRunAsTrained) {
    if (RectModelFrontal.size == 0) GTEST_SKIP() << "RectModelFrontal not trained";
    cas::RectModelDesc desc;
    std::string err;
    ASSERT_TRUE(cas::readRectModel(RectModelFrontal.data, RectModelFrontal.size, nullptr, 0, &desc, &err)) << err;
    train::Cascade<train::RectFeature> c = train::trainerCascade(desc);
    c.resize(4);
    const fx::Image img = mixed(64, 64, 7);
    const train::Level l = train::buildPyramid(toGray(img))[0];
    train::SampleSet set;
    uint8_t win[400];
    // Every position is taken, 45 * 45 = 2025 windows, the same ones the engine runs on below.
    for (int32_t y = 0; y + 20 <= img.h; ++y)
        for (int32_t x = 0; x + 20 <= img.w; ++x) {
            for (int r = 0; r < 20; ++r)
                for (int q = 0; q < 20; ++q) win[r * 20 + q] = img.at(x + q, y + r);
            set.add(win);
        }
    const auto target = [](int k) { return -30000 - 2000 * k; };
    const auto kept = train::retuneStages(&c, set, 1, 4, 0.6, true, target);
    ASSERT_EQ(kept.size(), 3u);
    for (int k = 1; k < 4; ++k) {
        int reach = 0, pass = 0;
        for (int i = 0; i < set.n; ++i) {
            const int p = train::stagesPassed(c, 4, set.view(i), true);
            reach += p >= k;
            pass += p > k;
        }
        ASSERT_GT(reach, 20) << "stage " << k;
        EXPECT_GE(pass, static_cast<int>(0.6 * reach)) << "stage " << k;
        // At least one window must fail each reset stage, so a stage that lets everything through
        // is caught.
        EXPECT_LT(pass, reach) << "stage " << k;
        EXPECT_NEAR(kept[k - 1], static_cast<double>(pass) / reach, 1e-9);
    }
    // The head value is the stream's own length, known only once it is written. The first pass
    // with 0 measures it and the second writes the real bytes, which works as long as the length
    // does not depend on the value.
    const uint32_t head = static_cast<uint32_t>(train::rectStream(c, false, 0).size());
    const std::vector<uint8_t> bytes = train::rectStream(c, false, head);
    fx::Integral32 integ(img);
    fx::Integral16 integ16(img, 65);
    // The cascade is loaded from the local vector, which stays in scope until after the release.
    RectCascade* rc = CAS_LoadRectCascade(nullptr, nullptr, bytes.data(), 5);
    ASSERT_NE(rc, nullptr);
    CAS_BindRectCascade(rc, &integ.sumHdr, &integ.sqHdr, &integ16.sumHdr);
    CAS_SetRectWindowScale(rc, 1.0);
    int passedAll = 0;
    for (int32_t y = 0; y + 20 <= img.h; ++y)
        for (int32_t x = 0; x + 20 <= img.w; ++x) {
            int32_t score = 0;
            const int32_t r = CAS_RunRectCascade(rc, x, y, 1, 4, &score);
            const int passed = train::stagesPassed(c, 4, l.view(x, y), true);
            // The written table has just the four kept stages, so the runner's 1 must coincide
            // with four stages passed by the trainer's count.
            ASSERT_EQ(r, passed == 4 ? 1 : -passed) << x << "," << y;
            passedAll += passed == 4;
        }
    EXPECT_GT(passedAll, 0);
    CAS_ReleaseRectCascade(&rc, 0, nullptr, 0, nullptr);
}
