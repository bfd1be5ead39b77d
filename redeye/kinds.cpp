// Eye kind classification by a yellowish share of the pupil.
#include "redeye/kinds.h"

#include <algorithm>
#include <cstring>

#include "redeye/candidates.h"
#include "redeye/segmentation.h"

namespace {

struct Rgb {
    int32_t r, g, b;
};

int32_t clampByte(int32_t v) { return std::min(255, std::max(0, v)); }

// Full-range YCbCr to RGB with factors scaled by 256. For (100, 128, 178) red is 43500 >> 8 = 169,
// green 16450 >> 8 = 64 and blue 100. Results beyond a byte are clamped.
Rgb rgbOf(int32_t y, int32_t cbByte, int32_t crByte) {
    const int32_t cb = cbByte - 128, cr = crByte - 128;
    return {clampByte((256 * y + 358 * cr) >> 8), clampByte((256 * y - 87 * cb - 183 * cr) >> 8),
            clampByte((256 * y + 454 * cb) >> 8)};
}

// The three weights sum to zero, so a grey gives 0 whatever its brightness; strong red and green
// with little blue give a high value. (200, 180, 60) gives 62.
int32_t yellowValue(const Rgb& c) {
    return static_cast<int32_t>((2043680LL * c.r + 6351200LL * c.g - 8394880LL * c.b) >> 24);
}
int32_t magentaValue(const Rgb& c) {
    return static_cast<int32_t>((5467631LL * c.r - 8376186LL * c.g + 2908178LL * c.b) >> 24);
}

int32_t secondTone(int32_t y, int32_t cb, int32_t cr) {
    const Rgb c = rgbOf(y, cb, cr);
    // Each value is scaled by 128 over a brightness or blue term. The floor of 64 keeps noise in
    // dark pixels from being blown up, and the + 1 avoids dividing by a cb of 0. For (100, 128,
    // 178): 40 * 128 / 101 = 50, plus -6 * 128 / 129 = -5, gives 45. The clamp makes the result
    // fit a byte and a 256-bin histogram.
    return clampByte(magentaValue(c) * 128 / (std::max(y, 64) + 1) + yellowValue(c) * 128 / (cb + 1));
}

int32_t evenUp(int32_t v) { return v + (v & 1); }
int32_t oddUp(int32_t v) { return v | 1; }

}  // namespace

// Within the eye's circle, `a` marks pixels that are red or yellowish and `b` the yellowish ones
// alone, so `b` is a subset of `a`. Both buffers need one byte for each patch pixel.
extern "C" int32_t RDE_CheckYellowShare(const PlanarPatch* patch, StackPool*, const RedEyeResult* eye, uint8_t* a,
                                        uint8_t* b) {
    const int32_t w = patch->width, h = patch->height, n = w * h;
    std::memset(a, 0, static_cast<size_t>(n));
    std::memset(b, 0, static_cast<size_t>(n));
    const int64_t r2 = static_cast<int64_t>(eye->radius) * eye->radius;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int64_t dx = x - eye->centreX, dy = y - eye->centreY;
            if (dx * dx + dy * dy >= r2) continue;
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            const int32_t Y = patch->planes[0][i], Cb = patch->planes[1][i], Cr = patch->planes[2][i];
            if (RDE_IsRedPixel(Y, Cb, Cr) != 0) a[i] = 255;
            if (yellowValue(rgbOf(Y, Cb, Cr)) > 28) a[i] = b[i] = 255;
        }
    }
    int32_t nA = 0, nB = 0;
    for (int32_t i = 0; i < n; ++i) {
        nA += a[i] == 255;
        nB += b[i] == 255;
    }
    // More than 8 % of the marked pixels must be yellowish: of 1000, 80 are not enough and 81 are.
    // With nothing marked the answer is 0.
    return 100 * nB > 8 * nA ? 1 : 0;
}

extern "C" int32_t RDE_SecondToneMeans(const PlanarPatch* patch, uint8_t* mask, uint8_t* values, int32_t* maskMean,
                                       int32_t* restMean) {
    const int32_t n = patch->width * patch->height;
    std::memset(mask, 0, static_cast<size_t>(n));
    std::memset(values, 0, static_cast<size_t>(n));
    int64_t inSum = 0, restSum = 0, inCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t y = patch->planes[0][i], cb = patch->planes[1][i], cr = patch->planes[2][i];
        values[i] = static_cast<uint8_t>(secondTone(y, cb, cr));
        if (RDE_IsReddishChroma(cb, cr) != 0) {
            mask[i] = 1;
            inSum += values[i];
            ++inCount;
        } else {
            restSum += values[i];
        }
    }
    // Both means need at least one pixel. If all or none are reddish the outputs are left unset,
    // so callers must test the result before using them.
    if (inCount == 0 || inCount == n) return 0;
    *maskMean = static_cast<int32_t>(inSum / inCount);
    *restMean = static_cast<int32_t>(restSum / (n - inCount));
    return 1;
}

