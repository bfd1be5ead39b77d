// Tone curves, radial weights and the per-pixel recolouring kernels.
#include <algorithm>
#include <cstdlib>

#include "redeye/recolour.h"

namespace rde {

// Works out the new colour of one pixel from its offset to the eye centre, the eye's tones and the
// mask weight. recolourKernel maps a kind to its kernel: three thin wrappers share darkenPixel,
// while kinds 6 and 7 go through hue, saturation and value and back. Each kernel fades with
// distance through RDE_RadialAlpha and looks up redness in curves that RDE_ToneCurve must have
// filled beforehand. Y, Cb and Cr are rewritten in place, and apart from constant tables nothing
// is kept between pixels.
const uint8_t kSaturationGain[101] = {
    0, 0, 0, 2, 7, 12, 16, 21, 25, 30, 34, 38, 41, 45, 48, 52, 55, 58, 61, 63, 66,
    69, 71, 73, 75, 77, 79, 81, 83, 84, 86, 87, 89, 90, 91, 92, 93, 94, 95, 96, 96, 97,
    97, 98, 98, 99, 99, 99, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
    100, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 100, 100, 100, 100, 100, 100, 100, 100,
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
};

// Kind 2 has no case of its own and takes the default kernel, as does any kind not listed.
RecolourPixelFn recolourKernel(int32_t kind) {
    switch (kind) {
    case 3: return RDE_RecolourPixelKind3;
    case 4: return RDE_RecolourPixelKind4;
    case 6:
    case 7: return RDE_RecolourPixelKind6And7;
    default: return RDE_RecolourPixelDefault;
    }
}

}  // namespace rde

