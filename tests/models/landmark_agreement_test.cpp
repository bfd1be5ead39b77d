// The landmark trainer scores windows with its own copy of the locator's arithmetic; these
// tests check that it agrees with the locator on the compiled-in tables: the eye model's
// loaded form and binding, and every model window by window and scan by scan, on
// generated pictures of dark blobs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "landmarks/haar_cascade.h"
#include "landmarks/upright_cascade.h"
#include "models/landmark_models.h"
#include "tests/support/counting_mem.h"
#include "tools/train_landmarks/haar.h"
#include "tools/train_landmarks/upright.h"

namespace {

// A grey picture with dark elliptic blobs on a shaded background and some noise, so that
// windows reach the later stages of the cascades.
lmt::Gray blobs(int w, int h, uint32_t seed) {
    // A fixed seed makes the picture repeatable, so the seed printed by a failing assertion is
    // enough to rebuild that picture with the same standard library. The order of the draws below
    // is part of this: one extra draw changes every value after it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    lmt::Gray g;
    g.w = w;
    g.h = h;
    g.px.resize(static_cast<size_t>(w) * h);
    // The base lies between 90 and 170 and the slope between -20 and 20, so the shading alone
    // stays within 70 to 190 before blobs and noise are applied.
    const double base = 90 + 80 * u(rng), slope = 40 * (u(rng) - 0.5);
    struct Blob {
        double x, y, rx, ry, depth;
    };
    std::vector<Blob> bl;
    // The draw is scaled to 0 up to 3 and truncated, which gives one to three blobs; a draw of 0.5
    // gives 1 + 1 = 2.
    const int n = 1 + static_cast<int>(u(rng) * 3);
    for (int i = 0; i < n; ++i)
        bl.push_back({u(rng) * w, u(rng) * h, 3 + u(rng) * w / 5.0, 2 + u(rng) * h / 8.0, 40 + 90 * u(rng)});
    std::normal_distribution<double> noise(0.0, 4.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = base + slope * y / h;
            for (const Blob& b : bl) {
                const double dx = (x - b.x) / b.rx, dy = (y - b.y) / b.ry;
                // The darkening is full at the blob's centre and fades smoothly: one radius away
                // along an axis, exp(-1) leaves about 37 percent of the depth.
                v -= b.depth * std::exp(-(dx * dx + dy * dy));
            }
            v += noise(rng);
            // The value is clamped before the cast because converting a double outside 0 to 255 to
            // uint8_t is undefined. The cast drops the fraction, so 97.8 becomes 97.
            g.px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::max(0.0, std::min(255.0, v)));
        }
    return g;
}

ImageHeader* toImage(const lmt::Gray& g, MemHandle mem) {
    ImageHeader* img = VIS_CreateImageHeap(VIS_SetPair(g.w, g.h), VIS_DEPTH_8U, 1, mem);
    // Rows are copied one by one because the picture is packed at g.w bytes a row while the image
    // steps by its own pitch, which may be larger. The caller owns the image and releases it
    // through the same memory handle.
    for (int y = 0; y < g.h; ++y) std::memcpy(img->data + y * img->pitch, g.px.data() + y * g.w, g.w);
    return img;
}

// The compiled-in eye model as the trainer reads it; the tests skip while it is not trained.
class LandmarkEyeModelAgreement : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests
        // below can use the model without checking it again.
        if (LandmarkEyeModel.size == 0) GTEST_SKIP() << "eye model not trained";
        bytes.assign(LandmarkEyeModel.data, LandmarkEyeModel.data + LandmarkEyeModel.size);
        ASSERT_TRUE(lmt::readUpright(bytes, &model));
    }
    std::vector<uint8_t> bytes;
    lmt::UModel model;
};

