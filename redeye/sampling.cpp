// Sampling dispatchers, window operations, red-pixel counts and rotated eye patches.
#include "redeye/sampling.h"

#include <algorithm>
#include <cstring>

namespace {

using rde::downscaleBoxFits;
using rde::downscaleSize;

// Columns and rows whose luma and chroma both exist: a packed row holds whole pixel pairs
// only, and the semi-planar chroma plane holds only whole pairs of rows.
int32_t sampledWidth(const RedEyeImage& image) { return image.width & ~1; }
// Rows of a semi-planar picture of odd height lose the last one, which has no chroma row of its
// own: 481 gives 480.
int32_t sampledHeight(const RedEyeImage& image) {
    return image.format == RDE_FORMAT_NV12 ? (image.height & ~1) : image.height;
}

// Both helpers only move a value up, negative ones too: evenUp(5) = 6, evenUp(-3) = -2, oddUp(4) =
// 5. Values that already have the parity stay.
int32_t evenUp(int32_t v) { return v + (v & 1); }
int32_t oddUp(int32_t v) { return v | 1; }

}  // namespace

namespace rde {

// Worked case with margin 2 in a 640 x 480 picture: the box 101..402 by 50..301 is rounded to
// 102..403 by 50..301, 302 x 252 pixels. The factor is (302 + 127) / 128 = 3, so sides are cut to
// multiples of 6 and right becomes 401, which leaves 300 x 252.
void finishWindow(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height,
                  int32_t margin, FaceRect* window, int32_t* factor) {
    // Limits the box to `m` pixels inside the picture and rounds it to whole chroma pairs.
    // Rounding an end up to odd steps past the last column or row when that limit is even
    // (m = 0 on an odd size): it then rounds down instead, so the box never leaves the picture.
    auto clip = [&](int32_t m, int32_t& l, int32_t& t, int32_t& r, int32_t& b) {
        // The limits come before the rounding, so left and top, which only round up, cannot fall
        // back below the margin.
        l = std::max(l, m);
        t = std::max(t, m);
        r = std::min(r, width - 1 - m);
        b = std::min(b, height - 1 - m);
        r = oddUp(r);
        b = oddUp(b);
        // With width 101 and m = 0 a right end of 100 becomes 101, one past the last column, and
        // steps back to 99. Taking off 2 keeps it odd.
        if (r > width - 1) r -= 2;
        if (b > height - 1) b -= 2;
        l = evenUp(l);
        t = evenUp(t);
    };
    clip(margin, left, top, right, bottom);
    const int32_t side = std::max(right - left + 1, bottom - top + 1);
    // The longer side over 128, rounded up: 128 gives 1 and 129 gives 2. The sum is done in 64
    // bits so that adding 127 cannot overflow, and the lower bound of 1 keeps a usable divisor
    // when the box is empty.
    int32_t k = static_cast<int32_t>(std::max<int64_t>(1, (static_cast<int64_t>(side) + 127) / 128));
    // Reached for a side above 1,280 pixels. The square is laid around the centre of the already
    // limited box and clipped again, this time with 2 whatever the margin was, because it may
    // reach past the picture on a narrow side. Rounding keeps its 1,280 pixels for an even or an
    // odd centre unless the picture cuts it.
    if (k > 10) {
        k = 10;
        const int32_t cx = (left + right) >> 1;
        const int32_t cy = (top + bottom) >> 1;
        left = cx - 639;
        right = cx + 640;
        top = cy - 639;
        bottom = cy + 640;
        clip(2, left, top, right, bottom);
    }
    // A chroma sample covers two columns, so a downscaled chroma block needs 2k picture columns.
    // Both sides are cut to this step, which meets the alignment that downscaleBoxFits asks of the
    // width and height.
    const int32_t step = 2 * k;
    // Rounds towards minus infinity, so an inverted box stays inverted. A side shorter than the
    // step becomes empty as well: 300 x 4 with k = 3 gives bottom = top - 1, so callers must test
    // the window before using it.
    auto floorDiv = [](int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    right = left + step * floorDiv(right - left + 1, step) - 1;
    bottom = top + step * floorDiv(bottom - top + 1, step) - 1;
    *window = {left, top, right, bottom};
    *factor = k;
}

}  // namespace rde

namespace {

// Sets both n x n patches to 128, the value that stays wherever a sample point misses the picture.
// For Cr that is neutral, for luma mid-grey. The size is multiplied as size_t to avoid a 32-bit
// overflow.
void fill128(uint8_t* a, uint8_t* b, int32_t n) {
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(n);
    std::memset(a, 128, bytes);
    std::memset(b, 128, bytes);
}

// Rotated sample points: x and y of patch row i, column j for a turn code; false for an
// unknown code. `side` is the span, and the semi-planar half turn steps by it.
struct RotatedGrid {
    int32_t cx, cy, span, code, n, step;
    bool semiPlanar;
    // Only computes coordinates and does not look at the picture size, so callers must test each
    // point before reading.
    bool point(int32_t i, int32_t j, int32_t* x, int32_t* y) const {
        const int32_t left = cx - (span >> 1);
        const int32_t top = cy - (span >> 1);
        // The diagonal turns advance x and y by step / sqrt(2) each, so that neighbouring samples
        // stay about step pixels apart. The product needs 64 bits once it is multiplied by the row
        // and column sums.
        const int64_t h = static_cast<int64_t>(step) * 1448;  // 1/sqrt(2) in Q11
        switch (code) {
        case 0: *x = left + step * j; *y = top + step * i; return true;
        // Moving along a patch row goes right and up in the picture, moving to the next row goes
        // right and down. The division truncates towards zero, which treats both sides of the
        // centre alike: with step 1 an offset of -2 gives -2896 / 2048 = -1, where a right shift
        // would give -2.
        case -1:
            *x = cx + static_cast<int32_t>((static_cast<int64_t>(i + j - n) * h) / 2048);
            *y = cy + static_cast<int32_t>((static_cast<int64_t>(i - j) * h) / 2048);
            return true;
        // The opposite diagonal: a patch row runs right and down, and the next row lies left and
        // down.
        case 1:
            *x = cx + static_cast<int32_t>((static_cast<int64_t>(j - i) * h) / 2048);
            *y = cy + static_cast<int32_t>((static_cast<int64_t>(i + j - n) * h) / 2048);
            return true;
        // Quarter turn: the column index walks down the picture and the row index walks left from
        // the right edge of the span. Code -2 is the other quarter turn, walking up and right.
        case 2: *x = left + span - 1 - step * i; *y = top + step * j; return true;
        case -2: *x = left + step * i; *y = top + span - 1 - step * j; return true;
        case 4:
            if (semiPlanar) {
                *x = left + step * (span - 1 - j);
                *y = top + step * (span - 1 - i);
            } else {
                *x = left + span - 1 - step * j;
                *y = top + span - 1 - step * i;
            }
            return true;
        default: return false;
        }
    }
};

}  // namespace

// Converts the sample to RGB with the full-range BT.601 factors in Q14 (22970 / 16384 is about
// 1.402), then tests brightness, dominance of red, saturation and hue in that order. The RGB
// values are not clamped to 0..255.
extern "C" int32_t RDE_IsRedSample(int32_t y, int32_t u, int32_t v, int32_t neutral) {
    const int32_t cr = v - 128;
    const int32_t cb = u - 128;
    const int32_t r = y + ((cr * 22970) >> 14);
    if (r <= 88) return 0;
    const int32_t g = y + ((-5638 * cb - 11700 * cr) >> 14);
    const int32_t b = y + ((cb * 29030) >> 14);
    if (!(g < r && b < r)) return 0;
    // Near-grey samples fail the saturation test below, so they are admitted here, though red must
    // still be strictly the largest. For y 150, u 128, v 130 the colour is (152, 148, 150): the
    // spread of 4 passes and the result is 1, while without neutral it is 0.
    if (neutral != 0) {
        const int32_t mx = std::max(r, std::max(g, b));
        const int32_t mn = std::min(r, std::min(g, b));
        if (mx - mn <= 7 && mn >= 131 && mx <= 189) return 1;
    }
    // Red leaning to yellow: the spread must be at least a fifth of r, and green at most five
    // sixths of the way from b to r. (200, 150, 100) passes with 500 >= 300; with g = 190 it
    // fails, 500 against 540.
    if (b < g) return 5 * (r - b) >= r && 5 * (r - b) >= 6 * (g - b) ? 1 : 0;
    // Red leaning to purple has a tighter limit: b - g may be at most a third of r - b. (200, 80,
    // 110) just passes with 180 >= 180, and b = 111 fails.
    return 5 * (r - g) >= r && 2 * (r - b) >= 6 * (b - g) ? 1 : 0;
}

// The planes must hold the size downscaleSize gives for the box. All tests come before the first
// write, so a refusal leaves them untouched.
extern "C" int32_t RDE_DownscaleToPlanes(const RedEyeImage* image, int32_t factor, uint8_t* luma, uint8_t* cb,
                                         uint8_t* cr, const FaceRect* box) {
    if (image == nullptr || box == nullptr || luma == nullptr || cb == nullptr || cr == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    if (image->format != RDE_FORMAT_UYVY && image->format != RDE_FORMAT_NV12) return RDE_ERR_FORMAT;
    if (!downscaleBoxFits(*image, *box, factor)) return RDE_ERR_FORMAT;
    if (image->format == RDE_FORMAT_UYVY) {
        rde::downscalePacked(*image, *box, factor, luma, cb, cr);
    } else {
        rde::downscaleSemiPlanar(*image, *box, factor, luma, cb, cr);
    }
    return 0;
}

extern "C" int32_t RDE_CropDownscale(StackPool* pool, const RedEyeImage* image, PlanarPatch* out,
                                     const FaceRect* box, int32_t factor) {
    if (pool == nullptr || image == nullptr || out == nullptr || box == nullptr) return RDE_ERR_INVALID_ARG;
    // Cleared before anything can fail, so after a later failure the patch has null planes and
    // passing it to RDE_FreePlanarPatch pops nothing.
    std::memset(out, 0, sizeof(*out));
    out->format = RDE_FORMAT_PLANAR;
    if (image->format != RDE_FORMAT_UYVY && image->format != RDE_FORMAT_NV12) return RDE_ERR_FORMAT;
    if (!downscaleBoxFits(*image, *box, factor)) return RDE_ERR_FORMAT;
    int32_t w = 0, h = 0;
    downscaleSize(box->right - box->left + 1, box->bottom - box->top + 1, factor, &w, &h);
    const uint32_t bytes = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    uint8_t* planes[3] = {};
    for (int p = 0; p < 3; ++p) {
        planes[p] = static_cast<uint8_t*>(RDE_PoolPush(pool, bytes));
        if (planes[p] == nullptr) {
            // The pool works as a stack: the planes already taken go back in reverse order, and
            // the pool is left as it was found.
            for (int q = p - 1; q >= 0; --q) RDE_PoolPop(pool, planes[q]);
            return RDE_ERR_WORK_MEMORY;
        }
    }
    out->width = w;
    out->height = h;
    for (int p = 0; p < 3; ++p) {
        out->pitches[p] = w;
        out->planes[p] = planes[p];
    }
    // The result can be ignored because the pointers, the picture code and the box have already
    // passed the same tests above.
    RDE_DownscaleToPlanes(image, factor, planes[0], planes[1], planes[2], box);
    return 0;
}

// Pops in the reverse of the order in which RDE_CropDownscale pushed, so blocks pushed after the
// patch must be popped first. Clearing the pointers makes a second call harmless.
extern "C" int32_t RDE_FreePlanarPatch(StackPool* pool, PlanarPatch* patch) {
    if (pool == nullptr || patch == nullptr) return 0;
    for (int p = 2; p >= 0; --p) {
        if (patch->planes[p] != nullptr) RDE_PoolPop(pool, patch->planes[p]);
        patch->planes[p] = nullptr;
    }
    return 0;
}

// Looks at a sparse grid, every eighth row and every fourth column times step, after limiting the
// inclusive box to the picture. A box left empty yields 0 and a mean of 0.
extern "C" int32_t RDE_CountRedPixelsPacked(const RedEyeImage* image, const FaceRect* box, int32_t step,
                                            int32_t* meanLuma) {
    const int32_t top = std::max(box->top, 0);
    const int32_t bottom = std::min(box->bottom, image->height - 1);
    const int32_t left = std::max(box->left, 0);
    const int32_t right = std::min(box->right, sampledWidth(*image) - 1);
    const int32_t rowStep = 8 * std::max(step, 1);
    const int32_t colStep = 4 * std::max(step, 1);
    int64_t lumaSum = 0;
    int32_t samples = 0, red = 0;
    for (int32_t y = top; y <= bottom; y += rowStep) {
        const uint8_t* row = image->data + static_cast<intptr_t>(y) * image->pitch;
        // The bound is strict because the four bytes read also cover pixel x + 1, which must still
        // lie inside the box and the row.
        for (int32_t x = left; x < right; x += colStep) {
            // The four bytes from the pixel's own byte: its pair for even x.
            const uint8_t* s = row + 2 * static_cast<intptr_t>(x);
            lumaSum += s[1];
            ++samples;
            red += RDE_IsRedSample(s[1], s[0], s[2], 1);
        }
    }
    *meanLuma = samples > 0 ? static_cast<int32_t>(lumaSum / samples) : 0;
    // The factor is 8 whatever the step, so counts are comparable only between calls with the same
    // step and picture code.
    return 8 * red;
}

extern "C" int32_t RDE_CountRedPixelsSemiPlanar(const RedEyeImage* image, const FaceRect* box, int32_t step,
                                                int32_t* meanLuma) {
    const int32_t top = std::max(box->top, 0);
    const int32_t bottom = std::min(box->bottom, sampledHeight(*image) - 1);
    const int32_t left = std::max(box->left, 0);
    const int32_t right = std::min(box->right, sampledWidth(*image) - 1);
    const int32_t rowStep = 4 * std::max(step, 1);
    const int32_t colStep = 2 * std::max(step, 1);
    int64_t lumaSum = 0;
    int32_t samples = 0, red = 0;
    for (int32_t y = top; y <= bottom; y += rowStep) {
        const uint8_t* luma = image->planes[0] + static_cast<intptr_t>(y) * image->pitches[0];
        // One chroma row serves two luma rows, so rows 6 and 7 both read chroma row 3.
        const uint8_t* chroma = image->planes[1] + static_cast<intptr_t>(y >> 1) * image->pitches[1];
        // Here the last column may be included: luma is read as a single byte, and the chroma
        // index is rounded down to the start of its Cb, Cr pair.
        for (int32_t x = left; x <= right; x += colStep) {
            const uint8_t* p = chroma + (x >> 1) * 2;
            lumaSum += luma[x];
            ++samples;
            red += RDE_IsRedSample(luma[x], p[0], p[1], 1);
        }
    }
    *meanLuma = samples > 0 ? static_cast<int32_t>(lumaSum / samples) : 0;
    return 8 * red;
}

// For a null argument or another picture code it returns 0 without writing meanLuma, so callers
// should set that beforehand.
extern "C" int32_t RDE_CountRedPixels(const RedEyeImage* image, const FaceRect* box, int32_t step,
                                      int32_t* meanLuma) {
    if (image == nullptr || box == nullptr || meanLuma == nullptr) return 0;
    if (image->format == RDE_FORMAT_UYVY) return RDE_CountRedPixelsPacked(image, box, step, meanLuma);
    if (image->format == RDE_FORMAT_NV12) return RDE_CountRedPixelsSemiPlanar(image, box, step, meanLuma);
    return 0;
}

// The result is 1 on every path and does not report success. An unknown turn code leaves both
// patches at 128.
extern "C" int32_t RDE_ExtractRotatedPatchPacked(const uint8_t* data, int32_t width, int32_t height,
                                                 int32_t pitch, int32_t centreX, int32_t centreY, int32_t span,
                                                 int32_t code, uint8_t* lumaPatch, uint8_t* crPatch, int32_t n,
                                                 int32_t step) {
    if (n <= 0 || lumaPatch == nullptr || crPatch == nullptr) return 1;
    fill128(lumaPatch, crPatch, n);
    const RotatedGrid grid{centreX, centreY, span, code, n, step, false};
    const int32_t w = width & ~1;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            int32_t x = 0, y = 0;
            if (!grid.point(i, j, &x, &y)) return 1;
            if (x < 0 || x >= w || y < 0 || y >= height) continue;
            // Each pair takes four bytes in the order Cb, Y, Cr, Y. For x = 5 the pair starts at
            // byte 8, its luma is byte 11 and the shared Cr byte 10.
            const uint8_t* p = data + static_cast<intptr_t>(y) * pitch + (x >> 1) * 4;
            // Rows are stored bottom up: grid row 0 lands in the last patch row, n - 1.
            const intptr_t o = j + static_cast<intptr_t>(n) * (n - 1 - i);
            lumaPatch[o] = p[(x & 1) != 0 ? 3 : 1];
            crPatch[o] = p[2];
        }
    }
    return 1;
}

