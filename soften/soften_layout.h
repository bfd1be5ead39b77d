// Where the luma and chroma samples of a soften picture lie, for every format code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "soften/soften.h"

namespace vgm {

// One picture seen as a luma grid and a chroma grid, laid out by the shared picture
// table. Luma of pixel (x, y) is at luma + y * lumaPitch + lumaStep * x + lumaOffset +
// (x & 1) * lumaOddDelta; chroma sample (cx, cy) at u (v) + cy * uPitch (vPitch) +
// cx * chromaStep. Every format here halves the chroma horizontally; subsampled rows and
// columns round down, so sample (cx, cy) exists for cx < chromaCols and cy < chromaRows
// only: the last column (row) of an odd width (height) has no chroma of its own and reads
// its neighbour's.
struct Layout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;

    uint8_t* luma = nullptr;
    ptrdiff_t lumaPitch = 0;
    int32_t lumaStep = 1;
    int32_t lumaOffset = 0;
    int32_t lumaOddDelta = 0;

    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    ptrdiff_t uPitch = 0;
    ptrdiff_t vPitch = 0;
    int32_t chromaStep = 1;
    int32_t chromaShiftY = 0;
    int32_t chromaCols = 0;
    int32_t chromaRows = 0;

    // The planes as stored, for copying a picture row by row.
    int32_t planeCount = 0;
    uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    ptrdiff_t pitch[3] = {0, 0, 0};
    int32_t rowBytes[3] = {0, 0, 0};
    int32_t rows[3] = {0, 0, 0};

    uint8_t* lumaRow(int32_t y) const { return luma + y * lumaPitch; }
    int32_t lumaIndex(int32_t x) const { return lumaStep * x + lumaOffset + (x & 1) * lumaOddDelta; }
    uint8_t lumaAt(int32_t x, int32_t y) const { return lumaRow(y)[lumaIndex(x)]; }
    // Chroma row and column standing for pixel row y and column x.
    int32_t chromaRowOf(int32_t y) const {
        const int32_t cy = y >> chromaShiftY;
        return cy < chromaRows ? cy : chromaRows - 1;
    }
    int32_t chromaColOf(int32_t x) const {
        const int32_t cx = x >> 1;
        return cx < chromaCols ? cx : chromaCols - 1;
    }
    uint8_t uAt(int32_t x, int32_t y) const { return u[chromaRowOf(y) * uPitch + chromaColOf(x) * chromaStep]; }
    uint8_t vAt(int32_t x, int32_t y) const { return v[chromaRowOf(y) * vPitch + chromaColOf(x) * chromaStep]; }
};

// Fills the layout of a picture record. Returns VGM_OK, VGM_ERR_INVALID_ARG for a null
// record, a size of 0 or below or above 32768, a null plane or a pitch shorter than a
// row, and VGM_ERR_FORMAT for a code outside 1, 2, 3, 4, 5, 6, 8, 9. width is the part of
// the picture softening works on: the whole width, less the lone last column of an odd
// packed picture.
int32_t describePicture(const SoftenImage* picture, Layout* layout);

// True when both layouts address the same bytes for every plane.
bool samePlanes(const Layout& a, const Layout& b);

// True when some plane of one picture shares bytes with a plane of the other without
// being the very same plane (same start and pitch): such a pair cannot be copied safely.
bool planesCollide(const Layout& a, const Layout& b);

// Copies every stored row of every plane from source to destination (same size and format).
void copyPicture(const Layout& source, const Layout& destination);

// Reads count luma samples of row y starting at column x (which may lie outside the
// picture: columns are clamped to the picture, so edges repeat).
void readLumaClamped(const Layout& layout, int32_t y, int32_t x, int32_t count, uint8_t* out);

// Writes count luma samples into row y from column x (all inside the picture).
void writeLuma(const Layout& layout, int32_t y, int32_t x, int32_t count, const uint8_t* in);

}  // namespace vgm
