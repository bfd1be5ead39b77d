// Correction-time re-checks of an eye on a band of the picture.
#pragma once

#include <cstdint>

#include "redeye/pool.h"
#include "redeye/redeye.h"
#include "redeye/sampling.h"
#include "redeye/segmentation.h"

extern "C" {

// Searches the pupil of a source-7 eye again; confirms (new centre, radius, tones, source 1)
// or drops it (kind 0, -3). 0 unchanged when no search finds the pupil.
int32_t RDE_RecheckEye(StackPool* pool, const RedEyeImage* band, int32_t hi, int32_t lo, int32_t kind,
                       RedEyeResult* eye, int32_t bandTop);
// Nudges the centre of an eye cut by a band edge toward its visible pupil, one pixel at most
// on each axis. 0, -3 or the crop's failure.
int32_t RDE_RecheckEdgeEye(StackPool* pool, const RedEyeImage* band, int32_t hi, int32_t lo, int32_t kind,
                           RedEyeResult* eye, int32_t bandTop);
// The pupil under a point of a patch; 0 and out filled (patch pixels) when found, else -2.
int32_t RDE_FindPupilAtPoint(StackPool* pool, const PlanarPatch* patch, int32_t x, int32_t y, int32_t r,
                             int32_t kind, RedEyeResult* out);

}  // extern "C"
