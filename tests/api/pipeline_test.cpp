// The retouch pipeline's calls on the other components, their order, what passes in them
// and how each result is handled, with recording stand-ins for the components.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "api/engine.h"
#include "tests/api/fake_services.h"
#include "tests/api/picture.h"
#include "tests/support/counting_mem.h"

namespace {

using vpl_test::CountingMem;
using vpl_test::fakeProgress;
using vpl_test::fakeServices;
using vpl_test::Picture;
using vpl_test::world;
using Log = std::vector<std::string>;

constexpr int32_t kW = 64;
constexpr int32_t kH = 48;

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the start, which takes its results from the world. The log is cleared
        // afterwards, so each test sees only the calls its own runs make.
        vpl_test::resetWorld();
        ASSERT_EQ(vpl::initEngine(fakeServices(), mem_.handle(), &engine_), VPL_OK);
        world().log.clear();
        std::memset(&params_, 0, sizeof(params_));
    }
    void TearDown() override {
        ASSERT_EQ(vpl::uninitEngine(fakeServices(), &engine_), VPL_OK);
        // Checked after the engine is gone, so a block that the pipeline took and did not give
        // back fails the test.
        EXPECT_EQ(mem_.liveBlocks(), 0u);
    }
    void addFace(FaceRect r, int32_t orientation, int32_t slim = 0, int32_t eyes = 0, int32_t soften = 0) {
        // Appends at the current count with no bound check, so a test may add at most ten faces.
        // Levels left out are 0, which turns that effect off for the face.
        const int32_t i = params_.faceCount++;
        params_.face[i] = r;
        params_.orientation[i] = orientation;
        params_.slimLevel[i] = slim;
        params_.eyeLevel[i] = eyes;
        params_.softenLevel[i] = soften;
    }
    int32_t run(uint32_t format = 0x801, int32_t mode = VPL_MODE_STILL) {
        // Writes straight into the engine's block and so skips the checks of VPL_SetParam. That
        // lets a test hand the pipeline a bad orientation.
        std::memcpy(engine_->params, &params_, sizeof(params_));
        Picture src(format, kW, kH);
        Picture dst(format, kW, kH);
        // Both pictures end with this method. The copy keeps the plane addresses and pitches for
        // comparison, but its pixels must not be read.
        dst_ = dst.buffer();
        return vpl::process(fakeServices(), engine_, &src.buffer(), &dst.buffer(), mode, fakeProgress);
    }
    RetouchResult& result() { return *engine_->result; }
    Log callsStartingWith(const std::string& prefix) {
        Log out;
        for (const auto& e : world().log) {
            // Matches only at the start of an entry, so "VGM_Init" does not pick up "VGM_UnInit",
            // while "VGM_" picks up both.
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        }
        return out;
    }

    CountingMem mem_;
    RetouchEngine* engine_ = nullptr;
    RetouchParams params_;
    ImageBuffer dst_{};
};

