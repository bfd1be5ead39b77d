// The repair window of an eye and the colour-likelihood mask over it.
#include <algorithm>
#include <cstring>

#include "redeye/recolour.h"
#include "redeye/sampling.h"

namespace {

// 5 x 5 box sums along one line of the smoothing region, first..last inclusive (at least five
// apart); the two samples beyond each end are mirrored in, counted twice.
template <typename Get, typename Put>
void boxSumsAlong(int32_t first, int32_t last, Get get, Put put) {
    // The weights of each sum add up to five, at the ends too, so after a pass in each direction
    // one division by 25 suits every sample. The put target must not be what get reads, as later
    // sums still need the original samples.
    const int32_t o = first, t = last;
    put(o, 2 * (get(o + 1) + get(o + 2)) + get(o));
    put(o + 1, get(o) + get(o + 1) + get(o + 2) + 2 * get(o + 3));
    int32_t run = get(o) + get(o + 1) + get(o + 2) + get(o + 3) + get(o + 4);
    put(o + 2, run);
    for (int32_t x = o + 3; x <= t - 2; ++x) {
        // Slides the window by one: the sample entering at x + 2 is added and the one leaving at x
        // - 3 is taken off.
        run += get(x + 2) - get(x - 3);
        put(x, run);
    }
    put(t - 1, 2 * get(t - 3) + get(t - 2) + get(t - 1) + get(t));
    put(t, 2 * (get(t - 1) + get(t - 2)) + get(t));
}

}  // namespace

extern "C" int32_t RDE_EyeWindow(int32_t width, int32_t height, int32_t centreX, int32_t centreY, int32_t radius,
                                 int32_t* x0, int32_t* x1, int32_t* y0, int32_t* y1) {
    // Reaches five radii to each side, or 10 pixels for a radius of 1 or less.
    const int32_t e = radius > 1 ? 5 * radius : 10;
    int32_t left = std::max(centreX - e, 0);
    // Left is rounded up and right down to even columns: centre 104 with radius 3 spans 89 to 119
    // and becomes 90 to 118. The outputs are written only when the window is not empty.
    left += left & 1;
    int32_t right = std::min(centreX + e, width - 1);
    right &= ~1;
    const int32_t top = std::max(centreY - e, 0);
    const int32_t bottom = std::min(centreY + e, height - 1);
    if (right < left || bottom < top) return RDE_ERR_INVALID_ARG;
    *x0 = left;
    *x1 = right;
    *y0 = top;
    *y1 = bottom;
    return 0;
}

