// The partner search of one eye (template boxes, template matching in both cone boxes, pupil
// segmentation of the match) in a 1080p semi-planar picture, for pupils of radius 9 (a
// 400-pixel face) and 20.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "redeye/partner_template.h"

namespace {

// Times the search for a second eye when the first is already known. Picture paints two eyes and
// describes its own planes in image; the benchmark then hands the search a filled-in record of the
// right-hand eye, so the partner to be found lies to its left. The pool is set up once and serves
// every iteration.
struct Picture {
    int w, h;
    std::vector<uint8_t> luma, chroma;
    RedEyeImage image{};
    Picture(int w_, int h_, const std::vector<std::pair<int, int>>& eyes, int r)
        : w(w_), h(h_), luma(static_cast<size_t>(w_) * h_), chroma(static_cast<size_t>(w_) * (h_ / 2)) {
        std::mt19937 rng(9);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int Y = static_cast<int>(165 + rng() % 10), U = 110, V = 150;
                for (const auto& e : eyes) {
                    const double d = std::hypot(x - e.first, y - e.second);
                    if (d < 2.2 * r) Y = 200, U = 128, V = 128;
                    if (d < 1.6 * r) Y = 90, U = 120, V = 140;
                    if (d <= r) Y = 70, U = 112, V = 195;
                }
                luma[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(Y);
                if ((x & 1) == 0 && (y & 1) == 0) {
                    chroma[static_cast<size_t>(y / 2) * w + x] = static_cast<uint8_t>(U);
                    chroma[static_cast<size_t>(y / 2) * w + x + 1] = static_cast<uint8_t>(V);
                }
            }
        }
        image.width = w;
        image.height = h;
        image.format = RDE_FORMAT_NV12;
        image.pitches[0] = image.pitches[1] = w;
        // These pointers lead into this object's own vectors, so they are set after the vectors
        // have their size, and a copied Picture would still point at the planes of the first one.
        image.planes[0] = luma.data();
        image.planes[1] = chroma.data();
    }
};

void BM_SearchPartner1080p(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0));
    // The eye distance grows with the pupil: radius 9 puts the eyes 162 pixels apart, at x = 700
    // and 862, and radius 20 puts them 360 apart, at 700 and 1060.
    const int gap = 18 * r;
    const Picture pic(1920, 1080, {{700, 480}, {700 + gap, 480}}, r);
    std::vector<uint32_t> buffer(RDE_DETECT_WORK_BYTES / 4);
    auto* pool = reinterpret_cast<StackPool*>(buffer.data());
    RDE_PoolInit(pool, RDE_DETECT_WORK_BYTES);
    RedEyeResult eye{};
    eye.centreX = 700 + gap;
    eye.centreY = 480;
    eye.radius = r;
    eye.kind = 2;
    eye.partner = -1;
    // The tone sits in the top byte; the unsigned suffix is needed because 160 shifted by 24 does
    // not fit a signed 32-bit int.
    eye.pupilTone = 160u << 24;
    eye.ringTone = 40u << 24;
    int32_t found = 0;
    for (auto _ : state) {
        RedEyeResult out{};
        found = RDE_SearchPartner(pool, nullptr, 75, 0, &pic.image, &eye, &out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_SearchPartner1080p)->Arg(9)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