TEST_F(PipelineTest, StagesRunInOrderWithTheirArguments) {
    params_.redEye = 1;
    addFace({2, 2, 30, 30}, 1, 40, 20, 50);
    addFace({30, 10, kW, kH}, 3, 0, 35, 50);
    ASSERT_EQ(run(), VPL_OK);
    // Reshaping takes one face at a time, so its three calls appear once per face. Both faces have
    // softening level 50, so a single pass takes them together. Progress is reported after each of
    // the three stages, at 25, 50 and 100.
    const Log expected = {
        "RDE_DetectEyes capacity 10 faces 2 mode 0 work 1 768000",
        "RDE_CorrectEyes 0 band 0",
        "progress 25",
        "FRS_SetLevels 40 20",
        "FRS_Process 1 same orientation 1",
        "FRS_GetAppliedEffects 0",
        "FRS_SetLevels 0 35",
        "FRS_Process 1 same orientation 3",
        "FRS_GetAppliedEffects 0",
        "progress 50",
        "VGM_ResetFacesInImage 2",
        "VGM_SetSoftenLevel 50",
        "VGM_SetSoftenModel 258",
        "VGM_SkinSoften",
        "progress 100",
    };
    EXPECT_EQ(world().log, expected);
    // Detection reported 0 eyes, yet correction was still called and succeeded, and that is enough
    // to set the flag.
    EXPECT_EQ(result().redEyeDone, 1);
    EXPECT_EQ(result().slimmed[0], 1);
    EXPECT_EQ(result().eyesEnlarged[0], 1);
    EXPECT_EQ(result().slimmed[1], 0);  // slimming level 0: only the eye flag
    EXPECT_EQ(result().eyesEnlarged[1], 1);
    EXPECT_EQ(result().softened[0], 1);
    EXPECT_EQ(result().softened[1], 1);
    // The work picture is the destination, and faces reach every stage as stored, right and
    // bottom at the picture's edge as exclusive bounds.
    ASSERT_EQ(world().reshapePictures.size(), 2u);
    // The same plane address as the destination shows that the reshaper works on the output
    // picture and not on a copy.
    EXPECT_EQ(world().reshapePictures[0].plane[0], dst_.plane[0]);
    EXPECT_EQ(world().reshapeFaces[1].right, kW);
    EXPECT_EQ(world().reshapeFaces[1].bottom, kH);
    ASSERT_EQ(world().redEyeFaces.size(), 2u);
    EXPECT_EQ(world().redEyeFaces[1].right, kW);
    EXPECT_EQ(world().redEyeFaces[1].orientation, 3);
    EXPECT_EQ(world().softenFaces[0][1].bottom, kH);
}

TEST_F(PipelineTest, RedEyeErrorEndsTheCallBeforeAnythingElse) {
    params_.redEye = 1;
    addFace({2, 2, 30, 30}, 1, 40, 40, 40);
    // Each negative code must come back unchanged from the pipeline. The log then holds the
    // detection alone, without even a progress report.
    for (int32_t code : {-2, -3, -4}) {
        SCOPED_TRACE(code);
        world().log.clear();
        world().rdeDetectResult = code;
        EXPECT_EQ(run(), code);
        EXPECT_EQ(world().log, (Log{"RDE_DetectEyes capacity 10 faces 1 mode 0 work 1 768000"}));
    }
    const RetouchResult zero{};
    EXPECT_EQ(std::memcmp(&result(), &zero, sizeof(zero)), 0);
}

TEST_F(PipelineTest, EyeCountIsHandedToCorrectionAndItsFailureOnlyLosesTheFlag) {
    params_.redEye = 1;
    addFace({2, 2, 30, 30}, 1, 40);
    // A positive detection result is the number of eyes found, not an error, and is passed on to
    // the correction. The correction's own failure leaves the call successful, unlike an error
    // from detection.
    world().rdeDetectResult = 2;
    world().rdeCorrectResult = -3;
    ASSERT_EQ(run(), VPL_OK);
    EXPECT_EQ(callsStartingWith("RDE_CorrectEyes"), (Log{"RDE_CorrectEyes 2 band 0"}));
    EXPECT_EQ(result().redEyeDone, 0);
    EXPECT_EQ(result().slimmed[0], 1);
}

TEST_F(PipelineTest, ReshaperRefusalSkipsOnlyThatFace) {
    addFace({2, 2, 30, 30}, 1, 40, 40);
    addFace({10, 10, 40, 40}, 2, 40, 40);
    addFace({12, 12, 40, 40}, 4, 0, 0);
    // The first face gets result 2 and loses both flags; the second gets 0 and keeps them. The
    // third has both levels at 0 and never reaches the reshaper, so two calls are expected for
    // three faces.
    world().frsProcessResults = {2, 0};
    ASSERT_EQ(run(), VPL_OK);
    EXPECT_EQ(callsStartingWith("FRS_Process").size(), 2u);
    EXPECT_EQ(result().slimmed[0], 0);
    EXPECT_EQ(result().eyesEnlarged[0], 0);
    EXPECT_EQ(result().slimmed[1], 1);
    EXPECT_EQ(result().eyesEnlarged[1], 1);
    EXPECT_EQ(result().slimmed[2], 0);
}

