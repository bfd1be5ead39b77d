// Missing-eye recovery: the pupil verification of one box (the sample photo's eye line with a
// painted red pupil, and the largest box a recovered eye makes), and the recovery of the
// second eye of that eye line as one face region. Items are boxes and regions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "redeye/recovery.h"
#include "redeye/verifier.h"
#include "tests/redeye/picture_fixture.h"
#include "tests/redeye/recovery_fixture.h"
#include "tests/redeye/sample_eyes.h"

namespace {

// A packed picture of the eye line (repeated to fill w x h), red pupils over both eyes.
struct EyeLine {
    rde_test::Picture picture;
    RedEyeImage& image;
    EyeLine(int w, int h) : picture(RDE_FORMAT_UYVY, w, h, pixel), image(picture.image) {}
    static rde_test::Yuv pixel(int x, int y) {
        const int sx = x % rde_test::kSampleEyesWidth, sy = y % rde_test::kSampleEyesHeight;
        if (std::hypot(sx - 32, sy - 24) <= 6 || std::hypot(sx - 72, sy - 24) <= 6) return {62, 104, 196};
        return rde_test::toYuv(&rde_test::kSampleEyes[(static_cast<size_t>(sy) * rde_test::kSampleEyesWidth + sx) * 3]);
    }
};

struct Work {
    std::vector<uint32_t> words = std::vector<uint32_t>(1 << 18);
    StackPool* pool = reinterpret_cast<StackPool*>(words.data());
    VerifierSet set{};
    Work() {
        RDE_PoolInit(pool, static_cast<uint32_t>(words.size() * 4));
        set = {7, RDE_BuildVerifierA(pool), RDE_BuildVerifierB(pool), RDE_BuildVerifierC(pool)};
    }
};

void verifyBox(benchmark::State& state, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    EyeLine line(192, 128);
    Work work;
    const int16_t tl[2] = {left, top}, br[2] = {right, bottom};
    int32_t verified = 0;
    for (auto _ : state) {
        RedEyeResult r{};
        verified = RDE_VerifyPupil(work.pool, &work.set, &line.image, tl, br, &r);
        benchmark::DoNotOptimize(r);
    }
    state.counters["verified"] = verified;
    state.SetItemsProcessed(state.iterations());
}

void BM_VerifyPupilEyeBox(benchmark::State& state) { verifyBox(state, 20, 12, 45, 37); }
BENCHMARK(BM_VerifyPupilEyeBox)->Unit(benchmark::kMicrosecond);

void BM_VerifyPupilLargestBox(benchmark::State& state) { verifyBox(state, 0, 0, 127, 127); }
BENCHMARK(BM_VerifyPupilLargestBox)->Unit(benchmark::kMicrosecond);

void BM_RecoverSecondEye(benchmark::State& state) {
    EyeLine line(96, 64);
    Work work;
    int32_t count = 0;
    for (auto _ : state) {
        SearchRegion region{};
        region.kind = 1;
        region.scale = 1;
        region.right = 95;
        region.bottom = 63;
        RedEyeResult results[2] = {};
        results[0].centreX = 72;
        results[0].centreY = 24;
        results[0].radius = 6;
        results[0].kind = 2;
        count = 1;
        RDE_RecoverMissingEyes(work.pool, &work.set, &line.image, &region, 1, results, &count, 2);
        benchmark::DoNotOptimize(results);
    }
    state.counters["eyes"] = count;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecoverSecondEye)->Unit(benchmark::kMicrosecond);

}  // namespace