// The eye model: the locator's loaded form and binding (per classifier and scale: anchors,
// steps and spans; weak-learner gains; stage thresholds) agree with the trainer's, and so do
// the window areas and inner-window corners from which both take the inverse deviation.
TEST_F(LandmarkEyeModelAgreement, TrainerAndLocatorBindEveryClassifierAlike) {
    vpl_test::CountingMem mem;
    UprightRectCascade* c = LOC_LoadUprightCascade(mem.handle(), LandmarkEyeModel.data, LandmarkEyeModel.size, 3, 1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->stageCount, static_cast<int32_t>(model.stages.size()));
    // An integral image has one more row and column than its picture, hence 69 for 68. The largest
    // sum of squares, 68 * 68 * 65025 = 300675600, still fits a signed 32-bit entry.
    ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(69, 69), VIS_DEPTH_32S, 1, mem.handle());
    ImageHeader* sq = VIS_CreateImageHeap(VIS_SetPair(69, 69), VIS_DEPTH_32S, 1, mem.handle());
    const lmt::Gray g = blobs(68, 68, 5);
    ImageHeader* img = toImage(g, mem.handle());
    VIS_Integral(img, sum, sq);
    LOC_BindUprightCascade(c, sum, sq);
    // The pitch counts bytes and an entry takes four, so R is the row step in entries. The
    // trainer's model must be bound with this same R, since the offsets compared below are built
    // from it.
    const int32_t R = sum->pitch / 4;
    lmt::UBoundModel bm;
    bm.bind(model, R, -1);
    lmt::Integral ii;
    lmt::integral(g, &ii);
    int checked = 0;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c->areas[k], bm.sc.area[k]);
        // The areas are kept per scale, but the corners have no scale index, so the scale has to
        // be set before they are read in each round.
        LOC_SetUprightWindowScale(c, bm.sc.s[k]);
        // Moving in by the inset means that many rows down and as many columns right. An inset of
        // 2 with R at 69 gives 2 * 70 = 140.
        const int32_t inner = bm.sc.inset[k] * (1 + R);
        EXPECT_EQ(c->corner[4], inner);
        EXPECT_EQ(c->corner[5] - c->corner[4], bm.sc.iw[k]);
        // The top and bottom corners differ by whole rows, so the height is multiplied by R, while
        // the width above is a plain difference of columns.
        EXPECT_EQ(c->corner[6] - c->corner[4], bm.sc.ih[k] * R);
        for (size_t i = 0; i < model.stages.size(); ++i) {
            const UprightRectStage& st = c->stages[i];
            // The locator stores the threshold lowered by one and the trainer stores it as read,
            // so a trainer threshold of -500 matches -501 here. For integers, being above t - 1 is
            // the same as being at least t.
            EXPECT_EQ(st.thresholdMinus1, model.stages[i].threshold - 1);
            // This has to stop the test on a mismatch, because the loop below uses one index for
            // both lists.
            ASSERT_EQ(st.count, static_cast<int32_t>(model.stages[i].cls.size()));
            for (int32_t j = 0; j < st.count; ++j) {
                const lmt::UClassifier& cl = model.stages[i].cls[j];
                const UprightBoundRect& e = st.tables[k][j];
                const lmt::UBound& m = bm.bound[k][i][j];
                ASSERT_EQ(st.kinds[j], cl.kind);
                EXPECT_EQ(e.a, m.A);
                EXPECT_EQ(e.p, m.p);
                EXPECT_EQ(e.q, m.q);
                // The second anchor is compared from kShiftedPair upwards, so this check depends
                // on the numeric order of the kind codes.
                if (cl.kind >= lmt::kShiftedPair) {
                    EXPECT_EQ(e.a2, m.A2);
                }
                // The second rectangle of a transposed pair swaps width and height, so it has
                // steps of its own to compare.
                if (cl.kind == lmt::kTransposedPair) {
                    EXPECT_EQ(e.p2, m.p2);
                    EXPECT_EQ(e.q2, m.q2);
                }
                EXPECT_EQ(st.weak[j].gain, cl.gain);
                // The locator keeps the bins of a stage in one flat array, 48 to a classifier, so
                // classifier 2 starts at entry 96. The byte comparison needs both sides to use the
                // same element type.
                EXPECT_EQ(std::memcmp(&st.bins[j * 48], cl.bins, sizeof cl.bins), 0);
                ++checked;
            }
        }
    }
    // Three scales of 285 classifiers make 855 comparisons. The count shows that the loops really
    // covered the whole model.
    EXPECT_EQ(checked, 3 * 285);
    VIS_ReleaseImage(&img, mem.handle());
    VIS_ReleaseImage(&sum, mem.handle());
    VIS_ReleaseImage(&sq, mem.handle());
    VIS_Free(&c, mem.handle());
}

