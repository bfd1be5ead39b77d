// Detector lifecycle, the detection entry's checks, the pyramid walk and the
// behaviour under refused allocations, on fixture cascades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "detect/detector_internal.h"
#include "tests/detect/fixture_models.h"
#include "tests/support/counting_mem.h"

using namespace vpl_detect;
using detect_test::FixtureModels;
using detect_test::Frame;
using detect_test::NoiseI420;

namespace {

// Scan models that never pass; verification that never confirms.
const FixtureModels& Rejecting() {
    // Each pair is a stage count and how many of those stages pass, in the order verification,
    // frontal scan, pose scan. The set is a function-local static, so it is built on first use and
    // then shared by the tests that ask for it.
    static FixtureModels m({13, 0}, {12, 0}, {14, 0});
    return m;
}
// Pose scan models pass 11 stages and fail the 12th: every window is carried, none hits.
const FixtureModels& Carrying() {
    // The pair {14, 11} does the work here: a window gets far enough through a pose model to be
    // carried to the next level but never to its end, so a walk visits the re-check levels and
    // still reports no face.
    static FixtureModels m({13, 0}, {12, 0}, {14, 11});
    return m;
}
// Everything passes: every scanned window is a hit and every face is confirmed.
const FixtureModels& Accepting() {
    // In each pair the passing stages equal the stage count, so a missing face in a test using
    // this set points at the code around the cascades and not at a cascade's verdict.
    static FixtureModels m({13, 13}, {12, 12}, {14, 14});
    return m;
}

// One record per scanned level. The scale is the working image's size divided by the level's size,
// so it falls towards 1.0 as levels get finer; lw and lh include the padding that small levels
// receive.
struct Level {
    double scale;
    int kind, lw, lh;
};

// The context is the address of the vector in Walk, which has to outlive the detection call
// because records are appended while the scan is running.
void Observe(void* ctx, double s, int32_t kind, int32_t lw, int32_t lh) {
    static_cast<std::vector<Level>*>(ctx)->push_back({s, kind, lw, lh});
}

// The embedded DetectResult points at this object's own arrays, so a copied Result would still
// refer to the arrays of its source; pass it by reference. The count starts at -7, a value no
// detection produces, which tells a call that never wrote the count from one that found no face.
struct Result {
    FaceRect faces[16];
    int32_t codes[16];
    DetectResult r;
    Result() : r{faces, -7, codes} {}
};

// Runs one detection and returns the levels in the order they were scanned. It also expects a
// count of exactly 0, so it suits model sets that find nothing and pictures that are really
// searched: an accepted face, or an untouched count of -7, fails the calling test.
std::vector<Level> Walk(const FixtureModels& models, int w, int h, int mode = 8) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    EXPECT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, mode, 30, 10, models.set()), 0);
    std::vector<Level> levels;
    // The engine exists only once creation has succeeded, so the observer is attached here, before
    // the single detection call that it watches.
    d->engine->levelObserver = Observe;
    d->engine->levelObserverContext = &levels;
    Frame f = NoiseI420(w, h, true);
    Result res;
    EXPECT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &res.r, nullptr, 0), 0);
    EXPECT_EQ(res.r.count, 0);
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    return levels;
}

// Same count, rectangles and codes.
bool SameResult(const Result& a, const Result& b) {
    // Comparing the counts first makes one loop bound valid for both sides. Entries past the count
    // are never written by the Result constructor, so they must stay out of the comparison.
    if (a.r.count != b.r.count) return false;
    for (int i = 0; i < a.r.count; ++i) {
        const FaceRect &p = a.faces[i], &q = b.faces[i];
        if (p.left != q.left || p.top != q.top || p.right != q.right || p.bottom != q.bottom ||
            a.codes[i] != b.codes[i])
            return false;
    }
    return true;
}

// Reduces a walk to its kinds, so that a whole sequence of levels can be checked with a single
// comparison.
std::vector<int> Kinds(const std::vector<Level>& levels) {
    std::vector<int> k;
    for (const Level& l : levels) k.push_back(l.kind);
    return k;
}

}  // namespace

TEST(DetectorLifecycle, RefusesBadArgumentsAndMissingModels) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    // The last three numbers are the mode, the unit and the greatest number of faces; a maximum of
    // 0 is refused with code 2, and the output pointer stays null.
    EXPECT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 0, Accepting().set()), 2);
    EXPECT_EQ(d, nullptr);
    // The set is copied before one entry is blanked, because the fixture behind Accepting() is
    // shared with other tests and must stay complete.
    ModelSet missing = Accepting().set();
    missing.point[3] = nullptr;
    missing.pointSize[3] = 0;
    EXPECT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, missing), 1);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    // A mode outside the known numbers is no error: creation succeeds and the engine falls back to
    // orientation mode 2.
    for (int mode : {1, 10, -3}) {
        ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, mode, 30, 10, Accepting().set()), 0);
        EXPECT_EQ(d->engine->orientationMode, 2) << mode;
        // The frontal scan model runs 10 of its 12 stages; the model itself keeps all 12.
        EXPECT_EQ(d->engine->scanStageEnd[0], kFrontalScanStages);
        EXPECT_EQ(d->engine->scanModel[0]->stageCount, 12);
        // Only the frontal model is cut short; the pose model in slot 1 runs to its own last
        // stage, which is 14 in this fixture.
        EXPECT_EQ(d->engine->scanStageEnd[1], d->engine->scanModel[1]->stageCount);
        FDT_DestroyDetector(mem.handle(), d);
    }
    // A unit below 2 counts as 2; a unit whose buffers no heap can hold is out of memory.
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 1, 10, Accepting().set()), 0);
    // The working image's side limit is 20 times the unit: unit 1 is raised to 2 and gives 2 * 20
    // = 40, just as unit 30 gives the 600 and unit 10 the 200 seen in other tests.
    EXPECT_EQ(d->engine->boundW, 40);
    FDT_DestroyDetector(mem.handle(), d);
    // Destroying takes the pointer by value and leaves d as it was, so it is cleared by hand;
    // otherwise the null check after the refused creations would see the old address.
    d = nullptr;
    // Unit 5000 would need a side of 100000, whose square no longer fits in 32 bits, while unit
    // 1000 gives 20000, whose square of 400 million still does. Both sizes must end in code 4 with
    // nothing left allocated.
    EXPECT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 5000, 10, Accepting().set()), 4);
    EXPECT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 1000, 10, Accepting().set()), 4);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
    const VersionRecord* v = FDT_GetVersion();
    // The build number is also the third part of the version text, so the two expectations have to
    // change together.
    EXPECT_EQ(v->build, 10721);
    EXPECT_STREQ(v->versionText, "Veltrix_FaceDetection_3.0.10721.59");
}

