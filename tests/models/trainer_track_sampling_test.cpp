// The trainer samples tracking windows as the tracker does: its working image, scan levels
// and re-detection patches agree pixel for pixel with the tracker's own kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tools/train/track_sampling.h"
#include "track/kernels.h"
#include "track/tracker.h"

namespace {

// A fixed seed gives the same pixels on every run, so a failed comparison can be repeated. Rows
// are packed without padding, which is why the tests pass the width as the pitch too.
train::Gray randomPicture(int w, int h, uint32_t seed) {
    train::Gray g;
    g.w = w;
    g.h = h;
    g.px.resize(static_cast<size_t>(w) * h);
    std::mt19937 rng(seed);
    for (auto& p : g.px) p = static_cast<uint8_t>(rng());
    return g;
}

TEST(TrackSampling, ScanLevelsMatchTheTrackersResample) {
    const train::Gray work = randomPicture(160, 120, 3);
    for (int k = 0; k <= 9; ++k) {
        const double s = train::trackerLevelScale(k);
        // Both sides get the same truncated fixed-point scale and size, so any difference comes
        // from the sampling. A scale of 1.8 would give 1843 (1843.2 cut) and a level of 88 x 66
        // (88.9 and 66.7 cut).
        const int q10 = static_cast<int>(s * 1024);
        const int w = static_cast<int>(160 / s), h = static_cast<int>(120 / s);
        std::vector<uint8_t> want(static_cast<size_t>(w) * h, 0);
        ftk::resamplePlaneBilinear(want.data(), w, work.px.data(), work.w, q10, w, h);
        const train::Gray got = train::trackerLevel(work, q10, w, h);
        ASSERT_EQ(got.px, want) << "level " << k;
    }
}

TEST(TrackSampling, WorkingImagesMatchTheTrackersLumaSampling) {
    struct Case {
        int frameW, frameH, x0, y0, stepQ10, w, h;
    };
    // A step of 1024 is one source pixel. 4096 therefore advances four, and 160 x 4 spans all 640
    // columns; 2048 from column 320 spans 160 x 2 = 320 and ends at the frame's right edge.
    const Case cases[] = {
        {640, 480, 0, 0, 4096, 160, 120},     // whole 640 x 480 frame
        {640, 480, 320, 240, 2048, 160, 120},  // its lower right quadrant
        {640, 480, 160, 120, 2048, 160, 120},  // its centre
        {1280, 720, 0, 0, 8192, 160, 90},     // whole 1280 x 720 frame
        {320, 240, 0, 0, 2048, 160, 120},     // whole 320 x 240 frame
    };
    for (const Case& c : cases) {
        const train::Gray frame = randomPicture(c.frameW, c.frameH, static_cast<uint32_t>(c.stepQ10 + c.x0));
        std::vector<uint8_t> want(static_cast<size_t>(c.w) * c.h, 0);
        // The kernel sees only a pointer to the window's first pixel, so the pitch stays that of
        // the whole frame and the last argument gives the distance to the last column and row: 640
        // - 1 - 320 = 319 and 480 - 1 - 240 = 239.
        const uint8_t* origin = frame.px.data() + static_cast<size_t>(c.y0) * frame.w + c.x0;
        ftk::resampleLuma(want.data(), c.w, origin, frame.w, c.stepQ10, c.w, c.h,
                          {c.frameW - 1 - c.x0, c.frameH - 1 - c.y0});
        const train::Gray got = train::trackerWorking(frame, c.x0, c.y0, c.stepQ10, c.w, c.h);
        ASSERT_EQ(got.px, want) << c.frameW << " step " << c.stepQ10 << " at " << c.x0 << "," << c.y0;
    }
}

TEST(TrackSampling, RedetectionPatchesMatchTheTrackersFrameCrop) {
    const train::Gray frame = randomPicture(640, 480, 9);
    ftk::TrackerImage image{};
    image.plane[0] = frame.px.data();
    const ftk::PatchCropCallback crop = ftk::patchCropMember(0x801);
    ASSERT_NE(crop, nullptr);
    struct Case {
        float factor;
        int cx, cy;
    };
    // Faces of 20 to 200 pixels cropped for trials wanting 16 to 24 pixels, inside the frame.
    const Case cases[] = {{1.0f, 100, 80}, {1.25f, 320, 240}, {100.0f / 22.0f, 330, 250}, {5.0f, 320, 240},
                          {200.0f / 18.0f, 320, 240}, {1.7f, 40, 40}};
    // The patch reaches 20 steps either side of its centre. The widest case, factor 11.1 at row
    // 240, covers about 222 rows each way, so rows 18 to 462 of 480.
    for (const Case& c : cases) {
        std::vector<uint8_t> want(41 * 41, 0);
        crop(want.data(), 41, &image, frame.w, frame.w, frame.h, 41, 41, c.factor, c.cx, c.cy);
        const train::Gray got = train::trackerPatch(frame, c.cx, c.cy, c.factor);
        ASSERT_EQ(got.px, want) << "factor " << c.factor << " at " << c.cx << "," << c.cy;
    }
}

TEST(TrackSampling, GridStepsAndCropFactorsFollowTheTracker) {
    // Scales and steps are in 1/1024, so 1536 is a step of one and a half. The limits are 1.8 x
    // 1024 = 1843.2 and 3.5 x 1024 = 3584; above the second the step is 1024 even with the flag
    // set.
    EXPECT_EQ(train::trackerGridStep(1024, false), 1024);
    EXPECT_EQ(train::trackerGridStep(1024, true), 1536);
    EXPECT_EQ(train::trackerGridStep(1843, false), 1024);  // scale 1.8 and below
    EXPECT_EQ(train::trackerGridStep(1844, false), 1536);
    EXPECT_EQ(train::trackerGridStep(3584, false), 1536);
    EXPECT_EQ(train::trackerGridStep(3585, true), 1024);  // above scale 3.5
    EXPECT_FLOAT_EQ(train::trackerCropFactor(100, 20), 5.0f);
    EXPECT_FLOAT_EQ(train::trackerCropFactor(15, 20), 1.0f);  // never below 1
}

}  // namespace
