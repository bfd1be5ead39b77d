// Pupil candidate search: red blobs of a working patch that may be pupils, in two colour
// classes (kind 2 dark saturated red, kind 3 bright red to orange), best first.
#pragma once

#include <cstdint>

#include "redeye/detection.h"
#include "redeye/labelling.h"

extern "C" {

// Detection time. The area floor is settings->minPupilArea / scale / scale (none when the
// scale is 0). pass 0 uses the red-cone mask, others the redness Otsu mask.
int32_t RDE_FindCandidatesKind2(const PlanarPatch* patch, StackPool* pool, PupilCandidate* out, int32_t max,
                                int32_t meanLuma, const CandidateSettings* settings, int32_t pass);
int32_t RDE_FindCandidatesKind3(const PlanarPatch* patch, StackPool* pool, PupilCandidate* out, int32_t max,
                                int32_t meanLuma, const CandidateSettings* settings);
// Correction time: blobs voted for by a box {left, top, right, bottom} (none: no vote).
int32_t RDE_FindCandidatesInBoxKind2(const PlanarPatch* patch, StackPool* pool, const FaceRect* box,
                                     PupilCandidate* out, int32_t max, int32_t meanLuma,
                                     const CandidateSettings* settings);
int32_t RDE_FindCandidatesInBoxKind3(const PlanarPatch* patch, StackPool* pool, const FaceRect* box,
                                     PupilCandidate* out, int32_t max, int32_t meanLuma,
                                     const CandidateSettings* settings);

// The red-cone pixel test: 255 or 0.
int32_t RDE_IsRedPixel(int32_t y, int32_t cb, int32_t cr);
// Reddish chroma: far enough from grey, red rather than blue or green.
int32_t RDE_IsReddishChroma(int32_t cb, int32_t cr);
void RDE_RedConeMask(const PlanarPatch* patch, uint8_t* mask);
void RDE_BrightRedMask(const PlanarPatch* patch, uint8_t* mask, int32_t meanLuma);
int32_t RDE_RednessOtsuMask(StackPool* pool, const PlanarPatch* patch, uint8_t* mask);
int32_t RDE_OtsuThreshold(StackPool* pool, const uint8_t* map, int32_t width, int32_t height);
int32_t RDE_RelabelLiving(StackPool* pool, LabelContext* ctx);
int32_t RDE_CopyLabelContext(const LabelContext* from, LabelContext* to);
int32_t RDE_PickCandidatesKind2(LabelContext* ctx, PupilCandidate* out, int32_t max);
int32_t RDE_PickCandidatesKind3(LabelContext* ctx, PupilCandidate* out, int32_t max);

}  // extern "C"