extern "C" int32_t RDE_ExtractRotatedPatchSemiPlanar(const RedEyeImage* image, int32_t centreX, int32_t centreY,
                                                     int32_t span, int32_t code, uint8_t* lumaPatch,
                                                     uint8_t* crPatch, int32_t n, int32_t step) {
    if (n <= 0 || lumaPatch == nullptr || crPatch == nullptr) return 1;
    fill128(lumaPatch, crPatch, n);
    const RotatedGrid grid{centreX, centreY, span, code, n, step, true};
    const int32_t w = sampledWidth(*image);
    const int32_t h = sampledHeight(*image);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            int32_t x = 0, y = 0;
            if (!grid.point(i, j, &x, &y)) return 1;
            if (x < 0 || x >= w || y < 0 || y >= h) continue;
            const intptr_t o = j + static_cast<intptr_t>(n) * (n - 1 - i);
            lumaPatch[o] = image->planes[0][static_cast<intptr_t>(y) * image->pitches[0] + x];
            // Chroma is halved both ways, and the final + 1 selects Cr of the pair: x = 7, y = 5
            // reads byte 7 of chroma row 2.
            crPatch[o] = image->planes[1][static_cast<intptr_t>(y >> 1) * image->pitches[1] + (x >> 1) * 2 + 1];
        }
    }
    return 1;
}

