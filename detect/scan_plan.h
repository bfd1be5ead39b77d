// The still detector's scan plan: the rules its window scan follows that other parts of
// the project (the trainer that makes the scan tables, the evaluation tools) must follow
// too. Each rule is stated here once. Plain constants and functions; no engine types.
#pragma once

#include <cstdint>

namespace vpl_detect {

// Scan windows are kWindowSide pixels square at every level.
constexpr int32_t kWindowSide = 20;

// A window position packs level column x and row y as y << kPackShift | x; the scan
// integrals are kIntegralColumns entries wide, so that a position is also the element
// index of its corner there. The cascade engine's detector runners read positions so.
constexpr int32_t kPackShift = 9;
constexpr int32_t kIntegralColumns = 1 << kPackShift;

// One pyramid step divides the level scale by 1.2 (this is the double nearest 1 / 1.2).
constexpr double kPyramidStep = 0.8333333333333334;

// Stages the scans run of each scan model: the frontal model stores two stages beyond
// its scan end (the trainer's scan end of the frontal table is this constant); the pose
// models run all their stages.
constexpr int32_t kFrontalScanStages = 10;

// Quick passes: every window of a full level first meets the first kFullQuickStages
// stages, every window of a carry level the first kCarryQuickStages; only the windows
// that pass go on to the rest of the model.
constexpr int32_t kFullQuickStages = 2;
constexpr int32_t kCarryQuickStages = 3;

// On a carry level a window is carried to the next (finer) level when it passes, or when
// it fails at stage kCarryFromStage or later (counted from 0).
constexpr int32_t kCarryFromStage = 11;

// Grid step of a level in Q10 level pixels: coarse levels (scale above 1.8, compared in
// double, so from levelQ10 1844 on) are scanned at every pixel, finer ones every 1.5
// pixels. levelQ10 = (int)(scale x 1024).
constexpr int32_t GridStepQ10(int32_t levelQ10) {
    return static_cast<double>(levelQ10) > 1.8 * 1024.0 ? 1024 : 1536;
}

}  // namespace vpl_detect
