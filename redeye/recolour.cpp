// Eye recolouring: per-eye curves and dispatch, and the packed (code 14) recolouring and
// chroma smoothing.
#include <algorithm>
#include <cstdlib>

#include "redeye/integral.h"
#include "redeye/recolour.h"
#include "redeye/repair.h"
#include "redeye/sampling.h"

namespace rde {

// Repaints the eyes of a picture in place and, as a separate step, smooths the chroma around them.
// RDE_RecolourEyes picks the eyes by kind; RDE_RecolourEye builds the curves and hands over by
// picture format. The packed path opens the repair window and mask with openRepair, runs the
// kernel on each pixel pair, then softens the luma and pops the mask. openRepair returns false for
// a refused window, while a mask that can't be made still gives true with a null mask. Smoothing
// takes a 5 by 5 mean through an integral image. Both paths need the pool's reciprocal table,
// which the entry functions check.
bool openRepair(StackPool* pool, const RedEyeImage& image, const RedEyeResult& eye, int32_t* x0, int32_t* x1,
                int32_t* y0, int32_t* y1, MaskView* view) {
    if (RDE_EyeWindow(image.width, image.height, eye.centreX, eye.centreY, eye.radius, x0, x1, y0, y1) != 0) {
        return false;
    }
    // The mask builder turns this copy into its own aligned crop box, while x0..y1 keep the eye's
    // window.
    FaceRect box{*x0, *y0, *x1, *y1};
    int32_t f = 1;
    view->mask = RDE_BuildCorrectionMask(pool, &image, &eye, &box, &f);
    if (view->mask != nullptr) {
        view->box = box;
        view->factor = f;
        view->width = (box.right - box.left + 1) / f;
        view->height = (box.bottom - box.top + 1) / f;
        // A Q15 reciprocal of the mask's factor, so a division by f can be done as a multiply and
        // a shift.
        view->recipQ15 = recip(pool)->q15[f];
    }
    return true;
}

int32_t smoothingBox(const RedEyeImage& image, const RedEyeResult& eye, FaceRect* box) {
    // Widened to 64 bits before multiplying, so a huge radius can't overflow.
    const int64_t reach = 3 * static_cast<int64_t>(eye.radius) + 2;
    auto side = [&](int32_t centre, int32_t size, int32_t* lo, int32_t* hi) {
        // The start is rounded down to even and the length cut to even, so the box holds whole
        // chroma pairs. Centre 50, radius 5 and size 61 give a reach of 17 and the range 32..59.
        const int64_t a = std::max<int64_t>(0, centre - reach) & ~static_cast<int64_t>(1);
        int64_t b = std::min<int64_t>(centre + reach, size - 1);
        b = a + (b - a + 1) / 2 * 2 - 1;
        *lo = static_cast<int32_t>(a);
        *hi = static_cast<int32_t>(b);
    };
    side(eye.centreX, image.width, &box->left, &box->right);
    side(eye.centreY, image.height, &box->top, &box->bottom);
    // Sides under 6 pixels are refused. An eye lying outside the picture ends up here too, because
    // its range comes out reversed.
    if (box->right < box->left + 5 || box->bottom < box->top + 5) return RDE_ERR_INVALID_ARG;
    if (box->right - box->left + 1 > 4095 || box->bottom - box->top + 1 > 4095) return RDE_ERR_FORMAT;
    return 0;
}

uint8_t* smoothedPlane(StackPool* pool, const RedEyeImage& image, const RedEyeResult& eye, int32_t plane,
                       FaceRect* boxOut, int32_t* status) {
    const int32_t refused = smoothingBox(image, eye, boxOut);
    if (refused != 0) {
        *status = refused;
        return nullptr;
    }
    const FaceRect& box = *boxOut;
    const int32_t w = box.right - box.left + 1;
    const int32_t h = box.bottom - box.top + 1;
    const uint32_t area = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    // Five areas: one for the selected plane and four for the integral at 4 bytes a pixel. A 36 by
    // 36 box takes 6480 bytes, with the integral starting at 1296.
    auto* block = static_cast<uint8_t*>(RDE_PoolPush(pool, area * 5u));
    if (block == nullptr) {
        *status = RDE_ERR_WORK_MEMORY;
        return nullptr;
    }
    uint8_t* selected = block;
    uint8_t* luma = block + area;
    uint8_t* other = block + 2 * area;
    // The two chroma destinations swap places so that the wanted one lands in selected, at the
    // head of the block. Luma and the other chroma are by-products that the integral then
    // overwrites.
    const int32_t copied = plane == 1 ? RDE_DownscaleToPlanes(&image, 1, luma, selected, other, &box)
                                      : RDE_DownscaleToPlanes(&image, 1, luma, other, selected, &box);
    if (copied != 0) {
        RDE_PoolPop(pool, block);
        *status = copied;
        return nullptr;
    }
    // The integral lies over the luma and the other plane (the area is a multiple of 4).
    auto* integral = reinterpret_cast<int32_t*>(block + area);
    RDE_IntegralImageRotated(selected, w, h, integral, 0);
    const int32_t* q15 = recip(pool)->q15;
    // Positions left of or above the box count as an empty sum, which spares the first rows and
    // columns a special case.
    auto at = [&](int32_t x, int32_t y) -> int64_t {
        return x < 0 || y < 0 ? 0 : integral[static_cast<intptr_t>(y) * w + x];
    };
    for (int32_t i = 0; i < h; ++i) {
        for (int32_t j = 0; j < w; ++j) {
            // x0 and y0 lie just outside the window, so the mean covers j - 2 to j + 2 and i - 2
            // to i + 2.
            const int32_t x0 = j - 3, y0 = i - 3;
            const int32_t x1 = std::min(j + 2, w - 1), y1 = std::min(i + 2, h - 1);
            const int64_t sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
            // Counts the pixels really inside the box: 25 in the middle, 3 * 3 = 9 in a corner.
            // Writing the mean back into selected is harmless, because the sums were taken
            // beforehand.
            const int32_t n = (x1 - std::max(x0, -1)) * (y1 - std::max(y0, -1));
            selected[static_cast<intptr_t>(i) * w + j] =
                static_cast<uint8_t>(std::min<int64_t>(255, (sum * q15[n]) >> 15));
        }
    }
    *status = 0;
    // The smoothed plane sits at the start of the block, and the caller must pop it.
    return block;
}

}  // namespace rde

