// VPL_Process with nothing to retouch is its copy and checks: compared with a plain memcpy
// of the same bytes, for gapless rows (one block per plane) and padded rows (row by row).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api/porcelane.h"

namespace {

// A picture with two planes that owns its pixels: image points into luma and chroma, so it is
// valid only while this object lives and neither vector is resized.
struct Frame {
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    ImageBuffer image{};
    Frame(int32_t width, int32_t height, int32_t padding, uint8_t fill) {
        // Both planes share one pitch and chroma has half the rows: 640 x 480 without padding
        // takes 307200 + 153600 bytes. The fill also writes every byte before the timing starts.
        const int32_t pitch = width + padding;
        luma.assign(static_cast<size_t>(pitch) * height, fill);
        chroma.assign(static_cast<size_t>(pitch) * (height / 2), fill);
        image.format = 0x801;
        image.width = width;
        image.height = height;
        image.plane[0] = luma.data();
        image.plane[1] = chroma.data();
        image.pitch[0] = image.pitch[1] = pitch;
    }
};

void processCopy(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = width * 3 / 4;
    const int32_t padding = static_cast<int32_t>(state.range(1));
    RetouchEngine* engine = nullptr;
    if (VPL_Init(nullptr, &engine) != VPL_OK) {
        state.SkipWithError("VPL_Init failed");
        return;
    }
    RetouchParams params;
    // Zeroed levels leave nothing to retouch even though a face is passed, so the timed call comes
    // down to the copy and its checks.
    std::memset(&params, 0, sizeof(params));
    params.faceCount = 1;
    params.face[0] = {0, 0, width / 4, height / 4};
    params.orientation[0] = 1;
    VPL_SetParam(engine, &params);
    Frame src(width, height, padding, 7);
    Frame dst(width, height, padding, 0);
    for (auto _ : state) {
        const int32_t status = VPL_Process(engine, &src.image, &dst.image, VPL_MODE_STILL, nullptr);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    // Counts picture bytes without the row padding: 1920 x 1440 is 4147200 bytes per call with
    // padding 0 and with 64, so the rates of both can be compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(width) * height * 3 / 2);
    VPL_Uninit(&engine);
}

void plainMemcpy(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t height = width * 3 / 4;
    Frame src(width, height, 0, 7);
    Frame dst(width, height, 0, 0);
    for (auto _ : state) {
        // Two copies, one for each plane, as the planes are separate allocations.
        std::memcpy(dst.luma.data(), src.luma.data(), src.luma.size());
        std::memcpy(dst.chroma.data(), src.chroma.data(), src.chroma.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(width) * height * 3 / 2);
}

BENCHMARK(processCopy)->ArgNames({"width", "padding"})->Args({640, 0})->Args({1920, 0})->Args({1920, 64})->Args({4000, 0});
BENCHMARK(plainMemcpy)->ArgNames({"width"})->Arg(640)->Arg(1920)->Arg(4000);

}  // namespace
