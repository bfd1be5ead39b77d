// Pupil segmentation: whether a small planar patch around a red spot holds a pupil, and its
// centre, radius and the tones of the pupil and of the ring around it.
#pragma once

#include <cstdint>

#include "redeye/labelling.h"
#include "redeye/pool.h"
#include "redeye/redeye.h"
#include "redeye/sampling.h"

extern "C" {

// Tuning of the segmentation.
enum {
    RDE_PUPIL_CONTRAST_STEP = 10,   // pupil over ring measure (twice this for kinds 3 and 7)
    RDE_PUPIL_DISC_FILL_FLOOR = 320,  // share of the fitted disc, in 1/1024, the mask must exceed
    RDE_PUPIL_MIN_AREA = 4            // fewest pixels of the chosen component
};

// Detection time: 1 and the result filled (patch pixels) when a pupil was found, else 0.
int32_t RDE_FindPupil(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, int32_t kind,
                      RedEyeResult* result);
// Correction time: the pupil must lie in box {left, top, right, bottom} and cover the point
// {x, y} when one is given. 1 or 0.
int32_t RDE_FindPupilForCorrection(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, int32_t kind,
                                   RedEyeResult* result, const FaceRect* box, const int32_t* point);

// Fill the measure map and return the split threshold of the range [lo, hi] (-1 when the
// histogram does not fit).
int32_t RDE_RednessThreshold(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, uint8_t* map);
int32_t RDE_BrightnessThreshold(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, uint8_t* map);
int32_t RDE_MarkRedCentre(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn,
                          int32_t* meanOut, int32_t threshold);
int32_t RDE_MarkBrightCentre(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn,
                             int32_t* meanOut, int32_t threshold);
int32_t RDE_MarkRedInBox(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn,
                         int32_t* meanOut, int32_t threshold, const FaceRect* box);
int32_t RDE_MarkBrightInBox(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn,
                            int32_t* meanOut, int32_t threshold, const FaceRect* box);
int32_t RDE_ChooseCentralComponent(LabelContext* ctx, int32_t* index);
int32_t RDE_ChooseComponent(LabelContext* ctx, int32_t* index);
int32_t RDE_KeepComponentsAtPoint(LabelContext* ctx, const int32_t* point);
void RDE_FillPupilRegion(uint8_t* mask, const uint8_t* map, const LabelContext* ctx, int32_t index,
                         RedEyeResult* result);
int32_t RDE_CheckPupilDisc(const PlanarPatch* patch, StackPool* pool, const LabelContext* ctx, const uint8_t* mask,
                           const uint8_t* map, int32_t minFill, RedEyeResult* result);
int32_t RDE_CheckPupilDiscForCorrection(const PlanarPatch* patch, StackPool* pool, const LabelContext* ctx,
                                        const uint8_t* mask, const uint8_t* map, int32_t minFill,
                                        RedEyeResult* result);
int32_t RDE_EstimateRadiusByEdges(StackPool* pool, const LabelContext* ctx, const uint8_t* map,
                                  const RedEyeResult* result);
int32_t RDE_EstimateRadiusByContrast(StackPool* pool, const LabelContext* ctx, const uint8_t* map,
                                     const RedEyeResult* result);

// Copies the eye and gives the working box and downscale factor for segmenting it again on a
// larger width x height picture: centre +- 4 radii, each bound x 1024 / scale (scaleX and
// scaleY in Q10: the eye's picture size over the larger one's), then finished as the window
// operations finish theirs but limited to the picture itself rather than 2 pixels inside it.
// 0; -2 for a missing pointer, an empty picture or a scale of 0 or less; -3 when no pixel of
// the picture is left in the box (box and factor are still written).
int32_t RDE_RescaleWindow(const RedEyeResult* eye, RedEyeResult* copy, int32_t width, int32_t height,
                          int32_t scaleX, int32_t scaleY, FaceRect* out, int32_t* factor);
// Keeps, in order, every eye that no earlier kept eye matches (centres less than 3 pixels
// apart and radii differing by less than 3), moves the kept eyes to the front and returns
// their number; 0 for a missing list.
uint32_t RDE_RemoveDuplicateEyes(RedEyeResult* eyes, uint32_t count);

}  // extern "C"

namespace rde {

// The split of histogram bins [lo, hi] (clamped to 0..255) that best separates the two sides:
// the largest spread of their means weighted by their counts; the middle when none splits.
int32_t splitHistogram(const int32_t* hist, int32_t lo, int32_t hi);

}  // namespace rde