extern "C" int32_t RDE_RecolourEyes(const RedEyeImage* image, StackPool* pool, RedEyeResult* eyes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int32_t kind = eyes[i].kind;
        // The result for one eye is not looked at, so an eye that can't be recoloured doesn't stop
        // the rest.
        if (kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7) RDE_RecolourEye(image, pool, &eyes[i]);
    }
    return 0;
}

extern "C" int32_t RDE_RecolourEye(const RedEyeImage* image, StackPool* pool, RedEyeResult* eye) {
    if (image == nullptr || pool == nullptr || eye == nullptr || rde::recip(pool) == nullptr) return 0;
    // Without room for the curves the eye is left as it is.
    rde::PoolBlock inner(pool, 256);
    if (!inner) return 0;
    // For other kinds the block stays unfilled; their kernels take the inner curve as an unnamed
    // parameter and do not read it.
    if (eye->kind == 6 || eye->kind == 7) RDE_ToneCurve(inner.as<uint8_t>(), eye->innerHigh, eye->innerLow);
    rde::PoolBlock tone(pool, 256);
    if (!tone) return 0;
    // The top byte of each tone word is a curve bound: the pupil's is the upper one, the ring's
    // the lower.
    RDE_ToneCurve(tone.as<uint8_t>(), static_cast<int32_t>(eye->pupilTone >> 24),
                  static_cast<int32_t>(eye->ringTone >> 24));
    if (image->format == RDE_FORMAT_UYVY) {
        RDE_RecolourEyePacked(pool, image, tone.as<uint8_t>(), inner.as<uint8_t>(), eye);
    } else if (image->format == RDE_FORMAT_NV12) {
        RDE_RecolourEyeSemiPlanar(pool, image, tone.as<uint8_t>(), inner.as<uint8_t>(), eye);
    }
    return 0;
}