TEST(DetectorLifecycle, EveryRefusedAllocationOfCreationIsReleased) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    FDT_DestroyDetector(mem.handle(), d);
    // Clears the call counter, so the number read after the next creation covers that creation
    // alone. It is read before the detector is destroyed for the same reason.
    mem.reset();
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    const int allocations = mem.calls();
    FDT_DestroyDetector(mem.handle(), d);
    // Creation is repeated once for each allocation it makes, and in round n the nth one is
    // refused. This walks through every exit that a failed allocation can take, including those
    // where most buffers already exist and have to be given back.
    for (int n = 1; n <= allocations; ++n) {
        d = nullptr;
        mem.failAt(n);
        int32_t code = FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set());
        mem.reset();
        // Code 4 is out of memory; code 1, the one a missing model gives, is accepted as well, so
        // the test does not depend on which step reports the refusal.
        EXPECT_TRUE(code == 4 || code == 1) << n << ": " << code;
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(mem.liveBlocks(), 0u) << n;
    }
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(DetectEntry, ChecksThePictureBeforeScanning) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    Frame f = NoiseI420(64, 48, true);
    Result res;
    // Each of the three calls leaves out one required argument: the detector, the picture, then
    // the result. A null callback, by contrast, is allowed and is what most tests pass.
    EXPECT_EQ(FDT_DetectFaces(mem.handle(), nullptr, &f.image, &res.r, nullptr, 0), 2);
    EXPECT_EQ(FDT_DetectFaces(mem.handle(), d, nullptr, &res.r, nullptr, 0), 2);
    EXPECT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, nullptr, nullptr, 0), 2);
    // Each row changes one property of an otherwise valid 64 x 48 frame, so a refusal has one
    // possible cause. BGR, for example, needs 3 * 64 = 192 bytes a row, so a pitch of 64 is
    // refused although it is enough for luma.
    struct Case {
        const char* what;
        uint32_t format;
        int plane;     // plane set to null, or -1
        int pitch0;    // 0 keeps the frame's
    } cases[] = {
        {"planar 4:2:0 with swapped chroma planes", 0x605, -1, 0},
        {"16-bit RGB", 0x101, -1, 0},
        {"32-bit RGB", 0x302, -1, 0},
        {"no luma plane", 0x601, 0, 0},
        {"no V plane", 0x601, 2, 0},
        {"short luma rows", 0x601, -1, 63},
        {"BGR with luma-sized rows", 0x201, -1, 64},
        {"no chroma plane", 0x801, 1, 0},
    };
    for (const Case& c : cases) {
        // A fresh frame for each case, so that a plane or pitch changed for one row cannot cause
        // the refusal expected of the next.
        Frame g = NoiseI420(64, 48, true);
        g.image.format = c.format;
        if (c.plane >= 0) g.image.plane[c.plane] = nullptr;
        if (c.pitch0) g.image.pitch[0] = c.pitch0;
        Result r;
        EXPECT_EQ(FDT_DetectFaces(mem.handle(), d, &g.image, &r.r, nullptr, 0), 2) << c.what;
        EXPECT_EQ(r.r.count, -7) << c.what;  // untouched
    }
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(DetectEntry, EvenSizesAndElongatedPictures) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Rejecting().set()), 0);
    // Sizes are rounded down to even numbers before the shape is judged, and a picture whose
    // longer side is more than 7 times the shorter is not searched. So 701 x 100 becomes 700 x
    // 100, a ratio of exactly 7, and is searched, while 702 x 100 is not.
    struct Case {
        int w, h, readW, readH;
        bool searched;
    } cases[] = {
        {641, 480, 640, 480, true}, {700, 100, 700, 100, true}, {701, 100, 700, 100, true},
        {702, 100, 702, 100, false}, {100, 800, 100, 800, false}, {3, 3, 2, 2, true},
    };
    for (const Case& c : cases) {
        // The frame is made one pixel larger each way and its size fields are then lowered, so the
        // buffers cover the odd sizes as well.
        Frame f = NoiseI420(c.w + 1, c.h + 1, true);
        f.image.width = c.w;
        f.image.height = c.h;
        Result r;
        EXPECT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, nullptr, 0), 0) << c.w;
        // The rounded size is written back into the caller's own ImageBuffer, so callers see their
        // width and height change.
        EXPECT_EQ(f.image.width, c.readW);
        EXPECT_EQ(f.image.height, c.readH);
        // A picture that is too elongated still returns 0, but its count is left alone. A caller
        // that does not preset the count cannot tell this from a real result.
        EXPECT_EQ(r.r.count, c.searched ? 0 : -7) << c.w << "x" << c.h;
    }
    // The last case is 3 x 3, rounded to 2 x 2, and the working image keeps that size: tiny
    // pictures are not enlarged at this point.
    EXPECT_EQ(d->engine->workW, 2);
    FDT_DestroyDetector(mem.handle(), d);
}

