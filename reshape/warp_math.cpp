// Warp parameters: strengths from the levels, the two per-pixel maps, the Q15 reciprocal
// and its relatives, and the generic RGB warps that run through the per-pixel map.
#include "reshape/reshape_internal.h"

namespace vpl_reshape {

// Computes in Q15 where a warped pixel takes its colour from, and resamples RGB pictures that way.
// The strength setters fill the WarpContext fields that the two maps read. warpGeneric walks the
// destination, calls ctx->map for positions inside the ellipse and hands the source pair and
// fractions to the lambda of the 24-bit or 565 warp. Strengths, steps, half sizes, mirror mode and
// map must therefore be set before a warp runs. The reciprocal, quotient and root helpers keep no
// state.
void FRS_SetEyeStrength(int32_t eyeLevel, WarpContext* ctx) {
    const int32_t s = (eyeLevel * 0x18000) / 1000;  // level 100: 0.3
    ctx->xStrength = s;
    ctx->yStrength = s;
}

// Reads ctx->orientation, so that must be set first; changing it later leaves the halved strength
// on the old axis. The product fits 32 bits for levels up to 819.
void FRS_SetSlimStrength(int32_t slimLevel, WarpContext* ctx) {
    const int32_t v = (slimLevel * 0x280000) / 10000;  // level 100: 0.8
    // The strength along the face's vertical axis gets half the pull.
    if (ctx->orientation == 1 || ctx->orientation == 4) {
        ctx->xStrength = v >> 1;
        ctx->yStrength = v;
    } else {
        ctx->xStrength = v;
        ctx->yStrength = v >> 1;
    }
}

// Pulls the source position towards the centre, which enlarges the eye. The factor reaches 1 at
// the rim, so the warped area joins its surroundings without a step. With s = 9830 and r2 = 8192
// (0.25), k is 2457 + 32768 - 9830 = 25395, about 0.775.
int32_t FRS_MapEyePixel(int32_t r2, int32_t* x, int32_t* y, const WarpContext* ctx) {
    const int32_t s = ctx->xStrength;
    const int32_t k = q15(s, r2) + kOne - s;  // 1 - s (1 - r2)
    *x = q15(k, *x);
    *y = q15(k, *y);
    return 0;
}

// Pushes the source position outwards, which narrows the face. Both corrections carry the factor 1
// - r2 and so vanish at the rim.
int32_t FRS_MapSlimPixel(int32_t r2, int32_t* x, int32_t* y, const WarpContext* ctx) {
    const int32_t sx = ctx->xStrength;
    const int32_t sy = ctx->yStrength;
    const int32_t x0 = *x;
    const int32_t y0 = *y;
    // Vertical factor 1 + sy (1 - r2) / 8: at the centre with sy = 13107 (0.4) it is 1638 + 32768
    // = 34406, or 1.05.
    const int32_t ky = ((sy - q15(sy, r2)) >> 3) + kOne;
    *y = q15(ky, y0);
    // The horizontal pull grows with y, so it is stronger on the positive side. It uses the y
    // saved on entry, not the one just scaled.
    const int32_t a = (y0 >> 1) + kSixTenths;
    const int32_t b = q15(kOne - r2, a);
    const int32_t c = b + kOne;
    const int32_t t = q15(c, x0) - x0;
    *x = q15(t, sx) + x0;
    return 0;
}

// Returns 2^30 / x, the Q15 form of 1 / x, from a table seed refined by two Newton steps; zero
// saturates. For 49152 (1.5) idx is 4, the seed gives 21844, and the steps settle near 21845
// (2/3).
int32_t FRS_Reciprocal(int32_t x) {
    // Seeds floor(131072 / (8 + idx)) for the three bits below the leading one.
    static constexpr int32_t kSeed[8] = {16384, 14563, 13107, 11915, 10922, 10082, 9362, 8738};
    if (x == 0) return 0x7FFFFFFF;
    const bool negative = x < 0;
    const uint32_t m = negative ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    const int n = __builtin_clz(m);
    // Below 8 there are fewer than three bits under the leading one and 28 - n would be a negative
    // shift, so the first seed is used.
    const int idx = m < 8 ? 0 : static_cast<int>((m >> (28 - n)) & 7);
    int32_t y = 2 * kSeed[idx];
    if (n - 16 > 0) {
        y <<= (n - 16);
    } else {
        y >>= (16 - n);
    }
    const int32_t mq = static_cast<int32_t>(m);
    // Newton step y (2 - m y), with 0x10000 as 2.0; each pass roughly squares the relative error.
    y = q15(y, 0x10000 - q15(mq, y));
    y = q15(y, 0x10000 - q15(mq, y));
    return negative ? -y : y;
}

// From a magnitude of about 2^24 the reciprocal keeps too few bits, so both operands lose eight,
// which leaves the quotient unchanged. For b = 1536.0 the direct reciprocal would be just 21,
// while b >> 8 gives about 5461.
int32_t FRS_Divide(int32_t a, int32_t b) {
    const int32_t top = b >> 24;
    if (top == 0 || top == -1) return q15(a, FRS_Reciprocal(b));
    return q15(a >> 8, FRS_Reciprocal(b >> 8));
}

int32_t FRS_SquareRoot64(uint32_t high, uint32_t low) {
    if (high >= (1u << 30)) return 0x7FFFFFFF;
    const uint64_t v = (static_cast<uint64_t>(high) << 32) | low;
    uint32_t remainder = static_cast<uint32_t>((v >> 60) & 3);
    uint32_t root = 0;
    // Pairs 29 down to 0; each is appended after the comparison, so the lowest pair is
    // appended but never compared and the result is floor(sqrt(v / 4)).
    for (int pair = 29; pair >= 0; --pair) {
        // A next root bit of 1 adds (2 root + 1)^2 - (2 root)^2 = 4 root + 1 to the square, so the
        // bit is set only if the remainder covers that.
        const uint32_t trial = 4 * root + 1;
        if (trial <= remainder) {
            remainder -= trial;
            root = 2 * root + 1;
        } else {
            root = 2 * root;
        }
        remainder = (remainder << 2) | static_cast<uint32_t>((v >> (2 * pair)) & 3);
    }
    return static_cast<int32_t>(root);
}

// The root helper returns half the length, so the result is the length rounded down to an even
// number: (6, 8) gives 10, (3, 4) gives 4.
int32_t FRS_Hypot(int32_t a, int32_t b) {
    const uint64_t ua = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
    const uint64_t ub = b < 0 ? 0u - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
    const uint64_t sum = ua * ua + ub * ub;
    return 2 * FRS_SquareRoot64(static_cast<uint32_t>(sum >> 32), static_cast<uint32_t>(sum));
}

namespace {

// First row and column to visit, and the normalised position of that pixel. With a mirror only
// half the picture is walked.
struct RgbStart {
    int32_t i0, j0, x0, y0;
};

RgbStart rgbStart(const WarpContext* ctx, int32_t w, int32_t h) {
    if (ctx->mirrorMode == 1) return {0, w >> 1, ctx->colStep / 2, -kOne};
    if ((ctx->mirrorMode & 2) != 0) return {h >> 1, 0, -kOne, ctx->rowStep / 2};
    return {0, 0, -kOne, -kOne};
}

// A fraction of exactly kOne is allowed and returns the second sample unchanged; mirrored calls
// pass it when the original fraction is 0.
int32_t bilinear(int32_t a, int32_t b, int32_t c, int32_t d, int32_t fx, int32_t fy) {
    const int32_t top = a * kOne + fx * (b - a);
    const int32_t bottom = c * kOne + fx * (d - c);
    return (top + q15(bottom - top, fy)) >> 15;
}

// The generic warp: per destination pixel inside the ellipse, the map gives the source
// position and Sampler interpolates and stores the pixel (and its mirror when asked). A
// mirrored write whose source pair would leave the rectangle is not made.
template <typename Sampler>
void warpGeneric(const WarpContext* ctx, int32_t w, int32_t h, Sampler&& sample) {
    const RgbStart s = rgbStart(ctx, w, h);
    for (int32_t i = s.i0; i < h; ++i) {
        const int32_t y = s.y0 + (i - s.i0) * ctx->rowStep;
        for (int32_t j = s.j0; j < w; ++j) {
            const int32_t x = s.x0 + (j - s.j0) * ctx->colStep;
            const int32_t r2 = q15(y, y) + q15(x, x);
            // Pixels outside the ellipse are not written, so the destination must already hold the
            // picture there. It must not share memory with the source, or later pixels would
            // sample warped ones.
            if (r2 >= kOne) continue;
            int32_t u = x;
            int32_t v = y;
            ctx->map(r2, &u, &v, ctx);
            const int32_t px = q15(u - s.x0, ctx->halfWidth);
            const int32_t py = q15(v - s.y0, ctx->halfHeight);
            // The arithmetic shift rounds down, and the mask below gives the matching non-negative
            // fraction: -0.25 becomes pixel -1 with fraction 0.75.
            const int32_t sx = s.j0 + (px >> 15);
            const int32_t sy = s.i0 + (py >> 15);
            if (sx < 0 || sx >= w - 1 || sy < 0 || sy >= h - 1) continue;
            sample(j, i, sx, sy, px & kQ15Max, py & kQ15Max);
        }
    }
}

}  // namespace

void FRS_WarpRgb24(const WarpContext* ctx, const uint8_t* source, int32_t width, int32_t height,
                   int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch) {
    const int32_t w = width;
    const int32_t h = height;
    auto at = [&](int32_t x, int32_t y) { return source + static_cast<ptrdiff_t>(y) * sourcePitch + 3 * x; };
    auto out = [&](int32_t x, int32_t y) {
        return destination + static_cast<ptrdiff_t>(y) * destinationPitch + 3 * x;
    };
    auto blend = [&](uint8_t* d, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t fx, int32_t fy) {
        for (int c = 0; c < 3; ++c) {
            d[c] = static_cast<uint8_t>(bilinear(at(x0, y0)[c], at(x1, y0)[c], at(x0, y1)[c], at(x1, y1)[c], fx, fy));
        }
    };
    warpGeneric(ctx, w, h, [&](int32_t j, int32_t i, int32_t sx, int32_t sy, int32_t fx, int32_t fy) {
        blend(out(j, i), sx, sx + 1, sy, sy + 1, fx, fy);
        // Modes are tested in the order rgbStart uses, so mode 3 mirrors vertically in both
        // places.
        if (ctx->mirrorMode == 1) {
            // Position sx + fx reflects to w - sx - fx, hence the swapped pair and kOne - fx. With
            // w = 100, 60.25 becomes 39.75: pixels 39 and 40, fraction 0.75.
            if (sx >= 1) blend(out(w - j, i), w - 1 - sx, w - sx, sy, sy + 1, kOne - fx, fy);
        } else if ((ctx->mirrorMode & 2) != 0) {
            if (sy >= 1 && i > 0) blend(out(j, h - i), sx, sx + 1, h - 1 - sy, h - sy, fx, kOne - fy);
        }
    });
}

void FRS_WarpRgb565(const WarpContext* ctx, const uint8_t* source, int32_t width, int32_t height,
                    int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch) {
    const int32_t w = width;
    const int32_t h = height;
    // Pitches are counted in 16-bit pixels from here on.
    const int32_t sp = sourcePitch / 2;
    const int32_t dp = destinationPitch / 2;
    auto pixel = [&](int32_t x, int32_t y) {
        uint16_t v;
        MemCpy(&v, source + 2 * (static_cast<ptrdiff_t>(y) * sp + x), 2);
        return static_cast<int32_t>(v);
    };
    // Widens a field to the 8-bit scale with its low bits zero, so the maxima are 248, and 252 for
    // case 1.
    auto channel = [](int32_t p, int c) {
        switch (c) {
        case 0: return (p & 0x1F) * 8;
        case 1: return (p >> 3) & 0xFC;
        default: return (p >> 8) & 0xF8;
        }
    };
    auto blend = [&](int32_t dx, int32_t dy, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t fx,
                     int32_t fy) {
        const int32_t a = pixel(x0, y0), b = pixel(x1, y0), c = pixel(x0, y1), d = pixel(x1, y1);
        int32_t ch[3];
        for (int k = 0; k < 3; ++k) {
            int32_t v = bilinear(channel(a, k), channel(b, k), channel(c, k), channel(d, k), fx, fy);
            // Rounds to the nearest storable step before the low bits are masked off: 13 has bit 4
            // set, becomes 21 and is stored as 16. Since inputs stop at 248 or 252, the sum stays
            // within 255.
            if (k == 1) {
                if ((v & 2) != 0) v += 4;
            } else if ((v & 4) != 0) {
                v += 8;
            }
            ch[k] = v;
        }
        const uint16_t out = static_cast<uint16_t>(((ch[2] & 0xF8) << 8) | ((ch[1] & 0xFC) << 3) |
                                                   ((ch[0] >> 3) & 0x1F));
        MemCpy(destination + 2 * (static_cast<ptrdiff_t>(dy) * dp + dx), &out, 2);
    };
    warpGeneric(ctx, w, h, [&](int32_t j, int32_t i, int32_t sx, int32_t sy, int32_t fx, int32_t fy) {
        blend(j, i, sx, sx + 1, sy, sy + 1, fx, fy);
        if (ctx->mirrorMode == 1) {
            if (sx >= 1) blend(w - j, i, w - 1 - sx, w - sx, sy, sy + 1, kOne - fx, fy);
        } else if ((ctx->mirrorMode & 2) != 0) {
            if (sy >= 1 && i > 0) blend(j, h - i, sx, sx + 1, h - 1 - sy, h - sy, fx, kOne - fy);
        }
    });
}

}  // namespace vpl_reshape
