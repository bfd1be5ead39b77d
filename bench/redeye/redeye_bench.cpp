// Red-eye removal: correcting one eye in a 1080p picture of each code, and verifying one
// eye with model A. Items are eyes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "redeye/pool.h"
#include "redeye/redeye.h"
#include "redeye/verifier.h"

namespace {

// Times two steps that follow detection, on a frame with a single red disc at its centre. Frame
// paints the disc in either the packed or the semi-planar layout, and eye() returns a hand-made
// record with the same centre and radius, so no detector has to run first. One benchmark passes
// raw work memory to the correction; the other sets up a pool in such memory and builds its model
// there.
constexpr int kW = 1920, kH = 1080;

struct Frame {
    std::vector<uint8_t> plane0, plane1;
    RedEyeImage image{};
    explicit Frame(int32_t format) {
        std::mt19937 rng(3);
        std::memset(&image, 0, sizeof(image));
        image.width = kW;
        image.height = kH;
        image.format = format;
        auto red = [](int x, int y) {
            const int dx = x - 960, dy = y - 540;
            // The disc has radius 8 with its edge included: (968, 540) gives 64 and is red, (969,
            // 540) gives 81 and is not.
            return dx * dx + dy * dy <= 64;
        };
        if (format == RDE_FORMAT_UYVY) {
            plane0.resize(static_cast<size_t>(kW) * 2 * kH);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; x += 2) {
                    uint8_t* p = &plane0[(static_cast<size_t>(y) * kW + x) * 2];
                    // Two pixels share four bytes, U Y V Y, so the left one decides for both. At
                    // the disc's right edge 968 is red, and 969 is therefore painted red with it.
                    const bool r = red(x, y);
                    p[0] = r ? 112 : 118;
                    p[1] = static_cast<uint8_t>((r ? 70 : 160) + rng() % 8);
                    p[2] = r ? 190 : 146;
                    p[3] = static_cast<uint8_t>((r ? 70 : 160) + rng() % 8);
                }
            }
            image.pitch = 2 * kW;
            image.data = plane0.data();
        } else {
            plane0.resize(static_cast<size_t>(kW) * kH);
            plane1.resize(static_cast<size_t>(kW) * kH / 2);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) plane0[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>((red(x, y) ? 70 : 160) + rng() % 8);
            for (int y = 0; y < kH; y += 2) {
                for (int x = 0; x < kW; x += 2) {
                    // The pair for columns x and x + 1 starts at byte x, because x is even and
                    // each pair takes two bytes.
                    uint8_t* p = &plane1[static_cast<size_t>(y / 2) * kW + x];
                    p[0] = red(x, y) ? 112 : 118;
                    p[1] = red(x, y) ? 190 : 146;
                }
            }
            image.pitches[0] = image.pitches[1] = kW;
            image.planes[0] = plane0.data();
            image.planes[1] = plane1.data();
        }
    }
};

RedEyeResult eye() {
    RedEyeResult e{};
    e.centreX = 960;
    e.centreY = 540;
    e.radius = 8;
    e.strength = 80;
    e.radiusScale = 100;
    e.source = 1;
    e.kind = 2;
    e.partner = -1;
    e.pupilTone = 0xE8466EBEu;
    e.ringTone = 0x90A07692u;
    e.innerHigh = e.innerLow = -1;
    return e;
}

void BM_CorrectOneEye(benchmark::State& state) {
    Frame frame(static_cast<int32_t>(state.range(0)));
    // Words rather than bytes give the memory 4-byte alignment; 192000 of them make up the 768000
    // bytes stated in the descriptor below.
    std::vector<uint32_t> buffer(768000 / 4);
    RedEyeWorkMem work{1, reinterpret_cast<uint8_t*>(buffer.data()), 768000, 0};
    for (auto _ : state) {
        // The call takes a pointer to a record it may change, so each iteration starts from a new
        // one.
        RedEyeResult e = eye();
        benchmark::DoNotOptimize(RDE_CorrectEyes(&frame.image, 0, &work, &e, 1, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CorrectOneEye)->Arg(RDE_FORMAT_UYVY)->Arg(RDE_FORMAT_NV12)->Unit(benchmark::kMicrosecond);

void BM_VerifyWithModelA(benchmark::State& state) {
    Frame frame(RDE_FORMAT_NV12);
    std::vector<uint32_t> buffer(768000 / 4);
    auto* pool = reinterpret_cast<StackPool*>(buffer.data());
    RDE_PoolInit(pool, 768000);
    // The model is built from the pool, so the pool must be initialised first and the buffer must
    // outlive the model. Building it ahead of the loop leaves only the verification in the
    // measured time.
    LutCascade* model = RDE_BuildVerifierA(pool);
    const RedEyeResult e = eye();
    for (auto _ : state) benchmark::DoNotOptimize(RDE_VerifyWithModelA(pool, model, &frame.image, &e));
    RDE_FreeLutCascade(pool, model);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyWithModelA)->Unit(benchmark::kMicrosecond);

}  // namespace