TEST(Pyramid, LevelKindsOfA600By450WorkingImage) {
    // 640 x 480 works at 600 x 450: two full levels, then carry and re-check levels
    // alternate from the threshold 1.2^15 down to a re-check level at 1.0.
    std::vector<Level> levels = Walk(Carrying(), 640, 480);
    // The coarsest level is 1.2^17, where the shorter side is 450 / 22.19, about 20.3 pixels; one
    // more step would leave 16.9, less than the 20-pixel window. The exponents 17 down to 0 make
    // 18 levels.
    ASSERT_EQ(levels.size(), 18u);
    for (size_t i = 0; i < levels.size(); ++i) {
        EXPECT_NEAR(levels[i].scale, std::pow(1.2, 17 - static_cast<int>(i)), 1e-9) << i;
        const int expected = i < 2 ? kLevelFull : (i % 2 == 0 ? kLevelCarry : kLevelRecheck);
        EXPECT_EQ(levels[i].kind, expected) << i;
    }
    EXPECT_EQ(levels.back().lw, 600);
    EXPECT_EQ(levels.back().lh, 450);
}

TEST(Pyramid, LevelKindsOfA100By100WorkingImage) {
    std::vector<Level> levels = Walk(Carrying(), 100, 100);
    ASSERT_EQ(levels.size(), 9u);
    // The values are 0 for full, 1 for carry and 2 for re-check levels. The shorter side is 100 /
    // 1.2^8, about 23.3, at the start, and a ninth step would bring it to 19.4, so the walk has
    // the nine exponents 8 down to 0.
    std::vector<int> kinds = {0, 0, 0, 1, 2, 1, 2, 1, 2};
    EXPECT_EQ(Kinds(levels), kinds);
    EXPECT_NEAR(levels[0].scale, std::pow(1.2, 8), 1e-9);
    EXPECT_NEAR(levels[3].scale, std::pow(1.2, 5), 1e-9);
    EXPECT_NEAR(levels.back().scale, 1.0, 1e-9);
}

TEST(Pyramid, ReCheckLevelsWithNothingCarriedAreSkipped) {
    // Nothing is carried: after the full levels only carry levels remain, one step
    // apart, and the level 1.0 is not scanned.
    std::vector<Level> levels = Walk(Rejecting(), 100, 100);
    // Measured against the nine levels of the carrying walk on the same size, the three re-check
    // levels drop out, which leaves three full and three carry levels.
    std::vector<int> kinds = {0, 0, 0, 1, 1, 1};
    EXPECT_EQ(Kinds(levels), kinds);
    EXPECT_NEAR(levels.back().scale, 1.2, 1e-9);
}

TEST(Pyramid, TinyPicturesHaveOneEnlargedPaddedLevel) {
    // A shorter side of at most 21 gives one level at 1/1.2, padded by 6 on each side
    // when a side is at most 24 (a 24 x 40 level becomes 36 x 52).
    struct Case {
        // For 40 x 20 the enlarged level is 48 x 24, and 6 pixels on each side make it 60 x 36.
        // The last row shows that the two limits are separate: a shorter side of 22 is too large
        // for enlarging, so the scale is 1.0, yet 22 is within 24, so 42 x 22 is still padded to
        // 54 x 34.
        int w, h;
        double scale;
        int lw, lh;
    } cases[] = {{40, 20, kPyramidStep, 60, 36}, {20, 34, kPyramidStep, 36, 52},
                 {60, 20, kPyramidStep, 84, 36}, {42, 22, 1.0, 54, 34}};
    for (const Case& c : cases) {
        std::vector<Level> levels = Walk(Rejecting(), c.w, c.h);
        // A fatal check, because the lines after it index the first level and would read an empty
        // vector if the walk had scanned nothing.
        ASSERT_EQ(levels.size(), 1u) << c.w << "x" << c.h;
        EXPECT_EQ(levels[0].kind, kLevelFull);
        EXPECT_EQ(levels[0].scale, c.scale);
        EXPECT_EQ(levels[0].lw, c.lw) << c.w << "x" << c.h;
        EXPECT_EQ(levels[0].lh, c.lh) << c.w << "x" << c.h;
    }
    // A shorter side up to 35 keeps every level full.
    for (const Level& l : Walk(Rejecting(), 34, 34)) EXPECT_EQ(l.kind, kLevelFull);
    // At 36 the walk goes beyond the full levels. With rejecting models nothing is carried, so the
    // closing re-check level is skipped and the last one scanned is a carry level.
    EXPECT_EQ(Kinds(Walk(Rejecting(), 36, 36)).back(), kLevelCarry);
}

