// Picture sampling: crops downscaled into planar working patches, candidate windows, red
// pixel counts and rotated eye patches, for the packed (14) and semi-planar (58) codes.
#pragma once

#include <cstdint>

#include "platform/picture.h"
#include "redeye/pool.h"
#include "redeye/redeye.h"

extern "C" {

// Planar working patch: a RedEyeImage of code 51, three pitches equal to the width,
// planes[0] luma, planes[1] Cb, planes[2] Cr, one byte per sample (128 neutral chroma).
typedef RedEyeImage PlanarPatch;

// A pupil candidate in working-patch pixels (inclusive box).
struct PupilCandidate {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t rednessIn;
    int32_t rednessAround;
    int32_t kind;
};
static_assert(sizeof(PupilCandidate) == 28, "a pupil candidate is seven words");

// Dispatchers by picture code. A box that breaks the downscale alignment (left and, for code
// 58, top even; width a multiple of 2 * factor, height of factor; 4 x 4 blocks for factor
// -1) or leaves the picture is refused with -3 and nothing is read or written.
int32_t RDE_DownscaleToPlanes(const RedEyeImage* image, int32_t factor, uint8_t* luma, uint8_t* cb, uint8_t* cr,
                              const FaceRect* box);
int32_t RDE_CropDownscale(StackPool* pool, const RedEyeImage* image, PlanarPatch* out, const FaceRect* box,
                          int32_t factor);
int32_t RDE_FreePlanarPatch(StackPool* pool, PlanarPatch* patch);
int32_t RDE_ExtractRotatedPatch(const RedEyeImage* image, int32_t centreX, int32_t centreY, int32_t span,
                                int32_t code, uint8_t* lumaPatch, uint8_t* crPatch, int32_t n, int32_t step);
int32_t RDE_CountRedPixels(const RedEyeImage* image, const FaceRect* box, int32_t step, int32_t* meanLuma);

// Window operations (any format).
int32_t RDE_CandidateWindow(const PupilCandidate* candidate, const FaceRect* region, int32_t width, int32_t height,
                            int32_t scale, FaceRect* window, int32_t* factor);
int32_t RDE_BoxWindow(const FaceRect* box, const int32_t origin[2], int32_t width, int32_t height, int32_t scale,
                      FaceRect* window, int32_t* factor);
void RDE_LimitSpan128(int32_t* x0, int32_t* x1, int32_t* y0, int32_t* y1, int32_t width, int32_t height);
void RDE_StepPixelPointer(uint8_t** pointer, int32_t rows, int32_t code, int32_t columns, int32_t pitch);

// The red-pixel rule on one sample; `neutral` admits light near-grey samples too.
int32_t RDE_IsRedSample(int32_t y, int32_t u, int32_t v, int32_t neutral);

// The downscale family members, one per factor and code, into a patch whose planes the
// caller provides (sized as RDE_CropDownscale sizes them). A box that breaks the member's
// alignment or leaves the picture is refused and nothing is written.
void RDE_DownscalePackedX1(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX2(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX3(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX5(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX6(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX7(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX8(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX9(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePackedX10(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscalePacked3of4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX1(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX2(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX3(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX5(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX6(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX7(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX8(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX9(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanarX10(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);
void RDE_DownscaleSemiPlanar3of4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box);

// Format-14 kernels.
int32_t RDE_CountRedPixelsPacked(const RedEyeImage* image, const FaceRect* box, int32_t step, int32_t* meanLuma);
int32_t RDE_ExtractRotatedPatchPacked(const uint8_t* data, int32_t width, int32_t height, int32_t pitch,
                                      int32_t centreX, int32_t centreY, int32_t span, int32_t code,
                                      uint8_t* lumaPatch, uint8_t* crPatch, int32_t n, int32_t step);
// Format-58 kernels.
int32_t RDE_CountRedPixelsSemiPlanar(const RedEyeImage* image, const FaceRect* box, int32_t step,
                                     int32_t* meanLuma);
int32_t RDE_ExtractRotatedPatchSemiPlanar(const RedEyeImage* image, int32_t centreX, int32_t centreY,
                                          int32_t span, int32_t code, uint8_t* lumaPatch, uint8_t* crPatch,
                                          int32_t n, int32_t step);

// Measurement kernels of the partner and pairing searches. Rotated boxes map box point
// (column j, row i) to x = (b j - a i) / 2^shift + origin[0], y = -(a j + b i) / 2^shift -
// origin[1] (a the sine, b the cosine scaled by 2^shift); points outside the picture are
// skipped. 1, or 0 for a missing argument.
int32_t RDE_CountRedInRotatedBoxPacked(const RedEyeImage* image, int32_t a, int32_t b, uint32_t shift,
                                       const FaceRect* box, const int32_t origin[2], uint32_t* samples,
                                       uint32_t* red);
int32_t RDE_SymmetryCostPacked(const RedEyeImage* image, int32_t a, int32_t b, uint32_t shift, const FaceRect* box,
                               const int32_t originA[2], const int32_t originB[2], int32_t* samples, int32_t* sad);
int32_t RDE_StripSadPacked(const uint8_t* stripA, const uint8_t* stripB, int32_t pitch, int32_t widthA,
                           int32_t widthB, int32_t heightA, int32_t heightB);
int32_t RDE_TemplateSadPacked(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height, int32_t pitch,
                              int32_t rowStep, int32_t columnStep);
void RDE_RednessMapHistogramPacked(uint8_t* map, int32_t histogram[256], int32_t* sum, const uint8_t* source,
                                   int32_t mapWidth, int32_t mapHeight, int32_t sourceWidth, int32_t sourceHeight,
                                   int32_t pitch);

// Redness ratios clamp((Cr - 128) 128 / (Y + 1) + 128) to 0..255, division truncating.
// The map holds the ratios of a box row after row, one byte per sampled pixel: code 14
// with shift 0 samples both pixels of every pair of every row (a w x h map), with shift s
// > 0 the first pixel of every 2^s-th pair of every 2^s-th row (ceil(w / 2^(s+1)) x
// ceil(h / 2^s)); code 58 samples every 2^s-th pixel of every 2^s-th row (ceil(w / 2^s) x
// ceil(h / 2^s)). The circle means are those of the box pixels of luma 200 or less inside
// the circle (squared distance at most radius squared) and outside it, 0 for a side without
// pixels. The box lies where luma and chroma both exist; for the code-14 map it also holds
// whole pairs (left even, right odd). 0; -2 for a missing pointer, an empty picture, a
// negative radius or a shift outside 0..RDE_RATIO_MAX_SHIFT; -3 for a picture of another
// code or that its record does not describe, or a box refused as above (nothing written).
enum { RDE_RATIO_MAX_SHIFT = 30 };
int32_t RDE_RednessRatioMapPacked(const RedEyeImage* image, const FaceRect* box, int32_t shift, uint8_t* map);
int32_t RDE_CircleRednessPacked(const RedEyeImage* image, const FaceRect* box, int32_t centreX, int32_t centreY,
                                int32_t radius, int32_t* meanInside, int32_t* meanOutside);
int32_t RDE_CountRedInRotatedBoxSemiPlanar(const RedEyeImage* image, int32_t s, int32_t c, uint32_t k,
                                           const FaceRect* box, const int32_t centre[2], uint32_t* samples,
                                           uint32_t* passing);
int32_t RDE_SymmetryCostSemiPlanar(const RedEyeImage* image, int32_t s, int32_t c, uint32_t k, const FaceRect* box,
                                   const int32_t pointA[2], const int32_t pointB[2], int32_t* samples,
                                   int32_t* sad);
int32_t RDE_StripSadSemiPlanar(const uint8_t* luma1, const uint8_t* luma2, int32_t pitch, int32_t w1, int32_t w2,
                               int32_t h1, int32_t h2);
uint32_t RDE_TemplateSadSemiPlanar(const uint8_t* templateLuma, const uint8_t* templateChroma,
                                   const uint8_t* candidateLuma, const uint8_t* candidateChroma, int32_t width,
                                   int32_t height, int32_t lumaPitch, int32_t chromaPitch, int32_t rowStep,
                                   int32_t columnStep);
void RDE_RednessMapHistogramSemiPlanar(uint8_t* map, int32_t histogram[256], int32_t* sum, const uint8_t* luma,
                                       const uint8_t* chroma, int32_t outWidth, int32_t outHeight,
                                       int32_t sourceWidth, int32_t sourceHeight, int32_t lumaPitch,
                                       int32_t chromaPitch);
int32_t RDE_RednessRatioMapSemiPlanar(const RedEyeImage* image, const FaceRect* box, int32_t shift, uint8_t* map);
int32_t RDE_CircleRednessSemiPlanar(const RedEyeImage* image, const FaceRect* box, int32_t centreX,
                                    int32_t centreY, int32_t radius, int32_t* meanInside, int32_t* meanOutside);

}  // extern "C"

namespace rde {

// Box checks of the downscale family: true when the box lies in the picture and meets the
// factor's alignment for the picture's code.
bool downscaleBoxFits(const RedEyeImage& image, const FaceRect& box, int32_t factor);
// The end of both window operations: limits the box to `margin` pixels inside the picture,
// rounds left and top up to even and right and bottom up to odd (down where up would leave
// the picture), picks the smallest factor k >= 1 with 128 k >= the longer side (above 10: 10,
// on the 1,280-pixel square around the centre, 2 pixels inside), and cuts right and bottom so
// that both sides are multiples of 2k. An empty box comes back with right < left or bottom < top.
void finishWindow(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height,
                  int32_t margin, FaceRect* window, int32_t* factor);
// Output size of a factor over a w x h box (0 x 0 for an unknown factor).
void downscaleSize(int32_t w, int32_t h, int32_t factor, int32_t* outW, int32_t* outH);
// The member of each family for the factor: writes the three planes, rows of outW bytes.
void downscalePacked(const RedEyeImage& image, const FaceRect& box, int32_t factor, uint8_t* luma, uint8_t* cb,
                     uint8_t* cr);
void downscaleSemiPlanar(const RedEyeImage& image, const FaceRect& box, int32_t factor, uint8_t* luma,
                         uint8_t* cb, uint8_t* cr);

}  // namespace rde
