// Plane geometry of the pixel formats that cross the boundary, the checks built on it and
// the pitch-aware copy of a picture.
#pragma once

#include <cstdint>

#include "api/porcelane.h"

namespace vpl {

// Rows and bytes per row of each plane a format uses. Chroma sizes round toward zero.
struct PlaneLayout {
    int planes;
    int64_t rowBytes[3];
    int64_t rows[3];
};

// Layout of a format the pipeline copies (packed 4:2:2, three-plane and two-plane YUV);
// false for any other format.
bool copyLayout(uint32_t format, int32_t width, int32_t height, PlaneLayout* layout);

// Layout of any format some component reads (the copy formats, RGB and the tracker's
// extra YUV codes); false for an unknown format.
bool readLayout(uint32_t format, int32_t width, int32_t height, PlaneLayout* layout);

// Every plane of the layout is set and its pitch holds a row.
bool planesHoldLayout(const ImageBuffer& image, const PlaneLayout& layout);

// Copies each plane row by row with each picture's own pitch; one block per plane when
// both pictures' rows lie without gaps.
void copyPlanes(const ImageBuffer& source, const ImageBuffer& destination, const PlaneLayout& layout);

}  // namespace vpl