// A flag needs both a level above 0 and the matching effect in the reshaper's report.
TEST_F(PipelineTest, FlagsClaimOnlyTheEffectsTheReshaperApplied) {
    // Per face: its levels, the effects the reshaper reports, the flags expected.
    struct Case {
        int32_t slim, eyes, applied;
        int32_t slimmed, enlarged;
    };
    const Case cases[] = {
        {40, 40, FRS_EFFECT_SLIM | FRS_EFFECT_EYES, 1, 1},
        {40, 40, FRS_EFFECT_SLIM, 1, 0},  // eyes too small to enlarge
        {40, 40, 0, 0, 0},                // a region aligned away to nothing
        {0, 40, FRS_EFFECT_EYES, 0, 1},
        {40, 0, FRS_EFFECT_SLIM, 1, 0},
        // A level of 0 is never flagged, whatever is reported.
        {0, 40, FRS_EFFECT_SLIM | FRS_EFFECT_EYES, 0, 1},
    };
    // All six cases share one run, one face each. Each face makes one query, so the effects pushed
    // in the same order line up with the faces.
    for (const Case& c : cases) addFace({2, 2, 30, 30}, 1, c.slim, c.eyes);
    for (const Case& c : cases) world().frsAppliedEffects.push_back(c.applied);
    ASSERT_EQ(run(), VPL_OK);
    // The reshaper is handed a single face per call, so the query asks for face 0 each time,
    // whichever face of the picture it was.
    EXPECT_EQ(callsStartingWith("FRS_GetAppliedEffects"), Log(std::size(cases), "FRS_GetAppliedEffects 0"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result().slimmed[i], cases[i].slimmed);
        EXPECT_EQ(result().eyesEnlarged[i], cases[i].enlarged);
    }
}