// The eye model window by window (result and score at every position of every scale) and
// scan by scan (the groups the eye-pair locator takes its eyes from).
TEST_F(LandmarkEyeModelAgreement, TrainerAndLocatorScoreEveryWindowAndScanAlike) {
    vpl_test::CountingMem mem;
    UprightRectCascade* c = LOC_LoadUprightCascade(mem.handle(), LandmarkEyeModel.data, LandmarkEyeModel.size, 3, 1);
    ASSERT_NE(c, nullptr);
    ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(69, 69), VIS_DEPTH_32S, 1, mem.handle());
    ImageHeader* sq = VIS_CreateImageHeap(VIS_SetPair(69, 69), VIS_DEPTH_32S, 1, mem.handle());
    lmt::UBoundModel bm;
    // The trainer's model is bound once for all 40 pictures. That works because the integral
    // images are allocated once and refilled, so their row step does not change.
    bm.bind(model, sum->pitch / 4, -1);
    int deep = 0, windows = 0, groups = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const lmt::Gray g = blobs(68, 68, seed);
        ImageHeader* img = toImage(g, mem.handle());
        VIS_Integral(img, sum, sq);
        // The scan at the end of each round is given the same cascade, so the next picture binds
        // it to sum and sq again before the scale is set and windows are run.
        LOC_BindUprightCascade(c, sum, sq);
        lmt::Integral ii;
        lmt::integral(g, &ii);
        for (int k = 0; k < 3; ++k) {
            LOC_SetUprightWindowScale(c, bm.sc.s[k]);
            for (int y = 0; y + bm.sc.wh[k] < 68; ++y)
                for (int x = 0; x + bm.sc.ww[k] < 68; ++x) {
                    // Both scores start from the same odd value, so if just one side wrote its
                    // score for a passing window, the two would differ. Scores of rejected windows
                    // are not compared.
                    int32_t s1 = -7, s2 = -7;
                    const int r1 = LOC_RunUprightCascade(c, x, y, k, &s1);
                    const int r2 = bm.run(ii, x, y, k, &s2);
                    ASSERT_EQ(r1, r2) << seed << " " << k << " " << x << " " << y;
                    if (r1 == 1) {
                        ASSERT_EQ(s1, s2);
                    }
                    // A window counts as deep when it passes with 1 or returns -2 or lower;
                    // results of 0 and -1 are left out.
                    deep += r1 == 1 || r1 <= -2;
                    ++windows;
                }
        }
        BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
        Sequence* found = LOC_DetectUprightObjects(img, c, store, mem.handle(), 2);
        ASSERT_NE(found, nullptr);
        const std::vector<lmt::UGroup> mine = lmt::detectUpright(bm, g, 2);
        ASSERT_EQ(static_cast<size_t>(found->total), mine.size()) << seed;
        // Groups are compared by position, so both scans must also report them in the same order.
        // The items are read before the block store that was handed to the scan is released.
        for (int32_t i = 0; i < found->total; ++i) {
            const auto* gr = static_cast<const UprightGroup*>(VIS_GetSequenceItem(found, i, nullptr));
            EXPECT_EQ(gr->x, mine[i].x);
            EXPECT_EQ(gr->y, mine[i].y);
            EXPECT_EQ(gr->width, mine[i].w);
            EXPECT_EQ(gr->neighbours, mine[i].count);
            EXPECT_EQ(gr->score, mine[i].score);
            ++groups;
        }
        VIS_ReleaseBlockStore(&store, mem.handle());
        VIS_ReleaseImage(&img, mem.handle());
    }
    // The pictures must take windows past the first stage, and some scans must group hits.
    EXPECT_GT(deep, windows / 100);
    EXPECT_GT(groups, 0);
    VIS_ReleaseImage(&sum, mem.handle());
    VIS_ReleaseImage(&sq, mem.handle());
    VIS_Free(&c, mem.handle());
}