TEST(ScanGrid, ListsOnlySkinCentredWindowsAndStopsAtCapacity) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Rejecting().set()), 0);
    DetectorEngine* e = d->engine;
    // A 500 x 500 level of a 600 x 600 working image at step 1.5 lists 321 x 321 windows.
    e->workW = e->workH = 600;
    // The grid builder is called directly, so the test sets the level state that a scan would have
    // prepared. The scale is held as a double, a float and a fixed-point number with 10 fraction
    // bits, and the three have to agree: 1.2 * 1024 is cut to 1228.
    e->levelScale = 1.2;
    e->levelScaleF = 1.2f;
    e->levelQ10 = static_cast<int32_t>(1.2 * 1024.0);
    e->levelW = e->levelH = 500;
    // The skin mask has half the working image's resolution, hence 300 for 600.
    e->skinMask->width = e->skinMask->height = 300;
    MemSet(e->skinMask->data, 1, static_cast<uint32_t>(300 * e->skinMask->pitch));
    const int32_t step = GridStepQ10(e->levelQ10);
    // In units of 1/1024 pixel, 1536 is a step of 1.5 pixels.
    ASSERT_EQ(step, 1536);
    int32_t count = 0;
    ScanWindow* list = e->windowLists[0];
    // Both ranges run from 0 to 480 inclusive, 480 being the last place where a 20-pixel window
    // fits in 500. 480 / 1.5 = 320 steps, so there are 321 places along each axis.
    FDT_BuildWindowGrid(e, list, e->listCapacity, &count, 0, 480 * 1024, step, 0, 480 * 1024);
    EXPECT_EQ(count, 321 * 321);
    EXPECT_GE(e->listCapacity, 321 * 321);
    // Grid places are rounded to whole pixels with halves going up: 1.5 becomes 2, 3.0 stays 3 and
    // 4.5 becomes 5.
    EXPECT_EQ(list[1].position, 2);  // columns 0, 2, 3, 5, ...
    EXPECT_EQ(list[2].position, 3);
    // Windows are listed row by row, so index 321 is the first window of the second row, at y =
    // 1.5 rounded to 2.
    EXPECT_EQ(list[321].position, ListPosition(0, 2));
    // A writer stops at its end.
    list[1000].position = -5;
    // With a capacity of 1000 the last writable index is 999, so the marker placed at index 1000
    // shows any write past the end.
    FDT_BuildWindowGrid(e, list, 1000, &count, 0, 480 * 1024, step, 0, 480 * 1024);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(list[1000].position, -5);
    // Mask bytes other than exactly 1 list nothing.
    MemSet(e->skinMask->data, 2, static_cast<uint32_t>(300 * e->skinMask->pitch));
    FDT_BuildWindowGrid(e, list, 1000, &count, 0, 480 * 1024, step, 0, 480 * 1024);
    // The count was 1000 before this call, so 0 also shows that the builder sets the count afresh
    // and does not add to it.
    EXPECT_EQ(count, 0);
    FDT_DestroyDetector(mem.handle(), d);
}

TEST(Detection, AcceptedWindowsBecomeAtMostMaxFacesInsideThePicture) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    Frame f = NoiseI420(240, 180, true);
    Result r;
    ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, nullptr, 0), 0);
    // Without this check the loop over the faces could pass by having nothing to look at.
    EXPECT_GT(r.r.count, 0);
    EXPECT_LE(r.r.count, 10);
    for (int i = 0; i < r.r.count; ++i) {
        EXPECT_GE(r.faces[i].left, 0);
        EXPECT_GE(r.faces[i].top, 0);
        EXPECT_LE(r.faces[i].right, 240);
        EXPECT_LE(r.faces[i].bottom, 180);
        EXPECT_EQ(r.codes[i], 1);  // found upright first; raw hits fold to upright too
    }
    // Skin-free chroma lists no window at all.
    Frame blue = NoiseI420(240, 180, false);
    // The detector and the Result are both reused. The count was above 0, so reading 0 now shows
    // that it was really written and that no face of the previous picture survived.
    ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &blue.image, &r.r, nullptr, 0), 0);
    EXPECT_EQ(r.r.count, 0);
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Scan models of a single stage have no quick pass: every window goes on to that stage,
// which alone decides (passing everywhere finds faces, failing everywhere finds none).
TEST(Detection, SingleStageScanModelsLetTheirOnlyStageDecide) {
    for (bool pass : {true, false}) {
        // Verification passes in both rounds, which leaves the single scan stage as the only thing
        // that differs between them.
        const FixtureModels models({13, 13}, {1, pass ? 1 : 0}, {1, pass ? 1 : 0});
        vpl_test::CountingMem mem;
        FaceDetector* d = nullptr;
        ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, models.set()), 0);
        Frame f = NoiseI420(240, 180, true);
        Result r;
        ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, nullptr, 0), 0);
        if (pass) {
            EXPECT_GT(r.r.count, 0);
        } else {
            EXPECT_EQ(r.r.count, 0);
        }
        FDT_DestroyDetector(mem.handle(), d);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

