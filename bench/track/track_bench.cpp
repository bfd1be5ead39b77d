// Frame preparation of the tracker: for each SearchMode the whole-frame conversion the
// driver adds outside SearchMode 0 and the format's preparer (luma, chroma, mask, skin
// test) on a full-detection frame that runs the skin test; and the face-patch crops.
// Items = frames (or patches).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "track/kernels.h"
#include "track/prepare.h"

namespace {

// Times two parts of the tracker on pseudo-random NV12 frames. Frame preparation borrows the state
// of a real tracker, puts its own image record and search mode into it and calls the preparer
// directly; the patch benchmark calls one of two crop functions on a small buffer. The generator's
// seed is fixed, so frames of one size hold the same bytes in every mode. The frame's image points
// into its vectors, which must therefore keep their size.
struct Nv12Frame {
    Nv12Frame(int w, int h) : luma(static_cast<size_t>(w) * h), chroma(static_cast<size_t>(w) * (h / 2)) {
        std::mt19937 rng(5);
        for (auto& b : luma) b = static_cast<uint8_t>(rng());
        // Chroma near skin so that the skin test has work to do.
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>((i & 1) ? 150 + rng() % 8 : 110 + rng() % 8);
        image = {};
        image.format = 0x801;
        image.width = w;
        image.height = h;
        image.plane[0] = luma.data();
        image.plane[1] = chroma.data();
        image.pitch[0] = w;
        image.pitch[1] = w;
    }
    std::vector<uint8_t> luma, chroma;
    ImageBuffer image;
};

void BM_PrepareFrame(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    Nv12Frame frame(w, h);
    TrackResult result{};
    TrackerHandle* tracker = nullptr;
    if (FTK_CreateTracker(nullptr, &frame.image, &result, &tracker, 8, 16, 10) != FTK_OK) {
        state.SkipWithError("no tracker");
        return;
    }
    auto* handle = reinterpret_cast<ftk::Handle*>(tracker);
    ftk::TrackerState* st = handle->state;
    ftk::TrackerImage image = {w, h, 0x801, {w, w, 0}, {frame.luma.data(), frame.chroma.data(), nullptr}, 0};
    // The data pointer carries the address of the TrackerImage record, not of pixels. The record
    // is a local that must outlive the loop, and the planes it names belong to frame.
    st->frameImage->data = reinterpret_cast<uint8_t*>(&image);
    st->searchMode = mode;
    // Both flags are set by hand because the loop calls the preparer without the tracker's driver.
    st->fullFrame = 1;
    st->quadrantFull = 1;
    const ftk::Preparer prepare = ftk::preparerOf(0x801, mode);
    for (auto _ : state) {
        if (mode != 0) ftk::convertWholeFrame(st, st->frameLuma, st->frameU, st->frameV);
        prepare(st, handle->table);
        benchmark::DoNotOptimize(st->halfMask->data[0]);
    }
    state.SetItemsProcessed(state.iterations());
    FTK_DestroyTracker(nullptr, &tracker, &result.faces);
}
BENCHMARK(BM_PrepareFrame)
    ->ArgNames({"w", "h", "mode"})
    ->ArgsProduct({{640}, {480}, {0, 1, 2, 3}})
    ->ArgsProduct({{1280}, {720}, {0, 1, 2, 3}});

void BM_PatchCrop(benchmark::State& state) {
    const bool bilinear = state.range(0) != 0;
    Nv12Frame frame(640, 480);
    ftk::TrackerImage image = {640, 480, 0x801, {640, 640, 0}, {frame.luma.data(), frame.chroma.data(), nullptr}, 0};
    // 41 rows at a pitch of 44 bytes make 1804 bytes; a row uses 41 of them and leaves 3 unused.
    std::vector<uint8_t> patch(44 * 41);
    const ftk::PatchCropCallback nearest = ftk::patchCropMember(0x801);
    for (auto _ : state) {
        if (bilinear) {
            ftk::cropFacePatchBilinear(patch.data(), 44, frame.luma.data(), 640, 640, 480, 41, 41, 2.5f, 300, 200);
        } else {
            nearest(patch.data(), 44, &image, 640, 640, 480, 41, 41, 2.5f, 300, 200);
        }
        // Row 20, column 20 is the centre of the 41 x 41 patch; reading it keeps the crop from
        // being optimised away.
        benchmark::DoNotOptimize(patch[20 * 44 + 20]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatchCrop)->ArgName("bilinear")->Arg(0)->Arg(1);

}  // namespace
