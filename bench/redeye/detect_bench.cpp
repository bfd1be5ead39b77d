// Red-eye detection: VPL_Process with red-eye removal only on a 1080p 0x801 picture with two
// 400-pixel faces, and RDE_DetectEyes alone on a 640 x 480 picture with one face. Both
// faces carry two painted red pupils on textured skin.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "api/porcelane.h"
#include "redeye/redeye.h"

namespace {

// Paints faces into a semi-planar picture and times red-eye work on them at two levels: the
// engine's process call, and the eye detector by itself. facePixel gives the colour of one pixel,
// Nv12 lays those colours out as luma and chroma planes, and each benchmark points image
// descriptors at the planes before its timed loop. Painting, buffers and engine set-up stay
// outside the loops, so they do not count towards the times.
struct Yuv {
    int y, u, v;
};

// Skin with grain, and at each eye a white, an iris and a red pupil with a highlight.
Yuv facePixel(int x, int y, const std::vector<std::pair<int, int>>& eyes, int r, std::mt19937& rng) {
    Yuv p{static_cast<int>(165 + rng() % 10), 110, 150};
    // The tests run from the outermost ring inwards and the last match wins, so their order
    // matters. With r = 9 the white ends at 19.8 pixels, the iris at 14.4 and the pupil at 9; the
    // highlight is a spot of radius 2.25 centred 3 right and 3 up.
    for (const auto& e : eyes) {
        const double d = std::hypot(x - e.first, y - e.second);
        if (d < 2.2 * r) p = {200, 128, 128};
        if (d < 1.6 * r) p = {90, 120, 140};
        if (d <= r) p = {70, 112, 195};
        if (std::hypot(x - e.first - r / 3.0, y - e.second + r / 3.0) < r / 4.0) p = {235, 128, 132};
    }
    return p;
}

// A semi-planar picture (luma, then U V pairs at half height).
struct Nv12 {
    int w, h;
    std::vector<uint8_t> luma, chroma;
    Nv12(int w_, int h_, const std::vector<std::pair<int, int>>& eyes, int r) : w(w_), h(h_), luma(w_ * h_), chroma(w_ * h_ / 2) {
        std::mt19937 rng(9);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Yuv p = facePixel(x, y, eyes, r, rng);
                luma[y * w + x] = static_cast<uint8_t>(p.y);
                // One chroma pair serves a 2 x 2 block and takes the colour of its top-left pixel.
                // As x is even here, it is also the byte offset of U in the row: pixel (4, 6)
                // fills bytes 4 and 5 of chroma row 3.
                if ((x & 1) == 0 && (y & 1) == 0) {
                    chroma[(y / 2) * w + x] = static_cast<uint8_t>(p.u);
                    chroma[(y / 2) * w + x + 1] = static_cast<uint8_t>(p.v);
                }
            }
    }
};

void BM_ProcessRedEye1080p(benchmark::State& state) {
    const Nv12 pic(1920, 1080, {{620, 480}, {780, 480}, {1220, 480}, {1380, 480}}, 9);
    std::vector<uint8_t> out0(pic.luma.size()), out1(pic.chroma.size());
    ImageBuffer src{}, dst{};
    src.format = dst.format = VPL_PIX_NV12;
    src.width = dst.width = 1920;
    src.height = dst.height = 1080;
    src.pitch[0] = src.pitch[1] = dst.pitch[0] = dst.pitch[1] = 1920;
    src.plane[0] = const_cast<uint8_t*>(pic.luma.data());
    src.plane[1] = const_cast<uint8_t*>(pic.chroma.data());
    // The output has planes of its own, so the result is not laid over the source that the next
    // iteration reads.
    dst.plane[0] = out0.data();
    dst.plane[1] = out1.data();
    RetouchEngine* engine = nullptr;
    if (VPL_Init(nullptr, &engine) != 0) {
        state.SkipWithError("no engine");
        return;
    }
    RetouchParams p;
    std::memset(&p, 0, sizeof(p));
    p.redEye = 1;
    p.faceCount = 2;
    p.face[0] = {500, 300, 900, 700};
    p.face[1] = {1100, 300, 1500, 700};
    p.orientation[0] = p.orientation[1] = 1;
    VPL_SetParam(engine, &p);
    for (auto _ : state) {
        benchmark::DoNotOptimize(VPL_Process(engine, &src, &dst, VPL_MODE_STILL, nullptr));
    }
    RetouchResult r;
    VPL_GetResult(engine, &r);
    state.counters["done"] = r.redEyeDone;
    VPL_Uninit(&engine);
}
BENCHMARK(BM_ProcessRedEye1080p)->Unit(benchmark::kMillisecond);

void BM_DetectEyes640(benchmark::State& state) {
    Nv12 pic(640, 480, {{280, 200}, {360, 200}}, 6);
    RedEyeImage image;
    std::memset(&image, 0, sizeof(image));
    image.width = 640;
    image.height = 480;
    image.format = RDE_FORMAT_NV12;
    image.pitches[0] = image.pitches[1] = 640;
    image.planes[0] = pic.luma.data();
    image.planes[1] = pic.chroma.data();
    std::vector<uint8_t> buffer(RDE_DETECT_WORK_BYTES);
    RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
    RedEyeFace face{220, 120, 420, 340, 1, 0};
    RedEyeResult results[10];
    int32_t n = 0;
    for (auto _ : state) {
        n = RDE_DetectEyes(&image, nullptr, &work, results, 10, nullptr, 0, &face, 1, 0);
        benchmark::DoNotOptimize(n);
    }
    // The count comes from the last iteration and shows whether the timed search found the painted
    // eyes.
    state.counters["eyes"] = n;
}
BENCHMARK(BM_DetectEyes640)->Unit(benchmark::kMillisecond);

}  // namespace