TEST(Detection, EveryRefusedAllocationGivesOutOfMemoryOrAResultWithoutLeaks) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    Frame f = NoiseI420(64, 64, true);
    Result ref;
    // The blocks the detector itself owns. A detection call may allocate more while it runs but
    // must come back to this number, whether it succeeds or fails.
    const size_t live = mem.liveBlocks();
    mem.reset();
    ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &ref.r, nullptr, 0), 0);
    const int allocations = mem.calls();
    // If detection allocated nothing, the loop over refusals would not run and the test would
    // prove nothing.
    ASSERT_GT(allocations, 0);
    EXPECT_EQ(mem.liveBlocks(), live);
    for (int n = 1; n <= allocations; ++n) {
        Result r;
        mem.failAt(n);
        // The same detector is used after each failed call, so a refusal must also leave no
        // half-updated state behind that would change a later result.
        int32_t code = FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, nullptr, 0);
        mem.reset();
        EXPECT_TRUE(code == 0 || code == 4) << n << ": " << code;
        // Success means the refusal changed nothing: no candidate or face was dropped.
        if (code == 0) {
            EXPECT_TRUE(SameResult(r, ref)) << n;
        }
        if (n == 1) {
            EXPECT_EQ(code, 4);  // the candidate store
            // The first allocation comes before the result is touched, so the caller's count still
            // holds its preset value.
            EXPECT_EQ(r.r.count, -7);
        }
        EXPECT_LE(r.r.count, 10);
        EXPECT_EQ(mem.liveBlocks(), live) << n;
    }
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(Pyramid, WideLevelsAreScannedAcrossTheirWholeWidth) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Carrying().set()), 0);
    Frame f = NoiseI420(640, 480, true);
    Result r;
    ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, nullptr, 0), 0);
    // The finest level is 600 columns wide, scanned in two bands of the 512-column
    // integrals; windows carried onto it reach its right end and stay inside it.
    const DetectorEngine* e = d->engine;
    EXPECT_EQ(e->levelW, 600);
    EXPECT_EQ(e->bandCount, 2);
    int32_t total = 0;
    // Carried windows are counted in several parts but lie one after another in carryArea, so the
    // sum of the counts is the number of used entries.
    for (int32_t c : e->carried) total += c;
    ASSERT_GT(total, 0);
    int32_t rightmost = 0;
    for (int32_t i = 0; i < total; ++i) {
        // A list position packs both coordinates into one number, and ListX and ListY take them
        // apart again.
        const int32_t x = ListX(e->carryArea[i].position), y = ListY(e->carryArea[i].position);
        EXPECT_LE(x, 600 - kWindow);
        EXPECT_LE(y, 450 - kWindow);
        rightmost = std::max(rightmost, x);
    }
    // The first band ends by column 512, so a window start above 560 can only come from the second
    // band; the largest possible start is 600 - 20 = 580.
    EXPECT_GT(rightmost, 560);
    FDT_DestroyDetector(mem.handle(), d);
}

TEST(Detection, RefusedAllocationsWhileVerificationRejectsFaces) {
    // Every window hits but verification confirms nothing: faces come only from groups of
    // more than two hits, and every pass verifies, rejects and merges again.
    static FixtureModels models({13, 0}, {12, 12}, {14, 14});
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, models.set()), 0);
    Frame f = NoiseI420(64, 64, true);
    Result ref;
    const size_t live = mem.liveBlocks();
    mem.reset();
    ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &ref.r, nullptr, 0), 0);
    // The count may be 0 or more here; the check only shows that it was written. The exact value
    // serves as the reference for the rounds below.
    EXPECT_GE(ref.r.count, 0);
    const int allocations = mem.calls();
    int outOfMemory = 0;
    for (int n = 1; n <= allocations; ++n) {
        Result r;
        mem.failAt(n);
        int32_t code = FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, nullptr, 0);
        mem.reset();
        EXPECT_TRUE(code == 0 || code == 4) << n;
        if (code == 0) {
            EXPECT_TRUE(SameResult(r, ref)) << n;
        }
        outOfMemory += code == 4;
        EXPECT_EQ(mem.liveBlocks(), live) << n;
    }
    // The refused candidate store accounts for one failure, so a higher number shows that later
    // refusals are reported too and not swallowed.
    EXPECT_GT(outOfMemory, 1);
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Detection, FixedOrientationModesReportTheirOrientation) {
    // Pairs a mode with the one code its faces must carry: modes 3 to 6 give codes 1 to 4 in turn,
    // while modes 7 and 9 report upright faces here.
    struct Case {
        int mode, code;
    } cases[] = {{3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 1}, {9, 1}};
    // One frame serves all modes. Its sides are already even, so the rounding done by a detection
    // call leaves it unchanged.
    Frame f = NoiseI420(120, 90, true);
    for (const Case& c : cases) {
        vpl_test::CountingMem mem;
        FaceDetector* d = nullptr;
        ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, c.mode, 30, 10, Accepting().set()), 0);
        Result r;
        ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, nullptr, 0), 0);
        EXPECT_GT(r.r.count, 0) << c.mode;
        for (int i = 0; i < r.r.count; ++i) EXPECT_EQ(r.codes[i], c.code) << "mode " << c.mode;
        FDT_DestroyDetector(mem.handle(), d);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

