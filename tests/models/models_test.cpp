// The compiled-in cascade tables: layout, counts and sizes, value signs, mirrors, and
// loading, binding and running through the cascade engine.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "models/models.h"
#include "tests/cascade/fixtures.h"

namespace {

// One row for each table. The point flag chooses between the point and the rectangle readers, and
// a mirror lists the same stage counts as its parent, although its table is much smaller.
struct ModelCase {
    const char* name;
    const ModelTable* table;
    bool point;
    const ModelTable* parent;  // mirrors only
    std::vector<int> perStage;
    uint32_t bytes;
};

// Shared by a pose model and its mirror, so the two cannot be given different expected counts by
// mistake.
const std::vector<int> kPose1Point = {3, 10, 15, 20, 30, 45, 55, 65, 67, 85, 90, 100, 110, 120};
const std::vector<int> kPose3Point = {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110};
const std::vector<int> kPose1Rect = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100, 100};
const std::vector<int> kPose3Rect = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100};

const std::vector<ModelCase>& cases() {
    static const std::vector<ModelCase> c = {
        {"PointModelFrontal", &PointModelFrontal, true, nullptr, {3, 10, 15, 20, 30, 40, 52, 65, 75, 85, 90, 100}, 66812},
        {"PointModelTrack", &PointModelTrack, true, nullptr,
         {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117}, 150684},
        {"PointModelPose1", &PointModelPose1, true, nullptr, kPose1Point, 91660},
        {"PointModelPose2", &PointModelPose2, true, &PointModelPose1, kPose1Point, 6900},
        {"PointModelPose3", &PointModelPose3, true, nullptr, kPose3Point, 79028},
        {"PointModelPose4", &PointModelPose4, true, &PointModelPose3, kPose3Point, 6332},
        {"RectModelFrontal", &RectModelFrontal, false, nullptr, {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82}, 73752},
        {"RectModelPose1", &RectModelPose1, false, nullptr, kPose1Rect, 89804},
        {"RectModelPose2", &RectModelPose2, false, &RectModelPose1, kPose1Rect, 24716},
        {"RectModelPose3", &RectModelPose3, false, nullptr, kPose3Rect, 78600},
        {"RectModelPose4", &RectModelPose4, false, &RectModelPose3, kPose3Rect, 22056},
    };
    return c;
}

bool trained(const ModelTable& t) { return t.size != 0; }

TEST(ModelTables, UntrainedTablesAreEmptyAndTrainedOnesHaveTheirExactSize) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        if (!trained(*c.table)) {
            EXPECT_EQ(c.table->data, nullptr);
            continue;
        }
        ASSERT_NE(c.table->data, nullptr);
        EXPECT_EQ(c.table->size, c.bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.table->data) % 4u, 0u);
        // A trained mirror beside an empty parent is an error here, whereas the tests below skip
        // that pair.
        if (c.parent != nullptr) {
            EXPECT_TRUE(trained(*c.parent)) << "a mirror needs its parent";
        }
    }
}

TEST(ModelTables, TrainedTablesPassTheValidatorWithTheirParents) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        // A mirror is read together with its parent's bytes, so it is passed over when either
        // table is empty.
        if (!trained(*c.table) || (c.parent && !trained(*c.parent))) continue;
        const uint8_t* parent = c.parent ? c.parent->data : nullptr;
        const size_t parentSize = c.parent ? c.parent->size : 0;
        std::string err;
        const bool ok = c.point ? cas::validatePointModel(c.table->data, c.table->size, parent, parentSize, &err)
                                : cas::validateRectModel(c.table->data, c.table->size, parent, parentSize, &err);
        EXPECT_TRUE(ok) << err;
    }
}

TEST(ModelTables, StageCountsAndValueSignsHold) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        if (!trained(*c.table) || (c.parent && !trained(*c.parent))) continue;
        const uint8_t* parent = c.parent ? c.parent->data : nullptr;
        const size_t parentSize = c.parent ? c.parent->size : 0;
        std::string err;
        if (c.point) {
            cas::PointModelDesc m;
            ASSERT_TRUE(cas::readPointModel(c.table->data, c.table->size, parent, parentSize, &m, &err)) << err;
            // The sizes must agree before the loop, which uses the stage number to index the
            // expected counts.
            ASSERT_EQ(m.stages.size(), c.perStage.size());
            EXPECT_EQ(m.width, 20);
            EXPECT_EQ(m.height, 20);
            for (size_t s = 0; s < m.stages.size(); ++s) {
                EXPECT_EQ(static_cast<int>(m.stages[s].features.size()), c.perStage[s]) << "stage " << s;
                EXPECT_LT(m.stages[s].threshold, 0) << "stage " << s;
                for (const auto& f : m.stages[s].features) {
                    EXPECT_GT(f.bias, 0);
                    EXPECT_GT(f.gain, 0);
                }
            }
        } else {
            cas::RectModelDesc m;
            ASSERT_TRUE(cas::readRectModel(c.table->data, c.table->size, parent, parentSize, &m, &err)) << err;
            ASSERT_EQ(m.stages.size(), c.perStage.size());
            for (size_t s = 0; s < m.stages.size(); ++s) {
                EXPECT_EQ(static_cast<int>(m.stages[s].features.size()), c.perStage[s]) << "stage " << s;
                EXPECT_LT(m.stages[s].threshold, 0) << "stage " << s;
                for (const auto& f : m.stages[s].features) {
                    // The sign of the bias differs by model type: negative for rectangle features,
                    // positive for point features. Gains are positive and stage thresholds
                    // negative in both.
                    EXPECT_LT(f.bias, 0);
                    EXPECT_GT(f.gain, 0);
                }
            }
        }
    }
}

