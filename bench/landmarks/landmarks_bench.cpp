// Time per face of the landmark locator, modes 1 (the reshaper's four key points) and 8
// (every point, with the contour pass), on a 1920 x 1080 picture with a 300-pixel face and a
// 640 x 480 picture with a 120-pixel face, packed 4:2:2 (0x501). The compiled-in models are
// used once trained; until then the fixture models of the tests stand in (same stage and
// classifier counts, so the cost per window is alike, but how many windows pass differs).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "landmarks/internal.h"
#include "models/landmark_models.h"
#include "tests/landmarks/fixtures.h"

namespace {

struct Scene {
    int32_t width, height, faceLeft, faceTop, faceSize;
};

struct Models {
    std::vector<uint8_t> eye = loc_test::eyeShapedModel();
    std::vector<uint8_t> nose = loc_test::noseShapedModel();
    std::vector<uint8_t> mouth = loc_test::mouthShapedModel();
    ModelTable eyeT = loc_test::table(eye), noseT = loc_test::table(nose), mouthT = loc_test::table(mouth);
    loc::LocatorModels pick() const {
        loc::LocatorModels m = loc::compiledModels();
        if (m.eye->data == nullptr) m.eye = &eyeT;
        if (m.nose->data == nullptr) m.nose = &noseT;
        if (m.mouth->data == nullptr) m.mouth = &mouthT;
        return m;
    }
};

void Locate(benchmark::State& state, Scene scene, int32_t mode) {
    const std::vector<uint8_t> grey =
        loc_test::drawnFace(scene.width, scene.height, scene.faceLeft, scene.faceTop, scene.faceSize);
    const int32_t pitch = scene.width * 2;
    std::vector<uint8_t> yuyv(static_cast<size_t>(pitch) * scene.height, 128);
    for (size_t i = 0; i < grey.size(); ++i) yuyv[2 * i] = grey[i];
    const LandmarkImage image = {scene.width, scene.height, 0x501, pitch, yuyv.data()};
    const Models models;
    const loc::LocatorModels m = models.pick();
    const loc::LocatorModels compiled = loc::compiledModels();
    std::string label;
    label += m.eye == compiled.eye ? "eye trained" : "eye fixture";
    label += m.nose == compiled.nose ? ", nose trained" : ", nose fixture";
    label += m.mouth == compiled.mouth ? ", mouth trained" : ", mouth fixture";
    int32_t out[32];
    for (auto _ : state) {
        LandmarkRequest request = {{scene.faceLeft, scene.faceTop, scene.faceLeft + scene.faceSize - 1,
                                    scene.faceTop + scene.faceSize - 1},
                                   1, out, mode};
        benchmark::DoNotOptimize(loc::locateLandmarks(nullptr, &image, &request, nullptr, 0, m));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(label);
}

const Scene kFullHd = {1920, 1080, 800, 300, 300};
const Scene kVga = {640, 480, 260, 150, 120};

BENCHMARK_CAPTURE(Locate, mode1_1920x1080_face300, kFullHd, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Locate, mode8_1920x1080_face300, kFullHd, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Locate, mode1_640x480_face120, kVga, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Locate, mode8_640x480_face120, kVga, 8)->Unit(benchmark::kMillisecond);

}  // namespace
