// VPL_FaceDetect's handling of the detector's and the tracker's results, with recording
// stand-ins for both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/engine.h"
#include "tests/api/fake_services.h"
#include "tests/api/picture.h"
#include "tests/support/counting_mem.h"

namespace {

using vpl_test::CountingMem;
using vpl_test::fakeServices;
using vpl_test::Picture;
using vpl_test::world;
using Log = std::vector<std::string>;

class DetectPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vpl_test::resetWorld();
        ASSERT_EQ(vpl::initEngine(fakeServices(), mem_.handle(), &engine_), VPL_OK);
        world().log.clear();
        std::memset(&faces_, 0x5A, sizeof(faces_));
        engineBlocks_ = mem_.liveBlocks();
    }
    void TearDown() override {
        ASSERT_EQ(vpl::uninitEngine(fakeServices(), &engine_), VPL_OK);
        EXPECT_EQ(mem_.liveBlocks(), 0u);
        EXPECT_EQ(world().fdtLive, 0);
        EXPECT_EQ(world().ftkLive, 0);
    }
    int32_t detect(int32_t mode, int32_t width = 200, int32_t height = 160, uint32_t format = 0x801) {
        Picture pic(format, width, height);
        return vpl::faceDetect(fakeServices(), engine_, &pic.buffer(), mode, &faces_);
    }
    bool facesUntouched() const {
        DetectedFaces fill;
        std::memset(&fill, 0x5A, sizeof(fill));
        return std::memcmp(&fill, &faces_, sizeof(fill)) == 0;
    }
    Log callsStartingWith(const std::string& prefix) {
        Log out;
        for (const auto& e : world().log) {
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        }
        return out;
    }
    CountingMem mem_;
    RetouchEngine* engine_ = nullptr;
    DetectedFaces faces_;
    size_t engineBlocks_ = 0;
};

TEST_F(DetectPathsTest, StillDetectionFoldsOrientationsAndDestroysTheDetector) {
    const int32_t codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const int32_t folded[] = {1, 2, 3, 4, 1, 2, 2, 4, 4, 3};
    for (int i = 0; i < 10; ++i) {
        world().fdtFaces.push_back({i, i, 20 + i, 20 + i});
        world().fdtOrientations.push_back(codes[i]);
    }
    world().fdtCount = 10;
    ASSERT_EQ(detect(VPL_MODE_STILL), VPL_OK);
    EXPECT_EQ(world().log,
              (Log{"FDT_CreateDetector 8 30 10", "FDT_DetectFaces", "FDT_DestroyDetector"}));
    ASSERT_EQ(faces_.count, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(faces_.orientation[i], folded[i]) << i;
        EXPECT_EQ(faces_.face[i].right, 20 + i);
    }
    // 11 and 12, and an unknown raw code, in a second call.
    world().fdtOrientations = {11, 12, 0};
    world().fdtFaces.resize(3);
    world().fdtCount = 3;
    ASSERT_EQ(detect(VPL_MODE_STILL), VPL_OK);
    EXPECT_EQ(faces_.orientation[0], 3);
    EXPECT_EQ(faces_.orientation[1], 1);
    EXPECT_EQ(faces_.orientation[2], 0);
    EXPECT_EQ(faces_.count, 3);
    EXPECT_EQ(faces_.face[3].left, 3);  // entries past the count keep the last call's faces
}

TEST_F(DetectPathsTest, HostRecordComesBackAsItCameAlthoughTheDetectorRoundsIt) {
    // The fake detector rounds the size down to even in place, as the real one may.
    Picture pic(0x801, 642, 480);
    pic->width = 641;
    pic->height = 479;
    const ImageBuffer before = pic.buffer();
    ASSERT_EQ(vpl::faceDetect(fakeServices(), engine_, &pic.buffer(), VPL_MODE_STILL, &faces_), VPL_OK);
    EXPECT_EQ(std::memcmp(&before, &pic.buffer(), sizeof(ImageBuffer)), 0);
    // Also when detection fails.
    world().fdtDetectResult = 4;
    EXPECT_EQ(vpl::faceDetect(fakeServices(), engine_, &pic.buffer(), VPL_MODE_STILL, &faces_), 4);
    EXPECT_EQ(std::memcmp(&before, &pic.buffer(), sizeof(ImageBuffer)), 0);
}