TEST(ScanGrid, NeighboursStayInsideTheScannedLevel) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    DetectorEngine* e = d->engine;
    e->workW = e->workH = 100;
    e->levelScale = 1.0;
    e->levelScaleF = 1.0f;
    e->levelQ10 = 1024;
    // In a level of 60 pixels a 20-pixel window can start at 40 at most, which is why 40 is the
    // edge value in the cases below.
    e->levelW = e->levelH = e->scanW = 60;
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    Sequence* hits = VIS_CreateSequence(0, 56, sizeof(FaceCandidate), store, mem.handle());
    CAS_SetPointWindowScale(e->scanModel[0], 1.0);
    // The neighbour one pixel to the right is tried first and the one below second, and at most
    // one is added. At x = 40 the right one would leave the level, so the lower one is taken; at
    // (40, 40) neither fits and the window stands alone.
    struct Case {
        int x, y;
        int hits;           // the window and at most one neighbour
        int nx, ny;         // where the neighbour lies
    } cases[] = {{10, 10, 2, 11, 10}, {40, 10, 2, 40, 11}, {10, 40, 2, 11, 40}, {40, 40, 1, 0, 0}};
    for (const Case& c : cases) {
        // Emptied for each case, because the checks address the hits by index from 0.
        VIS_ClearSequence(hits);
        ScanWindow w = {ListPosition(c.x, c.y), 1000};
        ASSERT_EQ(FDT_RecordCandidate(mem.handle(), &w, nullptr, e->scanModel[0], hits, 0, 0, 1, e), Status::kOk);
        ASSERT_EQ(ListSize(hits), c.hits) << c.x << "," << c.y;
        EXPECT_EQ(ListAt(hits, 0)->x, c.x);
        if (c.hits == 2) {
            EXPECT_EQ(ListAt(hits, 1)->x, c.nx);
            EXPECT_EQ(ListAt(hits, 1)->y, c.ny);
        }
    }
    // The right neighbour is not tried when it is the next window of the list.
    VIS_ClearSequence(hits);
    ScanWindow w = {ListPosition(10, 10), 1000}, next = {ListPosition(11, 10), 1000};
    ASSERT_EQ(FDT_RecordCandidate(mem.handle(), &w, &next, e->scanModel[0], hits, 0, 0, 1, e), Status::kOk);
    // The window at (11, 10) comes up by itself as the next list entry, so recording it here would
    // count it twice; the neighbour below, at (10, 11), takes its place.
    ASSERT_EQ(ListSize(hits), 2);
    EXPECT_EQ(ListAt(hits, 1)->y, 11);
    // The sequence lives in this store and goes with it, so it needs no release of its own; the
    // final count of live blocks confirms that.
    VIS_ReleaseBlockStore(&store, mem.handle());
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Verification, CropSumsLeaveTheLevelsSquaredSumsAlone) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    DetectorEngine* e = d->engine;
    DetectorFaceList* faces = d->faces;
    e->workW = e->workH = 100;
    // With the input as large as the working image the two coordinate systems coincide, so the
    // face rectangle needs no scaling.
    e->inputWidth = e->inputHeight = 100;
    e->orientation = 1;
    e->skinMask->width = e->skinMask->height = 50;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) e->luma->data[y * e->luma->pitch + x] = static_cast<uint8_t>((x * 37 + y * 11) ^ (x * y));
    const uint32_t squaredBytes = static_cast<uint32_t>(e->squaredIntegral->pitch * 60);
    // A snapshot of the first 60 rows. Verification builds sums for its crop, and a level scan
    // still relies on the squared sums held here, so these bytes must be the same afterwards.
    std::vector<uint8_t> before(e->squaredIntegral->data, e->squaredIntegral->data + squaredBytes);
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    // Verification gathers its hits in these sequences, which must exist before the call; here
    // they come from a store that belongs to the test.
    for (Sequence*& g : e->grouped) g = VIS_CreateSequence(0, 56, sizeof(FaceCandidate), store, mem.handle());
    e->verifyHits = VIS_CreateSequence(0, 56, sizeof(VerifyHit), store, mem.handle());
    faces->count = 1;
    faces->rects[0] = FaceRect{20, 20, 59, 59};
    // Valid but not yet verified is the state of a newly found face, and it is what makes the call
    // below look at this entry.
    faces->valid[0] = 1;
    faces->verified[0] = 0;
    faces->poses[0] = 15;
    ASSERT_EQ(FDT_VerifyNewFaces(mem.handle(), faces, e), Status::kOk);
    EXPECT_EQ(faces->verified[0], 1);
    EXPECT_EQ(faces->valid[0], 1);  // accepting cascades confirm the face
    EXPECT_TRUE(std::equal(before.begin(), before.end(), e->squaredIntegral->data));
    // These pointers refer to memory in the store released next, so they are cleared first and the
    // engine is not destroyed while holding dangling ones.
    for (Sequence*& g : e->grouped) g = nullptr;
    e->verifyHits = nullptr;
    VIS_ReleaseBlockStore(&store, mem.handle());
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

namespace {
// Collects what the callback sees. The count adds up over all calls, faces holds the number from
// the latest call, and inside turns false at the first bad face and stays false.
struct Calls {
    int count = 0;
    int faces = 0;
    bool inside = true;
};
// The callback receives only an integer from its caller and no pointer, so the record is reached
// through this global, which must be set before detection starts.
Calls* g_calls = nullptr;
void OnFound(DetectResult* view, int32_t user) {
    ++g_calls->count;
    g_calls->faces = view->count;
    for (int i = 0; i < view->count; ++i)
        g_calls->inside = g_calls->inside && view->faces[i].right <= 480 && view->faces[i].bottom <= 360 &&
                          user == 77;
}
}  // namespace

TEST(Detection, FoundCallbackSeesFacesInPictureCoordinates) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 10, 10, Accepting().set()), 0);
    Frame f = NoiseI420(480, 360, true);  // working scale 2.4 at unit 10
    Calls calls;
    g_calls = &calls;
    Result r;
    ASSERT_EQ(FDT_DetectFaces(mem.handle(), d, &f.image, &r.r, OnFound, 77), 0);
    EXPECT_GT(calls.count, 0);
    EXPECT_GT(calls.faces, 0);
    EXPECT_TRUE(calls.inside);
    // Some face reaches beyond the working image's 200 x 150 pixels once scaled back.
    bool beyond = false;
    // An unscaled rectangle could not pass column 200, so one face beyond it proves that the
    // results are in picture coordinates.
    for (int i = 0; i < r.r.count; ++i) beyond = beyond || r.faces[i].right > 200;
    EXPECT_TRUE(beyond);
    FDT_DestroyDetector(mem.handle(), d);
    // The record is a local of this test, so the global must not go on pointing at it.
    g_calls = nullptr;
}

