// Preview tracking through the public layer: VPL_FaceDetect in mode 0x10000 over a
// 300-frame 640 x 480 NV12 sequence (a demo picture with two faces drifting and zooming
// over a grey frame, or a face-free photo panning), VPL_Process in preview mode softening
// the tracked faces on the same frames, and the still detector (mode 0) on them for the
// ratio. One iteration is one frame; worst_ms is the slowest frame seen in thread CPU
// time (so that other loads of a shared machine do not count).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tests/detect/jpeg_picture.h"

namespace {

// Builds a frame sequence on first use, keeps it in static storage and plays it in order through a
// new engine, one frame per iteration. Every benchmark is registered for exactly kFrames
// iterations, so a run covers its sequence once. In the retouch runs the faces found on a frame go
// straight into the parameters for that same frame, and detection and retouching are timed
// together as one figure.
constexpr int32_t kW = 640, kH = 480, kFrames = 300;

// The environment variable takes precedence over the path compiled in through the macro of the
// same name.
std::string DataDir() {
    const char* env = std::getenv("VPL_DATA_DIR");
    return env ? env : VPL_DATA_DIR;
}

// The record in image holds raw pointers into y and uv. Resizing a vector or copying a Frame would
// leave them on the old buffers, so they are set only once the vectors have their final size.
struct Frame {
    std::vector<uint8_t> y, uv;
    ImageBuffer image{};
};

// Frame f: the picture scaled by k about its centre, shifted by (ox, oy), on grey.
std::unique_ptr<Frame> makeFrame(const detect_test::BgrPicture& p, double k, double ox, double oy) {
    auto fr = std::make_unique<Frame>();
    // Luma 90 with both chroma bytes at the neutral 128 is the grey that stays wherever the
    // picture does not reach.
    fr->y.assign(static_cast<size_t>(kW) * kH, 90);
    fr->uv.assign(static_cast<size_t>(kW) * kH / 2, 128);
    for (int32_t r = 0; r < kH; ++r) {
        for (int32_t c = 0; c < kW; ++c) {
            // Maps backwards from frame to picture, so enlarging leaves no holes. With k = 1.8 and
            // oy = -50, row 41 reads picture row 91 / 1.8 = 50.6, cut to 50.
            const int32_t sx = static_cast<int32_t>((c - ox) / k), sy = static_cast<int32_t>((r - oy) / k);
            if (sx < 0 || sy < 0 || sx >= p.width || sy >= p.height) continue;
            const uint8_t* s = &p.bgr[(static_cast<size_t>(sy) * p.width + sx) * 3];
            // Pixels are stored blue, green, red. The weights add up to 1024, so the shift by 10
            // keeps Y within 0..255 without a clamp.
            const int32_t Y = (306 * s[2] + 601 * s[1] + 117 * s[0]) >> 10;
            fr->y[static_cast<size_t>(r) * kW + c] = static_cast<uint8_t>(Y);
            // One chroma pair serves a 2 x 2 block and is taken from its top-left pixel alone. As
            // c is even, it is also the byte offset of the pair in its row.
            if ((r & 1) == 0 && (c & 1) == 0) {
                uint8_t* q = &fr->uv[static_cast<size_t>(r / 2) * kW + c];
                q[0] = static_cast<uint8_t>(std::min(std::max(((s[0] - Y) * 578 >> 10) + 128, 0), 255));
                // For pure red, Y is 306 x 255 >> 10 = 76, so this byte is (179 x 730 >> 10) + 128
                // = 255 and the one before it is 85.
                q[1] = static_cast<uint8_t>(std::min(std::max(((s[2] - Y) * 730 >> 10) + 128, 0), 255));
            }
        }
    }
    fr->image.format = 0x801;
    fr->image.width = kW;
    fr->image.height = kH;
    fr->image.pitch[0] = kW;
    fr->image.pitch[1] = kW;
    fr->image.plane[0] = fr->y.data();
    fr->image.plane[1] = fr->uv.data();
    return fr;
}

const std::vector<std::unique_ptr<Frame>>* sequence(bool faces) {
    static std::vector<std::unique_ptr<Frame>> withFaces, without;
    auto& seq = faces ? withFaces : without;
    if (!seq.empty()) return &seq;
    detect_test::BgrPicture p;
    const std::string path = faces ? DataDir() + "/demo/2008_001009.jpg" : DataDir() + "/negatives/images/UMD_003.jpg";
    // A failed load leaves the vector empty, so a later call tries again instead of returning a
    // partial sequence.
    if (!detect_test::LoadJpeg(path, &p)) return nullptr;
    for (int32_t f = 0; f < kFrames; ++f) {
        // u runs from 0 to 299/300. At f = 150 it is 0.5, which gives scale 1.0 and a shift of
        // (175, -10) for the faces.
        const double u = static_cast<double>(f) / kFrames;
        if (faces) {
            seq.push_back(makeFrame(p, 0.9 + 0.2 * u, 100 + 150 * u, -20 + 20 * u));
        } else {
            seq.push_back(makeFrame(p, 1.8, -100 * u, -50));
        }
    }
    return &seq;
}

double threadMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

enum class Run { kTrack, kPreviewRetouch, kStill };

void runSequence(benchmark::State& state, bool faces, Run run) {
    const auto* seq = sequence(faces);
    if (seq == nullptr) {
        state.SkipWithError("no pictures under VPL_DATA_DIR");
        return;
    }
    RetouchEngine* engine = nullptr;
    if (VPL_Init(nullptr, &engine) != VPL_OK) {
        state.SkipWithError("no engine");
        return;
    }
    Frame out;
    out.y.resize(static_cast<size_t>(kW) * kH);
    out.uv.resize(static_cast<size_t>(kW) * kH / 2);
    // Copies format, size and pitches from a source frame. The planes must then be redirected, or
    // the output would be written over that frame.
    out.image = (*seq)[0]->image;
    out.image.plane[0] = out.y.data();
    out.image.plane[1] = out.uv.data();
    double worst = 0;
    size_t f = 0;
    int64_t reported = 0;
    for (auto _ : state) {
        Frame& fr = *(*seq)[f];
        f = (f + 1) % seq->size();
        const double t0 = threadMs();
        DetectedFaces found = {};
        VPL_FaceDetect(engine, &fr.image, run == Run::kStill ? 0 : 0x10000, &found);
        if (run == Run::kPreviewRetouch) {
            RetouchParams params = {};
            // Reading the current parameters first keeps the engine's values in the fields that
            // are not set here.
            VPL_GetParam(engine, &params);
            // With no face found the count is 0 and VPL_Process still runs, so its cost on such
            // frames is part of the figure.
            params.faceCount = found.count;
            for (int32_t k = 0; k < found.count; ++k) {
                params.face[k] = found.face[k];
                params.orientation[k] = found.orientation[k];
                params.softenLevel[k] = 60;
                params.slimLevel[k] = 0;
                params.eyeLevel[k] = 0;
            }
            params.redEye = 0;
            VPL_SetParam(engine, &params);
            VPL_Process(engine, &fr.image, &out.image, 0x10000, nullptr);
        }
        const double ms = threadMs() - t0;
        worst = std::max(worst, ms);
        reported += found.count;
        benchmark::DoNotOptimize(found.count);
    }
    state.counters["worst_ms"] = worst;
    state.counters["faces_per_frame"] = static_cast<double>(reported) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    VPL_Uninit(&engine);
}

void BM_TrackTwoFaces(benchmark::State& s) { runSequence(s, true, Run::kTrack); }
void BM_TrackNoFace(benchmark::State& s) { runSequence(s, false, Run::kTrack); }
void BM_PreviewRetouchTwoFaces(benchmark::State& s) { runSequence(s, true, Run::kPreviewRetouch); }
void BM_PreviewRetouchNoFace(benchmark::State& s) { runSequence(s, false, Run::kPreviewRetouch); }
void BM_StillDetectTwoFaces(benchmark::State& s) { runSequence(s, true, Run::kStill); }
void BM_StillDetectNoFace(benchmark::State& s) { runSequence(s, false, Run::kStill); }

// Whole sequences: 300 frames per run.
BENCHMARK(BM_TrackTwoFaces)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackNoFace)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewRetouchTwoFaces)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewRetouchNoFace)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillDetectTwoFaces)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StillDetectNoFace)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

}  // namespace