TEST_F(DetectPathsTest, CountIsBoundedAndStartsAtZero) {
    struct Case {
        const char* name;
        int32_t reported;
        bool writesCount;
        int32_t expected;
    };
    const Case cases[] = {
        {"more than ten", 14, true, 10},
        {"negative", -2, true, 0},
        {"count never written", 7, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world().fdtFaces.assign(10, FaceRect{1, 1, 5, 5});
        world().fdtOrientations.assign(10, 1);
        world().fdtCount = c.reported;
        world().fdtWritesCount = c.writesCount;
        ASSERT_EQ(detect(VPL_MODE_STILL), VPL_OK);
        EXPECT_EQ(faces_.count, c.expected);
    }
}

TEST_F(DetectPathsTest, RectanglesLeavingThePictureAreClamped) {
    world().fdtFaces = {{-12, -3, 40, 30}, {180, 140, 230, 190}, {-50, -50, -10, -10}, {10, 10, 202, 161}};
    world().fdtOrientations = {1, 1, 1, 1};
    world().fdtCount = 4;
    // The detector rounds 201 x 161 to 200 x 160; the bounds are the host's picture.
    ASSERT_EQ(detect(VPL_MODE_STILL, 201, 161), VPL_OK);
    const FaceRect expected[] = {{0, 0, 40, 30}, {180, 140, 201, 161}, {0, 0, 0, 0}, {10, 10, 201, 161}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(faces_.face[i].left, expected[i].left);
        EXPECT_EQ(faces_.face[i].top, expected[i].top);
        EXPECT_EQ(faces_.face[i].right, expected[i].right);
        EXPECT_EQ(faces_.face[i].bottom, expected[i].bottom);
    }
}

TEST_F(DetectPathsTest, DetectorFailuresReturnTheirCodeAndReleaseEverything) {
    world().fdtCreateResult = 1;
    EXPECT_EQ(detect(VPL_MODE_STILL), 1);
    EXPECT_EQ(world().log, (Log{"FDT_CreateDetector 8 30 10"}));
    EXPECT_TRUE(facesUntouched());

    world().log.clear();
    world().fdtCreateResult = 0;
    world().fdtDetectResult = 2;
    EXPECT_EQ(detect(VPL_MODE_STILL), 2);
    EXPECT_EQ(world().log, (Log{"FDT_CreateDetector 8 30 10", "FDT_DetectFaces", "FDT_DestroyDetector"}));
    EXPECT_TRUE(facesUntouched());
    EXPECT_EQ(mem_.liveBlocks(), engineBlocks_);

    world().fdtDetectResult = 0;
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        world().log.clear();
        mem_.failAt(n);
        EXPECT_EQ(detect(VPL_MODE_STILL), VPL_ENGINE_NO_MEMORY);
        mem_.reset();
        EXPECT_EQ(world().log, (Log{"FDT_CreateDetector 8 30 10", "FDT_DestroyDetector"}));
        EXPECT_EQ(world().fdtLive, 0);
        EXPECT_EQ(mem_.liveBlocks(), engineBlocks_);
        EXPECT_TRUE(facesUntouched());
    }
}

TEST_F(DetectPathsTest, TrackerIsMadeOnceAndKept) {
    world().ftkCount = 3;
    world().ftkOrientation = 2;
    ASSERT_EQ(detect(VPL_MODE_PREVIEW), VPL_OK);
    ASSERT_EQ(detect(VPL_MODE_PREVIEW), VPL_OK);
    EXPECT_EQ(world().log, (Log{"FTK_CreateTracker 200x160 8 16 10", "FTK_SetRedetectInterval 5",
                                "FTK_TrackFaces 8", "FTK_SetRedetectInterval 5", "FTK_TrackFaces 8"}));
    ASSERT_EQ(faces_.count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(faces_.orientation[i], 2);
    EXPECT_EQ(faces_.face[2].right, 102);
    // A still detection leaves the tracker alone.
    ASSERT_EQ(detect(VPL_MODE_STILL), VPL_OK);
    EXPECT_EQ(world().ftkLive, 1);
}

TEST_F(DetectPathsTest, TrackedCountAndRectanglesAreBounded) {
    world().ftkCount = 13;
    ASSERT_EQ(detect(VPL_MODE_PREVIEW, 96, 80), VPL_OK);
    ASSERT_EQ(faces_.count, 10);
    EXPECT_EQ(faces_.face[0].right, 96);  // 100 clamped to the frame
    EXPECT_EQ(faces_.face[0].bottom, 80);
}

TEST_F(DetectPathsTest, TrackingFailureDropsTheTrackerAndTheNextFrameMakesANewOne) {
    world().ftkCount = 1;
    world().ftkTrackResults = {0, 6};
    ASSERT_EQ(detect(VPL_MODE_PREVIEW), VPL_OK);
    std::memset(&faces_, 0x5A, sizeof(faces_));
    EXPECT_EQ(detect(VPL_MODE_PREVIEW), 6);
    EXPECT_TRUE(facesUntouched());
    EXPECT_EQ(engine_->tracker, nullptr);
    EXPECT_EQ(world().ftkLive, 0);
    ASSERT_EQ(detect(VPL_MODE_PREVIEW), VPL_OK);
    EXPECT_EQ(world().ftkCreated, 2);
}

TEST_F(DetectPathsTest, TrackerCreationFailureLeavesNoTracker) {
    world().ftkCreateResult = 2;
    EXPECT_EQ(detect(VPL_MODE_PREVIEW), 2);
    EXPECT_EQ(engine_->tracker, nullptr);
    EXPECT_TRUE(facesUntouched());
    EXPECT_TRUE(callsStartingWith("FTK_TrackFaces").empty());
}

TEST_F(DetectPathsTest, FrameOfAnotherGeometryGetsANewTracker) {
    struct Frame {
        int32_t width;
        int32_t height;
        uint32_t format;
        int created;
    };
    const Frame frames[] = {{200, 160, 0x801, 1}, {200, 160, 0x801, 1}, {320, 160, 0x801, 2},
                            {320, 240, 0x801, 3}, {320, 240, 0x503, 4}, {320, 240, 0x503, 4}};
    for (const auto& f : frames) {
        SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height));
        ASSERT_EQ(detect(VPL_MODE_PREVIEW, f.width, f.height, f.format), VPL_OK);
        EXPECT_EQ(world().ftkCreated, f.created);
        EXPECT_EQ(world().ftkLive, 1);
    }
}

}  // namespace
