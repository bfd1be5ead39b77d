/*
 * Resamples and reorients grey pictures stored row by row without padding. The resize works in
 * integer 16.16 fixed point, turning each output coordinate into a source index and a weight
 * before blending four neighbours. Turns and flips only move pixels, so they lose nothing.
 */
#include "tools/train/image.h"


namespace train {

namespace {
struct Tap {
    int i;
    int32_t w;
};
// Maps the centre of output pixel k to (k + 0.5) * step - 0.5 in source pixels. At scale 2, k = 0
// gives 65536 - 32768 = 32768: index 0, weight one half. Needs n >= 2, because callers also read
// index i + 1.
Tap gridTap(uint32_t step, int k, int n) {
    const int32_t p = static_cast<int32_t>((step >> 1) - 32768u + static_cast<uint32_t>(k) * step);
    Tap t{p >> 16, p & 0xFFFF};
    if (p < 0) {
        t.i = 0;
        t.w = 0;
    } else if (t.i > n - 2) {
        // Full weight on the second pixel of the last pair repeats the edge and keeps i + 1
        // inside.
        t.i = n - 2;
        t.w = 65536;
    }
    return t;
}
}  // namespace

Gray resizeLevel(const Gray& src, double scale, int outW, int outH) {
    const uint32_t step = static_cast<uint32_t>(static_cast<double>(static_cast<float>(scale) * 65536.0f) + 0.5);
    Gray out;
    out.w = outW;
    out.h = outH;
    out.px.resize(static_cast<size_t>(outW) * outH);
    std::vector<Tap> cols(outW);
    for (int x = 0; x < outW; ++x) cols[x] = gridTap(step, x, src.w);
    for (int y = 0; y < outH; ++y) {
        const Tap r = gridTap(step, y, src.h);
        const uint8_t* r0 = src.px.data() + static_cast<size_t>(r.i) * src.w;
        const uint8_t* r1 = r0 + src.w;
        for (int x = 0; x < outW; ++x) {
            const Tap c = cols[x];
            const int32_t a = r0[c.i], b = r0[c.i + 1], cc = r1[c.i], d = r1[c.i + 1];
            const int32_t top = ((a << 16) + c.w * (b - a)) >> 16;
            const int32_t bottom = ((cc << 16) + c.w * (d - cc)) >> 16;
            out.px[static_cast<size_t>(y) * outW + x] =
                static_cast<uint8_t>(((top << 16) + r.w * (bottom - top)) >> 16);
        }
    }
    return out;
}

Gray turnImage(const Gray& src, int turn, bool flip) {
    Gray a = src;
    if (flip)
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) a.px[static_cast<size_t>(y) * a.w + x] = src.at(a.w - 1 - x, y);
    for (int t = 0; t < (turn & 3); ++t) {
        Gray b;
        b.w = a.h;
        b.h = a.w;
        b.px.resize(a.px.size());
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x) b.px[static_cast<size_t>(y) * b.w + x] = a.at(y, a.h - 1 - x);
        a = std::move(b);
    }
    return a;
}

}  // namespace train