// The eye-pair step on whole crops: the trainer frames its eye positives by where the
// locator reports the eye of a window (reportedCentre); on every crop where both windows
// group hits, the largest group of each patch mapped that way gives exactly the eye points
// the locator returns.
TEST_F(LandmarkEyeModelAgreement, TrainerReportsTheLocatorsEyeCentres) {
    lmt::UBoundModel bm;
    // The trainer computes its own integral of the patch, which is one column wider than the
    // patch, so the row step is kEyePatch + 1 and not an image pitch.
    bm.bind(model, lmt::kEyePatch + 1, -1);
    int both = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        // Crops of the sizes faces come in: 48 to 96 pixels wide, 1.2 times as tall.
        const int w = 48 + static_cast<int>(seed * 7 % 49);
        // The widths cycle through seven values from 48 to 90 in steps of 7, since the seed is
        // multiplied by 7 before the remainder is taken. The height is truncated: 48 * 6 / 5 gives
        // 57.
        const lmt::Gray crop = blobs(w, w * 6 / 5, 1000 + seed);
        int cx[2] = {0, 0}, cy[2] = {0, 0};
        bool found = true;
        for (int k = 0; k < 2 && found; ++k) {
            const lmt::EyeWindow win = lmt::eyeWindow(crop, k);
            lmt::Gray patch;
            // Resampling to a fixed square lets the model bound once above serve crops of every
            // size.
            lmt::sampleRegion(crop, win.x, win.y, win.w, win.h, win.mirror, lmt::kEyePatch, lmt::kEyePatch, &patch);
            const std::vector<lmt::UGroup> g = lmt::detectUpright(bm, patch, 2);
            found = !g.empty();
            // The largest group by area wins, and the strict comparison keeps the earlier one on a
            // tie. Index 0 is a valid start just when the list is not empty, so best is not used
            // before found is tested.
            size_t best = 0;
            for (size_t i = 1; i < g.size(); ++i)
                if (static_cast<int64_t>(g[i].w) * g[i].h > static_cast<int64_t>(g[best].w) * g[best].h) best = i;
            if (found) lmt::reportedCentre(win, g[best].x, g[best].y, g[best].w, g[best].h, &cx[k], &cy[k]);
        }
        if (!found) continue;
        ++both;
        // The trainer's centres come in window order. The swap puts the smaller x first, which is
        // the point that p0 is compared with.
        if (cx[1] < cx[0]) {
            std::swap(cx[0], cx[1]);
            std::swap(cy[0], cy[1]);
        }
        int p0x, p0y, p7x, p7y;
        // The four outputs have no starting value, so a failed call must end the test before they
        // are read.
        ASSERT_TRUE(lmt::locatorEyeCentres(crop, &LandmarkEyeModel, &p0x, &p0y, &p7x, &p7y));
        EXPECT_EQ(p0x, cx[0]) << seed;
        EXPECT_EQ(p0y, cy[0]) << seed;
        EXPECT_EQ(p7x, cx[1]) << seed;
        EXPECT_EQ(p7y, cy[1]) << seed;
    }
    EXPECT_GT(both, 0);
}

struct HaarAgreementCase {
    const char* name;
    const ModelTable* table;
    int w, h;
    // Mode 0 selects the masked run with its 64-bit score, starting at stage 2 and scale 2.0.
    // Other modes run plainly from stage 0 and scale 1.0, and the value is also passed to both
    // scans.
    int mode;
};

