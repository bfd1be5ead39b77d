// Data-parallel point-cascade runner: four windows at a time, each lane giving exactly
// the result and score of CAS_RunPointCascadeFrom (same stage range) for its window. Windows of one grid
// row that lie side by side read their samples at one offset for all four (one load per
// point); others are gathered lane by lane. The lanes come in three builds: SSE2 on x86,
// NEON on ARM, and a portable one that needs neither.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"

namespace cas {

enum class RowLanes { kPortable, kBest };

// What CAS_RunPointCascadeList does, with the lanes chosen (kBest: SSE2 or NEON where the
// build has them, else the portable lanes).
void runPointCascadeList(RowLanes lanes, const PointCascade* c, const ScanWindow* windows, int32_t count,
                         int32_t orientation, int32_t first, int32_t end, int32_t* results, int32_t* scores);

// What CAS_PointStageScores does, with the lanes chosen.
void pointStageScores(RowLanes lanes, const PointCascade* c, int32_t stage, int32_t orientation,
                      const ScanWindow* windows, int32_t count, int32_t* scores);

// What CAS_KeepPointStagePasses does, with the lanes chosen; kBest is the NEON lanes on
// ARM and the feature-by-feature loop below elsewhere (faster on x86 than the SSE2 lanes).
int32_t keepPointStagePasses(RowLanes lanes, const PointCascade* c, int32_t stage, int32_t orientation,
                             ScanWindow* windows, int32_t* tags, int32_t count);
// What CAS_KeepPointStagesPasses does, with the lanes chosen (kBest: as above, the
// feature-by-feature loop keeping each block of windows through all the stages).
int32_t keepPointStagesPasses(RowLanes lanes, const PointCascade* c, int32_t first, int32_t end,
                              int32_t orientation, ScanWindow* windows, int32_t* tags, int32_t count);
// The same without lanes: one feature at a time over blocks of windows.
int32_t keepPointStagePassesByFeature(const PointCascade* c, int32_t stage, int32_t orientation, ScanWindow* windows,
                                      int32_t* tags, int32_t count);

// The lanes kBest stands for in this build: "SSE2", "NEON" or "portable".
const char* bestRowLanes();

}  // namespace cas
