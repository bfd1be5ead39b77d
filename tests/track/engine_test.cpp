// Engine geometry at creation, the settings, search scheduling, the coordinate maps and the
// dark-scene operations.
#include <gtest/gtest.h>

#include <vector>

#include "tests/track/track_support.h"

namespace {

using track_test::Tracker;

TEST(TrackerGeometry, CreationExamples) {
    struct Case {
        // The steps and their inverses are in 1/1024 units, so 4096 means 4 source pixels per
        // working pixel. An inverse is 1048576 / step, rounded: 3072 gives 341 and 1536 gives 683.
        int32_t W, H, unit;
        int32_t sizeUnit, w, h, baseStep, fineStep, fineInv, wideStep, wideInv;
        ftk::Point2 centre, wide;
        ftk::Box4 region;
    };
    // In these rows the fine step is half the base step but at least 1024, and the wide step is
    // 1.5 times the fine step. A crop origin centres 160 working pixels in the frame: for 640 it
    // is (640 - 160 x 2) / 2 = 160 for the centre crop and (640 - 160 x 3) / 2 = 80 for the wide
    // one. The wide crop can be larger than the frame, and its origin is then negative: (160 -
    // 240) / 2 = -40.
    const Case cases[] = {
        {640, 480, 16, 16, 160, 120, 4096, 2048, 512, 3072, 341, {160, 120}, {80, 60}, {32, 35, 127, 85}},
        {320, 240, 16, 16, 160, 120, 2048, 1024, 1024, 1536, 683, {80, 60}, {40, 30}, {32, 35, 127, 85}},
        {160, 120, 16, 8, 160, 120, 1024, 1024, 1024, 1536, 683, {0, 0}, {-40, -30}, {32, 35, 127, 85}},
        // The public unit 16 is capped to 11 by the longer side.
        {224, 168, 16, 11, 160, 120, 1434, 1024, 1024, 1536, 683, {32, 24}, {-8, -6}, {32, 35, 127, 85}},
        // Units above 16 are capped at 16: working images stay within 160 pixels.
        {1280, 720, 20, 16, 160, 90, 8192, 4096, 256, 6144, 171, {320, 180}, {160, 90}, {32, 26, 127, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        Tracker t(0x801, c.W, c.H, c.unit);
        // Creation has to succeed before the state is read, so a failure ends the test here.
        ASSERT_EQ(t.created(), FTK_OK);
        const ftk::TrackerState* st = t.st();
        EXPECT_EQ(st->sizeUnit, c.sizeUnit);
        EXPECT_EQ(st->workLuma->width, c.w);
        EXPECT_EQ(st->workLuma->height, c.h);
        EXPECT_EQ(st->halfMask->width, c.w / 2);
        EXPECT_EQ(st->baseStep, c.baseStep);
        EXPECT_EQ(st->fineStep, c.fineStep);
        EXPECT_EQ(st->fineStepInv, c.fineInv);
        EXPECT_EQ(st->wideStep, c.wideStep);
        EXPECT_EQ(st->wideStepInv, c.wideInv);
        EXPECT_EQ(st->centreCropOrigin.x, c.centre.x);
        EXPECT_EQ(st->centreCropOrigin.y, c.centre.y);
        EXPECT_EQ(st->wideCropOrigin.x, c.wide.x);
        EXPECT_EQ(st->wideCropOrigin.y, c.wide.y);
        EXPECT_EQ(st->centreRegion.left, c.region.left);
        EXPECT_EQ(st->centreRegion.top, c.region.top);
        EXPECT_EQ(st->centreRegion.right, c.region.right);
        EXPECT_EQ(st->centreRegion.bottom, c.region.bottom);
        EXPECT_EQ(st->levelSqIntegral->depth, VIS_DEPTH_32S);
        EXPECT_EQ(st->bindStatus, 0);
        // Cascades: pose 0 runs 15 stages, poses 1 to 4 one fewer than stored, pose 5 all 12.
        const int32_t stages[6] = {15, 13, 13, 12, 12, 12};
        // Cascades are stored by slot, not by pose number, so a pose goes through poseSlot first.
        for (int g = 0; g < 6; ++g) EXPECT_EQ(st->poseCascades[ftk::poseSlot(g)]->stageCount, stages[g]);
        EXPECT_EQ(st->poseCascades[0]->scaleCount, 3);
        // The arena was made for exactly what the state carves from it.
        EXPECT_EQ(st->arena->used, st->arena->capacity);
    }
}

TEST(TrackerGeometry, ScaleFunctions) {
    // A side of 21 pixels is too short for any scale, however long the other side is.
    EXPECT_EQ(FTK_CountScales(30, 30), 3);
    EXPECT_EQ(FTK_CountScales(21, 400), 0);
    struct Case {
        int32_t W, H, unit;
        float scale;
        int32_t wide64;
    };
    // The flag is 1 for the two units above 16 and 0 for the others. It is cleared before each
    // call, so a 1 left by an earlier case cannot pass for a result.
    const Case cases[] = {{640, 480, 16, 4.0f, 0}, {160, 120, 8, 1.0f, 0}, {1280, 720, 20, 3.2f, 1},
                          {100, 50, 1, 2.5f, 0},   {250, 210, 30, 1.0f, 1}};
    for (const auto& c : cases) {
        int32_t wide64 = 0;
        EXPECT_FLOAT_EQ(FTK_WorkingScale(c.W, c.H, c.unit, &wide64), c.scale);
        EXPECT_EQ(wide64, c.wide64);
    }
}

TEST(TrackerGeometry, TinyFramesGetBuffersForTheBorderedScanLevel) {
    // The first scan level of a whole-frame detection carries a 10-pixel frame on each side;
    // for frames below about 72 pixels it is larger than the working image.
    struct Case {
        int32_t W, H, w, h, levelW, levelH;
    };
    // For 32 x 24 the bordered level is 32 + 2 x 10 = 52 by 24 + 2 x 10 = 44, larger than the
    // working image in both directions. For 64 x 48 only the height grows, from 44 to 45, and at
    // 80 x 60 the working image is already large enough.
    const Case cases[] = {{32, 24, 32, 24, 52, 44}, {48, 36, 40, 30, 53, 45},
                          {64, 48, 60, 44, 60, 45}, {80, 60, 80, 60, 80, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.W);
        Tracker t(0x801, c.W, c.H);
        ASSERT_EQ(t.created(), FTK_OK);
        const ftk::TrackerState* st = t.st();
        EXPECT_EQ(st->workLuma->width, c.w);
        EXPECT_EQ(st->workLuma->height, c.h);
        EXPECT_EQ(st->levelBoundWidth, c.levelW);
        EXPECT_EQ(st->levelBoundHeight, c.levelH);
        // Buffers may be larger than the level but not smaller. The integral images need extra
        // rows beyond the level height: 1 for the squared one and 3 for the 16-bit one.
        EXPECT_GE(st->levelPlanes.plane[0]->width, c.levelW);
        EXPECT_GE(st->levelPlanes.plane[0]->height, c.levelH);
        EXPECT_GE(st->levelSqIntegral->height, c.levelH + 1);
        EXPECT_GE(st->levelIntegral16->height, c.levelH + 3);
        // The grid windows of the largest level fit into every window array.
        EXPECT_GE(st->windowCapacity, (c.levelW - 21) * (c.levelH - 21));
    }
    const ftk::ScanBounds normal = ftk::scanBounds(160, 120);
    EXPECT_EQ(normal.levelWidth, 160);
    EXPECT_EQ(normal.levelHeight, 120);
    EXPECT_EQ(normal.windowCapacity, 8 * 69 * 49);
}

TEST(TrackerSettings, SettersKeepTheirRanges) {
    Tracker t(0x801, 320, 240);
    ASSERT_EQ(t.created(), FTK_OK);
    TrackerHandle* h = t.handle();
    EXPECT_EQ(t.table()->centreGain, 870);
    EXPECT_EQ(t.table()->velocityGain, 409);
    struct Smoothing {
        int32_t level, gain;
    };
    // The creation gain 870 is not exactly level 3, which the formula makes 871.
    for (auto c : {Smoothing{-3, 1024}, {11, 514}, {3, 871}, {0, 1024}, {10, 514}}) {
        EXPECT_EQ(FTK_SetSmoothingLevel(h, c.level), FTK_OK);
        EXPECT_EQ(t.table()->centreGain, c.gain);
    }
    // Limits outside 1..10 are not refused: both 0 and 11 store the maximum of 10.
    for (auto [limit, stored] : {std::pair{0, 10}, {11, 10}, {3, 3}, {10, 10}}) {
        EXPECT_EQ(FTK_SetOutputLimit(h, limit), FTK_OK);
        EXPECT_EQ(t.st()->outputLimit, stored);
    }
    // A priority outside 0..3 falls back to 0 and is not clamped to the nearest end, so 4 does not
    // become 3.
    for (auto [p, stored] : {std::pair{2, 2}, {4, 0}, {-1, 0}, {3, 3}}) {
        EXPECT_EQ(FTK_SetNewFacePriority(h, p), FTK_OK);
        EXPECT_EQ(t.st()->newFacePriority, stored);
    }
    EXPECT_EQ(FTK_SetRedetectInterval(h, 5), FTK_OK);
    // A negative interval also returns FTK_OK but leaves the stored 5 alone, so the return value
    // does not tell whether the setting was taken.
    EXPECT_EQ(FTK_SetRedetectInterval(h, -1), FTK_OK);
    EXPECT_EQ(t.st()->redetectInterval, 5);
    // The policy is stored as given, without a range check.
    EXPECT_EQ(FTK_SetRedetectPolicy(h, -7), FTK_OK);
    EXPECT_EQ(t.st()->redetectPolicy, -7);
    EXPECT_EQ(FTK_SetDebugOverlay(h, 2), FTK_ERR_INVALID_ARG);
    EXPECT_EQ(FTK_SetDebugOverlay(h, 1), FTK_OK);
    EXPECT_EQ(FTK_IsFramePrepared(h), 1);

    // The first four numbers are the search rectangle, the last four the clip rectangle, each as
    // left, top, right, bottom. Edges are inclusive, so 319 is the last column of a 320-pixel
    // frame and 320 is refused.
    const int32_t good[8] = {10, 10, 300, 200, 0, 0, 319, 239};
    const int32_t bad[8] = {10, 10, 300, 200, 0, 0, 320, 239};
    EXPECT_EQ(FTK_SetRegions(h, good), FTK_OK);
    EXPECT_EQ(t.st()->clipRect.right, 319);
    EXPECT_EQ(t.st()->searchRect.left, 10);
    EXPECT_EQ(FTK_SetRegions(h, bad), FTK_ERR_INVALID_ARG);
    // A refused call changes neither rectangle; a null pointer sets both back to the whole frame.
    EXPECT_EQ(t.st()->searchRect.left, 10);
    EXPECT_EQ(FTK_SetRegions(h, nullptr), FTK_OK);
    EXPECT_EQ(t.st()->searchRect.left, 0);
    EXPECT_EQ(t.st()->clipRect.bottom, 239);

    // Tracking off: frames give 5 with count 0; on again, frames run.
    EXPECT_EQ(FTK_EnableTracking(h, 0), FTK_OK);
    // A count left over from before shows that the call itself writes the 0.
    t.result().count = 3;
    EXPECT_EQ(t.track(), FTK_ERR_TRACKING_OFF);
    EXPECT_EQ(t.result().count, 0);
    // Any value other than 0 switches tracking on.
    EXPECT_EQ(FTK_EnableTracking(h, 7), FTK_OK);
    EXPECT_EQ(t.track(), FTK_OK);

    for (int32_t (*setter)(TrackerHandle*, int32_t) :
         {FTK_SetRedetectInterval, FTK_SetNewFacePriority, FTK_EnableTracking, FTK_SetSmoothingLevel,
          FTK_SetOutputLimit, FTK_SetRedetectPolicy, FTK_SetDebugOverlay}) {
        EXPECT_EQ(setter(nullptr, 1), FTK_ERR_INVALID_ARG);
    }
    EXPECT_EQ(FTK_SetRegions(nullptr, good), FTK_ERR_INVALID_ARG);
    EXPECT_EQ(FTK_IsFramePrepared(nullptr), FTK_ERR_INVALID_ARG);
}

TEST(TrackerSettings, DestroyingWithoutATrackerFreesTheRectangles) {
    vpl_test::CountingMem mem;
    // The block is taken from the counting memory that is also passed to the destroy call;
    // otherwise the live count below would prove nothing.
    auto* faces = static_cast<FaceRect*>(VIS_Alloc(10 * sizeof(FaceRect), mem.handle()));
    ASSERT_NE(faces, nullptr);
    TrackerHandle* tracker = nullptr;
    EXPECT_EQ(FTK_DestroyTracker(mem.handle(), &tracker, &faces), FTK_OK);
    // The caller's pointer is cleared as well, so it cannot be freed a second time.
    EXPECT_EQ(faces, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(FTK_DestroyTracker(mem.handle(), nullptr, nullptr), FTK_OK);
}

TEST(TrackerSettings, OrientationModes) {
    struct Case {
        int32_t mode, stored, orientation;
    };
    // Modes 0 and 10 are stored as 1. Modes 4 and 5 fix orientations 2 and 3, and the other modes
    // here start at 1.
    const Case cases[] = {{0, 1, 1}, {10, 1, 1}, {4, 4, 2}, {5, 5, 3}, {6, 6, 1}, {8, 8, 1}, {9, 9, 1}};
    for (const auto& c : cases) {
        Tracker t(0x801, 160, 120, 16, c.mode);
        ASSERT_EQ(t.created(), FTK_OK);
        EXPECT_EQ(t.st()->orientationMode, c.stored);
        EXPECT_EQ(t.st()->orientation, c.orientation);
    }
    // Mode 9 takes each frame's hint; hints outside 1..4 count as 1.
    Tracker t(0x801, 160, 120, 16, 9);
    // One tracker serves all hints, so an invalid one must set the orientation to 1 and not keep
    // the last value: hint 7 follows orientation 3.
    for (auto [hint, orientation] : {std::pair{3, 3}, {7, 1}, {0, 1}, {4, 4}, {5, 1}}) {
        EXPECT_EQ(t.track(hint), FTK_OK);
        EXPECT_EQ(t.st()->orientation, orientation);
    }
}

// ---- Scheduling

void setFace(ftk::FaceTable* table, int i, int cx, int cy, int width) {
    // A square around the centre with inclusive edges. A width of 70 at 320 gives 285..354, which
    // is 70 columns.
    table->rect[i] = {cx - width / 2, cy - width / 2, cx - width / 2 + width - 1, cy - width / 2 + width - 1};
}

TEST(Scheduling, EmptyTableRotatesTheFullDetections) {
    struct Case {
        int32_t W, H;
        std::vector<int32_t> modes;
    };
    // Larger units go through four modes in turn. Unit 11 has a cycle of three, in which the turn
    // of SearchMode 1 becomes 0, hence 0, 0, 2.
    const Case cases[] = {
        {640, 480, {0, 1, 2, 3, 0, 1, 2, 3}},
        {400, 300, {0, 1, 2, 3, 0, 1, 2, 3}},  // units above 15 visit the quadrants
        {224, 168, {0, 0, 2, 0, 0, 2, 0, 0}},  // unit 11: SearchMode 1 falls back below 240 pixels
        {160, 120, {0, 0, 0, 0, 0, 0, 0, 0}},  // unit 8: the whole frame, all pose groups
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.W);
        Tracker t(0x801, c.W, c.H);
        ftk::TrackerState* st = t.st();
        for (size_t f = 0; f < c.modes.size(); ++f) {
            // Only the scheduler runs, without any image work. The table stays empty, and every
            // frame must therefore be a full detection.
            ftk::scheduleFrame(st, t.table());
            EXPECT_EQ(st->fullFrame, 1);
            EXPECT_EQ(st->searchMode, c.modes[f]) << f;
            if (c.W == 160) {
                EXPECT_EQ(st->runPosePair12, 1);
                EXPECT_EQ(st->runPosePair34, 1);
            }
        }
    }
}

TEST(Scheduling, QuadrantRotationWithUnit16) {
    Tracker t(0x801, 640, 480);
    ftk::TrackerState* st = t.st();
    std::vector<int32_t> quadrants;
    // A quadrant comes up in every fourth frame, so 64 frames give 16 entries.
    for (int f = 0; f < 64; ++f) {
        ftk::scheduleFrame(st, t.table());
        if (st->searchMode == ftk::kQuadrant) quadrants.push_back(st->quadrantFull);
    }
    // Each round of four starts one quadrant later than the round before, so over 16 visits every
    // quadrant takes every place in the round.
    const std::vector<int32_t> expected = {0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2};
    EXPECT_EQ(quadrants, expected);
}

TEST(Scheduling, SearchPhaseSkinCycleAndDarkRetries) {
    Tracker t(0x801, 160, 120);  // unit 8: every full detection is SearchMode 0
    ftk::TrackerState* st = t.st();
    // Three counters run side by side: the phase counts 1 to 4, the skin cycle counts modulo 3,
    // and every third frame is a retry that alternates between levels 1 and 2.
    const int32_t phases[] = {1, 2, 3, 4, 1, 2, 3};
    const int32_t cycles[] = {1, 2, 0, 1, 2, 0, 1};
    const int32_t levels[] = {0, 0, 1, 0, 0, 2, 0};
    for (int f = 0; f < 7; ++f) {
        ftk::scheduleFrame(st, t.table());
        EXPECT_EQ(st->searchPhase, phases[f]);
        EXPECT_EQ(st->skinCycle, cycles[f]);
        EXPECT_EQ(st->enhanceLevel, levels[f]) << f;
    }
    // A dark scene stops the retry cycle.
    st->darkScene = 1;
    st->enhanceLevel = 0;
    // Six frames span two retry turns, so a retry that was merely late would still show.
    for (int f = 0; f < 6; ++f) {
        ftk::scheduleFrame(st, t.table());
        EXPECT_EQ(st->enhanceLevel, 0);
    }
}

TEST(Scheduling, TrackingFramesServeTheLongestWaitingMode) {
    Tracker t(0x801, 640, 480);
    ftk::TrackerState* st = t.st();
    ftk::FaceTable* table = t.table();
    table->count = 2;
    setFace(table, 0, 320, 240, 70);  // 58 < 70 <= 78, strictly inside the wide crop: 0x02
    setFace(table, 1, 100, 400, 30);  // small, bottom left outside the centre crop: 0x10
    EXPECT_EQ(ftk::facePositionFlags(st, table), 0x12);
    st->redetectInterval = 5;
    // One wait counter per SearchMode. -1 marks a mode that none of the faces calls for, and it
    // stays -1.
    const int32_t start[4] = {-1, 2, -1, 2};
    for (int m = 0; m < 4; ++m) st->modeWait[m] = start[m];
    // The mode with the longest wait runs and drops to 0 while the other wanted mode counts up. At
    // the start 2 and 2 tie and the lower mode 1 wins, leaving 0 and 3; then mode 3 runs, leaving
    // 1 and 0; then mode 1 again.
    const int32_t modes[3] = {1, 3, 1};
    const int32_t waits[3][4] = {{-1, 0, -1, 3}, {-1, 1, -1, 0}, {-1, 0, -1, 1}};
    for (int f = 0; f < 3; ++f) {
        // The count stays below the interval of 5, so these remain tracking frames.
        st->framesSinceFull = f + 1;
        ftk::scheduleFrame(st, table);
        EXPECT_EQ(st->fullFrame, 0);
        EXPECT_EQ(st->searchMode, modes[f]);
        for (int m = 0; m < 4; ++m) EXPECT_EQ(st->modeWait[m], waits[f][m]) << f << " " << m;
    }
    // A tracking frame in SearchMode 3 moves to the next quadrant holding a face: bottom left.
    EXPECT_EQ(st->quadrantTrack, 1);
}

TEST(Scheduling, FacePositionClasses) {
    Tracker t(0x801, 640, 480);
    ftk::TrackerState* st = t.st();
    ftk::FaceTable* table = t.table();
    table->count = 1;
    struct Case {
        int cx, cy, width, flags;
    };
    // The class depends on size first, then on position. 0x01 is the whole frame, 0x02 the wide
    // crop and 0x04 the centre crop. The rest are quadrants, 0x08 shifted left by the quadrant
    // number. In the third row y = 240 counts as the lower half, so the face gets 0x08 << 1 =
    // 0x10.
    const Case cases[] = {
        {320, 240, 120, 0x01},  // above (e x 55) >> 10 = 110
        {70, 240, 90, 0x01},    // between 78 and 110, outside the wide crop (x from 80)
        {80, 240, 90, 0x10},  // on the wide crop's border: neither 0x01 nor 0x02
        {300, 200, 60, 0x02},
        {300, 200, 40, 0x04},
        {100, 100, 40, 0x08}, {600, 100, 40, 0x20}, {600, 400, 40, 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " " << c.width);
        table->rect[0] = {c.cx - c.width / 2, c.cy - c.width / 2, c.cx + c.width / 2 - 1, c.cy + c.width / 2 - 1};
        EXPECT_EQ(ftk::facePositionFlags(st, table), c.flags);
    }
    // Units outside 9..16 put every face in the whole-frame class.
    Tracker small(0x801, 160, 120);
    small.table()->count = 1;
    small.table()->rect[0] = {60, 40, 79, 59};
    EXPECT_EQ(ftk::facePositionFlags(small.st(), small.table()), 0x01);
}

TEST(Scheduling, NewFacesInAQuadrantFollowWithFourQuadrantDetections) {
    Tracker t(0x801, 640, 480);
    ftk::TrackerState* st = t.st();
    ftk::FaceTable* table = t.table();
    table->count = 1;
    setFace(table, 0, 100, 100, 30);
    // As if a quadrant detection had just found a new face. The follow-up continues after quadrant
    // 2 and wraps: 3, 0, 1, 2. Then the normal rotation resumes with modes 0 and 1.
    st->newFaces = 1;
    st->newFacesMode = ftk::kQuadrant;
    st->quadrantFull = 2;
    const int32_t modes[6] = {3, 3, 3, 3, 0, 1};
    const int32_t quadrants[4] = {3, 0, 1, 2};
    for (int f = 0; f < 6; ++f) {
        ftk::scheduleFrame(st, table);
        EXPECT_EQ(st->fullFrame, 1) << f;
        EXPECT_EQ(st->searchMode, modes[f]) << f;
        if (f < 4) {
            EXPECT_EQ(st->quadrantFull, quadrants[f]);
            // Both pose pairs run while the follow-up lasts (unit above 15).
            EXPECT_EQ(st->runPosePair12 + st->runPosePair34, 2);
        }
        st->framesSinceFull = 0;
    }
    // The follow-up uses up the mark, so it does not start again by itself.
    EXPECT_EQ(st->newFaces, 0);
}

// ---- Coordinate maps

TEST(CoordinateMaps, SearchModesMapBothWays) {
    Tracker t(0x801, 640, 480);
    ftk::TrackerState* st = t.st();
    int x = 0, y = 0, s = 0;
    st->searchMode = ftk::kQuadrant;
    // This flag selects the quadrant counter that the maps use: quadrantFull in a full detection,
    // quadrantTrack in a tracking frame.
    st->fullFrame = 1;
    st->quadrantFull = 3;
    // Quadrant 3 starts at (320, 240) and has a step of 2.0, so its corner maps to 0, 0 and a size
    // of 100 to 50. A size is only scaled; the origin does not enter.
    ftk::frameToWorking(320, 240, 100, st, &x, &y, &s);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(s, 50);
    ftk::workingToFrame(0, 0, 50, st, &x, &y, &s);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    EXPECT_EQ(s, 100);
    // Left of a crop origin maps to negative working coordinates; nothing is clipped.
    st->searchMode = ftk::kCentreCrop;
    // The centre crop starts at (160, 120) with step 2.0: (100 - 160) / 2 = -30 and (100 - 120) /
    // 2 = -10. A caller has to allow for negative results.
    ftk::frameToWorking(100, 100, 10, st, &x, &y, &s);
    EXPECT_EQ(x, -30);
    EXPECT_EQ(y, -10);
    st->searchMode = ftk::kWideCrop;
    // Step 3.0 from the origin (80, 60).
    ftk::workingToFrame(10, 20, 30, st, &x, &y, &s);
    EXPECT_EQ(x, 80 + 30);
    EXPECT_EQ(y, 60 + 60);
    EXPECT_EQ(s, 90);
    // SearchMode 0 with step 1.0 maps every value to itself; an unknown mode writes nothing.
    Tracker one(0x801, 160, 120);
    one.st()->searchMode = ftk::kWholeFrame;
    ftk::frameToWorking(37, -5, 21, one.st(), &x, &y, &s);
    EXPECT_EQ(x, 37);
    EXPECT_EQ(y, -5);
    EXPECT_EQ(s, 21);
    one.st()->searchMode = 7;
    // The outputs keep what the caller put there, so a caller must not rely on them after an
    // unknown mode.
    x = y = s = 99;
    ftk::workingToFrame(1, 2, 3, one.st(), &x, &y, &s);
    EXPECT_EQ(x + y + s, 3 * 99);
    // An odd width puts the right quadrants at x = (W + 1) >> 1.
    Tracker odd(0x801, 641, 480);
    odd.st()->searchMode = ftk::kQuadrant;
    odd.st()->fullFrame = 0;
    // Quadrants are numbered down the columns: 1 is bottom left and 2 is top right, hence x = 642
    // >> 1 = 321 with y = 0.
    odd.st()->quadrantTrack = 2;
    ftk::workingToFrame(0, 0, 0, odd.st(), &x, &y, &s);
    EXPECT_EQ(x, 321);
    EXPECT_EQ(y, 0);
}

// ---- Dark scene

struct Gray {
    std::vector<uint8_t> pixels;
    ImageHeader header{};
    // The header points into the pixel vector without owning it. The vector must not be resized
    // while the header is in use, and a copied Gray would still point at the first one's pixels.
    Gray(int32_t w, int32_t h, std::vector<uint8_t> values) : pixels(std::move(values)) {
        header.width = w;
        header.height = h;
        header.pitch = w;
        header.data = pixels.data();
    }
};

TEST(DarkScene, LogStretchExamples) {
    int32_t table[256];
    struct Case {
        std::vector<uint8_t> image;  // 4 x 2
        // Pairs of an input value and its expected table entry. Some inputs do not occur in the
        // image: in the last case 5 lies below the darkest value and gives 0, while 61 lies above
        // the brightest and gives 255. The brightest value itself stays just short, at 253.
        std::vector<std::pair<int, int>> mapped;
    };
    const Case cases[] = {
        {{77, 77, 77, 77, 77, 77, 77, 77}, {{77, 0}}},
        {{0, 255, 0, 255, 0, 255, 0, 255}, {{0, 0}, {16, 127}, {128, 218}, {255, 249}}},
        {{10, 60, 20, 40, 10, 60, 30, 50}, {{5, 0}, {10, 0}, {20, 95}, {40, 194}, {60, 253}, {61, 255}, {200, 255}}},
    };
    for (const auto& c : cases) {
        Gray g(4, 2, c.image);
        // Source and destination are the same image, so the check below looks the values up from
        // the untouched copy in the case.
        ftk::stretchLog(&g.header, &g.header, table);
        for (auto [in, out] : c.mapped) EXPECT_EQ(table[in], out) << in;
        for (size_t i = 0; i < c.image.size(); ++i) EXPECT_EQ(g.pixels[i], table[c.image[i]]);
    }
    // Entry n is the natural logarithm of n + 1 times 2^20, cut to an integer: ln 2 gives 726817.
    // For 255 the product is about 5814539.98, so rounding would give another value.
    EXPECT_EQ(ftk::LogTable[1], 726817);
    EXPECT_EQ(ftk::LogTable[2], 1151978);
    EXPECT_EQ(ftk::LogTable[255], 5814539);
}

TEST(DarkScene, InPlaceStretchMeasuresWholeGroupsOnly) {
    int32_t table[256];
    std::vector<uint8_t> values(130 * 3);
    // Columns 0 to 127 rise from 20 to 20 + 63 = 83 in every row. Their mean is 51.5, which the
    // function returns truncated as 51.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(20 + (i % 130) / 2);
    for (int y = 0; y < 3; ++y) values[y * 130 + 128] = values[y * 130 + 129] = 250;  // not measured
    Gray g(130, 3, values);
    const int32_t mean = ftk::stretchLogInPlace(&g.header, table);
    int sum = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 128; ++x) sum += values[y * 130 + x];
    }
    EXPECT_EQ(mean, sum / (128 * 3));
    // The last two columns lie behind the last whole group: they are left out of the measurement,
    // and they also keep their value. Had 250 been measured, 83 would not be the brightest value.
    EXPECT_EQ(g.pixels[129], 250);
    EXPECT_EQ(g.pixels[2 * 130 + 128], 250);
    EXPECT_EQ(g.pixels[0], 0);      // the darkest measured value
    EXPECT_EQ(g.pixels[127], table[83]);  // the brightest measured value maps near the top
    EXPECT_GE(table[83], 250);
    // Narrower than one group: nothing measured or changed.
    Gray narrow(2, 2, {5, 6, 7, 8});
    EXPECT_EQ(ftk::stretchLogInPlace(&narrow.header, table), 0);
    EXPECT_EQ(narrow.pixels[3], 8);
}

TEST(DarkScene, EnhanceLevels) {
    int32_t table[256];
    for (int level : {0, 1, 2}) {
        Gray g(4, 1, {0, 16, 100, 255});
        ftk::enhanceDark(&g.header, &g.header, table, level);
        // Level 1 uses a flatter curve, which lifts 16 to 92 instead of 127 and ends at 194
        // instead of 249. Levels 0 and 2 give the same result.
        if (level == 1) {
            EXPECT_EQ(g.pixels, (std::vector<uint8_t>{0, 92, 176, 194}));
        } else {
            EXPECT_EQ(g.pixels, (std::vector<uint8_t>{0, 127, 207, 249}));
        }
    }
}

TEST(DarkScene, BrightnessOfAQuadrantDetectionDecidesTheScene) {
    // -1 (not measured) leaves the scene as it was.
    for (auto [brightness, dark] : {std::pair{16, 1}, {17, 0}, {0, 1}, {-1, 0}}) {
        Tracker t(0x801, 640, 480);
        ftk::TrackerState* st = t.st();
        st->subPhase = 2;  // the next full detection is SearchMode 3
        st->brightness = brightness;
        // A level other than 0 is set first, so the reset that goes with a dark scene can be seen.
        st->enhanceLevel = 1;
        ASSERT_EQ(t.track(), FTK_OK);
        EXPECT_EQ(st->searchMode, ftk::kQuadrant);
        EXPECT_EQ(st->darkScene, dark);
        if (dark == 1) {
            EXPECT_EQ(st->enhanceLevel, 0);
        }
    }
}

}  // namespace