TEST_F(PipelineTest, SoftenPassesFollowTheLevels) {
    struct Case {
        const char* name;
        std::vector<int32_t> levels;
        Log passes;                          // VGM_SetSoftenLevel calls
        std::vector<size_t> facesPerPass;
        std::vector<int32_t> softened;
    };
    // Faces at level 0 join no pass, and equal levels share one. With 40, 55 and 40 each face gets
    // its own pass in face order; the two at 40 are not brought together.
    const Case cases[] = {
        {"equal", {40, 40}, {"VGM_SetSoftenLevel 40"}, {2}, {1, 1}},
        {"second off", {40, 0}, {"VGM_SetSoftenLevel 40"}, {1}, {1, 0}},
        {"first off", {0, 30}, {"VGM_SetSoftenLevel 30"}, {1}, {0, 1}},
        {"all off", {0, 0}, {}, {}, {0, 0}},
        {"different", {40, 55, 40},
         {"VGM_SetSoftenLevel 40", "VGM_SetSoftenLevel 55", "VGM_SetSoftenLevel 40"}, {1, 1, 1}, {1, 1, 1}},
        {"single face", {70}, {"VGM_SetSoftenLevel 70"}, {1}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run by hand to give each case a fresh engine, because flags stay set from call to call.
        // The framework's own SetUp and TearDown wrap the whole test, so starts and stops still
        // pair up.
        TearDown();
        SetUp();
        for (size_t i = 0; i < c.levels.size(); ++i) addFace({1, 1, 20, 20}, 1, 0, 0, c.levels[i]);
        ASSERT_EQ(run(), VPL_OK);
        EXPECT_EQ(callsStartingWith("VGM_SetSoftenLevel"), c.passes);
        ASSERT_EQ(world().softenFaces.size(), c.facesPerPass.size());
        for (size_t k = 0; k < c.facesPerPass.size(); ++k) EXPECT_EQ(world().softenFaces[k].size(), c.facesPerPass[k]);
        for (size_t i = 0; i < c.softened.size(); ++i) EXPECT_EQ(result().softened[i], c.softened[i]) << i;
    }
}

TEST_F(PipelineTest, FailedSoftenPassSetsNoFlag) {
    addFace({1, 1, 20, 20}, 1, 0, 0, 40);
    addFace({1, 1, 20, 20}, 1, 0, 0, 60);
    // Levels 40 and 60 need two passes. The first fails and the second succeeds, so only the
    // second face is flagged, and the call as a whole still succeeds.
    world().skinSoftenResults = {5, 0};
    ASSERT_EQ(run(), VPL_OK);
    EXPECT_EQ(result().softened[0], 0);
    EXPECT_EQ(result().softened[1], 1);
}

TEST_F(PipelineTest, FacesCarryTheirAnglesToTheSofteningLibrary) {
    // The equal levels put all four faces in one pass, hence a single list of angles. The angles
    // do not rise with the codes: code 3 becomes 270 and code 4 becomes 180.
    for (int32_t code : {1, 2, 3, 4}) addFace({1, 1, 20, 20}, code, 0, 0, 30);
    ASSERT_EQ(run(), VPL_OK);
    ASSERT_EQ(world().softenAngles.size(), 1u);
    EXPECT_EQ(world().softenAngles[0], (std::vector<int32_t>{0, 90, 270, 180}));
}

TEST_F(PipelineTest, PictureRecordsFollowTheFormat) {
    struct Case {
        uint32_t format;
        int32_t redEyeCode;
        int redEyePlanes;  // 0: packed record
        int32_t softenCode;
        int softenPlanes;  // 0: packed record, -1: nothing filled
    };
    // A format that a component has no code for gets code 0. Such a picture still goes through the
    // pipeline: 0x201 has code 0 for both components and the run succeeds.
    const Case cases[] = {
        {0x503, 14, 0, 8, 0},  {0x501, 13, 0, 2, 0},  {0x506, 0, -1, 1, 0}, {0x801, 58, 2, 3, 2},
        {0x802, 0, -1, 4, 2},  {0x803, 0, -1, 9, 2},  {0x601, 0, -1, 5, 3}, {0x603, 52, 3, 6, 3},
        {0x201, 0, -1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TearDown();
        SetUp();
        params_.redEye = 1;
        addFace({1, 1, 20, 20}, 1, 0, 0, 30);
        ASSERT_EQ(run(c.format), VPL_OK);
        const RedEyeImage& r = world().redEyeImage;
        EXPECT_EQ(r.width, kW);
        EXPECT_EQ(r.height, kH);
        EXPECT_EQ(r.format, c.redEyeCode);
        if (c.redEyePlanes == 0) {
            EXPECT_EQ(r.data, dst_.plane[0]);
            EXPECT_EQ(r.pitch, dst_.pitch[0]);
        }
        for (int p = 0; p < 4; ++p) {
            // With -1 or 0 no index passes, so all four plane pointers must be null. With 2,
            // planes 0 and 1 must match the destination and the other two must be null.
            const bool filled = p < c.redEyePlanes;
            EXPECT_EQ(r.planes[p], filled ? dst_.plane[p] : nullptr) << p;
            if (c.redEyePlanes != 0) {
                EXPECT_EQ(r.pitches[p], filled ? dst_.pitch[p] : 0) << p;
            }
        }
        ASSERT_EQ(world().softenImages.size(), 1u);
        const SoftenImage& s = world().softenImages[0];
        EXPECT_EQ(s.width, kW);
        EXPECT_EQ(s.format, c.softenCode);
        if (c.softenPlanes == 0) {
            EXPECT_EQ(s.u.packed.pixels, dst_.plane[0]);
            EXPECT_EQ(s.u.packed.pitch, dst_.pitch[0]);
        } else {
            // The value -1 comes through here as well and requires all four planes to be null with
            // pitch 0.
            for (int p = 0; p < 4; ++p) {
                const bool filled = p < c.softenPlanes;
                EXPECT_EQ(s.u.planar.plane[p], filled ? dst_.plane[p] : nullptr) << p;
                EXPECT_EQ(s.u.planar.pitch[p], filled ? dst_.pitch[p] : 0) << p;
            }
        }
    }
}

TEST_F(PipelineTest, FirstPreviewCallRestartsSofteningOnce) {
    // The engine was started in still mode, so the first preview call closes that handle and opens
    // one in preview mode. Later calls find the mode already set and do not start again.
    addFace({1, 1, 20, 20}, 1, 0, 0, 30);
    ASSERT_EQ(run(0x801, VPL_MODE_PREVIEW), VPL_OK);
    EXPECT_EQ(callsStartingWith("VGM_"),
              (Log{"VGM_UnInit", "VGM_Init 65536", "VGM_ResetFacesInImage 1", "VGM_SetSoftenLevel 30",
                   "VGM_SetSoftenModel 65536", "VGM_SkinSoften"}));
    world().log.clear();
    ASSERT_EQ(run(0x801, VPL_MODE_PREVIEW), VPL_OK);
    EXPECT_TRUE(callsStartingWith("VGM_Init").empty());
    world().log.clear();
    ASSERT_EQ(run(0x801, VPL_MODE_STILL), VPL_OK);
    EXPECT_TRUE(callsStartingWith("VGM_Init").empty());
    // A still call after a preview keeps the preview handle and changes only the model it sets,
    // and the engine's recorded mode stays preview.
    EXPECT_EQ(callsStartingWith("VGM_SetSoftenModel"), (Log{"VGM_SetSoftenModel 258"}));
    EXPECT_EQ(engine_->softenMode, VPL_MODE_PREVIEW);
}

TEST_F(PipelineTest, FailedPreviewRestartIsRetriedOnLaterCallsAndNeverUsesANullHandle) {
    addFace({1, 1, 20, 20}, 1, 0, 0, 30);
    // The first call closes the still handle and fails to open the preview one. The second has no
    // handle left to close, so it only tries the start again, in preview mode although the call
    // itself is still.
    world().vgmPreviewInitResult = 3;
    ASSERT_EQ(run(0x801, VPL_MODE_PREVIEW), VPL_OK);
    ASSERT_EQ(run(0x801, VPL_MODE_STILL), VPL_OK);
    // Each call without a handle starts one again, in the mode the engine softens in.
    EXPECT_EQ(callsStartingWith("VGM_"), (Log{"VGM_UnInit", "VGM_Init 65536", "VGM_Init 65536"}));
    EXPECT_EQ(result().softened[0], 0);
    EXPECT_EQ(engine_->soften, nullptr);
    // Three reports for each of the two calls: missing softening does not cut the run short or
    // make it fail.
    EXPECT_EQ(callsStartingWith("progress").size(), 6u);
    for (SoftenHandle h : world().softenHandlesUsed) EXPECT_NE(h, nullptr);
    // Once the start succeeds the engine softens again, with the preview handle.
    world().vgmPreviewInitResult = 0;
    world().log.clear();
    ASSERT_EQ(run(0x801, VPL_MODE_STILL), VPL_OK);
    EXPECT_EQ(callsStartingWith("VGM_Init"), (Log{"VGM_Init 65536"}));
    EXPECT_EQ(callsStartingWith("VGM_SkinSoften").size(), 1u);
    EXPECT_EQ(result().softened[0], 1);
    EXPECT_NE(engine_->soften, nullptr);
    world().log.clear();
    ASSERT_EQ(run(0x801, VPL_MODE_PREVIEW), VPL_OK);
    // The still call above had already reopened the handle in preview mode, so a preview call has
    // nothing left to restart.
    EXPECT_TRUE(callsStartingWith("VGM_Init").empty());
}

TEST_F(PipelineTest, CancelStopsAtTheStageItAnswers) {
    addFace({1, 1, 20, 20}, 1, 30, 30, 30);
    struct Case {
        int32_t cancelAt;
        size_t reshapes;
        size_t softens;
    };
    // Canceling at 25 stops before reshaping and at 50 before softening. At 100 both have run, yet
    // the call still reports the cancel. Progress 25 is reported here even though red-eye removal
    // is off.
    for (const Case& c : {Case{25, 0, 0}, Case{50, 1, 0}, Case{100, 1, 1}}) {
        SCOPED_TRACE(c.cancelAt);
        world().log.clear();
        world().cancelAt = c.cancelAt;
        EXPECT_EQ(run(), VPL_ERR_START_OR_CANCEL);
        EXPECT_EQ(callsStartingWith("FRS_Process").size(), c.reshapes);
        EXPECT_EQ(callsStartingWith("VGM_SkinSoften").size(), c.softens);
    }
    // What ran before the cancel keeps its flags.
    EXPECT_EQ(result().slimmed[0], 1);
    EXPECT_EQ(result().softened[0], 1);
}

TEST_F(PipelineTest, BadOrientationOfALaterFaceStopsBeforeAnyStage) {
    addFace({1, 1, 20, 20}, 1, 30, 30, 30);
    addFace({3, 3, 20, 20}, 7, 30, 30, 30);
    // Red-eye removal is on so that the first possible stage would leave a log entry. An empty log
    // then shows that all orientations are checked before any component is called.
    params_.redEye = 1;
    EXPECT_EQ(run(), VPL_ERR_BAD_ORIENTATION);
    EXPECT_TRUE(world().log.empty());
    EXPECT_EQ(engine_->faces->face[1].left, 3);  // the face block holds what was checked
    EXPECT_EQ(engine_->faces->orientation[0], 1);
}

TEST_F(PipelineTest, FlagsAccumulateAcrossCalls) {
    addFace({1, 1, 20, 20}, 1, 30, 0, 0);
    ASSERT_EQ(run(), VPL_OK);
    params_.slimLevel[0] = 0;
    params_.softenLevel[0] = 20;
    // An empty list makes further FRS_Process calls succeed, so the slim flag seen below is kept
    // from the first run, as the level is now 0.
    world().frsProcessResults = {};
    ASSERT_EQ(run(), VPL_OK);
    EXPECT_EQ(result().slimmed[0], 1);
    EXPECT_EQ(result().softened[0], 1);
}

// Starts no engine in SetUp, because these tests choose the start results or check the log of the
// start itself.
class InitTest : public ::testing::Test {
protected:
    void SetUp() override { vpl_test::resetWorld(); }
    CountingMem mem_;
};

TEST_F(InitTest, FailedStartsAreReportedAndUndone) {
    struct Case {
        const char* name;
        int32_t frsInit;
        int32_t vgmInit;
        Log calls;
    };
    // The reshaper starts first. If it fails, nothing else is running and no stop is expected; if
    // softening fails after it, the reshaper must be stopped again.
    const Case cases[] = {
        {"reshaper", 4, 0, {"FRS_Init"}},
        {"softening", 0, 7, {"FRS_Init", "VGM_Init 0", "FRS_Uninit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vpl_test::resetWorld();
        world().frsInitResult = c.frsInit;
        world().vgmInitResult = c.vgmInit;
        // A non-null value beforehand, so the null check below shows that the failed start cleared
        // it.
        RetouchEngine* engine = reinterpret_cast<RetouchEngine*>(&mem_);
        EXPECT_EQ(vpl::initEngine(fakeServices(), mem_.handle(), &engine), VPL_ERR_START_OR_CANCEL);
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(world().log, c.calls);
        EXPECT_EQ(mem_.liveBlocks(), 0u);
    }
}

TEST_F(InitTest, UninitStopsEveryComponent) {
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(vpl::initEngine(fakeServices(), mem_.handle(), &engine), VPL_OK);
    EXPECT_EQ(world().log, (Log{"FRS_Init", "VGM_Init 0"}));
    // The work memory is one block of 768000 bytes, the same pair that the pipeline hands to
    // red-eye detection.
    EXPECT_EQ(engine->redEyeMem->count, 1);
    EXPECT_EQ(engine->redEyeMem->size, 768000);
    EXPECT_EQ(engine->softenMode, VPL_MODE_STILL);
    world().log.clear();
    ASSERT_EQ(vpl::uninitEngine(fakeServices(), &engine), VPL_OK);
    // The entry must read plain "VGM_UnInit": the recorder adds " null" when no handle is passed,
    // so this also shows that the live handle was given back.
    EXPECT_EQ(world().log, (Log{"FRS_Uninit", "VGM_UnInit"}));
    EXPECT_EQ(mem_.liveBlocks(), 0u);
}

}  // namespace
