/*
 * Turns a format code and picture size into row lengths and row counts per plane, then uses those
 * numbers to check or copy pictures. A caller first obtains a layout, which is written only when
 * the lookup returns true, and passes it to the check and then to the copy. The copy tests neither
 * pointers nor pitches, so the check has to come before it. Nothing is kept between calls.
 */
#include "api/image_layout.h"

namespace vpl {

bool copyLayout(uint32_t format, int32_t width, int32_t height, PlaneLayout* layout) {
    // Widened first so that doubling or quadrupling a large width cannot overflow 32 bits.
    const int64_t w = width;
    const int64_t h = height;
    switch (format) {
    case 0x501:
    case 0x503:
    case 0x506:
        *layout = {1, {2 * w, 0, 0}, {h, 0, 0}};
        return true;
    // A 5x3 picture gives a 5-byte by 3-row first plane and two planes of 2 bytes by 1 row.
    case 0x601:
        *layout = {3, {w, w / 2, w / 2}, {h, h / 2, h / 2}};
        return true;
    case 0x603:
        *layout = {3, {w, w / 2, w / 2}, {h, h, h}};
        return true;
    case 0x801:
    case 0x802:
        *layout = {2, {w, w, 0}, {h, h / 2, 0}};
        return true;
    case 0x803:
        *layout = {2, {w, w, 0}, {h, h, 0}};
        return true;
    default:
        return false;
    }
}

bool readLayout(uint32_t format, int32_t width, int32_t height, PlaneLayout* layout) {
    if (copyLayout(format, width, height, layout)) return true;
    const int64_t w = width;
    const int64_t h = height;
    switch (format) {
    case 0x101:
    case 0x105:
    case 0x901:
    case 0xA01:
        *layout = {1, {2 * w, 0, 0}, {h, 0, 0}};
        return true;
    case 0x201:
    case 0x204:
        *layout = {1, {3 * w, 0, 0}, {h, 0, 0}};
        return true;
    case 0x302:
        *layout = {1, {4 * w, 0, 0}, {h, 0, 0}};
        return true;
    // Shares the plane sizes of 0x601 but is readable only: `copyLayout` itself refuses this code.
    case 0x605:
        return copyLayout(0x601, width, height, layout);
    default:
        return false;
    }
}

bool planesHoldLayout(const ImageBuffer& image, const PlaneLayout& layout) {
    for (int p = 0; p < layout.planes; ++p) {
        if (image.plane[p] == nullptr || image.pitch[p] < layout.rowBytes[p]) return false;
    }
    return true;
}

void copyPlanes(const ImageBuffer& source, const ImageBuffer& destination, const PlaneLayout& layout) {
    for (int p = 0; p < layout.planes; ++p) {
        const int64_t rowBytes = layout.rowBytes[p];
        const int64_t rows = layout.rows[p];
        // A picture one pixel wide has chroma rows of 1 / 2 = 0 bytes, leaving nothing to copy.
        if (rowBytes <= 0 || rows <= 0) continue;
        const uint8_t* from = source.plane[p];
        uint8_t* to = destination.plane[p];
        const int64_t total = rowBytes * rows;
        // One block needs both pitches equal to the row length, and a total that survives the cast
        // to 32 bits.
        if (source.pitch[p] == rowBytes && destination.pitch[p] == rowBytes && total <= UINT32_MAX) {
            MemCpy(to, from, static_cast<uint32_t>(total));
            continue;
        }
        for (int64_t y = 0; y < rows; ++y) {
            // Only the row's own bytes are written, so padding in the destination keeps its
            // content.
            MemCpy(to + y * destination.pitch[p], from + y * source.pitch[p], static_cast<uint32_t>(rowBytes));
        }
    }
}

}  // namespace vpl
