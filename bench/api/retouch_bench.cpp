// VPL_Process with slimming and eye enlarging at 100 on a 1920 x 1080 0x801 picture holding
// one real face (the astronaut demo picture enlarged), reshaped in a 600 x 600 box centred
// where VPL_FaceDetect finds the face (its boxes come in pyramid steps: 499 or 685 pixels here). "Located": the face box moves by four pixels between calls, so the
// engine's key-point cache never matches and every call runs the landmark locator.
// "Cached": the same box every call, so the locator runs once and the key points are reused.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/porcelane.h"
#include "tests/detect/jpeg_picture.h"

namespace {

std::string DataDir() {
    const char* env = std::getenv("VPL_DATA_DIR");
    return env ? env : VPL_DATA_DIR;
}

// The 512 x 512 astronaut enlarged 6.6 times (bilinear) and cut to 1920 x 1080 around her face.
detect_test::BgrPicture FullHdFace() {
    detect_test::BgrPicture src, out;
    if (!detect_test::LoadJpeg(DataDir() + "/demo/astronaut.jpg", &src)) return out;
    const double k = 6.6, ox = 517, oy = 247;
    out.width = 1920;
    out.height = 1080;
    out.bgr.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double sx = (x + ox) / k, sy = (y + oy) / k;
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = x0 + 1 < src.width ? x0 + 1 : x0, y1 = y0 + 1 < src.height ? y0 + 1 : y0;
            const double fx = sx - x0, fy = sy - y0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int px, int py) { return src.bgr[(static_cast<size_t>(py) * src.width + px) * 3 + c]; };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) +
                                 fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
                out.bgr[(static_cast<size_t>(y) * out.width + x) * 3 + c] = static_cast<uint8_t>(v + 0.5);
            }
        }
    return out;
}

void processReshape(benchmark::State& state, bool located) {
    const detect_test::BgrPicture bgr = FullHdFace();
    if (bgr.width == 0) {
        state.SkipWithError("astronaut.jpg not found in the data folder");
        return;
    }
    detect_test::YuvPicture src = detect_test::ToFormat(bgr, 0x801);
    detect_test::YuvPicture dst = detect_test::ToFormat(bgr, 0x801);
    RetouchEngine* engine = nullptr;
    if (VPL_Init(nullptr, &engine) != VPL_OK) {
        state.SkipWithError("VPL_Init failed");
        return;
    }
    DetectedFaces faces;
    if (VPL_FaceDetect(engine, &src.image, VPL_MODE_STILL, &faces) != VPL_OK || faces.count != 1) {
        state.SkipWithError("the face was not found");
        VPL_Uninit(&engine);
        return;
    }
    RetouchParams params;
    std::memset(&params, 0, sizeof(params));
    params.faceCount = 1;
    params.slimLevel[0] = params.eyeLevel[0] = 100;
    const FaceRect& found = faces.face[0];
    const int32_t cx = (found.left + found.right) / 2, cy = (found.top + found.bottom) / 2;
    params.face[0] = {cx - 300, cy - 300, cx + 300, cy + 300};
    params.orientation[0] = faces.orientation[0];
    VPL_SetParam(engine, &params);
    int32_t shift = 0;
    for (auto _ : state) {
        if (located) {
            shift = 4 - shift;
            params.face[0].left = cx - 300 + shift;
            VPL_SetParam(engine, &params);
        }
        const int32_t status = VPL_Process(engine, &src.image, &dst.image, VPL_MODE_STILL, nullptr);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    RetouchResult result;
    VPL_GetResult(engine, &result);
    const FaceRect& f = params.face[0];
    state.SetLabel("face " + std::to_string(f.left) + "," + std::to_string(f.top) + "," + std::to_string(f.right) + "," +
                   std::to_string(f.bottom) + ", slimmed " +
                   std::to_string(result.slimmed[0]) + ", eyes " + std::to_string(result.eyesEnlarged[0]));
    VPL_Uninit(&engine);
}

void BM_ProcessSlimAndEyes_Located(benchmark::State& state) { processReshape(state, true); }
void BM_ProcessSlimAndEyes_Cached(benchmark::State& state) { processReshape(state, false); }

BENCHMARK(BM_ProcessSlimAndEyes_Located)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessSlimAndEyes_Cached)->Unit(benchmark::kMillisecond);

}  // namespace
