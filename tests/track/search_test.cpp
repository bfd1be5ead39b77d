// The search units of the tracker on their worked numbers: scan levels and orientations,
// window costs and the budget, recorded hits, pre-filter, rectangle tests, hit stores,
// grouping, association, colour weights, table upkeep and the output smoothing.
#include <gtest/gtest.h>

#include <vector>

#include "tests/track/track_support.h"
#include "track/search.h"

using track_test::Tracker;

namespace {

constexpr uint32_t kNv12 = 0x801;

// A tracker on 640 x 480 NV12 frames (working image 160 x 120) with the lists of a pass.
struct Engine {
    Tracker t;
    BlockStore* store = nullptr;
    ftk::TrackerState* st;
    ftk::FaceTable* table;
    explicit Engine(int32_t width = 640, int32_t height = 480) : t(kNv12, width, height, 16, 8, 5) {
        st = t.st();
        table = t.table();
        store = VIS_CreateBlockStore(0, t.mem().handle());
        makeLists();
    }
    void makeLists() {
        st->hitList = VIS_CreateSequence(0, 56, 28, store, t.mem().handle());
        st->confirmedList = VIS_CreateSequence(0, 56, 28, store, t.mem().handle());
        st->spareList = VIS_CreateSequence(0, 56, 28, store, t.mem().handle());
        st->knownFaceBoxes = VIS_CreateSequence(0, 56, 28, store, t.mem().handle());
        st->groupCounter = 1;
    }
    // A level of a whole-frame scan at 1:1 steps, bordered or not.
    void wholeFrameLevel(int32_t bordered, int32_t width, int32_t height) {
        st->searchMode = ftk::kWholeFrame;
        st->borderedLevel = bordered;
        st->levelStep = 1024;
        st->levelWidth = width;
        st->levelHeight = height;
    }
    // A frame through the tracker (its passes release the lists), then fresh lists.
    int32_t track() {
        const int32_t code = t.track();
        makeLists();
        return code;
    }
    ~Engine() {
        for (Sequence** s : {&st->hitList, &st->confirmedList, &st->spareList, &st->knownFaceBoxes}) {
            VIS_ClearSequence(*s);
            *s = nullptr;
        }
        VIS_ReleaseBlockStore(&store, t.mem().handle());
    }
    MemHandle mem() { return t.mem().handle(); }
    void push(Sequence* s, const FaceCandidate& c) { ASSERT_TRUE(ftk::listPush(s, c, mem())); }
    // An empty table and hit list, and one whole-frame level of 160 x 120 at scale 1 with no
    // pose pairs and no new-face rule: the state a candidate run is tested from.
    void readyForARun() {
        emptyTable();
        VIS_ClearSequence(st->hitList);
        wholeFrameLevel(0, 160, 120);
        st->fullFrame = 1;
        st->carryLevel = 0;
        st->levelScale = 1.0;
        st->newFaces = 0;
        st->runPosePair12 = st->runPosePair34 = 0;
    }
    // A table with no faces in it (a frame may have left some).
    void emptyTable() {
        for (int32_t i = 0; i < st->capacity; ++i) table->state[i] = 0;
        table->count = 0;
    }
    void addFace(FaceRect r, int32_t state = 1) {
        const int32_t i = table->count++;
        table->rect[i] = r;
        table->state[i] = state;
        table->hits[i] = 1;
        table->confirmed[i] = 1;
        table->colourFrames[i] = 0;
        table->modelSlot[i] = 0;
        table->pose[i] = 0;
    }
};

TEST(ScanLevels, StartScaleBelowOneScansNothingAndOneIsASingleLevel) {
    // A 160 x 24 frame is its own working image; its scan starts at scale 1.0.
    Tracker t(kNv12, 160, 24, 16, 8, 5);
    ASSERT_EQ(t.created(), FTK_OK);
    ASSERT_EQ(t.track(), FTK_OK);
    ftk::TrackerState* st = t.st();
    ASSERT_EQ(ftk::fullStartScale(st->workLuma->width, st->workLuma->height, 20), 1.0);
    BlockStore* store = VIS_CreateBlockStore(0, t.mem().handle());
    for (Sequence** s : {&st->hitList, &st->confirmedList, &st->spareList, &st->knownFaceBoxes}) {
        *s = VIS_CreateSequence(0, 56, 28, store, t.mem().handle());
    }
    st->levelScale = -7.0;
    ftk::scanScales(st, 1.0 / 1.2, t.mem().handle(), 1, t.table(), &t.result(), nullptr, 0);
    EXPECT_EQ(st->levelScale, -7.0);
    ftk::scanScales(st, 1.0, t.mem().handle(), 1, t.table(), &t.result(), nullptr, 0);
    EXPECT_EQ(st->levelScale, 1.0);
    EXPECT_EQ(st->levelWidth, 160 + 20);  // the single level is the bordered first one
    EXPECT_EQ(st->borderedLevel, 1);
    for (Sequence** s : {&st->hitList, &st->confirmedList, &st->spareList, &st->knownFaceBoxes}) {
        VIS_ClearSequence(*s);
        *s = nullptr;
    }
    VIS_ReleaseBlockStore(&store, t.mem().handle());
}

TEST(ScanLevels, PassStartScales) {
    // Largest power of 1.2 below (min - 1) / 20; a 21-pixel side gives 1 / 1.2.
    struct Case {
        int32_t w, h;
        double start;
    } cases[] = {{160, 120, 5.159780352}, {160, 90, 4.29981696}, {21, 160, 1.0 / 1.2}, {42, 42, 1.728}};
    for (const Case& c : cases) EXPECT_NEAR(ftk::fullStartScale(c.w, c.h, 20), c.start, 1e-9) << c.w << "x" << c.h;
    Engine e;
    e.st->newFaces = 1;
    e.st->sizeUnit = 16;
    EXPECT_EQ(ftk::regionStartScale(e.st), 1.728);
    e.st->newFaces = 0;
    e.st->enhanceLevel = 0;
    e.st->searchMode = ftk::kCentreCrop;
    EXPECT_EQ(ftk::regionStartScale(e.st), 1.2);
    e.st->searchMode = ftk::kQuadrant;
    e.st->runPosePair12 = e.st->runPosePair34 = 0;
    EXPECT_EQ(ftk::regionStartScale(e.st), 1.728);
    e.st->runPosePair34 = 1;
    EXPECT_EQ(ftk::regionStartScale(e.st), 1.2);
}

TEST(ScanLevels, OrientationPlans) {
    Engine e;
    struct Case {
        int32_t mode, phase, i, result, orientation;
    } cases[] = {{8, 1, 0, 0, 1}, {8, 1, 1, -1, 2}, {8, 2, 3, 0, 4}, {7, 0, 2, 0, 3},
                 {1, 0, 1, 0, 2}, {1, 0, 2, -1, 3}, {5, 0, 0, -1, 3}, {6, 0, 0, -1, 4}};
    for (const Case& c : cases) {
        e.st->orientationMode = c.mode;
        e.st->searchPhase = c.phase;
        EXPECT_EQ(ftk::nextOrientation(e.st, e.table, c.i), c.result) << c.mode << " " << c.i;
        EXPECT_EQ(e.st->orientation, c.orientation) << c.mode << " " << c.i;
    }
    // With a face known the scan stays on the current orientation.
    e.addFace({10, 10, 50, 50});
    e.st->orientation = 2;
    EXPECT_EQ(ftk::nextOrientation(e.st, e.table, 0), -1);
    EXPECT_EQ(e.st->orientation, 2);
}

// A whole-frame scan of a 160 x 24 frame (its own working image): a single bordered level
// at scale 1.0, 180 x 44 with the frame.
struct SingleLevelScan {
    Engine e{160, 24};
    SingleLevelScan() {
        EXPECT_EQ(e.track(), FTK_OK);
        e.emptyTable();
        ftk::clearEndHits(e.st);
        e.st->searchMode = ftk::kWholeFrame;
        e.st->runPosePair12 = e.st->runPosePair34 = 0;
        e.st->newFaces = 0;
        for (int32_t& g : e.st->gridCounts) g = -5;
    }
    void fill(ImageHeader* im, uint8_t v) {
        for (int32_t y = 0; y < im->height; ++y) std::fill(im->data + y * im->pitch, im->data + y * im->pitch + im->width, v);
    }
    void run() { ftk::scanScales(e.st, 1.0, e.mem(), 1, e.table, &e.t.result(), nullptr, 0); }
};

TEST(ScanLevels, OrientationsEachLevelScans) {
    struct Case {
        const char* what;
        int32_t phase;
        bool faceKnown, everyWindowPasses;
        bool scanned[4];
        int32_t firstGrid;  // windows listed for orientation 1
    } cases[] = {
        {"odd phase", 1, false, false, {true, true, false, false}, 0},
        {"even phase", 2, false, false, {true, true, true, true}, 0},
        {"face known in orientation 3", 1, true, false, {false, false, true, false}, -5},
        // Listed once: a second scan of orientation 1 would find the pair's area blanked
        // in the mask.
        {"face admitted in orientation 1", 1, false, true, {true, false, false, false}, 16},
    };
    for (const Case& c : cases) {
        SingleLevelScan s;
        ftk::TrackerState* st = s.e.st;
        st->orientationMode = 8;
        st->searchPhase = c.phase;
        st->orientation = 1;
        // Brighter downward: every window passes the pre-filter of orientation 1.
        ImageHeader* luma = st->workLuma;
        for (int32_t y = 0; y < luma->height; ++y) std::fill(luma->data + y * luma->pitch, luma->data + y * luma->pitch + luma->width, static_cast<uint8_t>(10 * y));
        s.fill(st->halfMask, 0);
        if (c.faceKnown) {
            s.e.addFace({120, 2, 139, 21});
            st->orientation = 3;
        }
        std::vector<int32_t> stages;
        if (c.everyWindowPasses) {
            // Candidates at level (40..43, 10..13) only, passing every cascade.
            for (int32_t y = 5; y <= 6; ++y) std::fill(st->halfMask->data + y * st->halfMask->pitch + 20, st->halfMask->data + y * st->halfMask->pitch + 22, 1);
            for (PointCascade* p : st->poseCascades) {
                stages.push_back(p->stageCount);
                p->stageCount = 0;
            }
        }
        s.run();
        for (size_t k = 0; k < stages.size(); ++k) st->poseCascades[k]->stageCount = stages[k];
        for (int32_t o = 0; o < 4; ++o) EXPECT_EQ(st->gridCounts[o] != -5, c.scanned[o]) << c.what << ", orientation " << o + 1;
        EXPECT_EQ(st->gridCounts[0], c.firstGrid) << c.what;
        if (c.everyWindowPasses) {
            EXPECT_GE(s.e.table->count, 1) << c.what;
            EXPECT_EQ(st->orientation, 1) << c.what;
        }
    }
}

TEST(ScanLevels, BorderedLevelIsFramedInZerosAndItsWindowsReachPastTheImage) {
    SingleLevelScan s;
    ftk::TrackerState* st = s.e.st;
    st->orientationMode = 3;  // orientation 1 only
    s.fill(st->workLuma, 100);
    s.fill(st->halfMask, 1);
    ImageHeader* plane0 = st->levelPlanes.plane[0];
    s.fill(plane0, 0xEE);  // what an earlier level left
    s.run();
    ASSERT_EQ(st->borderedLevel, 1);
    ASSERT_EQ(st->levelWidth, 180);
    ASSERT_EQ(st->levelHeight, 44);
    int32_t wrong = 0;
    for (int32_t y = 0; y < 44; ++y) {
        for (int32_t x = 0; x < 180; ++x) {
            const bool image = x >= 10 && x < 170 && y >= 10 && y < 34;
            wrong += plane0->data[y * plane0->pitch + x] != (image ? 100 : 0);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Grid windows from level (0, 0) to (158, 22): 10 pixels past the image's left and top
    // edges and 8 past its right and bottom edges.
    const int32_t n = st->gridCounts[0];
    ASSERT_GT(n, 1);
    const ScanWindow* w = st->scanWindows[0];
    const int32_t firstX = (w[0].position & 255) - 10, firstY = (w[0].position >> 8) - 10;
    const int32_t lastX = (w[n - 1].position & 255) - 10, lastY = (w[n - 1].position >> 8) - 10;
    EXPECT_EQ(firstX, -10);
    EXPECT_EQ(firstY, -10);
    EXPECT_EQ(lastX + 19, 159 + 8);
    EXPECT_EQ(lastY + 19, 23 + 8);
}

TEST(ScanLevels, OnlyPoseGroupsZeroToTwoCountAsCarried) {
    Engine e;
    for (auto& row : e.st->carriedCounts) std::fill(row, row + ftk::kPoseGroups, 0);
    e.st->carriedCounts[3][5] = 4;
    e.st->carriedCounts[1][3] = 2;
    EXPECT_EQ(ftk::anyWindowsCarried(e.st), 0);
    e.st->carriedCounts[2][2] = 1;
    EXPECT_EQ(ftk::anyWindowsCarried(e.st), 1);
}

TEST(Runner, WindowCostsAndTheLastStage) {
    // Cost by runner result, from a pass (1) to a failure at the 15th stage (-14), which
    // costs as much as a pass.
    const int32_t costs[16] = {793, 3, 13, 28, 48, 78, 123, 178, 243, 318, 403, 493, 593, 693, 793, 793};
    for (int32_t r = 1; r >= -14; --r) EXPECT_EQ(ftk::windowCost(r), costs[1 - r]) << r;
}

TEST(Runner, BudgetIsCheckedOnceTheWholeListRan) {
    // The first of two windows lifts the cost above the budget; the second still runs.
    struct Case {
        bool faceKnown;
        int32_t stop;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        Engine e;
        ASSERT_EQ(e.track(), FTK_OK);
        e.readyForARun();
        if (c.faceKnown) e.addFace({560, 400, 619, 459});  // far from both windows
        e.st->capacity = 0;                                 // no pair becomes a face
        e.st->costSum = ftk::kWorkBudget - 793 + 1;
        PointCascade* cascade = e.st->poseCascades[ftk::poseSlot(0)];
        const int32_t stages = cascade->stageCount;
        cascade->stageCount = 0;  // every window passes
        ScanWindow w[4] = {{20 * 256 + 20, 1 << 20}, {80 * 256 + 100, 1 << 20}};
        const int32_t stop = ftk::runCandidates(e.mem(), cascade, w, 2, 0, 2, e.st, e.table, 1, &e.t.result(), nullptr, 0);
        cascade->stageCount = stages;
        e.st->capacity = 5;
        EXPECT_EQ(stop, c.stop) << c.faceKnown;
        EXPECT_EQ(e.st->costSum, ftk::kWorkBudget + 1 + 793) << c.faceKnown;
    }
}

TEST(Runner, BudgetStopsOnlyWhileNoFaceIsKnown) {
    Engine e;
    ScanWindow w[1] = {};
    PointCascade* c = e.st->poseCascades[ftk::poseSlot(0)];
    e.st->carryLevel = 0;
    e.st->costSum = ftk::kWorkBudget;
    EXPECT_EQ(ftk::runCandidates(e.mem(), c, w, 0, 0, 2, e.st, e.table, 1, &e.t.result(), nullptr, 0), 0);
    e.st->costSum = ftk::kWorkBudget + 1;
    EXPECT_EQ(ftk::runCandidates(e.mem(), c, w, 0, 0, 2, e.st, e.table, 1, &e.t.result(), nullptr, 0), 1);
    e.addFace({10, 10, 50, 50});
    EXPECT_EQ(ftk::runCandidates(e.mem(), c, w, 0, 0, 2, e.st, e.table, 1, &e.t.result(), nullptr, 0), 0);
}

TEST(Runner, Thresholds) {
    Engine e;
    e.st->newFaces = 1;
    e.st->sizeUnit = 16;
    EXPECT_EQ(ftk::runnerThresholds(e.st).suppress, 0);
    EXPECT_EQ(ftk::runnerThresholds(e.st).carry, -8);
    e.st->newFaces = 0;
    e.st->runPosePair12 = 0;
    e.st->runPosePair34 = 1;
    EXPECT_EQ(ftk::runnerThresholds(e.st).suppress, -1);
    e.st->runPosePair34 = 0;
    EXPECT_EQ(ftk::runnerThresholds(e.st).suppress, -2);
    EXPECT_EQ(ftk::runnerThresholds(e.st).carry, -9);
}

TEST(Runner, KnownFaceTestIsStrict) {
    Engine e;
    e.push(e.st->knownFaceBoxes, {0, 0, 20, 20, 30, 30, 1});
    // Window centre (x + 10, y + 10): inside at (30, 30), on the edge at (20, 30).
    EXPECT_EQ(ftk::isInKnownFace(e.st->knownFaceBoxes, 20 * 256 + 20, 20), 1);
    EXPECT_EQ(ftk::isInKnownFace(e.st->knownFaceBoxes, 20 * 256 + 10, 20), 0);
    EXPECT_EQ(ftk::isInKnownFace(e.st->knownFaceBoxes, 40 * 256 + 20, 20), 0);
}

TEST(Runner, FaceAdmittedDuringARunExcludesItsLaterWindows) {
    Engine e;
    ASSERT_EQ(e.track(), FTK_OK);
    e.readyForARun();
    e.st->costSum = 0;
    // Without stages every window passes: the first one and its right neighbour pair into a
    // face of 20 level pixels at (20, 20), which is admitted during the run; the second
    // window, centred inside that face, must then be left alone.
    PointCascade* c = e.st->poseCascades[ftk::poseSlot(0)];
    const int32_t stages = c->stageCount;
    c->stageCount = 0;
    ScanWindow w[8] = {{20 * 256 + 20, 1 << 20}, {20 * 256 + 24, 1 << 20}};
    const int32_t stop = ftk::runCandidates(e.mem(), c, w, 2, 0, 2, e.st, e.table, 1, &e.t.result(), nullptr, 0);
    c->stageCount = stages;
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(e.table->count, 1);
    EXPECT_EQ(e.st->costSum, ftk::WindowCost[0]);    // one evaluation; the neighbour try is free
    EXPECT_EQ(ftk::listSize(e.st->hitList), 2);       // the window and its neighbour
}

TEST(Runner, BorderedHitMovesInsideAlongTheDiagonal) {
    Engine e;
    ASSERT_EQ(e.track(), FTK_OK);
    VIS_ClearSequence(e.st->hitList);
    e.wholeFrameLevel(1, 180, 140);
    ScanWindow w = {40 * 256 + 3, 1};
    ftk::recordScanHit(e.mem(), &w, nullptr, e.st->poseCascades[ftk::poseSlot(0)], 90, 0, 1, e.st, e.table,
                       &e.t.result(), nullptr, 0);
    ASSERT_GE(ftk::listSize(e.st->hitList), 1);
    const FaceCandidate* h = ftk::listAt(e.st->hitList, 0);
    // Level (0, 37), 20 wide: working centre (10, 47), frame step 4.
    EXPECT_EQ(h->width, 80);
    EXPECT_EQ(h->x, ((10 * e.st->baseStep + 512) >> 10) - 40);
    EXPECT_EQ(h->y, ((47 * e.st->baseStep + 512) >> 10) - 40);
    EXPECT_EQ(h->score, 90);
    EXPECT_EQ(e.st->nothingNew, 0);
}

// A 16-bit integral (rows of 256 entries) of a w x h picture.
std::vector<uint16_t> integral16(const std::vector<uint8_t>& px, int32_t w, int32_t h) {
    std::vector<uint16_t> I(static_cast<size_t>(256) * (h + 1), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            I[(y + 1) * 256 + x + 1] = static_cast<uint16_t>(I[y * 256 + x + 1] + I[(y + 1) * 256 + x] - I[y * 256 + x] +
                                                             px[y * w + x]);
    return I;
}

TEST(Prefilter, FlatWindowPassesAndBrightEyeBoxIsRejected) {
    std::vector<uint8_t> px(40 * 40, 100);
    std::vector<uint16_t> I = integral16(px, 40, 40);
    ImageHeader hdr = {};
    hdr.width = 256;
    hdr.height = 41;
    hdr.depth = VIS_DEPTH_16S;
    hdr.channels = 1;
    hdr.pitch = 512;
    hdr.data = reinterpret_cast<uint8_t*>(I.data());
    uint8_t* offsets[12];
    for (int32_t o = 1; o <= 4; ++o) {
        FDT_BuildPrefilterOffsets(offsets, 20, &hdr, o);
        EXPECT_EQ(ftk::prefilterWindow(offsets, 5 * 256 + 5, 0), 1) << o;
        EXPECT_EQ(ftk::prefilterWindow(offsets, 5 * 256 + 5, 1), 1) << o;
    }
    // One grey level more in the upper-left box of the window at (0, 0).
    px[5 * 40 + 5] = 101;
    I = integral16(px, 40, 40);
    hdr.data = reinterpret_cast<uint8_t*>(I.data());
    FDT_BuildPrefilterOffsets(offsets, 20, &hdr, 1);
    EXPECT_EQ(ftk::prefilterWindow(offsets, 0, 1), 0);
}

TEST(RectTests, Relation) {
    struct Case {
        int32_t a[4], b[4], rel;
    } cases[] = {
        {{0, 0, 19, 19}, {0, 0, 19, 19}, 2},      // identical
        {{10, 10, 19, 19}, {0, 0, 29, 29}, 3},    // 10 x 10 inside 30 x 30
        {{0, 0, 19, 19}, {0, 19, 19, 38}, 0},     // one shared row
        {{0, 0, 9, 9}, {0, 9, 29, 38}, 1},        // one shared row, areas 1:9
        {{0, 0, 19, 19}, {15, 0, 34, 19}, 0},     // a quarter overlap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ftk::rectRelation(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.rel);
    }
}

TEST(RectTests, NewFaceOnColourHeldFace) {
    Engine e;
    e.addFace({100, 100, 139, 139});
    e.table->colourFrames[0] = 3;
    const FaceCandidate c = {120, 0, 100, 100, 40, 40, 2};
    EXPECT_EQ(ftk::isNewFaceClear(&c, e.table, e.st), 0);
    EXPECT_EQ(e.table->rect[0].left, 100);
    EXPECT_EQ(e.table->rect[0].bottom, 139);
    const FaceCandidate far = {120, 0, 300, 300, 40, 40, 2};
    EXPECT_EQ(ftk::isNewFaceClear(&far, e.table, e.st), 1);
}

TEST(HitStores, SavingRules) {
    Engine e;  // capacity 5: at most 10 entries
    for (int32_t k = 0; k < 13; ++k) e.push(e.st->hitList, {k, 0, k, 0, 20, k == 1 ? -1 : 7, 1});
    ftk::saveEndHits(e.st, 2);
    ASSERT_EQ(e.st->endHitCounts[1], 10);
    const FaceCandidate* saved = ftk::endHitsOf(e.st, 2);
    EXPECT_EQ(saved[0].score, 0);
    EXPECT_EQ(saved[1].score, 2);  // the merged hit is left out
    EXPECT_EQ(saved[9].score, 10);
    EXPECT_EQ(saved[1].height, 0);
    EXPECT_EQ(saved[1].count, 1);
    // With a face known the orientation stores are only cleared.
    ftk::saveOrientationHits(e.table, e.st, 3);
    EXPECT_EQ(e.st->orientationHitCounts[2], 10);
    e.addFace({0, 0, 9, 9});
    ftk::saveOrientationHits(e.table, e.st, 3);
    EXPECT_EQ(e.st->orientationHitCounts[2], 0);
    EXPECT_EQ(ftk::listSize(e.st->hitList), 13);
    e.st->orientationHitCounts[0] = 4;
    EXPECT_TRUE(ftk::restoreOrientationHits(e.mem(), e.table, e.st, 1));
    for (int32_t o = 0; o < 4; ++o) EXPECT_EQ(e.st->orientationHitCounts[o], 0);
    EXPECT_EQ(ftk::listSize(e.st->hitList), 13);
}

TEST(Grouping, FirstHitOpensAGroupAndWidthsDecidePairs) {
    struct Case {
        int32_t w1, w2, paired;
    } cases[] = {{20, 29, 1}, {20, 30, 0}};
    for (const Case& c : cases) {
        Engine e;
        e.push(e.st->confirmedList, {100, 0, 40, 40, c.w1, 0, 1});
        FaceCandidate out = {};
        EXPECT_EQ(ftk::groupRedetectHit(e.mem(), e.st->confirmedList, e.st, &out), 0);
        EXPECT_EQ(ftk::listAt(e.st->confirmedList, 0)->height, 1);
        e.push(e.st->confirmedList, {90, 0, 40, 40, c.w2, 0, 1});
        EXPECT_EQ(ftk::groupRedetectHit(e.mem(), e.st->confirmedList, e.st, &out), c.paired) << c.w2;
        if (c.paired) {
            EXPECT_EQ(out.width, (c.w1 + c.w2 + 1) >> 1);
            EXPECT_EQ(out.score, 100);
            EXPECT_EQ(out.count, 2);
        }
    }
}

TEST(Grouping, PoseOfAScanPair) {
    struct Case {
        int32_t newScore, pose, score;
    } cases[] = {{125, 0, 125}, {130, 3, 130}};
    for (const Case& c : cases) {
        Engine e;
        e.st->capacity = 0;  // nothing is admitted: the pair stays in the confirmed list
        e.push(e.st->hitList, {100, 0, 200, 200, 40, 0, 1});
        ftk::groupScanHit(e.mem(), e.st->hitList, e.st->confirmedList, e.st->spareList, e.st, e.table, &e.t.result(),
                          nullptr, 0);
        e.push(e.st->hitList, {c.newScore, 3, 202, 200, 40, 0, 1});
        ftk::groupScanHit(e.mem(), e.st->hitList, e.st->confirmedList, e.st->spareList, e.st, e.table, &e.t.result(),
                          nullptr, 0);
        e.st->capacity = 5;
        ASSERT_EQ(ftk::listSize(e.st->confirmedList), 1);
        const FaceCandidate* m = ftk::listAt(e.st->confirmedList, 0);
        EXPECT_EQ(m->pose, c.pose);
        EXPECT_EQ(m->score, c.score);
        EXPECT_EQ(ftk::listAt(e.st->hitList, 0)->height, -1);
        EXPECT_EQ(ftk::listAt(e.st->hitList, 1)->height, -1);
    }
}

TEST(Grouping, MaskBlankingClearsSideMinusOneRows) {
    Engine e;
    e.st->searchMode = ftk::kWholeFrame;
    ImageHeader* mask = e.st->halfMask;
    for (int32_t y = 0; y < mask->height; ++y) std::fill(mask->data + y * mask->pitch, mask->data + y * mask->pitch + mask->width, 1);
    // Frame box 64 wide at (256, 192): working centre (72, 56), size 16.
    ftk::blankMask(e.st, {0, 0, 256, 192, 64, 64, 2});
    const int32_t S = 16, f = (S * 307) >> 11, side = (S + 2 * f) >> 1;
    const int32_t left = (72 - 8 - f) >> 1, top = (56 - 8 - f) >> 1;
    int32_t zeroRows = 0;
    for (int32_t y = 0; y < mask->height; ++y) {
        int32_t zeros = 0;
        for (int32_t x = 0; x < mask->width; ++x) zeros += mask->data[y * mask->pitch + x] == 0;
        if (zeros > 0) {
            ++zeroRows;
            EXPECT_EQ(zeros, side);
            EXPECT_EQ(mask->data[y * mask->pitch + left], 0);
        }
    }
    EXPECT_EQ(zeroRows, side - 1);
    EXPECT_EQ(mask->data[(top + side - 1) * mask->pitch + left], 1);
    // A face at the corner blanks a clipped square only.
    ftk::blankMask(e.st, {0, 0, -40, -40, 80, 80, 2});
    EXPECT_EQ(mask->data[0], 0);
}

TEST(Association, SingleHitQualifiesAbove115) {
    struct Case {
        int32_t score, admitted;
    } cases[] = {{116, 1}, {115, 0}};
    for (const Case& c : cases) {
        Engine e;
        e.st->framesSinceFull = 0;
        e.st->orientation = 1;
        e.push(e.st->hitList, {c.score, 0, 200, 150, 60, 60, 1});
        EXPECT_EQ(ftk::associateDetections(e.mem(), e.st->hitList, e.st->spareList, e.table, e.st), 0);
        EXPECT_EQ(e.table->count, c.admitted) << c.score;
        if (c.admitted) {
            EXPECT_EQ(e.table->rect[0].left, 200);
            EXPECT_EQ(e.table->rect[0].right, 259);
            EXPECT_EQ(e.table->confirmed[0], 1);
            EXPECT_EQ(e.table->motion[0].centreX, 230);
        }
    }
}

TEST(Association, MatchScoreAndSmallWinnerKeepsTheFaceSize) {
    Engine e;
    e.addFace({100, 100, 199, 199}, 0);
    // A candidate at 3.3 times the face's squared width scores at most 0: consumed, no win.
    e.push(e.st->hitList, {500, 0, 60, 60, 182, 182, 1});
    // A small candidate (less than half the area) moves the face's centre only.
    e.push(e.st->hitList, {100, 0, 150, 140, 40, 40, 1});
    ftk::associateDetections(e.mem(), e.st->hitList, e.st->spareList, e.table, e.st);
    ASSERT_EQ(e.table->count, 1);
    const FaceRect& r = e.table->rect[0];
    EXPECT_EQ(r.right - r.left + 1, 100);
    EXPECT_EQ(r.left, 170 - 50);
    EXPECT_EQ(r.top, 160 - 50);
    EXPECT_EQ(e.table->hits[0], 2);
}

TEST(Association, MissingFlagArraySkipsTheStep) {
    // Without its flag array a step changes nothing; with memory the same call admits the
    // candidate (and, at the end of a frame, first drops the unmatched face it has no
    // colour model for).
    enum Entry { kDuringScan, kDetections };
    for (Entry entry : {kDuringScan, kDetections}) {
        Engine e;
        e.st->framesSinceFull = 0;
        Sequence* list = entry == kDuringScan ? e.st->confirmedList : e.st->hitList;
        if (entry == kDetections) e.addFace({100, 100, 159, 159}, 0);
        e.push(list, {200, 0, 300, 150, 60, 60, 2});
        auto call = [&] {
            return entry == kDuringScan ? ftk::associateDuringScan(e.table, e.st, list, e.st->spareList, e.mem(),
                                                                   &e.t.result(), nullptr, 0)
                                        : ftk::associateDetections(e.mem(), list, e.st->spareList, e.table, e.st);
        };
        const int32_t before = e.table->count;
        e.t.mem().failAt(1);
        EXPECT_EQ(call(), 0) << entry;
        e.t.mem().reset();
        EXPECT_EQ(e.table->count, before) << entry;
        if (before > 0) {
            EXPECT_EQ(e.table->rect[0].left, 100);
            EXPECT_EQ(e.table->confirmed[0], 1);
        }
        EXPECT_EQ(ftk::listSize(list), 1) << entry;
        call();
        ASSERT_EQ(e.table->count, 1) << entry;
        EXPECT_EQ(e.table->rect[0].left, 300) << entry;
    }
}

TEST(Association, AdmissionClearsTheSlotsStaleState) {
    // Every way into the table: the slot's enhancement, flags and colour count start anew,
    // the pose is the candidate's, its colour model (if any) is given back; the last output
    // stays with the slot.
    enum Entry { kDuringScan, kDetections, kLeftoverAppended, kLeftoverReplacing };
    struct Case {
        Entry entry;
        int32_t slot, flags;
    } cases[] = {{kDuringScan, 0, 0}, {kDetections, 0, 1}, {kLeftoverAppended, 0, 0}, {kLeftoverReplacing, 2, 0}};
    for (const Case& c : cases) {
        Engine e;
        e.st->framesSinceFull = 0;
        e.st->enhancedFrame = 1;  // admitted at the end of a frame: bit 0 of the flags set
        if (c.entry == kLeftoverReplacing) {
            for (int32_t k = 0; k < 5; ++k) e.addFace({20 + 110 * k, 20, (k == 2 ? 49 : 79) + 110 * k, 79});
            e.table->modelSlot[2] = 4;
            e.table->slotInUse[3] = 1;
            e.st->newFacePriority = 2;  // face 2, 30 wide, is the narrowest
        }
        e.table->faceEnhance[c.slot] = 2;
        e.table->faceFlags[c.slot] = 3;
        e.table->colourFrames[c.slot] = 40;
        e.table->lastOutput[c.slot] = {1, 2, 3, 4};
        e.table->pose[c.slot] = 5;
        const FaceCandidate cand = {200, 2, 300, 150, 60, 60, 2};
        switch (c.entry) {
        case kDuringScan:
            e.push(e.st->confirmedList, cand);
            ftk::associateDuringScan(e.table, e.st, e.st->confirmedList, e.st->spareList, e.mem(), &e.t.result(),
                                     nullptr, 0);
            break;
        case kDetections:
            e.push(e.st->hitList, cand);
            ftk::associateDetections(e.mem(), e.st->hitList, e.st->spareList, e.table, e.st);
            break;
        default:
            e.push(e.st->confirmedList, cand);
            ftk::admitCandidates(e.st->confirmedList, e.table, e.st);
            break;
        }
        ASSERT_GT(e.table->count, c.slot) << c.entry;
        EXPECT_EQ(e.table->rect[c.slot].left, 300) << c.entry;
        EXPECT_EQ(e.table->faceEnhance[c.slot], 0) << c.entry;
        EXPECT_EQ(e.table->faceFlags[c.slot], c.flags) << c.entry;
        EXPECT_EQ(e.table->colourFrames[c.slot], 0) << c.entry;
        EXPECT_EQ(e.table->pose[c.slot], 2) << c.entry;
        EXPECT_EQ(e.table->modelSlot[c.slot], 0) << c.entry;
        EXPECT_EQ(e.table->slotInUse[3], 0) << c.entry;
        EXPECT_EQ(e.table->lastOutput[c.slot].right, 3) << c.entry;
    }
}

TEST(ColourModels, WeightRules) {
    EXPECT_EQ(ftk::colourWeight(30, 30, false), 128);  // equal counts at creation
    EXPECT_EQ(ftk::colourWeight(30, 30, true), 0);     // and at a refresh
    EXPECT_EQ(ftk::colourWeight(16, 0, false), 2048);  // a colour of the face only
    EXPECT_EQ(ftk::colourWeight(5, 9, false), 0);
    EXPECT_EQ(ftk::colourWeight(9, 4, true), 10 * 128 / 5);
    // The cap scales to the largest weight, 255.
    EXPECT_EQ((2048 * (522240 / 2048)) >> 11, 255);
}

TEST(ColourModels, GrayMatchThresholds) {
    Engine e;
    EXPECT_EQ(ftk::histogramThreshold(e.st, 40), 6);
    e.st->grayModels = 1;
    EXPECT_EQ(ftk::histogramThreshold(e.st, 19), 6);
    EXPECT_EQ(ftk::histogramThreshold(e.st, 20), 7);
    EXPECT_EQ(ftk::histogramThreshold(e.st, 32), 8);
}

TEST(Redetect, CropFactors) {
    EXPECT_FLOAT_EQ(ftk::redetectCropFactor(100, 0), 5.0f);
    EXPECT_FLOAT_EQ(ftk::redetectCropFactor(100, 1), 100.0f / 22.0f);
    EXPECT_FLOAT_EQ(ftk::redetectCropFactor(100, 2), 100.0f / 18.0f);
    for (int32_t t = 0; t < 5; ++t) EXPECT_EQ(ftk::redetectCropFactor(15, t), 1.0f);
}

TEST(Redetect, TrialsAndTheirWindowRanges) {
    // Face width in the patch, search factor, grid step; window positions start..end
    // (excluded) searching the frame and the working image (only the first three trials).
    struct Case {
        int32_t width;
        float factor;
        int32_t step, frameStart, workStart;
    } cases[] = {{20, 1.2f, 1024, 0, 3}, {22, 1.44f, 1024, 0, 0}, {18, 1.0f, 1536, 1, 6},
                 {24, 1.0f, 1024, 1, -1}, {16, 1.0f, 1024, 1, -1}};
    for (int32_t t = 0; t < 5; ++t) {
        const Case& c = cases[t];
        EXPECT_EQ(ftk::RedetectTrials[t].width, c.width) << t;
        EXPECT_EQ(ftk::RedetectTrials[t].factor, c.factor) << t;
        EXPECT_EQ(ftk::RedetectTrials[t].step, c.step) << t;
        int32_t start = -9, end = -9;
        ftk::redetectRange(t, 1, &start, &end);
        EXPECT_EQ(start, c.frameStart) << t;
        EXPECT_EQ(end, 21) << t;
        if (c.workStart < 0) continue;
        ftk::redetectRange(t, 2, &start, &end);
        EXPECT_EQ(start, c.workStart) << t;
        EXPECT_EQ(end, 21) << t;
    }
}

TEST(Redetect, PolicyOneRotatesThroughFiveFaces) {
    struct Case {
        int32_t faces;
        std::vector<int32_t> starts;
    } cases[] = {{3, {3, 3, 3}}, {5, {3, 1, 4}}};
    for (const Case& c : cases) {
        Engine e;
        ASSERT_EQ(e.track(), FTK_OK);
        // The frame record the pass reads, as FTK_TrackFaces makes it.
        const ImageBuffer& im = e.t.frame().image;
        ftk::TrackerImage frame = {im.width, im.height, static_cast<int32_t>(im.format), {im.pitch[0], im.pitch[1], im.pitch[2]},
                                   {im.plane[0], im.plane[1], im.plane[2]}, 0};
        e.st->frameImage->data = reinterpret_cast<uint8_t*>(&frame);
        e.st->redetectPolicy = 1;
        e.st->redetectStart = 0;
        for (int32_t want : c.starts) {
            e.table->count = 0;
            for (int32_t k = 0; k < c.faces; ++k) e.addFace({20 + 100 * k, 20, 59 + 100 * k, 59});
            ASSERT_EQ(ftk::trackingPass(e.mem(), e.table, e.st, e.st->poseCascades[ftk::poseSlot(0)], nullptr, e.store,
                                        nullptr, 0, nullptr, 0),
                      FTK_OK);
            EXPECT_EQ(e.st->redetectStart, want) << c.faces;
        }
    }
}

TEST(Upkeep, CompactionTakesTheLastSurvivorIntoEachHole) {
    Engine e;
    const int32_t states[5] = {1, 0, 0, 1, 1};
    for (int32_t i = 0; i < 5; ++i) {
        e.addFace({i, i, i + 10, i + 10}, states[i]);
        e.table->hits[i] = 10 + i;
    }
    ftk::compactFaceTable(e.table, e.st);
    ASSERT_EQ(e.table->count, 3);
    EXPECT_EQ(e.table->hits[0], 10);
    EXPECT_EQ(e.table->hits[1], 14);
    EXPECT_EQ(e.table->hits[2], 13);
}

TEST(Upkeep, BorderFacesGoAfterTwentyColourFrames) {
    struct Case {
        int32_t colourFrames, kept;
    } cases[] = {{20, 1}, {21, 0}};
    for (const Case& c : cases) {
        Engine e;
        e.st->enhancedFrame = 1;
        e.addFace({2, 100, 80, 178});
        e.table->colourFrames[0] = c.colourFrames;
        ftk::dropBorderFaces(e.table, e.st);
        EXPECT_EQ(e.table->count, c.kept) << c.colourFrames;
    }
}

TEST(Upkeep, AdmitByPriority) {
    Engine e;  // capacity 5
    for (int32_t k = 0; k < 5; ++k) e.addFace({20 + 110 * k, 20, 79 + 110 * k, 79});
    VIS_ClearSequence(e.st->confirmedList);
    e.push(e.st->confirmedList, {100, 0, 290, 210, 40, 40, 2});
    e.st->newFacePriority = 2;  // every face is wider than the candidate
    ftk::admitCandidates(e.st->confirmedList, e.table, e.st);
    for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(e.table->rect[k].left, 20 + 110 * k);
    e.st->newFacePriority = 1;  // the candidate is nearer the centre than every face
    ftk::admitCandidates(e.st->confirmedList, e.table, e.st);
    EXPECT_EQ(e.table->rect[0].left, 290);  // face 0 is the farthest from the centre
    EXPECT_EQ(e.table->rect[4].left, 460);
}

TEST(Output, SmoothingExamples) {
    Engine e;
    e.table->centreGain = 870;
    e.table->velocityGain = 409;
    e.addFace({88, 88, 131, 131});  // 44 wide, centre 110
    e.table->hits[0] = 3;
    e.table->size[0] = 40;
    e.table->sizeVel[0] = 0;
    e.table->centreX[0] = 104;
    e.table->velX[0] = 2;
    e.table->centreY[0] = 104;
    e.table->velY[0] = 2;
    e.table->motion[0] = {100, 104, 100, 104, 40, 40};
    e.table->lastOutput[0] = {0, 0, 0, 0};
    ftk::outputFaces(&e.t.result(), e.table, e.st);
    EXPECT_EQ(e.table->size[0], 41);
    EXPECT_EQ(e.table->sizeVel[0], 0);
    EXPECT_EQ(e.table->centreX[0], 105);
    EXPECT_EQ(e.table->velX[0], 2);
    EXPECT_EQ(e.table->state[0], 2);
    ASSERT_EQ(e.t.result().count, 1);
    EXPECT_EQ(e.t.result().faces[0].left, 105 - 20);
}

TEST(Output, FirstMeasurementIsReportedUnlessTheSlotsLastOutputIsClose) {
    // A 44-wide first measurement centred at (122, 122): a 45-pixel square around it, or
    // the rectangle an earlier face left in the slot when that one passes the hysteresis.
    struct Case {
        FaceRect last, reported;
    } cases[] = {{{0, 0, 0, 0}, {100, 100, 144, 144}}, {{101, 101, 144, 144}, {101, 101, 144, 144}}};
    for (const Case& c : cases) {
        Engine e;
        e.addFace({100, 100, 143, 143});
        e.table->lastOutput[0] = c.last;
        ftk::outputFaces(&e.t.result(), e.table, e.st);
        ASSERT_EQ(e.t.result().count, 1);
        const FaceRect& r = e.t.result().faces[0];
        EXPECT_EQ(r.left, c.reported.left) << c.last.left;
        EXPECT_EQ(r.top, c.reported.top) << c.last.left;
        EXPECT_EQ(r.right, c.reported.right) << c.last.left;
        EXPECT_EQ(r.bottom, c.reported.bottom) << c.last.left;
    }
}

TEST(Output, HysteresisKeepsThePreviousRectangle) {
    struct Case {
        int32_t move;
        bool kept;
    } cases[] = {{4, true}, {6, false}};
    for (const Case& c : cases) {
        Engine e;
        e.addFace({250, 190, 349, 289});
        e.table->hits[0] = 1;
        e.table->state[0] = 2;  // already filtered
        e.table->size[0] = 100;
        e.table->centreX[0] = 300 + c.move;
        e.table->centreY[0] = 240;
        e.table->lastOutput[0] = {250, 190, 350, 290};
        ftk::outputFaces(&e.t.result(), e.table, e.st);
        ASSERT_EQ(e.t.result().count, 1);
        EXPECT_EQ(e.t.result().faces[0].left == 250, c.kept) << c.move;
    }
}

TEST(Output, PoseFiveSquareAndOutputLimit) {
    const FaceRect big = ftk::enlargeBox(80, 80, 120, 120, 1.3f);
    EXPECT_EQ(big.right - big.left + 1, 53);
    Engine e;
    for (int32_t k = 0; k < 5; ++k) {
        e.addFace({20 + 110 * k, 20, 79 + 110 * k, 79});
        e.table->state[k] = 1;
    }
    e.st->outputLimit = 3;
    ftk::outputFaces(&e.t.result(), e.table, e.st);
    ASSERT_EQ(e.t.result().count, 3);
    EXPECT_EQ(e.t.result().faces[0].left, 20);
    EXPECT_EQ(e.t.result().faces[2].left, 240);
    // A face half outside the clip rectangle is not counted.
    Engine f;
    f.addFace({-40, 20, 39, 99});
    f.st->clipRect = {0, 0, 639, 479};
    ftk::outputFaces(&f.t.result(), f.table, f.st);
    EXPECT_EQ(f.t.result().count, 0);
}

}  // namespace

namespace {

TEST(ScanLevels, NearSquareFramesBindTheirLevelPlanes) {
    // Working images of 160 x 160, 160 x 160 and 160 x 134: the finest level that the 16-bit
    // plane offsets reach bounds the scan.
    struct Case {
        int32_t w, h;
    } cases[] = {{480, 480}, {720, 720}, {640, 540}};
    for (const Case& c : cases) {
        Tracker t(kNv12, c.w, c.h, 16, 8, 5);
        ASSERT_EQ(t.created(), FTK_OK);
        EXPECT_EQ(t.st()->bindStatus, 0) << c.w << "x" << c.h;
        EXPECT_LT(t.st()->levelBoundHeight, t.st()->workLuma->height);
        EXPECT_EQ(t.track(), FTK_OK);
    }
    // A 4:3 frame keeps the working-size level.
    Tracker t(kNv12, 640, 480, 16, 8, 5);
    EXPECT_EQ(t.st()->levelBoundWidth, 160 );
    EXPECT_EQ(t.st()->levelBoundHeight, 120);
}

}  // namespace

namespace {

TEST(HitStores, ReplayAndRestoreReportAPushThatFailed) {
    // A hit that could not be pushed is left out (and not grouped); the others follow in
    // order.
    for (bool replay : {true, false}) {
        Engine e;
        FaceCandidate* hits = replay ? ftk::endHitsOf(e.st, 1) : ftk::orientationHitsOf(e.st, 1);
        for (int32_t k = 0; k < 10; ++k) hits[k] = {120, 0, 60 * k, 100, 40, 0, 1};  // ten faces apart
        (replay ? e.st->endHitCounts : e.st->orientationHitCounts)[0] = 10;
        auto call = [&] {
            return replay ? ftk::replayEndHits(e.mem(), e.table, e.st, 1, &e.t.result())
                          : ftk::restoreOrientationHits(e.mem(), e.table, e.st, 1);
        };
        // A hit list in a small store: ten hits need more blocks than it has.
        BlockStore* tight = VIS_CreateBlockStore(128, e.mem());
        ASSERT_NE(tight, nullptr);
        Sequence* wide = e.st->hitList;
        e.st->hitList = VIS_CreateSequence(0, 56, 28, tight, e.mem());
        ASSERT_NE(e.st->hitList, nullptr);
        e.t.mem().failAt(1);  // one refused block: one hit is lost
        EXPECT_FALSE(call()) << replay;
        e.t.mem().reset();
        ASSERT_EQ(ftk::listSize(e.st->hitList), 9) << replay;
        for (int32_t k = 1; k < 9; ++k) {
            EXPECT_GT(ftk::listAt(e.st->hitList, k)->x, ftk::listAt(e.st->hitList, k - 1)->x) << replay;
        }
        EXPECT_TRUE(call()) << replay;
        EXPECT_EQ(ftk::listSize(e.st->hitList), 10) << replay;
        VIS_ClearSequence(e.st->hitList);
        e.st->hitList = wide;
        VIS_ReleaseBlockStore(&tight, e.mem());
    }
}

TEST(ColourModels, OnePixelFaceHasNoSurround) {
    // Face box and ring are the same single pixel: the surround area is 0.
    Engine e;
    e.addFace({40, 40, 40, 40});
    EXPECT_EQ(ftk::initFaceModel(e.st, e.table, 0), 0);
    ASSERT_EQ(e.table->modelSlot[0], 1);
    const ftk::ColourModel& m = e.table->modelStore[0];
    int32_t largest = 0;
    for (int32_t i = 0; i < ftk::kColourBins; ++i) largest = std::max(largest, m.weights[i]);
    EXPECT_EQ(largest, 255);  // the face's own colour, seen nowhere around it
}

}  // namespace

namespace {

void fillPlane(ImageHeader* im, uint8_t v) {
    for (int32_t y = 0; y < im->height; ++y) std::fill(im->data + y * im->pitch, im->data + y * im->pitch + im->width, v);
}

TEST(ColourModels, UniformRefreshLeavesNoWeightAndGrayModelsUseSixtyFourBins) {
    // On a uniform picture the face's colour is as common around it as on it: a refresh
    // that replaces the weights leaves all of them 0 (the largest taken as 1). Gray models
    // never touch entries 64 and up.
    for (int32_t gray : {0, 1}) {
        Engine e;
        e.st->searchMode = ftk::kWholeFrame;
        e.st->enhanceLevel = e.st->enhancedFrame = 0;
        e.st->orientation = 1;
        e.st->grayModels = gray;
        fillPlane(e.st->workLuma, 120);
        fillPlane(e.st->workU, 110);
        fillPlane(e.st->workV, 150);
        e.addFace({100, 100, 179, 179});
        ftk::ColourModel& m = e.table->modelStore[0];
        std::fill(m.histogram, m.histogram + ftk::kColourBins, 7);
        std::fill(m.weights, m.weights + ftk::kColourBins, 7);
        ASSERT_EQ(ftk::initFaceModel(e.st, e.table, 0), 0);
        e.table->faceFlags[0] = 2;
        ftk::refreshFaceModel(e.st, e.table, 0, {25, 25, 45, 45});
        const int32_t used = gray != 0 ? 64 : ftk::kColourBins;
        int32_t counted = 0, weighted = 0, untouched = 0;
        for (int32_t i = 0; i < ftk::kColourBins; ++i) {
            if (i < used) {
                counted += m.histogram[i];
                weighted += m.weights[i] != 0;
            } else {
                untouched += m.histogram[i] == 7 && m.weights[i] == 7;
            }
        }
        EXPECT_EQ(counted, 17 * 23) << gray;  // the inner box, (27..43) x (27..49)
        EXPECT_EQ(weighted, 0) << gray;
        EXPECT_EQ(untouched, ftk::kColourBins - used) << gray;
    }
}

TEST(ColourTracking, UnmovedFaceKeepsItsCentreAndLaterDuplicateGoes) {
    Engine e;
    e.st->searchMode = ftk::kWholeFrame;
    e.st->enhanceLevel = 0;
    e.st->enhancedFrame = 0;
    e.st->orientation = 1;
    fillPlane(e.st->workLuma, 120);
    fillPlane(e.st->workU, 110);
    fillPlane(e.st->workV, 150);
    e.addFace({100, 100, 179, 179});  // 80 wide, centre (140, 140)
    e.addFace({100, 100, 179, 179});
    ASSERT_EQ(ftk::initFaceModel(e.st, e.table, 0), 0);
    ASSERT_EQ(ftk::initFaceModel(e.st, e.table, 1), 0);
    // A uniform picture: the weights are flat, mean shift does not move the box, and the
    // histogram under it matches the model.
    ftk::trackMissedFaces(e.table, e.st);
    ASSERT_EQ(e.table->count, 1);
    const FaceRect& r = e.table->rect[0];
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right, 180);  // an even width becomes odd around the kept centre
    EXPECT_EQ(r.bottom, 180);
    EXPECT_EQ(e.table->colourFrames[0], 1);
    EXPECT_EQ(e.table->hits[0], 2);
    EXPECT_EQ(e.table->slotInUse[1], 0);  // the dropped duplicate gave its model back
}

TEST(ColourTracking, MeanShiftStepsStopAtAQuarterOfTheSquaredWidth) {
    // A 40-wide face box (50 high with its chin extension) over a picture that is bright
    // from column x0 on; only bright pixels weigh. Each step moves by the centroid's
    // offset; a step that takes the accumulated move beyond w * w / 4 = 400 is not taken.
    struct Case {
        int32_t x0, left;
    } cases[] = {
        {78, 59},  // 19 (361), then 9 would make 784
        {62, 60},  // 11, 5, 3, 1: exactly 400 is taken; the fifth step, 1 more, is not
        {60, 59},  // 10, 5, 2, 1, 1: five steps
    };
    for (const Case& c : cases) {
        Engine e;
        ftk::TrackerState* st = e.st;
        st->searchMode = ftk::kWholeFrame;
        st->enhanceLevel = st->enhancedFrame = st->grayModels = 0;
        st->orientation = 1;
        for (int32_t y = 0; y < st->workLuma->height; ++y) {
            uint8_t* row = st->workLuma->data + y * st->workLuma->pitch;
            for (int32_t x = 0; x < st->workLuma->width; ++x) row[x] = x >= c.x0 ? 200 : 50;
        }
        fillPlane(st->workU, 128);
        fillPlane(st->workV, 128);
        e.addFace({160, 120, 319, 279});
        e.table->faceFlags[0] = e.table->faceEnhance[0] = 0;
        ftk::ColourModel& m = e.table->modelStore[0];
        // Any colour matches the histogram; luma level 8 (Y 192..215) alone has weight.
        std::fill(m.histogram, m.histogram + ftk::kColourBins, 1 << 20);
        std::fill(m.weights, m.weights + ftk::kColourBins, 0);
        std::fill(m.weights + 121 * 8, m.weights + 121 * 9, 255);
        ftk::Box4 box = {40, 30, 79, 69};
        EXPECT_EQ(ftk::trackFaceByColour(e.table, &box, &m, st, 0, 0), 1) << c.x0;
        EXPECT_EQ(box.left, c.left) << c.x0;
        EXPECT_EQ(box.top, 30) << c.x0;
        EXPECT_EQ(box.right, c.left + 39) << c.x0;
        EXPECT_EQ(box.bottom, 69) << c.x0;
    }
}

TEST(ColourTracking, ChangedColourIsNotFollowed) {
    Engine e;
    e.st->searchMode = ftk::kWholeFrame;
    e.st->orientation = 1;
    fillPlane(e.st->workLuma, 120);
    fillPlane(e.st->workU, 110);
    fillPlane(e.st->workV, 150);
    e.addFace({100, 100, 179, 179});
    ASSERT_EQ(ftk::initFaceModel(e.st, e.table, 0), 0);
    fillPlane(e.st->workLuma, 30);  // the face's colour is gone
    ftk::trackMissedFaces(e.table, e.st);
    EXPECT_EQ(e.table->count, 0);
    EXPECT_EQ(e.table->slotInUse[0], 0);
}

}  // namespace
