// Reshaping one 600 x 600 face in a 1920 x 1080 picture, key points given (the landmark
// locator is not timed): slimming and eye enlarging at level 100, together and apart.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "reshape/reshape.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct Picture {
    std::vector<uint8_t> bytes;
    ImageBuffer image{};
    explicit Picture(uint32_t format) {
        const bool packed = format == 0x501 || format == 0x503 || format == 0x506;
        const size_t luma = static_cast<size_t>(kWidth) * kHeight * (packed ? 2 : 1);
        bytes.resize(luma + (packed ? 0 : luma / 2));
        // A smooth pattern with some texture, so that the sharpen's gate opens in places.
        for (int32_t y = 0; y < kHeight; ++y) {
            for (size_t x = 0; x < luma / kHeight; ++x) {
                bytes[y * (luma / kHeight) + x] = static_cast<uint8_t>((x * 3 + y * 5 + ((x * y) >> 6)) & 0xFF);
            }
        }
        for (size_t i = luma; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(128 + (i & 15));
        image.format = format;
        image.width = kWidth;
        image.height = kHeight;
        image.plane[0] = bytes.data();
        image.pitch[0] = packed ? 2 * kWidth : kWidth;
        if (!packed) {
            image.plane[1] = bytes.data() + luma;
            image.pitch[1] = kWidth;
        }
    }
};

void reshapeFace(benchmark::State& state, uint32_t format, int32_t slim, int32_t eyes) {
    Picture picture(format);
    ReshapeEngine* engine = nullptr;
    if (FRS_Init(nullptr, &engine) != FRS_OK || FRS_SetLevels(engine, slim, eyes) != FRS_OK) {
        state.SkipWithError("engine");
        return;
    }
    // A 600 x 600 face at (660, 240): eye corners a third down, mouth corners at 3/4.
    const FaceRect face = {660, 240, 1260, 840};
    const int32_t upright = 1;
    const int32_t keys[8] = {780, 440, 1140, 440, 840, 690, 1080, 690};
    const ReshapeFaces faces = {&face, &upright, 1, keys, 4};
    for (auto _ : state) {
        if (FRS_Process(engine, &picture.image, &faces, nullptr, nullptr, 0) != FRS_OK) {
            state.SkipWithError("reshape");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    FRS_Uninit(engine);
}

void BM_SlimAndEyes_NV12(benchmark::State& state) { reshapeFace(state, 0x801, 100, 100); }
void BM_SlimOnly_NV12(benchmark::State& state) { reshapeFace(state, 0x801, 100, 0); }
void BM_EyesOnly_NV12(benchmark::State& state) { reshapeFace(state, 0x801, 0, 100); }
void BM_SlimAndEyes_YUYV(benchmark::State& state) { reshapeFace(state, 0x501, 100, 100); }

BENCHMARK(BM_SlimAndEyes_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlimOnly_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EyesOnly_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlimAndEyes_YUYV)->Unit(benchmark::kMillisecond);

}  // namespace
