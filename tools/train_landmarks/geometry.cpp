/*
 * Places the two overlapping eye windows on a crop, converts crop points to patch coordinates, and
 * builds sub-images and integral tables. patchX and patchY need the window that eyeWindow returned
 * for that crop, since origin, step and mirroring all come from it.
 */
#include "tools/train_landmarks/geometry.h"

#include <algorithm>
#include <cmath>

namespace lmt {

EyeWindow eyeWindow(const Gray& crop, int k) {
    // Face box {0, 0, w - 1, min(w - 1, h - 1)}: W and H are right - left and bottom - top.
    const int W = crop.w - 1, H = std::min(crop.w - 1, crop.h - 1);
    EyeWindow e;
    e.w = W * 18 / 24;
    e.h = H * 18 / 24;
    // Each window takes three quarters of the box and window 1 starts a quarter in: for W = 400
    // they cover 0 to 300 and 100 to 400.
    e.x = k == 0 ? 0 : W * 6 / 24;
    e.y = 0;
    e.mirror = k == 1;
    return e;
}

double patchX(const EyeWindow& w, double cropX) {
    // The step is truncated to whole 1/65536ths first, so that points land where a Q16 sampler
    // puts them.
    const double sx = static_cast<double>((static_cast<int64_t>(w.w) << 16) / kEyePatch) / 65536.0;
    const double i = (cropX - w.x) / sx;
    return w.mirror ? kEyePatch - 1 - i : i;
}

double patchY(const EyeWindow& w, double cropY) {
    const double sy = static_cast<double>((static_cast<int64_t>(w.h) << 16) / kEyePatch) / 65536.0;
    return (cropY - w.y) / sy;
}

Gray subImage(const Gray& src, const IRect& r) {
    Gray d;
    d.w = r.right - r.left + 1;
    d.h = r.bottom - r.top + 1;
    d.px.resize(static_cast<size_t>(d.w) * d.h);
    for (int j = 0; j < d.h; ++j)
        for (int i = 0; i < d.w; ++i) d.px[static_cast<size_t>(j) * d.w + i] = src.at(r.left + i, r.top + j);
    return d;
}

void integral(const Gray& g, Integral* out) {
    out->w = g.w;
    out->h = g.h;
    const int R = g.w + 1;
    out->s.assign(static_cast<size_t>(R) * (g.h + 1), 0);
    out->q.assign(static_cast<size_t>(R) * (g.h + 1), 0);
    for (int y = 0; y < g.h; ++y) {
        uint32_t rs = 0, rq = 0;
        for (int x = 0; x < g.w; ++x) {
            const uint32_t v = g.at(x, y);
            // Sums wrap modulo 2^32; a box difference is still right if the box's own sum fits in
            // 32 bits.
            rs += v;
            rq += v * v;
            const size_t i = static_cast<size_t>(y + 1) * R + x + 1, up = static_cast<size_t>(y) * R + x + 1;
            out->s[i] = static_cast<int32_t>(static_cast<uint32_t>(out->s[up]) + rs);
            out->q[i] = static_cast<int32_t>(static_cast<uint32_t>(out->q[up]) + rq);
        }
    }
}

}  // namespace lmt
