// The slimming row kernel shared by the packed and the planar loops. The map is symmetric
// about the region's middle row and column, so one evaluation over the lower right quarter
// of the ellipse writes four pixels: (j, i), (w - j, i), and the same two columns in the
// mirror row h - 1 - i, which gets its own horizontal factor. A layout class reads and
// writes the samples of one pixel format; the kernel is instantiated per layout,
// orientation class and row parity, so no per-pixel decision on them is made.
#pragma once

#include "reshape/reshape_internal.h"

namespace vpl_reshape {

// Orientation classes of the kernel.
enum { kClassUpright = 0, kClassTurned2 = 1, kClassTurned3 = 2 };

// Per-region and per-row terms (Q15; pixel offsets in Q15 pixels).
struct SlimTerms {
    int32_t w, h;
    int32_t cs, rs, hw, hh;
    int32_t fa, fb;
    // per row
    int32_t u, yp, ay, wv, ex, em, dp;
};

inline int32_t bilinearQ15(int32_t a, int32_t b, int32_t c, int32_t d, int32_t f, int32_t fv) {
    const int32_t top = a * kOne + f * (b - a);
    const int32_t bottom = c * kOne + f * (d - c);
    return (top + q15(bottom - top, fv)) >> 15;
}

inline int32_t orientationClass(int32_t orientation) {
    if (orientation == 2) return kClassTurned2;
    if (orientation == 3) return kClassTurned3;
    return kClassUpright;
}

// Per-region terms: the strength along the face's vertical axis is the one whose
// displacement is divided by 8.
inline void slimRegionTerms(const WarpContext* ctx, int32_t orientation, int32_t w, int32_t h,
                            SlimTerms* t) {
    t->w = w;
    t->h = h;
    t->cs = ctx->colStep;
    t->rs = ctx->rowStep;
    t->hw = ctx->halfWidth;
    t->hh = ctx->halfHeight;
    if (orientationClass(orientation) == kClassUpright) {
        t->fa = ctx->xStrength;
        t->fb = q15(t->hh, ctx->yStrength) >> 3;
    } else {
        t->fa = q15(t->hw, ctx->xStrength) >> 3;
        t->fb = ctx->yStrength;
    }
}

inline void slimRowTerms(int32_t y, int32_t orientation, SlimTerms* t) {
    t->u = q15(y, y);
    t->yp = q15(t->hh, y - t->rs);
    t->dp = q15(t->cs, t->hw);
    if (orientationClass(orientation) == kClassUpright) {
        t->ay = q15(y, t->fb);
        t->wv = t->yp + t->ay;
        t->ex = q15(q15(t->fa, (y >> 1) + kSixTenths), t->hw);
        t->em = q15(t->hw, q15(t->fa, ((-y) >> 1) + kSixTenths));
        if (orientation == 4) {
            const int32_t swap = t->ex;
            t->ex = t->em;
            t->em = swap;
        }
    } else {
        t->ay = q15(q15(y, t->fb), t->hh);
    }
}

// One write: luma of (col, row) from the bilinear sample with base pixel (baseCol, baseRow),
// second row secondRow, weights f (toward baseCol + 1) and fv (toward secondRow); on rows
// that carry chroma, the chroma that lies under the base pixel follows.
template <class Layout, bool Chroma>
inline void slimWrite(const Layout& lay, int32_t row, int32_t col, int32_t baseRow, int32_t secondRow,
                      int32_t baseCol, int32_t f, int32_t fv) {
    lay.storeLuma(row, col, lay.sample(baseRow, secondRow, baseCol, f, fv));
    if (Chroma) lay.copyChroma(row, col, baseRow, baseCol);
}

template <class Layout, int Class, bool Chroma>
void slimRow(const Layout& layout, const SlimTerms& terms, int32_t i) {
    // Local copies: the byte stores below may alias anything reached through a pointer,
    // so the compiler would reload every term and plane pointer after each store.
    const Layout lay = layout;
    const SlimTerms t = terms;
    const int32_t w = t.w;
    const int32_t h = t.h;
    const int32_t midCol = w >> 1;
    const int32_t midRow = h >> 1;
    const int32_t mirror = h - 1 - i;
    int32_t x = t.cs;
    int32_t xp = 0;
    for (int32_t j = midCol; j < w - 1; ++j) {
        const int32_t r2 = t.u + q15(x, x);
        if (r2 > kQ15Max) break;
        const int32_t g = q15(x, kOne - r2);
        if (Class == kClassUpright) {
            const int32_t v = t.wv - q15(t.ay, r2);
            const int32_t fy = v & kQ15Max;
            const int32_t cx = xp + q15(g, t.ex);
            const int32_t cm = xp + q15(g, t.em);
            const int32_t baseRow = midRow + (v >> 15);
            const int32_t sc = midCol + (cx >> 15);
            const int32_t fx = cx & kQ15Max;
            slimWrite<Layout, Chroma>(lay, i, j, baseRow, baseRow + 1, sc, fx, fy);
            slimWrite<Layout, Chroma>(lay, i, w - j, baseRow, baseRow + 1, w - 1 - sc, kOne - fx, fy);
            // The mirror row's source lies as far above the middle as row i's lies below:
            // base row h/2 - 1 - v, stored as the row below the base with weight fy toward
            // the row above. (~v >> 15 is the floor of -v - 1/32768, so that a whole v does
            // not land one row low.)
            const int32_t mirrorRow = h - midRow + ((~v) >> 15);
            const int32_t mc = midCol + (cm >> 15);
            const int32_t mfx = cm & kQ15Max;
            slimWrite<Layout, Chroma>(lay, mirror, j, mirrorRow, mirrorRow - 1, mc, mfx, fy);
            slimWrite<Layout, Chroma>(lay, mirror, w - j, mirrorRow, mirrorRow - 1, w - 1 - mc, kOne - mfx, fy);
        } else {
            const int32_t shift = xp + q15(g, t.fa);
            const int32_t jc = shift >> 15;
            const int32_t fx = shift & kQ15Max;
            const int32_t fs = (-shift) & kQ15Max;
            const int32_t e = q15(t.ay, kOne - r2);
            const int32_t lower = t.yp + q15(e, (x >> 1) + kSixTenths);
            const int32_t upper = lower - q15(t.ay, g);
            // Turned 2: the face's chin points to larger columns; turned 3: to smaller.
            const int32_t fr = Class == kClassTurned2 ? lower : upper;
            const int32_t fl = Class == kClassTurned2 ? upper : lower;
            const int32_t rowR = midRow + (fr >> 15);
            const int32_t rowL = midRow + (fl >> 15);
            slimWrite<Layout, Chroma>(lay, i, j, rowR, rowR + 1, midCol + jc, fx, fr & kQ15Max);
            // Mirror column: the floor of w/2 - shift, so that a whole shift does not land
            // one column left.
            const int32_t mirrorCol = midCol + ((-shift) >> 15);
            slimWrite<Layout, Chroma>(lay, i, w - j, rowL, rowL + 1, mirrorCol, fs, fl & kQ15Max);
            const int32_t mirrorR = h - 1 - midRow + ((-fr) >> 15);
            const int32_t mirrorL = h - 1 - midRow + ((-fl) >> 15);
            slimWrite<Layout, Chroma>(lay, mirror, j, mirrorR, mirrorR + 1, midCol + jc, fx, (-fr) & kQ15Max);
            slimWrite<Layout, Chroma>(lay, mirror, w - j, mirrorL, mirrorL + 1, mirrorCol, fs, (-fl) & kQ15Max);
        }
        xp += t.dp;
        x += t.cs;
    }
}

template <class Layout>
using SlimRowFn = void (*)(const Layout&, const SlimTerms&, int32_t);

// The row kernel for an orientation class and row parity (even rows carry chroma).
template <class Layout>
SlimRowFn<Layout> slimRowKernel(int32_t orientation, int32_t row) {
    static constexpr SlimRowFn<Layout> kKernels[3][2] = {
        {&slimRow<Layout, kClassUpright, true>, &slimRow<Layout, kClassUpright, false>},
        {&slimRow<Layout, kClassTurned2, true>, &slimRow<Layout, kClassTurned2, false>},
        {&slimRow<Layout, kClassTurned3, true>, &slimRow<Layout, kClassTurned3, false>},
    };
    return kKernels[orientationClass(orientation)][row & 1];
}

}  // namespace vpl_reshape