// Returns a pool block that the caller must give back, or null, in which case window and factor
// are unchanged.
extern "C" uint8_t* RDE_BuildCorrectionMask(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye,
                                            FaceRect* window, int32_t* factor) {
    const RecipTables* recip = rde::recip(pool);
    if (recip == nullptr) return nullptr;
    const int32_t bw = window->right - window->left + 1;
    const int32_t bh = window->bottom - window->top + 1;
    // Reduction that brings the longer side to at most 160 samples: 160 gives 1, 161 gives 2 and
    // 400 gives 3. Sides above 1600 would need 11 and are refused.
    const int32_t f = std::max(1, (std::max(bw, bh) + 159) / 160);
    if (f >= 11) return nullptr;
    FaceRect crop;
    crop.left = std::max(window->left & ~1, 0);
    crop.top = std::max(window->top & ~1, 0);
    // Cuts the size to a multiple of 2 * f, so the reduced patch has whole samples and even sides:
    // a width of 400 at factor 3 becomes 396, or 132 samples.
    crop.right = crop.left + bw / (2 * f) * 2 * f - 1;
    crop.bottom = crop.top + bh / (2 * f) * 2 * f - 1;
    const int32_t pw = (crop.right - crop.left + 1) / f;
    const int32_t ph = (crop.bottom - crop.top + 1) / f;
    if (pw <= 0 || ph <= 0) return nullptr;
    const int32_t ex = (eye->centreX - crop.left) / f;
    const int32_t ey = (eye->centreY - crop.top) / f;
    const int32_t er = eye->radius / f;
    if (er < 1) return nullptr;

    const uint32_t maskBytes = static_cast<uint32_t>(pw) * static_cast<uint32_t>(ph);
    // Taken before the other blocks because it outlives them.
    auto* mask = static_cast<uint8_t*>(RDE_PoolPush(pool, maskBytes));
    if (mask == nullptr) return nullptr;
    // Two tables of 65536 16-bit counters in one block. A patch has at most 160 * 160 = 25600
    // pixels, so no counter can wrap.
    auto* inside = static_cast<uint16_t*>(RDE_PoolPush(pool, 65536u * 4u));
    if (inside == nullptr) {
        RDE_PoolPop(pool, mask);
        return nullptr;
    }
    uint16_t* outside = inside + 65536;
    std::memset(inside, 0, 65536u * 4u);
    PlanarPatch patch;
    if (RDE_CropDownscale(pool, image, &patch, &crop, f) != 0) {
        RDE_PoolPop(pool, inside);
        RDE_PoolPop(pool, mask);
        return nullptr;
    }
    // Colour likelihood: how often each quantised colour falls inside the pupil's disc
    // (twice its area) rather than around it.
    auto bin = [&](int32_t i) {
        // Six bits of luma and five of each chroma form a 16-bit index: (100, 110, 170) gives 25 *
        // 1024 + 13 * 32 + 21 = 26037.
        return (patch.planes[0][i] >> 2) * 1024 + (patch.planes[1][i] >> 3) * 32 + (patch.planes[2][i] >> 3);
    };
    for (int32_t y = 0; y < ph; ++y) {
        for (int32_t x = 0; x < pw; ++x) {
            const int32_t i = y * pw + x;
            const int64_t d2 = static_cast<int64_t>(y - ey) * (y - ey) + static_cast<int64_t>(x - ex) * (x - ex);
            uint16_t& counter = d2 > 2 * static_cast<int64_t>(er) * er ? outside[bin(i)] : inside[bin(i)];
            ++counter;
        }
    }
    for (int32_t i = 0; i < pw * ph; ++i) {
        const int32_t u = inside[bin(i)], v = outside[bin(i)];
        // A colour counted 30 times inside and 10 times outside gets 30 * 255 / 40 = 191.
        mask[i] = static_cast<uint8_t>(u + v == 0 ? 0 : u * 255 / (u + v));
    }
    RDE_FreePlanarPatch(pool, &patch);
    RDE_PoolPop(pool, inside);

    // Smooth and stretch the mask near the pupil.
    const int32_t m = er + 10;
    const int32_t o = std::max(ex - m, 0), t = std::min(ex + m, pw - 1);
    const int32_t u = std::max(ey - m, 0), w = std::min(ey + m, ph - 1);
    // Happens when the eye lies so far outside the crop that no region remains.
    if (o >= t || u >= w) {
        RDE_PoolPop(pool, mask);
        return nullptr;
    }
    const int32_t q25 = recip->q15[25];
    int32_t largest = 0;
    // The running sums need at least five samples along each axis; smaller regions take the direct
    // route below.
    if (t - o >= 5 && w - u >= 5) {
        auto* rows = static_cast<uint16_t*>(RDE_PoolPush(pool, maskBytes * 2u));
        if (rows == nullptr) {
            RDE_PoolPop(pool, mask);
            return nullptr;
        }
        for (int32_t y = u; y <= w; ++y) {
            const uint8_t* line = mask + y * pw;
            uint16_t* sums = rows + y * pw;
            boxSumsAlong(o, t, [&](int32_t x) { return static_cast<int32_t>(line[x]); },
                         [&](int32_t x, int32_t s) { sums[x] = static_cast<uint16_t>(s); });
        }
        for (int32_t x = o; x <= t; ++x) {
            // The second pass reads the row sums, so it can write the result straight into the
            // mask.
            boxSumsAlong(u, w, [&](int32_t y) { return static_cast<int32_t>(rows[y * pw + x]); },
                         [&](int32_t y, int32_t s) {
                             const int32_t v = s * q25 >> 15;
                             mask[y * pw + x] = static_cast<uint8_t>(v);
                             largest = std::max(largest, v);
                         });
        }
        RDE_PoolPop(pool, rows);
    } else {
        // The direct 5 x 5 sum reads from a copy, since the mask is overwritten on the way.
        // Neighbours left of or above the region, or past the patch's right or bottom edge, count
        // as the centre sample.
        auto* copy = static_cast<uint8_t*>(RDE_PoolPush(pool, maskBytes));
        if (copy == nullptr) {
            RDE_PoolPop(pool, mask);
            return nullptr;
        }
        std::memcpy(copy, mask, maskBytes);
        for (int32_t y = u; y <= w; ++y) {
            for (int32_t x = o; x <= t; ++x) {
                const int32_t centre = copy[y * pw + x];
                int32_t sum = 0;
                for (int32_t dy = -2; dy <= 2; ++dy) {
                    for (int32_t dx = -2; dx <= 2; ++dx) {
                        const int32_t sx = x + dx, sy = y + dy;
                        sum += sx < o || sy < u || sx >= pw || sy >= ph ? centre : copy[sy * pw + sx];
                    }
                }
                const int32_t v = sum * q25 >> 15;
                mask[y * pw + x] = static_cast<uint8_t>(v);
                largest = std::max(largest, v);
            }
        }
        RDE_PoolPop(pool, copy);
    }
    // An all-zero region is left alone, which also avoids a reciprocal of zero.
    if (largest != 0) {
        const int32_t stretch = recip->q15[largest];
        for (int32_t y = u; y <= w; ++y) {
            for (int32_t x = o; x <= t; ++x) {
                uint8_t& v = mask[y * pw + x];
                // Scales the largest value to about 255, then lifts all by 50 and caps: with a
                // largest of 200, a value of 100 becomes about 127 + 50 = 177. Samples outside the
                // region stay unsmoothed and unlifted.
                v = static_cast<uint8_t>(std::min(255, (stretch * v * 255 >> 15) + 50));
            }
        }
    }
    *window = crop;
    *factor = f;
    // The window now holds the crop, so mask sample (x, y) covers the factor-sized block starting
    // at (left + x * factor, top + y * factor).
    return mask;
}
