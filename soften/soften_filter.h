// Skin softening of one face: an edge-preserving smoothing of the luma, weighted by a
// skin likelihood from the chroma and a soft elliptical face mask.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "soften/soften_layout.h"

namespace vgm {

struct FaceJob {
    // Size and centre of the face's rectangle as given (right and bottom exclusive); they
    // set the mask's shape. Sizes are clamped to 2^30, so absurd rectangles stay finite.
    int32_t faceWidth, faceHeight;
    float centreX, centreY;
    // Direction the top of the face points, 0, 90, 180 or 270 degrees.
    int32_t angle;
    // The part of the rectangle inside the picture; only these pixels are written.
    int32_t x0, y0, x1, y1;
};

// Clips a face to the picture. Returns false when nothing of it lies inside the picture
// (or it is too small to soften); the job is filled otherwise.
bool prepareFace(const FaceRect& rect, int32_t angle, int32_t width, int32_t height, FaceJob* job);

// Bytes of working memory softenFace needs for this face and model in this picture (64-bit: a face on a
// huge picture may need more than a 32-bit allocation can give).
uint64_t softenScratchBytes(const Layout& picture, const FaceJob& job, int32_t model);

// Softens the face in place. level is 1..100; scratch holds softenScratchBytes bytes,
// aligned for 8-byte words.
void softenFace(const Layout& picture, const FaceJob& job, int32_t level, int32_t model, void* scratch);

}  // namespace vgm