TEST(ModelTables, PointFrontalHoldsItsPointTotal) {
    if (!trained(PointModelFrontal)) GTEST_SKIP() << "PointModelFrontal not trained";
    cas::PointModelDesc m;
    std::string err;
    ASSERT_TRUE(cas::readPointModel(PointModelFrontal.data, PointModelFrontal.size, nullptr, 0, &m, &err)) << err;
    size_t points = 0;
    for (const auto& s : m.stages)
        for (const auto& f : s.features) points += f.points.size();
    EXPECT_EQ(points, 2834u);
}

TEST(ModelTables, RectFrontalHoldsItsCheckerTotal) {
    if (!trained(RectModelFrontal)) GTEST_SKIP() << "RectModelFrontal not trained";
    cas::RectModelDesc m;
    std::string err;
    ASSERT_TRUE(cas::readRectModel(RectModelFrontal.data, RectModelFrontal.size, nullptr, 0, &m, &err)) << err;
    int checkers = 0;
    // The comparison adds 1 for a checker and 0 for any other kind.
    for (const auto& s : m.stages)
        for (const auto& f : s.features) checkers += f.kind == CAS_RECT_CHECKER;
    EXPECT_EQ(checkers, 65);
}

// Smooth random content with some structure, so that windows reach various stages.
fx::Image textured(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    fx::Image img = fx::randomImage(w, h, rng);
    // Starting from a copy keeps the outermost rows and columns, which the filter below skips
    // because they lack a full 3 by 3 neighbourhood.
    fx::Image out = img;
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t y = 1; y + 1 < h; ++y)
            for (int32_t x = 1; x + 1 < w; ++x) {
                int s = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) s += img.at(x + i, y + j);
                // Nine pixels add up to at most 2295, and 2295 / 9 = 255, so the mean fits a byte.
                // Results go to a second image so that later pixels of the pass still read
                // unfiltered neighbours.
                out.at(x, y) = static_cast<uint8_t>(s / 9);
            }
        // The second pass works on the result of the first, which smooths the noise further.
        img = out;
    }
    return img;
}

// Keeps a loaded point cascade together with the images it is bound to. The binding is given the
// addresses of the header members, so an object of this type should not be copied or moved once
// built.
struct BoundPoint {
    fx::Integral16 integ;
    fx::Planes planes;
    PointCascade* cascade = nullptr;
    BoundPoint(const fx::Image& img, const ModelTable& t, PointCascade* parent)
        : integ(img, 512), planes(img, img.w) {
        cascade = CAS_LoadPointCascade(nullptr, parent, t.data, 5);
        // A constructor cannot use the fatal assertions, so a failed load leaves the pointer null
        // and the test checks it. Binding comes before the scale is set.
        if (cascade) {
            CAS_BindPointCascade(cascade, &integ.sumHdr, &integ.sqHdr, &integ.sumHdr, &planes.set);
            CAS_SetPointWindowScale(cascade, 1.0);
        }
    }
    // The destructor body runs before the members are destroyed, so the cascade is released while
    // its images still exist.
    ~BoundPoint() { CAS_ReleasePointCascade(&cascade, 0, nullptr, 0, nullptr); }
};

