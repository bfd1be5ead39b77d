// Softening weights of one face: where and how strongly to soften.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "soften/soften_filter.h"
#include "soften/soften_layout.h"

namespace vgm {

// The cells of the face area: scale x scale pixel blocks from its top-left pixel.
struct WeightGrid {
    int32_t scale;         // 1, 2 or 4
    int32_t cols, rows;    // cells covering the face area
    const uint8_t* luma;   // luma (block mean) of each cell, rows lumaStride apart
    ptrdiff_t lumaStride;
    int32_t gainQ8;        // strength of the level, 0..256
};

// Fills alpha (cols x rows, Q8) with gain x mask x skin. The mask is a soft ellipse
// inscribed in the face rectangle, longer along the face's up axis, flat to 0.6 of its
// radius and gone at the rectangle's edge; skin is high for chroma near the face's own
// skin colour (found in the middle of the face) and falls for dark pixels. maskCol is
// working room for cols entries.
void buildWeights(const Layout& picture, const FaceJob& job, const WeightGrid& grid, int32_t* maskCol,
                  uint16_t* alpha);

}  // namespace vgm