extern "C" int32_t RDE_SecondToneThreshold(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo,
                                           uint8_t* scratch) {
    rde::PoolBlock histBlock(pool, 256 * 4);
    if (!histBlock) return (std::max(lo, 0) + std::min(hi, 255)) / 2 + 2;
    int32_t* hist = histBlock.as<int32_t>();
    std::fill(hist, hist + 256, 0);
    const int32_t n = patch->width * patch->height;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t y = patch->planes[0][i], cb = patch->planes[1][i], cr = patch->planes[2][i];
        // Pixels with y + cr below 127 count as tone 0: y = 5 with cr = 120 does, while a neutral
        // cr of 128 never can.
        const int32_t v = y + cr < 127 ? 0 : secondTone(y, cb, cr);
        scratch[i] = static_cast<uint8_t>(v);
        ++hist[v];
    }
    return rde::splitHistogram(hist, lo, hi) + 2;
}

extern "C" int32_t RDE_ClassifyEyeKinds(const RedEyeImage* image, StackPool* pool, RedEyeResult* eyes, int32_t count) {
    if (image == nullptr || pool == nullptr || eyes == nullptr) return 0;
    const int32_t W = image->width, H = image->height;
    for (int32_t e = 0; e < count; ++e) {
        RedEyeResult& eye = eyes[e];
        const int32_t x = eye.centreX, y = eye.centreY, r = eye.radius;
        // Code 58 keeps chroma for whole row pairs only, so its crop starts on an even row;
        // an odd top would make the crop refuse the box and the eye would go unexamined.
        const int32_t top = std::max(y - 2 * r, 0);
        // Even left and odd right edges keep the width even for chroma sampled in pairs.
        FaceRect box{evenUp(std::max(x - 2 * r, 0)), image->format == RDE_FORMAT_NV12 ? (top & ~1) : top,
                     oddUp(std::min(x + 2 * r, W - 2)), std::min(y + 2 * r, H - 2)};
        // The smallest factor that brings the longer side to 128 or less. For r = 100 at (500,
        // 400) in a large image the box is 402 x 401, so f = 4.
        int32_t f = 1;
        while (128 * f < std::max(box.right - box.left + 1, box.bottom - box.top + 1)) ++f;
        // Past factor 10 the box is cut to about 1280 pixels around its centre instead of being
        // shrunk further.
        if (f > 10) {
            f = 10;
            const int32_t cx = (box.left + box.right) >> 1, cy = (box.top + box.bottom) >> 1;
            box = {evenUp(std::max(cx - 639, 2)), evenUp(std::max(cy - 639, 2)), oddUp(std::min(cx + 640, W - 3)),
                   oddUp(std::min(cy + 640, H - 3))};
        }
        // Cuts each side to a multiple of 2 * f, so the patch has even sides made of whole blocks.
        // At f = 4, 402 becomes 400 and the patch is 100 wide. A side shorter than 2 * f becomes 0
        // and the eye is skipped.
        box.right = box.left + 2 * f * ((box.right - box.left + 1) / (2 * f)) - 1;
        box.bottom = box.top + 2 * f * ((box.bottom - box.top + 1) / (2 * f)) - 1;
        const int32_t pw = (box.right - box.left + 1) / f, ph = (box.bottom - box.top + 1) / f;
        if (pw <= 0 || ph <= 0) continue;
        const uint32_t bytes = static_cast<uint32_t>(pw) * static_cast<uint32_t>(ph);
        rde::PoolBlock a(pool, bytes);
        if (!a) continue;
        rde::PoolBlock b(pool, bytes);
        if (!b) continue;
        PlanarPatch patch;
        if (RDE_CropDownscale(pool, image, &patch, &box, f) != 0) continue;
        // Set only once the crop has succeeded; -1 then stays as the sign that no second tone was
        // measured. Eyes skipped earlier keep their former values.
        eye.innerHigh = eye.innerLow = -1;
        // A copy in patch coordinates, so the caller's eye keeps its image position.
        RedEyeResult inPatch = eye;
        inPatch.centreX = (x - box.left) / f;
        inPatch.centreY = (y - box.top) / f;
        inPatch.radius = r / f;
        // Two tests must pass before the kind changes: the yellow share, then both reddish and
        // other pixels in the patch. The buffers change roles between them: `a` becomes the
        // reddish mask and `b` the tone values.
        if (RDE_CheckYellowShare(&patch, pool, &inPatch, a.as<uint8_t>(), b.as<uint8_t>()) == 1) {
            std::memset(a.as<uint8_t>(), 0, bytes);
            std::memset(b.as<uint8_t>(), 0, bytes);
            int32_t high = 0, low = 0;
            if (RDE_SecondToneMeans(&patch, a.as<uint8_t>(), b.as<uint8_t>(), &high, &low) == 1) {
                if (eye.kind == 2) eye.kind = 6;
                if (eye.kind == 3) eye.kind = 7;
                rde::PoolBlock scratch(pool, bytes);
                // Without scratch memory the plain midpoint plus 2 stands in for the histogram
                // split.
                const int32_t t = scratch ? RDE_SecondToneThreshold(pool, &patch, high, low, scratch.as<uint8_t>())
                                          : (high + low) / 2 + 2;
                RDE_MarkRedCentre(&patch, b.as<uint8_t>(), a.as<uint8_t>(), &high, &low, t);
                eye.innerHigh = high;
                eye.innerLow = low;
            }
        }
        // Every path after a successful crop must reach this call, so no early `continue` may be
        // added above it.
        RDE_FreePlanarPatch(pool, &patch);
    }
    return 0;
}