// A null picture or another code also returns 1, but then the patches are not even filled with
// 128.
extern "C" int32_t RDE_ExtractRotatedPatch(const RedEyeImage* image, int32_t centreX, int32_t centreY,
                                           int32_t span, int32_t code, uint8_t* lumaPatch, uint8_t* crPatch,
                                           int32_t n, int32_t step) {
    if (image == nullptr) return 1;
    if (image->format == RDE_FORMAT_UYVY) {
        return RDE_ExtractRotatedPatchPacked(image->data, image->width, image->height, image->pitch, centreX,
                                             centreY, span, code, lumaPatch, crPatch, n, step);
    }
    if (image->format == RDE_FORMAT_NV12) {
        return RDE_ExtractRotatedPatchSemiPlanar(image, centreX, centreY, span, code, lumaPatch, crPatch, n, step);
    }
    return 1;
}

// Widens the candidate on every side by its longer side plus one, then maps it from patch to
// picture pixels. Columns 10..19 of a candidate no taller than wide give m = 11 and -1..30; with
// scale 2 and a region starting at 100 that is 98..160, rounded to 98..161.
extern "C" int32_t RDE_CandidateWindow(const PupilCandidate* c, const FaceRect* region, int32_t width,
                                       int32_t height, int32_t scale, FaceRect* window, int32_t* factor) {
    const int32_t m = std::max(c->right - c->left + 1, c->bottom - c->top + 1) + 1;
    rde::finishWindow(region->left + scale * (c->left - m), region->top + scale * (c->top - m),
                      region->left + scale * (c->right + m), region->top + scale * (c->bottom + m), width,
                      height, 2, window, factor);
    return 0;
}

