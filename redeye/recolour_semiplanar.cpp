// Recolouring and chroma smoothing of semi-planar (code 58) pictures.
#include <algorithm>
#include <cstdlib>

#include "redeye/recolour.h"
#include "redeye/repair.h"
#include "redeye/sampling.h"

// Recolours one eye in place in a picture with a luma plane and an interleaved half-size chroma
// plane, and can smooth one chroma component around an eye. Recolouring takes two passes over the
// repair box: the kernel rewrites luma and chroma pair by pair, then a horizontal filter softens
// the luma. Chroma smoothing is a separate call that averages a full-size smoothed block back into
// one byte of each pair. Both walk columns in steps of two and give their pool block back at the
// end.
extern "C" void RDE_RecolourEyeSemiPlanar(StackPool* pool, const RedEyeImage* image, const uint8_t* toneCurve,
                                          const uint8_t* innerCurve, const RedEyeResult* eye) {
    const RecolourPixelFn kernel = rde::recolourKernel(eye->kind);
    int32_t left, right, top, bottom;
    rde::MaskView mask;
    // A refused repair box (an eye outside the picture) is not recoloured.
    if (!rde::openRepair(pool, *image, *eye, &left, &right, &top, &bottom, &mask)) return;
    const int32_t cx = eye->centreX, cy = eye->centreY, r = eye->radius;
    const int32_t W = image->width, H = image->height;
    uint8_t* luma = image->planes[0];
    uint8_t* chroma = image->planes[1];
    const int32_t py = image->pitches[0], pc = image->pitches[1];
    // An odd last row has no chroma row; it is left alone.
    const int32_t lastChromaRow = (H & ~1) - 1;
    for (int32_t y = top; y <= std::min(bottom, lastChromaRow); ++y) {
        if (std::abs(y - cy) >= r + 10) continue;
        uint8_t* ly = luma + static_cast<intptr_t>(y) * py;
        uint8_t* cy2 = chroma + static_cast<intptr_t>(y >> 1) * pc;
        for (int32_t x = left; x < right; x += 2) {
            if (std::abs(x - cx) >= r + 10) continue;
            // Cb sits at the even byte and Cr at the odd one, so x, and with it left, has to be
            // even. The even row leaves the pair unwritten, which lets the odd row start from the
            // same chroma instead of recolouring it twice.
            uint8_t* p = cy2 + x;  // the pair of columns x and x + 1
            int32_t y0 = ly[x], cb0 = p[0] - 128, cr0 = p[1] - 128;
            int32_t y1 = ly[x + 1], cb1 = p[0] - 128, cr1 = p[1] - 128;
            kernel(x - cx, y - cy, r, &y0, &cb0, &cr0, toneCurve, innerCurve, eye->strength, eye->radiusScale,
                   eye->pupilTone, eye->ringTone, eye->kind, mask.weight(x, y));
            kernel(x + 1 - cx, y - cy, r, &y1, &cb1, &cr1, toneCurve, innerCurve, eye->strength,
                   eye->radiusScale, eye->pupilTone, eye->ringTone, eye->kind, mask.weight(x + 1, y));
            ly[x] = static_cast<uint8_t>(y0);
            ly[x + 1] = static_cast<uint8_t>(y1);
            // The pair serves two rows: the odd row's result is the one kept.
            if ((y & 1) != 0) {
                // The shift rounds down, also below zero: -3 and -4 give -4, stored as 124.
                p[0] = static_cast<uint8_t>(((cb0 + cb1) >> 1) + 128);
                p[1] = static_cast<uint8_t>(((cr0 + cr1) >> 1) + 128);
            }
        }
    }
    // The filter reads x - 1 and x + 2. Starting at 2 keeps the pair even, and stepping right back
    // by 2 at the picture edge keeps x + 2 inside the row.
    left = std::max(left, 2);
    top = std::max(top, 1);
    if (right == W - 1) right -= 2;
    if (bottom == H - 1) bottom -= 1;
    for (int32_t y = top; y < bottom; ++y) {
        if (std::abs(y - cy) >= r + 10) continue;
        uint8_t* ly = luma + static_cast<intptr_t>(y) * py;
        for (int32_t x = left; x < right; x += 2) {
            if (std::abs(x - cx) >= r + 5) continue;
            // Keeps the old value for the second pixel. With 40, 60, 100, 100 the pair becomes 65
            // and 90; reading the new 65 would give 91.
            const int32_t a = ly[x];
            ly[x] = static_cast<uint8_t>((2 * a + ly[x - 1] + ly[x + 1]) >> 2);
            ly[x + 1] = static_cast<uint8_t>((2 * ly[x + 1] + a + ly[x + 2]) / 4);
        }
    }
    if (mask.mask != nullptr) RDE_PoolPop(pool, mask.mask);
}

extern "C" int32_t RDE_SmoothEyeChromaSemiPlanar(StackPool* pool, const RedEyeImage* image,
                                                 const RedEyeResult* eye, int32_t plane) {
    if (image == nullptr || eye == nullptr || (plane != 1 && plane != 2)) return RDE_ERR_INVALID_ARG;
    FaceRect box;
    int32_t status = 0;
    uint8_t* block = rde::smoothedPlane(pool, *image, *eye, plane, &box, &status);
    if (block == nullptr) return status;
    const int32_t w = box.right - box.left + 1;
    const int lane = plane == 1 ? 0 : 1;
    for (int32_t y = box.top; y < box.bottom; y += 2) {
        // The block starts at the box corner and is w wide, so rows and columns are taken relative
        // to the box. Stopping before the inclusive bottom keeps s1 inside it.
        const uint8_t* s0 = block + static_cast<intptr_t>(y - box.top) * w;
        const uint8_t* s1 = s0 + w;
        uint8_t* row = image->planes[1] + static_cast<intptr_t>(y >> 1) * image->pitches[1];
        for (int32_t x = box.left; x < box.right; x += 2) {
            const int32_t j = x - box.left;
            row[x + lane] = static_cast<uint8_t>((s0[j] + s0[j + 1] + s1[j] + s1[j + 1]) >> 2);
        }
    }
    RDE_PoolPop(pool, block);
    return 0;
}