namespace {

int32_t clampByte(int32_t v) { return std::min(255, std::max(0, v)); }
// Range of centred chroma; adding 128 then gives a valid byte.
int32_t clampChroma(int32_t v) { return std::min(127, std::max(-128, v)); }
// Tone words pack one value per byte; the kernels read the luma from bits 16 to 23.
int32_t tonePart(uint32_t word, int shift) { return static_cast<int32_t>((word >> shift) & 0xFFu); }

// Radial weight rings per radius class: ring bound offsets k and their weights.
struct RingClass {
    // Inclusive upper radius of the class.
    int32_t maxRadius;
    // Added to the radius to give each ring's outer bound. The offsets must rise, because the
    // first bound that contains the pixel is taken.
    int8_t k[7];
    uint8_t w[7];
};
// Ordered by maxRadius, and the last entry takes the largest int32_t, which is what ends the class
// search in RDE_RadialAlpha. Example: radius 12 uses the second row, and a pixel at (9, 12) has
// distance 15; the bounds 14 and 15 do not exceed that, 16 does, so the weight is 138.
const RingClass kRings[6] = {
    {9, {1, 2, 3, 4, 5, 6, 7}, {255, 225, 154, 82, 34, 11, 2}},
    {14, {2, 3, 4, 5, 6, 7, 8}, {235, 185, 138, 82, 34, 11, 2}},
    {19, {2, 3, 5, 6, 7, 8, 9}, {255, 225, 170, 128, 91, 64, 25}},
    {29, {2, 5, 7, 8, 9, 10, 11}, {255, 225, 170, 128, 82, 64, 25}},
    {39, {3, 6, 8, 9, 10, 11, 12}, {255, 225, 170, 128, 82, 50, 20}},
    {0x7FFFFFFF, {4, 7, 9, 10, 11, 12, 13}, {255, 225, 170, 128, 82, 50, 20}},
};

// What the three darkening kernels differ in.
enum class Darken { Default, Kind3, Kind4 };

int32_t darkenPixel(Darken variant, int32_t dx, int32_t dy, int32_t c, int32_t* y, int32_t* cb, int32_t* cr,
                    const uint8_t* toneCurve, int32_t strength, int32_t radiusScale, uint32_t pupilTone,
                    uint32_t ringTone, int32_t maskWeight) {
    // A scale above 100 widens the disc, so 150 turns radius 12 into 18; a smaller scale does not
    // shrink it. Where alpha comes out 0, the blends below return the pixel unchanged.
    const int32_t alpha = radiusScale <= 100 ? RDE_RadialAlpha(dx, dy, c)
                                             : RDE_RadialAlpha(dx, dy, static_cast<int32_t>(
                                                                           static_cast<int64_t>(radiusScale) * c / 100));
    const int32_t Y = *y, Cb = *cb, Cr = *cr;
    // Target luma: the pixel's luma less its red share, pulled down below the pupil level.
    int32_t u = (Y * 100000 + Cb * 71393 - Cr * 35707) / 100000;
    // A third of the ring's luma is the floor of the pull. Ring luma 60 and pupil luma 80 give lo
    // = 20 and hi = 120, or 160 for Kind4.
    const int32_t lo = tonePart(ringTone, 16) / 3;
    const int32_t pupilLuma = tonePart(pupilTone, 16);
    const int32_t hi = variant == Darken::Kind4 ? pupilLuma * 2 : pupilLuma * 3 / 2;
    // The strict comparison also guarantees a span above zero for the division.
    if (lo < u && u < hi) {
        const int64_t d = u - lo;
        const int64_t span = hi - lo;
        // A cubic that meets both ends, so there is no step at lo or hi, and sinks in between:
        // with lo 20 and hi 120, a u of 70 drops to 20 + 125000 / 10000 = 32.
        u = lo + static_cast<int32_t>(d * d * d / (span * span));
    }
    u = clampByte(u);
    // Redness relative to brightness, with 128 for no red. Cr 40 at luma 79 gives 192; the + 1
    // avoids dividing by zero, and the clamp keeps the index inside the 256-entry curve.
    auto index = [&](int32_t luma) { return clampByte(Cr * 128 / (luma + 1) + 128); };
    int32_t yNew, w;
    // Kind3 darkens first and looks the curve up with the darkened luma, which raises the index of
    // a reddish pixel: for Cr 40 it goes from 178 at luma 100 to 255 at luma 32. The order of
    // these two lines therefore matters.
    if (variant == Darken::Kind3) {
        yNew = (Y * (256 - alpha) + alpha * u) >> 8;
        w = alpha * toneCurve[index(yNew)] >> 8;
    } else {
        // The other two look up with the original luma. Kind4 then darkens by the radial weight
        // alone, while the default darkens by w, so there luma falls with the pixel's redness as
        // well.
        w = clampByte(alpha * toneCurve[index(Y)] >> 8);
        yNew = variant == Darken::Kind4 ? (Y * (256 - alpha) + alpha * u) >> 8 : (Y * (256 - w) + w * u) >> 8;
    }
    yNew = clampByte(yNew);
    // Scales chroma towards 0, that is towards grey, by the same w for Cb and Cr so the hue
    // roughly holds.
    const int32_t cbNew = clampChroma(Cb * (256 - w) >> 8);
    const int32_t crNew = clampChroma(Cr * (256 - w) >> 8);
    // Default and Kind3 halve the distance to full strength, so 60 acts as 80; Kind4 takes the
    // strength as given.
    const int32_t S = variant == Darken::Kind4 ? strength : 100 - (100 - strength) / 2;
    // A percentage for the final blend with the original pixel. A mask weight of 256 passes S on
    // whole, while 255 turns 100 into 99.
    const int32_t s = maskWeight * S >> 8;
    *y = (s * yNew + (100 - s) * Y) / 100;
    *cr = (s * crNew + (100 - s) * Cr) / 100;
    *cb = (s * cbNew + (100 - s) * Cb) / 100;
    return 0;
}

struct Rgb {
    int32_t r, g, b;
};

// Full-range YCbCr to RGB in 1/256 steps, with centred chroma. Y 100, Cb -10 and Cr 60 give (183,
// 60, 82).
Rgb toRgb(int32_t y, int32_t cb, int32_t cr) {
    return {clampByte((y * 256 + 358 * cr) >> 8), clampByte((y * 256 - 87 * cb - 183 * cr) >> 8),
            clampByte((y * 256 + 454 * cb) >> 8)};
}

// The second tone index: a yellowish share of the pixel against its luma and Cb.
int32_t secondIndex(const Rgb& c, int32_t y, int32_t cb) {
    // The floor of 64 stops dark pixels from blowing up the quotient below.
    const int32_t yc = std::max(y, 64);
    const int64_t x = (5467631LL * c.r - 8376186LL * c.g + 2908178LL * c.b) >> 24;
    const int64_t z = (2043680LL * c.r + 6351200LL * c.g - 8394880LL * c.b) >> 24;
    // Centred Cb is at least -128, so this divisor is at least 1.
    return clampByte(static_cast<int32_t>(x * 128 / (yc + 1) + z * 128 / (cb + 129)));
}

}  // namespace