// Maps the box as it is, without widening; origin is the picture position of patch pixel (0, 0).
extern "C" int32_t RDE_BoxWindow(const FaceRect* box, const int32_t origin[2], int32_t width, int32_t height,
                                 int32_t scale, FaceRect* window, int32_t* factor) {
    rde::finishWindow(origin[0] + scale * box->left, origin[1] + scale * box->top, origin[0] + scale * box->right,
                      origin[1] + scale * box->bottom, width, height, 2, window, factor);
    return 0;
}

extern "C" void RDE_LimitSpan128(int32_t* x0, int32_t* x1, int32_t* y0, int32_t* y1, int32_t width,
                                 int32_t height) {
    auto limit = [](int32_t* a, int32_t* b, int32_t bound) {
        if (*b - *a + 1 > 128) {
            // The centre is rounded down to a multiple of 4, and so the new start is one too:
            // 100..299 has centre 199, taken as 196, and becomes 132..259, exactly 128 pixels.
            const int32_t centre = ((*a + *b) >> 1) & ~3;
            *a = centre - 64;
            *b = centre + 63;
        }
        *a = std::max(*a, 4);
        // Keeps the end odd and at least 3 below the bound: bounds 640 and 641 both give 637. For
        // a very small bound the end can fall below the start, which means an empty span.
        if (*b > bound - 3) *b = (bound - 3) % 2 != 0 ? bound - 3 : bound - 4;
    };
    limit(x0, x1, width);
    limit(y0, y1, height);
}

// Moves the pointer by whole rows plus a column offset in bytes that depends on the picture code.
// An unknown code leaves it where it was.
extern "C" void RDE_StepPixelPointer(uint8_t** pointer, int32_t rows, int32_t code, int32_t columns,
                                     int32_t pitch) {
    if (pointer == nullptr) return;
    intptr_t step;
    switch (code) {
    case 0:
    case 1: step = static_cast<intptr_t>(columns) * 3; break;
    case 8: step = static_cast<intptr_t>(columns) * 2; break;
    case 12:
    case 13:
    // These codes store pixel pairs in four bytes, so an odd column lands on the start of its
    // pair: column 5 gives 8 bytes, not 10.
    case 14: step = static_cast<intptr_t>(columns / 2) * 4; break;
    default: return;
    }
    *pointer += static_cast<intptr_t>(rows) * pitch + step;
}
