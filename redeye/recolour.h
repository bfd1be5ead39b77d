// Eye recolouring: tone curves, radial weights, the per-pixel kernels of each eye kind, the
// colour-likelihood mask of the repair window, and the recolouring and chroma smoothing of
// both picture codes.
#pragma once

#include <cstdint>

#include "platform/picture.h"
#include "redeye/pool.h"
#include "redeye/redeye.h"

extern "C" {

// Per-pixel kernel: rewrites Y (0..255) and the centred Cb and Cr of one pixel at offset
// (dx, dy) from the eye centre. maskWeight is 0..255, or 256 without a mask.
typedef int32_t (*RecolourPixelFn)(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb, int32_t* cr,
                                   const uint8_t* toneCurve, const uint8_t* innerCurve, int32_t strength,
                                   int32_t radiusScale, uint32_t pupilTone, uint32_t ringTone, int32_t kind,
                                   int32_t maskWeight);

int32_t RDE_RecolourPixelDefault(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb, int32_t* cr,
                                 const uint8_t* toneCurve, const uint8_t* innerCurve, int32_t strength,
                                 int32_t radiusScale, uint32_t pupilTone, uint32_t ringTone, int32_t kind,
                                 int32_t maskWeight);
int32_t RDE_RecolourPixelKind3(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb, int32_t* cr,
                               const uint8_t* toneCurve, const uint8_t* innerCurve, int32_t strength,
                               int32_t radiusScale, uint32_t pupilTone, uint32_t ringTone, int32_t kind,
                               int32_t maskWeight);
int32_t RDE_RecolourPixelKind4(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb, int32_t* cr,
                               const uint8_t* toneCurve, const uint8_t* innerCurve, int32_t strength,
                               int32_t radiusScale, uint32_t pupilTone, uint32_t ringTone, int32_t kind,
                               int32_t maskWeight);
int32_t RDE_RecolourPixelKind6And7(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb,
                                   int32_t* cr, const uint8_t* toneCurve, const uint8_t* innerCurve,
                                   int32_t strength, int32_t radiusScale, uint32_t pupilTone, uint32_t ringTone,
                                   int32_t kind, int32_t maskWeight);

int32_t RDE_RecolourEyes(const RedEyeImage* image, StackPool* pool, RedEyeResult* eyes, int32_t count);
int32_t RDE_RecolourEye(const RedEyeImage* image, StackPool* pool, RedEyeResult* eye);
void RDE_RecolourEyePacked(StackPool* pool, const RedEyeImage* image, const uint8_t* toneCurve,
                           const uint8_t* innerCurve, const RedEyeResult* eye);
void RDE_RecolourEyeSemiPlanar(StackPool* pool, const RedEyeImage* image, const uint8_t* toneCurve,
                               const uint8_t* innerCurve, const RedEyeResult* eye);
int32_t RDE_SmoothEyeChroma(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye);
int32_t RDE_SmoothEyeChromaPacked(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye,
                                  int32_t plane);
int32_t RDE_SmoothEyeChromaSemiPlanar(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye,
                                      int32_t plane);

int32_t RDE_ToneCurve(uint8_t curve[256], int32_t high, int32_t low);
int32_t RDE_RadialAlpha(int32_t dx, int32_t dy, int32_t radius);
int32_t RDE_EyeWindow(int32_t width, int32_t height, int32_t centreX, int32_t centreY, int32_t radius, int32_t* x0,
                      int32_t* x1, int32_t* y0, int32_t* y1);
// The colour-likelihood mask of an eye's repair window, left as the last block on the pool;
// the window becomes the aligned crop box the mask covers. NULL when no mask can be made.
uint8_t* RDE_BuildCorrectionMask(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye,
                                 FaceRect* window, int32_t* factor);

}  // extern "C"

namespace rde {

// The kernel of an eye kind.
RecolourPixelFn recolourKernel(int32_t kind);
// Saturation gain in percent for a saturation of 0..100.
extern const uint8_t kSaturationGain[101];

}  // namespace rde