extern "C" int32_t RDE_ToneCurve(uint8_t curve[256], int32_t high, int32_t low) {
    if (curve == nullptr || high < 0 || low < 0) return RDE_ERR_INVALID_ARG;
    // Bounds that meet or cross become a one-level step, which keeps span above zero.
    if (high <= low) high = low + 1;
    const int64_t span = high - low;
    for (int32_t i = 0; i < 256; ++i) {
        if (i < low) {
            curve[i] = 0;
        } else if (i > high) {
            curve[i] = 255;
        } else {
            // Gives 0 at low and 255 at high but rises faster than a straight line and overshoots
            // before the top, hence the clamp. With low 100 and high 200, level 150 maps to 223
            // and level 180 to 265, stored as 255.
            const int64_t v = (1275LL * high - 765LL * i - 510LL * low) * (i - low) / (2 * span * span);
            curve[i] = static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
        }
    }
    return 0;
}

extern "C" int32_t RDE_RadialAlpha(int32_t dx, int32_t dy, int32_t radius) {
    const int64_t d2 = static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy;
    const RingClass* ring = kRings;
    while (radius > ring->maxRadius) ++ring;
    for (int i = 0; i < 7; ++i) {
        // Squares are compared instead of taking a root, in 64 bits so that large offsets don't
        // overflow.
        const int64_t bound = static_cast<int64_t>(radius) + ring->k[i];
        if (bound * bound > d2) return ring->w[i];
    }
    return 0;
}

extern "C" int32_t RDE_RecolourPixelDefault(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb,
                                            int32_t* cr, const uint8_t* toneCurve, const uint8_t*,
                                            int32_t strength, int32_t radiusScale, uint32_t pupilTone,
                                            uint32_t ringTone, int32_t, int32_t maskWeight) {
    return darkenPixel(Darken::Default, dx, dy, radius, y, cb, cr, toneCurve, strength, radiusScale, pupilTone,
                       ringTone, maskWeight);
}

extern "C" int32_t RDE_RecolourPixelKind3(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb,
                                          int32_t* cr, const uint8_t* toneCurve, const uint8_t*, int32_t strength,
                                          int32_t radiusScale, uint32_t pupilTone, uint32_t ringTone, int32_t,
                                          int32_t maskWeight) {
    return darkenPixel(Darken::Kind3, dx, dy, radius, y, cb, cr, toneCurve, strength, radiusScale, pupilTone,
                       ringTone, maskWeight);
}

extern "C" int32_t RDE_RecolourPixelKind4(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb,
                                          int32_t* cr, const uint8_t* toneCurve, const uint8_t*, int32_t strength,
                                          int32_t radiusScale, uint32_t pupilTone, uint32_t ringTone, int32_t,
                                          int32_t maskWeight) {
    return darkenPixel(Darken::Kind4, dx, dy, radius, y, cb, cr, toneCurve, strength, radiusScale, pupilTone,
                       ringTone, maskWeight);
}

