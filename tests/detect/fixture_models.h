// Small cascades for the detector's tests: every stage of a model passes or fails
// regardless of the window, so a test decides which windows and faces come through.
#pragma once

#include <cstdint>
#include <vector>

#include "detect/detector_internal.h"

namespace detect_test {

// failFrom: index of the first stage that fails (>= stages: every stage passes).
struct ModelPlan {
    int32_t stages;
    int32_t failFrom;
};

struct FixtureModels {
    // Verification models A0..A4 (pose 2 and 4 mirrors of 1 and 3) and scan models B0..B4.
    FixtureModels(ModelPlan verify, ModelPlan frontalScan, ModelPlan poseScan);
    vpl_detect::ModelSet set() const;
    std::vector<uint32_t> rect[5], point[5];
};

// Pattern pictures.
struct Frame {
    ImageBuffer image;
    std::vector<uint8_t> y, u, v;
};
// Planar 4:2:0 picture of noise with neutral chroma (skin everywhere) or varied blue
// chroma (no skin anywhere).
Frame NoiseI420(int w, int h, bool skin, uint32_t seed = 1);

}  // namespace detect_test