TEST(DetectEntry, ReadsOnlyThePlanesAndRowsOfEveryFormat) {
    // Planes sized exactly for the format at the smallest pitches: any read past them is
    // caught by the address sanitizer build.
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Accepting().set()), 0);
    const uint32_t formats[] = {0x201, 0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802, 0x803};
    const int sides[] = {2, 23, 64, 131};
    for (uint32_t format : formats)
        for (int w0 : sides)
            for (int h0 : sides) {
                // Planes are sized for the even part of the picture, 22 for 23 and 130 for 131,
                // while the image itself is given the odd size. The row or column that is rounded
                // away therefore has no memory behind it.
                const int w = w0 & ~1, h = h0 & ~1;
                int64_t rows1 = 0, pitch0 = w, pitch1 = 0;
                int planes = 1;
                // Works out the smallest layout of each format. The packed ones use 3 or 2 bytes a
                // pixel in a single plane; the others have either two half-width chroma planes or
                // one full-width plane, with half or all of the rows.
                switch (format) {
                    case 0x201: pitch0 = 3 * w; break;
                    case 0x501: case 0x503: case 0x506: pitch0 = 2 * w; break;
                    case 0x601: planes = 3; pitch1 = w / 2; rows1 = h / 2; break;
                    case 0x603: planes = 3; pitch1 = w / 2; rows1 = h; break;
                    case 0x801: case 0x802: planes = 2; pitch1 = w; rows1 = h / 2; break;
                    default: planes = 2; pitch1 = w; rows1 = h; break;
                }
                std::vector<uint8_t> p0(static_cast<size_t>(pitch0 * h)), p1(static_cast<size_t>(pitch1 * rows1)),
                    p2(static_cast<size_t>(pitch1 * rows1));
                // Multiplying by 131 alone would repeat after 256 bytes; adding i >> 7 shifts the
                // pattern so that it keeps changing through larger planes.
                for (size_t i = 0; i < p0.size(); ++i) p0[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
                // Both chroma planes have the same size for every format, so one loop fills them.
                // The values stay between 120 and 135, close to neutral colour.
                for (size_t i = 0; i < p1.size(); ++i) p1[i] = p2[i] = static_cast<uint8_t>(120 + (i & 15));
                ImageBuffer im = {};
                im.format = format;
                im.width = w0;
                im.height = h0;
                im.plane[0] = p0.data();
                im.pitch[0] = static_cast<int32_t>(pitch0);
                if (planes >= 2) {
                    im.plane[1] = p1.data();
                    im.pitch[1] = static_cast<int32_t>(pitch1);
                }
                if (planes >= 3) {
                    im.plane[2] = p2.data();
                    im.pitch[2] = static_cast<int32_t>(pitch1);
                }
                Result r;
                const int32_t code = FDT_DetectFaces(mem.handle(), d, &im, &r.r, nullptr, 0);
                EXPECT_EQ(code, 0) << std::hex << format << std::dec << " " << w0 << "x" << h0;
                EXPECT_LE(r.r.count, 10);
                // Very elongated sizes such as 130 x 2 are not searched and leave the count at -7,
                // so it is raised to 0 before it is used as a bound.
                for (int i = 0; i < std::max(r.r.count, 0); ++i) {
                    EXPECT_LE(r.faces[i].right, w);
                    EXPECT_LE(r.faces[i].bottom, h);
                }
            }
    FDT_DestroyDetector(mem.handle(), d);
}

TEST(ScanGrid, KnownFacesAreMappedOntoPaddedLevels) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Rejecting().set()), 0);
    DetectorEngine* e = d->engine;
    // The level 1.728 of a 40 x 40 working image is 23 x 23, padded to 35 x 35.
    e->workW = e->workH = 40;
    e->levelScale = 1.728;
    e->levelScaleF = 1.728f;
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    Sequence* known = VIS_CreateSequence(0, 56, sizeof(FaceCandidate), store, mem.handle());
    // Two entries, of which only the first is valid, so the expected list length of 1 also checks
    // that the rejected one is passed over.
    d->faces->count = 2;
    d->faces->rects[0] = FaceRect{0, 0, 39, 39};
    d->faces->valid[0] = 1;
    d->faces->rects[1] = FaceRect{0, 0, 0, 0};
    d->faces->valid[1] = 0;  // rejected faces protect nothing
    ASSERT_EQ(FDT_CollectKnownFaces(mem.handle(), d->faces, known, e), Status::kOk);
    ASSERT_EQ(ListSize(known), 1);
    const FaceCandidate* k = ListAt(known, 0);
    // The face starts at 0 in the working image, so its position on the level is the padding
    // alone. Its 40 pixels, 0 to 39 inclusive, divided by 1.728 give 23.1, cut to 23.
    EXPECT_EQ(k->x, 6);
    EXPECT_EQ(k->y, 6);
    EXPECT_EQ(k->width, 23);
    EXPECT_EQ(k->height, 23);
    VIS_ReleaseBlockStore(&store, mem.handle());
    FDT_DestroyDetector(mem.handle(), d);
}