extern "C" int32_t RDE_RecolourPixelKind6And7(int32_t dx, int32_t dy, int32_t radius, int32_t* y, int32_t* cb,
                                              int32_t* cr, const uint8_t* toneCurve, const uint8_t* innerCurve,
                                              int32_t, int32_t, uint32_t, uint32_t ringTone, int32_t kind,
                                              int32_t maskWeight) {
    const int32_t alpha = RDE_RadialAlpha(dx, dy, radius);
    // Leaves at once because the round trip through RGB would otherwise shift pixels outside the
    // rings by rounding.
    if (alpha == 0) return 0;
    const int32_t Y = *y, Cb = *cb, Cr = *cr;
    const Rgb c = toRgb(Y, Cb, Cr);
    const int32_t M = std::max(c.r, std::max(c.g, c.b));
    const int32_t m = std::min(c.r, std::min(c.g, c.b));
    int32_t S = 0, H = 0;
    // A grey pixel keeps S and H at 0. Inside the branch M is above 0, so both divisions are
    // defined.
    if (m < M) {
        S = (M - m) * 100 / M;
        // (183, 60, 82) gives S = 67 and H = -10, which wraps to 350. H stays within 0..359, so
        // the sector below is 0 to 5.
        if (c.r == M) {
            H = 60 * (c.g - c.b) / (M - m);
        } else if (c.g == M) {
            H = 60 * (c.b - c.r) / (M - m) + 120;
        } else {
            H = 60 * (c.r - c.g) / (M - m) + 240;
        }
        if (H < 0) H += 360;
    }
    // Target saturation, a flattened curve of the old one: 0 goes to 7, 67 to 26 and 100 to 48.
    const int32_t S2 = std::min(99, std::max(0, (4 * S * S + 10 * S + 7440) / 1000));
    const int32_t L = tonePart(ringTone, 16);
    // Target brightness, from the pixel's luma and the ring's. Y 100 with ring luma 60 gives 35.
    const int32_t V2 = clampByte((175 * (30 + (40 * Y >> 8) + (-40 * Y * Y >> 16)) +
                                  80 * ((60 * L >> 8) + (-30 * L * L >> 16)) + 1600) >>
                                 8);
    const int32_t g = std::min<int32_t>(rde::kSaturationGain[S], 100);
    // Kind 7 averages luma with Cr as a byte, kind 6 uses Cr relative to luma: Y 100 and Cr 60
    // give 144 and 204.
    const int32_t index1 = kind == 7 ? clampByte((Y + Cr + 128) >> 1) : clampByte(Cr * 128 / (Y + 1) + 128);
    const int32_t index2 = secondIndex(c, Y, Cb);
    // Either curve is enough to mark the pixel, so the stronger one counts.
    const int32_t weight = std::max<int32_t>(innerCurve[index2], toneCurve[index1]);
    // 25600 takes out the percent of g and the 256 of the mask weight together. Full gain, alpha
    // 255, no mask and a curve weight of 200 give 199.
    const int32_t wt = std::min(255, weight * ((g * alpha * maskWeight) / 25600) / 256);
    // Saturation and value move towards their targets while the hue stays. With wt 199 the example
    // pixel goes from 67 to 35 in saturation and from 183 to 67 in value.
    const int32_t S3 = (S * (256 - wt) + wt * S2) >> 8;
    const int32_t V3 = (M * (256 - wt) + wt * V2) >> 8;
    const int32_t sector = H / 60;
    // Position inside the sector in hundredths: hue 350 is sector 5 with f = 83.
    const int32_t f = (100 * H) / 60 - 100 * sector;
    const int32_t p = V3 * (100 - S3) / 100;
    const int32_t q = V3 * (10000 - f * S3) / 10000;
    const int32_t t = V3 * (S3 * (f - 100) + 10000) / 10000;
    Rgb o;
    // Standard sector table from hue back to RGB. The example ends in the default case, sector 5,
    // as (67, 43, 47).
    switch (sector) {
    case 0: o = {V3, t, p}; break;
    case 1: o = {q, V3, p}; break;
    case 2: o = {p, V3, t}; break;
    case 3: o = {p, q, V3}; break;
    case 4: o = {t, p, V3}; break;
    default: o = {V3, p, q}; break;
    }
    const int32_t Y3 = std::min(255, (306 * o.r + 601 * o.g + 117 * o.b + 512) >> 10);
    // The factors of each chroma row add up to zero, so a grey pixel gets zero chroma.
    const int32_t Cr3 = clampByte(((2048 * o.r - 1715 * o.g - 333 * o.b + 2048) >> 12) + 128) - 128;
    const int32_t Cb3 = clampByte(((-691 * o.r - 1357 * o.g + 2048 * o.b + 2048) >> 12) + 128) - 128;
    // Pull towards a warm neutral.
    const int32_t idx3 = clampByte(Cr3 * 128 / (std::max(Y3, 64) + 1) + 128);
    const int32_t n = clampByte(maskWeight * ((alpha * toneCurve[idx3]) >> 8) / 256);
    // Fades chroma out while adding the neutral's -7 and 10 in proportion to n. With n = 128, a Cb
    // of 20 becomes 6 and a Cr of 40 becomes 24.
    const int32_t Cb4 = clampChroma((Cb3 * (255 - n) - 7 * n) >> 8);
    const int32_t Cr4 = clampChroma((Cr3 * (255 - n) + 10 * n) >> 8);
    // How far the pull moved the second tone: a large move is damped.
    const int32_t h0 = secondIndex(c, Y, Cb);
    // Measured on the pulled colour, against h0 from the untouched input pixel.
    const int32_t h1 = secondIndex(toRgb(Y3, Cb4, Cr4), Y3, Cb4);
    const int64_t d = static_cast<int64_t>(std::abs(h0 - h1)) * 256 / (h0 + h1 + 1);
    // A percentage that stays below 100: the largest factors, 255 each, give 98. The last two
    // assignments use it to move chroma once more towards -7 and 10, weighted by wt. Indices of
    // 200 and 50 give d = 152 and, with wt 199 and alpha 255, k = 45.
    const int32_t k = static_cast<int32_t>((d * wt * alpha * 100) >> 24);
    *y = Y3;
    *cb = (wt * ((Cb4 * (100 - k) - 7 * k) / 100) + Cb4 * (256 - wt)) >> 8;
    *cr = (wt * ((Cr4 * (100 - k) + 10 * k) / 100) + Cr4 * (256 - wt)) >> 8;
    return 0;
}
