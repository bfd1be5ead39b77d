// Planar working patches and pools for the segmentation and candidate tests.
#pragma once

#include <cstdint>
#include <vector>

#include "picture_fixture.h"
#include "redeye/pool.h"
#include "redeye/sampling.h"

namespace rde_test {

// Builds inputs for segmentation: a pool laid out in word-aligned storage, and three full-size
// planes filled pixel by pixel from a callable and exposed through a PlanarPatch. The pool and
// patch views point into vectors owned by their objects, so each object must outlive its view.
struct TestPool {
    std::vector<uint32_t> words;
    explicit TestPool(size_t bytes = 409600) : words(bytes / 4) {
        RDE_PoolInit(pool(), static_cast<uint32_t>(bytes));
    }
    StackPool* pool() { return reinterpret_cast<StackPool*>(words.data()); }
};

struct Patch {
    int32_t w, h;
    std::vector<uint8_t> y, cb, cr;
    PlanarPatch patch{};
    template <typename F>
    Patch(int32_t w_, int32_t h_, F f) : w(w_), h(h_), y(w_ * h_), cb(w_ * h_), cr(w_ * h_) {
        for (int32_t j = 0; j < h; ++j) {
            for (int32_t i = 0; i < w; ++i) {
                const Yuv v = f(i, j);
                y[j * w + i] = static_cast<uint8_t>(v.y);
                cb[j * w + i] = static_cast<uint8_t>(v.u);
                cr[j * w + i] = static_cast<uint8_t>(v.v);
            }
        }
        patch.width = w;
        patch.height = h;
        patch.format = RDE_FORMAT_PLANAR;
        // Chroma is not subsampled here, so one pitch serves all three planes and index j * w + i
        // finds the same pixel in each.
        patch.pitches[0] = patch.pitches[1] = patch.pitches[2] = w;
        patch.planes[0] = y.data();
        patch.planes[1] = cb.data();
        patch.planes[2] = cr.data();
    }
};

// A pupil disc of radius r at (cx, cy) in a skin patch; `pupil` is its colour.
inline Patch pupilPatch(int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t r, Yuv pupil,
                        Yuv skin = Yuv{165, 112, 150}) {
    return Patch(w, h, [=](int x, int y) {
        const int dx = x - cx, dy = y - cy;
        // The rim belongs to the disc: r = 2 paints 13 pixels, including (cx + 2, cy) but not (cx
        // + 2, cy + 1).
        return dx * dx + dy * dy <= r * r ? pupil : skin;
    });
}

}  // namespace rde_test