// A face at the picture's border is verified on a crop whose pixels outside the picture
// are cleared, not left from the crop verified before.
TEST(Verification, CropPixelsOutsideThePictureAreCleared) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 10, Rejecting().set()), 0);
    DetectorEngine* e = d->engine;
    DetectorFaceList* faces = d->faces;
    e->workW = e->workH = e->inputWidth = e->inputHeight = 100;
    e->orientation = 1;
    e->skinMask->width = e->skinMask->height = 50;
    // Filled row by row because the pitch may be larger than the 100 pixels that belong to the
    // picture.
    for (int y = 0; y < 100; ++y) MemSet(e->luma->data + y * e->luma->pitch, 200, 100);
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    for (Sequence*& g : e->grouped) g = VIS_CreateSequence(0, 56, sizeof(FaceCandidate), store, mem.handle());
    e->verifyHits = VIS_CreateSequence(0, 56, sizeof(VerifyHit), store, mem.handle());
    // Left of the face the crop reaches 10 columns past the picture's edge (scale 1).
    MemSet(e->crop->data, 0xAA, static_cast<uint32_t>(e->crop->pitch * kCropSide));
    faces->count = 1;
    faces->rects[0] = FaceRect{0, 30, 29, 59};
    faces->valid[0] = 1;
    faces->verified[0] = 0;
    faces->poses[0] = 15;
    ASSERT_EQ(FDT_VerifyNewFaces(mem.handle(), faces, e), Status::kOk);
    int outside = 0, inside = 0;
    for (int y = 0; y < kCropSide; ++y)
        for (int x = 0; x < kCropSide; ++x) {
            const uint8_t v = e->crop->data[y * e->crop->pitch + x];
            // The crop was first filled with 0xAA, which is 170, so that value would reveal a
            // pixel that was neither copied nor cleared.
            EXPECT_TRUE(v == 0 || v == 200) << x << "," << y;
            outside += v == 0;
            inside += v == 200;
        }
    // Both kinds of pixel must occur; otherwise the crop would not have crossed the border and the
    // check above would show nothing about clearing.
    EXPECT_GT(outside, 0);
    EXPECT_GT(inside, 0);
    for (Sequence*& g : e->grouped) g = nullptr;
    e->verifyHits = nullptr;
    VIS_ReleaseBlockStore(&store, mem.handle());
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Verification, RejectedFacesFreeTheirPlaceForLaterFaces) {
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    // The maximum is 3 faces, so the three entries set up below fill the list completely.
    ASSERT_EQ(FDT_CreateDetectorWithModels(mem.handle(), &d, 8, 30, 3, Rejecting().set()), 0);
    DetectorEngine* e = d->engine;
    DetectorFaceList* faces = d->faces;
    e->workW = e->workH = e->inputWidth = e->inputHeight = 100;
    e->orientation = 1;
    e->skinMask->width = e->skinMask->height = 50;
    MemSet(e->skinMask->data, 1, static_cast<uint32_t>(50 * e->skinMask->pitch));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) e->luma->data[y * e->luma->pitch + x] = static_cast<uint8_t>(x * y);
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    for (Sequence*& g : e->grouped) g = VIS_CreateSequence(0, 56, sizeof(FaceCandidate), store, mem.handle());
    e->verifyHits = VIS_CreateSequence(0, 56, sizeof(VerifyHit), store, mem.handle());
    e->setAside = VIS_CreateSequence(0, 56, sizeof(FaceCandidate), store, mem.handle());
    // Three rectangles of 30 x 30 that do not overlap, so the entries stay distinct and each can
    // be recognised by its corner.
    const FaceRect rects[3] = {{0, 0, 29, 29}, {40, 0, 69, 29}, {0, 60, 29, 89}};
    for (int i = 0; i < 3; ++i) {
        faces->rects[i] = rects[i];
        faces->valid[i] = 1;
        faces->verified[i] = i != 0;  // the first waits for verification
        faces->poses[i] = 15;
    }
    faces->count = 3;
    ASSERT_EQ(FDT_VerifyNewFaces(mem.handle(), faces, e), Status::kOk);
    // The rejecting models refuse the one unverified face, and its entry is removed rather than
    // only marked, so the count falls from 3 to 2.
    ASSERT_EQ(faces->count, 2);
    EXPECT_EQ(faces->rects[0].left, 0);  // the last entry moved into the hole
    EXPECT_EQ(faces->rects[0].top, 60);
    // A 30 x 30 candidate at (60, 60), clear of the two faces still listed, at (0, 60) and (40,
    // 0), so it counts as a new face and not as a repeat.
    FaceCandidate c = {50, 15, 60, 60, 30, 30, 3};
    ASSERT_EQ(ListPush(e->grouped[0], c, mem.handle()), Status::kOk);
    ASSERT_EQ(FDT_UpdateFaceList(faces, e, e->grouped[0], e->setAside, mem.handle(), &e->view, nullptr, 0), Status::kOk);
    EXPECT_EQ(faces->count, 3);
    // The new face is appended after the two kept ones, at index 2, the place that the rejection
    // had freed.
    EXPECT_EQ(faces->rects[2].left, 60);
    for (Sequence*& g : e->grouped) g = nullptr;
    e->verifyHits = nullptr;
    e->setAside = nullptr;
    VIS_ReleaseBlockStore(&store, mem.handle());
    FDT_DestroyDetector(mem.handle(), d);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}
