// Chroma evening of one face: small chroma deviations on the skin (blotches, redness) are
// drawn toward the skin's local mean colour; large ones (lips, eyes, anything not skin)
// stay as they are.
#pragma once

#include <stdint.h>

#include "soften/soften_filter.h"
#include "soften/soften_layout.h"

namespace vgm {

// Weights of the face's luma work: alpha (Q8) on a grid of scale x scale pixel cells
// starting at the face area's top-left pixel, stride cells a row, and the luma window
// radius in pixels.
struct ChromaWeights {
    const uint16_t* alpha;
    int32_t stride;
    int32_t scale;  // 1, 2 or 4
    int32_t radiusPixels;
};

// Bytes of working memory evenChroma needs for this face.
uint64_t chromaScratchBytes(const Layout& picture, const FaceJob& job);

// Evens the chroma samples whose pixels all lie inside the face area.
void evenChroma(const Layout& picture, const FaceJob& job, const ChromaWeights& weights, void* scratch);

}  // namespace vgm
