// Pixel kernels of the tracker: frame conversion and resampling into the working planes,
// the skin rules over the half-size mask, and the face-patch crops. None allocates,
// checks its arguments or fails; each reads only the source region it is given.
#pragma once

#include <cstdint>

#include "vision/vision.h"

namespace ftk {

// The last source column and row a sample of a region may take, counted from the region's
// start (for chroma: in chroma samples, or pairs of an interleaved plane, and chroma rows).
// Sample positions are clamped to them, so a step whose rounding would take the last
// position one past the frame reads the frame's last column or row instead.
struct SourceLimit {
    int32_t lastCol;
    int32_t lastRow;
};

// ---- Frame conversion
// luma, U and V of the working image from a single-plane frame region starting at src.
using ConvertFn = void (*)(uint8_t* luma, uint8_t* u, uint8_t* v, int32_t chromaPitch, int32_t lumaPitch,
                           const uint8_t* src, int32_t srcPitch, int32_t stepQ10, int32_t width,
                           int32_t height, SourceLimit limit);
// The format's member, or null for a multi-plane or unknown format.
ConvertFn convertFrameMember(uint32_t format);
// The 16-bit RGB conversion that the region preparers use: 0x101 or 0x105 fields, chroma
// always in the difference form.
ConvertFn convertRgb565Region(uint32_t format);

void resampleLuma(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t stepQ10,
                  int32_t width, int32_t height, SourceLimit limit);

// Chroma of a multi-plane frame region: c1 the interleaved plane or the U plane, c2 the V
// plane (planar formats), each with its own pitch.
struct ChromaSource {
    const uint8_t* c1;
    int32_t pitch1;
    const uint8_t* c2;
    int32_t pitch2;
    SourceLimit limit;
};
// Splits the chroma into the half-size planes with the chroma step (twice the luma step,
// read in Q11). With a mask the split rule of the skin test is applied as well.
using SplitFn = void (*)(uint8_t* u, uint8_t* v, int32_t chromaPitch, const ChromaSource& src,
                         int32_t chromaStepQ11, int32_t width, int32_t height, uint8_t* mask,
                         int32_t maskPitch);
SplitFn splitChromaMember(uint32_t format);
SplitFn splitChromaSkinMember(uint32_t format);

// Bilinear resampling with centre-aligned positions; the caller keeps every sample with a
// non-zero weight inside the source.
void resamplePlaneBilinear(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                           int32_t stepQ10, int32_t width, int32_t height);

// ---- Skin rules; u = U - 128 and v = V - 128
constexpr int32_t kStrictBound = 4225;
constexpr int32_t kStrictBoundGrey = -8225;
inline bool skinStrict(int32_t U, int32_t V, int32_t bound) {
    const int32_t u = U - 128;
    const int32_t v = V - 128;
    return !(1816 * u > 1437 * v || 1437 * v + 587 * u < bound);
}
inline bool skinLoose(int32_t U, int32_t V) { return !(40 * V - 48 * U < -480); }
inline bool skinSplit(int32_t U, int32_t V) { return skinStrict(U, V, 0); }

void skinMaskStrict(const ImageHeader* u, const ImageHeader* v, ImageHeader* mask, int32_t bound);
void skinMaskLoose(const ImageHeader* u, const ImageHeader* v, ImageHeader* mask);

// ---- Face-patch crops
// src: a single-plane frame's pixels, or the TrackerImage of a multi-plane frame (its luma
// plane is read with srcPitch). Writes only the part of the patch that maps into the frame.
using PatchCropCallback = void (*)(uint8_t* dst, int32_t dstPitch, const void* src, int32_t srcPitch,
                                   int32_t srcWidth, int32_t srcHeight, int32_t patchWidth,
                                   int32_t patchHeight, float scale, int32_t centreX, int32_t centreY);
// The format's member, or null for a format without one.
PatchCropCallback patchCropMember(uint32_t format);
// Bilinear crop from an 8-bit plane (src is the plane's first byte).
void cropFacePatchBilinear(uint8_t* dst, int32_t dstPitch, const void* src, int32_t srcPitch,
                           int32_t srcWidth, int32_t srcHeight, int32_t patchWidth, int32_t patchHeight,
                           float scale, int32_t centreX, int32_t centreY);

}  // namespace ftk
