// Working-image preparation: the picture scaled to the working size as luma plus a
// half-resolution skin mask, level images of the pyramid and verification crops.
// Pure fixed-point loops over plain buffers; nothing here allocates or fails.
#pragma once

#include <cstdint>

#include "platform/picture_layout.h"

namespace vpl_detect {

// 16.16 resampling step for a scale (source pixels per output pixel), formed in float
// and rounded in double as the stored tables were computed.
uint32_t ResampleStepQ16(float scale);

// Skin mask plane: one byte per 2 x 2 working pixels.
struct MaskPlane {
    uint8_t* data;
    int32_t pitch;
    int32_t width;
    int32_t height;
};

// Bilinear luma of a picture into dst (dw x dh), with the mask bytes that fail the
// skin test set to 0 (none for a picture without colour). The picture's width and height are even and it holds its layout
// (pictureHoldsLayout); every plane is read with its own pitch. Returns false for a
// layout the detector does not read.
bool ScalePictureToLuma(const ImageBuffer& picture, const vpl::PixelLayout& layout, uint8_t* dst,
                        int32_t dstPitch, int32_t dw, int32_t dh, const MaskPlane& mask,
                        uint32_t stepQ16);

// Bilinear resize of an 8-bit plane on the 16.16 grid with the edge rule.
void FDT_ResizeGray(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh, const uint8_t* src,
                    int32_t srcPitch, int32_t sw, int32_t sh, uint32_t step);

// Square crop around (cx, cy), k source pixels per crop pixel (k >= 1), Q10 bilinear.
// Crop pixels whose source lies outside the picture keep what dst held.
void FDT_CropResizeGray(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                        int32_t sw, int32_t sh, int32_t dw, int32_t dh, float k, int32_t cx,
                        int32_t cy);

// Pads a small level in place by 6 pixels on every side (plane pitch >= lw + 12,
// room for lh + 12 rows).
void FDT_PadLevel(uint8_t* plane, int32_t pitch, int32_t lw, int32_t lh);

// A picture whose chroma samples all lie within this many levels in U and in V (grey,
// or grey under one tint) has no colour: the skin rule, which needs colour to reject a
// pixel, is not applied to it and its mask stays 1.
constexpr int32_t kColourlessChromaSpread = 16;

// Skin rule on one chroma pair: true when the pixel is not skin.
inline bool FailsSkinRule(int32_t u, int32_t v) {
    return 1816 * u - 1437 * v - 48512 > 0 || 1437 * v + 587 * u - 259072 < 0;
}

}  // namespace vpl_detect