extern "C" void RDE_RecolourEyePacked(StackPool* pool, const RedEyeImage* image, const uint8_t* toneCurve,
                                      const uint8_t* innerCurve, const RedEyeResult* eye) {
    const RecolourPixelFn kernel = rde::recolourKernel(eye->kind);
    int32_t x0, x1, y0, y1;
    rde::MaskView mask;
    // A refused window (an eye outside the picture) is not recoloured.
    if (!rde::openRepair(pool, *image, *eye, &x0, &x1, &y0, &y1, &mask)) return;
    const int32_t cx = eye->centreX, cy = eye->centreY, r = eye->radius;
    auto rowAt = [&](int32_t y) { return image->data + static_cast<intptr_t>(y) * image->pitch; };
    for (int32_t y = y0; y <= y1; ++y) {
        if (std::abs(y - cy) >= r + 10) continue;
        uint8_t* row = rowAt(y);
        for (int32_t x = x0; x < x1; x += 2) {
            // Tested on the pair's left column, so both pixels of a pair are handled or skipped
            // together.
            if (std::abs(x - cx) >= r + 5) continue;
            uint8_t* p = row + (x >> 1) * 4;
            // Both pixels start from the pair's shared Cb and Cr but get their own copies, so the
            // first kernel call can't influence the second.
            int32_t ya = p[1], cba = p[0] - 128, cra = p[2] - 128;
            int32_t yb = p[3], cbb = p[0] - 128, crb = p[2] - 128;
            kernel(x - cx, y - cy, r, &ya, &cba, &cra, toneCurve, innerCurve, eye->strength, eye->radiusScale,
                   eye->pupilTone, eye->ringTone, eye->kind, mask.weight(x, y));
            kernel(x + 1 - cx, y - cy, r, &yb, &cbb, &crb, toneCurve, innerCurve, eye->strength,
                   eye->radiusScale, eye->pupilTone, eye->ringTone, eye->kind, mask.weight(x + 1, y));
            p[1] = static_cast<uint8_t>(ya);
            p[3] = static_cast<uint8_t>(yb);
            // One chroma value has to serve both pixels, so the two results are averaged. The
            // shift rounds down: -5 and -2 give -4, stored as 124.
            p[0] = static_cast<uint8_t>(((cba + cbb) >> 1) + 128);
            p[2] = static_cast<uint8_t>(((cra + crb) >> 1) + 128);
        }
    }
    // Light horizontal luma smoothing, two columns and one row in from the picture's edges.
    x0 = std::max(x0, 2);
    y0 = std::max(y0, 1);
    if (x1 == image->width - 1) x1 -= 2;
    if (y1 == image->height - 1) y1 -= 1;
    for (int32_t y = y0; y < y1; ++y) {
        if (std::abs(y - cy) >= r + 10) continue;
        uint8_t* row = rowAt(y);
        for (int32_t x = x0; x < x1; x += 2) {
            if (std::abs(x - cx) >= r + 5) continue;
            uint8_t* p = row + (x >> 1) * 4;
            const int32_t prev = p[-1];  // the previous pair's Y1, as this pass left it
            const int32_t next = p[5];   // the next pair's Y0, not yet smoothed
            // Both lumas are read before either is written, so p[3] uses the unsmoothed a. With
            // prev 40, a 80, b 100 and next 60, the pair becomes 75 and 85.
            const int32_t a = p[1], b = p[3];
            p[1] = static_cast<uint8_t>((prev + 2 * a + b) >> 2);
            p[3] = static_cast<uint8_t>((a + 2 * b + next) >> 2);
        }
    }
    // The mask was left as the last block on the pool, so it goes before the caller's curves do.
    if (mask.mask != nullptr) RDE_PoolPop(pool, mask.mask);
}

extern "C" int32_t RDE_SmoothEyeChromaPacked(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye,
                                             int32_t plane) {
    if (image == nullptr || eye == nullptr || (plane != 1 && plane != 2)) return RDE_ERR_INVALID_ARG;
    FaceRect box;
    int32_t status = 0;
    uint8_t* block = rde::smoothedPlane(pool, *image, *eye, plane, &box, &status);
    if (block == nullptr) return status;
    const int32_t w = box.right - box.left + 1;
    // Plane 1 is the Cb byte of the four-byte group and plane 2 the Cr byte.
    const int lane = plane == 1 ? 0 : 2;
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        const uint8_t* s = block + static_cast<intptr_t>(y - box.top) * w;
        uint8_t* row = image->data + static_cast<intptr_t>(y) * image->pitch;
        for (int32_t x = box.left; x < box.right; x += 2) {
            // The plane has a sample per column, so the two of a pair are averaged into the one
            // stored byte. The whole rectangle is rewritten, corners included.
            row[(x >> 1) * 4 + lane] = static_cast<uint8_t>((s[x - box.left] + s[x - box.left + 1]) >> 1);
        }
    }
    RDE_PoolPop(pool, block);
    return 0;
}

extern "C" int32_t RDE_SmoothEyeChroma(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye) {
    if (image == nullptr || eye == nullptr) return RDE_ERR_INVALID_ARG;
    int32_t (*smooth)(StackPool*, const RedEyeImage*, const RedEyeResult*, int32_t);
    if (image->format == RDE_FORMAT_UYVY) {
        smooth = RDE_SmoothEyeChromaPacked;
    } else if (image->format == RDE_FORMAT_NV12) {
        smooth = RDE_SmoothEyeChromaSemiPlanar;
    } else {
        return RDE_ERR_FORMAT;
    }
    // The smoothers index this table without checking it themselves.
    if (rde::recip(pool) == nullptr) return RDE_ERR_WORK_MEMORY;
    // Cb is smoothed for kinds 6 and 7 alone and its status is dropped; the caller sees the status
    // of the Cr pass.
    if (eye->kind == 6 || eye->kind == 7) smooth(pool, image, eye, 1);
    return smooth(pool, image, eye, 2);
}