TEST(ModelTables, PointMirrorsScoreFlippedWindowsAsTheirParents) {
    struct Pair {
        const ModelTable* parent;
        const ModelTable* mirror;
    };
    const Pair pairs[] = {{&PointModelPose1, &PointModelPose2}, {&PointModelPose3, &PointModelPose4}};
    const fx::Image img = textured(64, 48, 7);
    const fx::Image flipped = fx::flippedLeftRight(img);
    for (const auto& p : pairs) {
        if (!trained(*p.parent) || !trained(*p.mirror)) continue;
        BoundPoint parent(img, *p.parent, nullptr);
        ASSERT_NE(parent.cascade, nullptr);
        // The mirror borrows the parent's weights: load it with the parent cascade,
        // bound to the flipped picture.
        BoundPoint parentOnFlip(flipped, *p.parent, nullptr);
        ASSERT_NE(parentOnFlip.cascade, nullptr);
        // The mirror is given the cascade of parentOnFlip. It is declared later and therefore
        // destroyed first, so the parent outlives it.
        BoundPoint mirror(flipped, *p.mirror, parentOnFlip.cascade);
        ASSERT_NE(mirror.cascade, nullptr);
        int deepest = 0;
        for (int32_t y = 0; y + 20 <= img.h; ++y)
            for (int32_t x = 0; x + 20 <= img.w; ++x) {
                // Offsets use the same row step of 512 that the integral images were built with. A
                // window at x covers the same pixels as one at w - 20 - x in the flipped picture:
                // in a 64 wide image, x 3 pairs with 41.
                ScanWindow a{y * 512 + x, 0}, b{y * 512 + (img.w - 20 - x), 0};
                CAS_NormalizeScanWindows(parent.cascade, 4, &a, 1);
                CAS_NormalizeScanWindows(mirror.cascade, 4, &b, 1);
                // The windows start with a factor of 0, which the normalising calls have to fill
                // before the cascades run. Mirrored windows hold the same pixels, so their factors
                // must be identical.
                ASSERT_EQ(a.factor, b.factor);
                int32_t sa = 0, sb = 0;
                // The range from 0 to stageCount covers the whole cascade, so mirror and parent
                // are compared over all their stages.
                const int32_t ra = CAS_RunPointCascadeFrom(parent.cascade, &a, 1, &sa, 0, parent.cascade->stageCount);
                const int32_t rb = CAS_RunPointCascadeFrom(mirror.cascade, &b, 1, &sb, 0, mirror.cascade->stageCount);
                ASSERT_EQ(ra, rb) << x << "," << y;
                ASSERT_EQ(sa, sb);
                // Results below 0 come from windows that got past the first stage, so the minimum
                // shows whether the pictures exercised more than that stage.
                deepest = std::min(deepest, ra);
            }
        EXPECT_LT(deepest, 0) << "some window should pass the first stage";
    }
}

TEST(ModelTables, RectTablesLoadBindAndRunOnACrop) {
    const fx::Image crop = textured(50, 50, 11);
    fx::Integral32 integ(crop);
    fx::Integral16 integ16(crop, 51);
    RectCascade* parents[5] = {};
    const ModelTable* tables[5] = {&RectModelFrontal, &RectModelPose1, &RectModelPose2, &RectModelPose3, &RectModelPose4};
    // A parent's index is lower than its mirror's, 1 before 2 and 3 before 4, so it is already
    // loaded when the mirror needs it. Keep that order when adding a table.
    const int parentOf[5] = {-1, -1, 1, -1, 3};
    for (int m = 0; m < 5; ++m) {
        SCOPED_TRACE(m);
        // A skipped model leaves its entry null, and that in turn makes its mirror be skipped.
        if (!trained(*tables[m]) || (parentOf[m] >= 0 && parents[parentOf[m]] == nullptr)) continue;
        parents[m] = CAS_LoadRectCascade(nullptr, parentOf[m] >= 0 ? parents[parentOf[m]] : nullptr, tables[m]->data, 5);
        ASSERT_NE(parents[m], nullptr);
        CAS_BindRectCascade(parents[m], &integ.sumHdr, &integ.sqHdr, &integ16.sumHdr);
        int runs = 0;
        for (int k = 0; k < 5; ++k) {
            double s = 1.0;
            // The scale falls as k grows: k 0 gives 1.2 to the fourth, 2.0736, and k 4 gives 1.0.
            // The window sides are then 41 and 20 pixels after rounding.
            for (int i = 0; i < 4 - k; ++i) s *= 1.2;
            CAS_SetRectWindowScale(parents[m], s);
            const int side = static_cast<int>(20 * s + 0.5);
            for (int o = 1; o <= 4; ++o)
                for (int y = 0; y + side <= 50; y += 3)
                    for (int x = 0; x + side <= 50; x += 3) {
                        int32_t score = 0;
                        const int32_t r = CAS_RunRectCascade(parents[m], x, y, o, k, &score);
                        ASSERT_LE(r, 1);
                        // A rejection cannot be reported at or below minus the stage count, so
                        // with 13 stages the lowest result allowed is -12.
                        ASSERT_GT(r, -static_cast<int32_t>(parents[m]->stageCount));
                        ++runs;
                    }
        }
        // Guards against a loop that ends without testing a single window.
        EXPECT_GT(runs, 0);
    }
    // The loop variable is a reference, so each release call gets the address of the array entry
    // itself and not of a copy.
    for (auto& c : parents) CAS_ReleaseRectCascade(&c, 0, nullptr, 0, nullptr);
}

}  // namespace
