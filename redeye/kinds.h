// Eye kind classification: eyes whose pupil shows a yellowish share among its red pixels
// become kinds 6 and 7 and receive a second tone range.
#pragma once

#include <cstdint>

#include "redeye/pool.h"
#include "redeye/redeye.h"
#include "redeye/sampling.h"

extern "C" {

int32_t RDE_ClassifyEyeKinds(const RedEyeImage* image, StackPool* pool, RedEyeResult* eyes, int32_t count);
// 1 when more than 8 % of the flagged disc pixels are yellowish; A holds red and yellow
// flags, B the yellow ones. The eye is in patch pixels.
int32_t RDE_CheckYellowShare(const PlanarPatch* patch, StackPool* pool, const RedEyeResult* eye, uint8_t* a,
                             uint8_t* b);
// The second tone value per pixel and its means over the reddish pixels and the rest.
int32_t RDE_SecondToneMeans(const PlanarPatch* patch, uint8_t* mask, uint8_t* values, int32_t* maskMean,
                            int32_t* restMean);
int32_t RDE_SecondToneThreshold(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, uint8_t* scratch);

}  // extern "C"