TEST(LandmarkHaarModelAgreement, TrainerAndLocatorScoreEveryWindowAndScanAlike) {
    const HaarAgreementCase cases[] = {
        {"nose", &LandmarkNoseModel, 36, 32, 2},
        {"mouth", &LandmarkMouthModel, 54, 42, 3},
        {"face", &LandmarkFaceModel, 120, 100, 0},
    };
    for (const auto& hc : cases) {
        SCOPED_TRACE(hc.name);
        if (hc.table->size == 0) continue;
        std::vector<uint8_t> bytes(hc.table->data, hc.table->data + hc.table->size);
        lmt::HModel model;
        ASSERT_TRUE(lmt::readHaar(bytes, &model));
        vpl_test::CountingMem mem;
        HaarCascade* c = LOC_LoadHaarCascade(mem.handle(), hc.table);
        ASSERT_NE(c, nullptr);
        int deep = 0, windows = 0;
        const int first = hc.mode == 0 ? 2 : 0;
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            // Adding the mode to a multiple of 100 gives each model pictures of its own: 102 and
            // 202 for the nose, 103 and 203 for the mouth.
            const lmt::Gray g = blobs(hc.w, hc.h, 100 * seed + static_cast<uint32_t>(hc.mode));
            ImageHeader* img = toImage(g, mem.handle());
            ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(g.w + 1, g.h + 1), VIS_DEPTH_32S, 1, mem.handle());
            ImageHeader* sq = VIS_CreateImageHeap(VIS_SetPair(g.w + 1, g.h + 1), VIS_DEPTH_32S, 1, mem.handle());
            VIS_Integral(img, sum, sq);
            lmt::Integral ii;
            lmt::integral(g, &ii);
            // The shorter side limits the scale. For the 36 by 32 nose picture and a window 18
            // wide the limit is 31 / 18 = 1.72, so scales 1.0, 1.3 and 1.69 are tried.
            const double smax = (std::min(g.w, g.h) - 1) / static_cast<double>(model.W);
            for (double s = hc.mode == 0 ? 2.0 : 1.0; s <= smax; s *= hc.mode == 0 ? 1.2 : 1.3) {
                // The cascade holds one prepared scale at a time as used here, so it is prepared
                // before any window of that scale runs, and the trainer's model is bound anew
                // beside it.
                LOC_PrepareHaarScale(c, sum, sq, s, first);
                lmt::HBound b;
                b.bind(model, lmt::haarScale(model.W, model.H, s), g.w + 1);
                for (int y = 0; y + b.sc.wh < g.h; ++y)
                    for (int x = 0; x + b.sc.ww < g.w; ++x) {
                        int r1, r2;
                        if (hc.mode == 0) {
                            int64_t s1 = 0, s2 = 0;
                            r1 = LOC_RunHaarCascadeAtMasked(c, x, y, first, &s1);
                            r2 = b.runMasked(ii, x, y, first, &s2);
                            if (r1 == 1) {
                                ASSERT_EQ(s1, s2);
                            }
                        } else {
                            r1 = LOC_RunHaarCascadeAt(c, x, y, first);
                            r2 = b.run(ii, x, y, first);
                        }
                        ASSERT_EQ(r1, r2) << seed << " " << s << " " << x << " " << y;
                        deep += r1 == 1 || r1 <= -2;
                        ++windows;
                    }
            }
            if (hc.mode != 0) {
                FaceRect out[2] = {};
                int32_t counts[2] = {0, 0};
                const int32_t n = LOC_DetectWithHaarCascade(mem.handle(), img, nullptr, c, out, hc.mode, counts, nullptr, 0, 100);
                int mineCount = 0;
                const std::vector<lmt::HHit> mine = lmt::detectFeature(model, g, hc.mode, &mineCount);
                ASSERT_EQ(n, mineCount) << seed;
                // The output arrays have two places, so the index is held below 2 whatever the
                // trainer returns. The locator gives edges and the trainer sizes: x 5 with width
                // 18 must match a right edge of 23.
                for (size_t i = 0; i < mine.size() && i < 2; ++i) {
                    EXPECT_EQ(out[i].left, mine[i].x);
                    EXPECT_EQ(out[i].top, mine[i].y);
                    EXPECT_EQ(out[i].right, mine[i].x + mine[i].w);
                    EXPECT_EQ(out[i].bottom, mine[i].y + mine[i].h);
                    EXPECT_EQ(counts[i], mine[i].count);
                }
            }
            VIS_ReleaseImage(&sum, mem.handle());
            VIS_ReleaseImage(&sq, mem.handle());
            VIS_ReleaseImage(&img, mem.handle());
        }
        // The strict comparison also fails when no window ran at all, since 0 is not greater than
        // 0.
        EXPECT_GT(deep, windows / 100);
        LOC_ReleaseHaarCascade(&c, mem.handle());
    }
}

}  // namespace
