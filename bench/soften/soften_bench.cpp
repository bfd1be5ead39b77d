// Softening speed: a 1920 x 1080 luma + interleaved chroma picture (format code 3) with one
// 600 x 600 face; items are face-area pixels.
#include <benchmark/benchmark.h>

#include "soften/soften.h"
#include "tests/soften/soften_fixture.h"

namespace {

// Times VGM_SkinSoften on one synthetic scene with either the still or the preview model. The
// scene, the handle, the face, the level and the model are all set up before the loop, so only the
// call itself is timed. Source and destination are the same record, so each pass softens what the
// pass before it left.
void softenFace(benchmark::State& state, int32_t model) {
    // 1260 - 660 and 840 - 240 both give 600, which the face area in the item count below must
    // match.
    const FaceRect face = {660, 240, 1260, 840};
    soften_test::Picture pic =
        soften_test::convert(soften_test::makeScene(1920, 1080, face, 6.0, 1u).picture, VGM_FORMAT_NV12);
    SoftenHandle h = nullptr;
    VGM_Init(nullptr, model == VGM_MODEL_PREVIEW ? VGM_MODE_PREVIEW : VGM_MODE_STILL, &h);
    SoftenImage img = pic.record();
    const int32_t angle = 0;
    SoftenFaces faces = {&face, &angle, 0, 1};
    VGM_ResetFacesInImage(h, &img, &faces);
    VGM_SetSoftenLevel(h, 60);
    VGM_SetSoftenModel(h, model);
    for (auto _ : state) {
        if (VGM_SkinSoften(h, &img, &img, 0, 0) != VGM_OK) state.SkipWithError("soften failed");
        benchmark::ClobberMemory();
    }
    VGM_UnInit(h);
    const double area = 600.0 * 600.0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * area));
    state.counters["face_MPix/s"] =
        benchmark::Counter(area * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SoftenStill(benchmark::State& state) { softenFace(state, VGM_MODEL_STILL); }
void BM_SoftenPreview(benchmark::State& state) { softenFace(state, VGM_MODEL_PREVIEW); }

}  // namespace

BENCHMARK(BM_SoftenStill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoftenPreview)->Unit(benchmark::kMillisecond);
