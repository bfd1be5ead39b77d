// Cascade throughput: a 10-stage point cascade over every window of a 600 x 600
// level (whole cascade, and the quick pass of its first stages), the tracker's
// packed runner, window normalisation, and rectangle-cascade verifications.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "cascade/point_rows.h"
#include "models/models.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kSide = 600;
constexpr int32_t kWindow = 20;

ImageHeader header(int32_t w, int32_t h, uint32_t depth, int32_t pitch, void* data) {
    ImageHeader hd{};
    hd.size_tag = VIS_IMAGE_TAG;
    hd.width = w;
    hd.height = h;
    hd.depth = depth;
    hd.channels = 1;
    hd.pitch = pitch;
    hd.data = static_cast<uint8_t*>(data);
    return hd;
}

cas::ScoreTable table(std::mt19937& rng) {
    cas::ScoreTable t{};
    std::uniform_int_distribution<int> d(-3000, 3000);
    for (auto& v : t) v = static_cast<int16_t>(d(rng));
    return t;
}

// Stage sizes of the frontal scan model's first ten stages; thresholds far below any
// score, so that every window runs every stage asked for (the full cost).
std::vector<uint8_t> pointModel() {
    const int32_t sizes[] = {3, 10, 15, 20, 30, 40, 52, 65, 75, 85};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> plane(0, 3), kind(1, 4);
    cas::PointModelDesc m;
    for (int32_t n : sizes) {
        cas::PointStageDesc s;
        s.threshold = -100000000;
        for (int32_t j = 0; j < n; ++j) {
            cas::PointFeatureDesc f;
            const int points = 2 * kind(rng);
            for (int q = 0; q < points; ++q) {
                const int k = plane(rng);
                std::uniform_int_distribution<int> pos(0, kWindow - (1 << k));
                f.points.push_back(static_cast<uint16_t>(k << 10 | pos(rng) << 5 | pos(rng)));
            }
            f.bias = 20000000;
            f.gain = 40000;
            f.scores = table(rng);
            s.features.push_back(std::move(f));
        }
        m.stages.push_back(std::move(s));
    }
    return cas::writePointModel(m);
}

struct Level {
    std::vector<uint8_t> planes;  // four planes of kSide x kSide, pitch kSide
    ImageHeader hdr[2][4];        // two views: columns from 0 and from 512
    BoxPlaneSet set[2];
    Level() : planes(4u * kSide * kSide) {
        std::mt19937 rng(3);
        for (auto& p : planes) p = static_cast<uint8_t>(rng());
        for (int v = 0; v < 2; ++v) {
            for (int k = 0; k < 4; ++k) {
                hdr[v][k] = header(kSide, kSide, 8u, kSide, planes.data() + k * kSide * kSide + v * 512);
                set[v].plane[k] = &hdr[v][k];
            }
        }
    }
};

// Positions are packed y x 512 + x, so a 600-wide level is scanned as two views, each a
// cascade over the same stream bound to its own plane view. Runs every window of the level
// with the factor factorAt(x) and releases both cascades.
template <class FactorAt>
void scanLevelWindows(benchmark::State& state, const void* model, int32_t stages, FactorAt factorAt) {
    Level level;
    PointCascade* c[2];
    for (int v = 0; v < 2; ++v) {
        c[v] = CAS_LoadPointCascade(nullptr, nullptr, model, 5);
        CAS_BindPointCascade(c[v], nullptr, nullptr, nullptr, &level.set[v]);
        c[v]->stageCount = stages;
    }
    const int32_t last = kSide - kWindow;
    int64_t windows = 0;
    int64_t passed = 0;
    for (auto _ : state) {
        for (int32_t y = 0; y <= last; ++y) {
            for (int32_t x = 0; x <= last; ++x) {
                const int v = x >= 512 ? 1 : 0;
                const ScanWindow w{y * 512 + (x - 512 * v), factorAt(x)};
                int32_t score;
                passed += CAS_RunPointCascadeFrom(c[v], &w, 1, &score, 0, c[v]->stageCount) == 1;
            }
        }
        windows += static_cast<int64_t>(last + 1) * (last + 1);
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(windows);
    for (auto* p : c) CAS_ReleasePointCascade(&p, 0, nullptr, 0, nullptr);
}

void scanLevel(benchmark::State& state, int32_t stages) {
    const auto words = cas::toWords(pointModel());
    scanLevelWindows(state, words.data(), stages, [](int32_t x) { return 16000 + (x & 1023); });
}

void BM_PointCascadeAllWindows(benchmark::State& state) { scanLevel(state, 10); }

// The compiled-in frontal scan model with the detector's 10 stages, over a level of
// noise: most windows leave early, as most windows of a real picture do.
void BM_FrontalModelScan(benchmark::State& state) {
    if (PointModelFrontal.data == nullptr) {
        state.SkipWithError("frontal scan model not trained");
        return;
    }
    scanLevelWindows(state, PointModelFrontal.data, 10, [](int32_t) { return 300; });
}
void BM_PointCascadeQuickPass(benchmark::State& state) { scanLevel(state, static_cast<int32_t>(state.range(0))); }

// One scan of a level's window grid with the compiled-in frontal model, as the quick pass
// (2 stages) or the detector's 10 stages: window by window with the neighbour-skip rule
// (a window one pixel after a failed one is not run), window by window without it, or a
// grid row at a time through the list runner. Grid every pixel (coarse levels) or every
// 1.5 pixels (fine levels). Items: the grid's windows.
enum ScanMode { kWindowSkip, kWindowAll, kListAll };

void frontalGrid(benchmark::State& state, int32_t stages, bool fine, ScanMode mode) {
    if (PointModelFrontal.data == nullptr) {
        state.SkipWithError("frontal scan model not trained");
        return;
    }
    Level level;
    PointCascade* c[2];
    for (int v = 0; v < 2; ++v) {
        c[v] = CAS_LoadPointCascade(nullptr, nullptr, PointModelFrontal.data, 5);
        CAS_BindPointCascade(c[v], nullptr, nullptr, nullptr, &level.set[v]);
    }
    const int32_t last = kSide - kWindow;
    std::vector<int32_t> cols;
    for (int32_t q = 0; ((q * (fine ? 1536 : 1024) + 512) >> 10) <= last; ++q)
        cols.push_back((q * (fine ? 1536 : 1024) + 512) >> 10);
    // Rows split at column 512 into the two views.
    std::vector<std::vector<ScanWindow>> rows[2];
    for (int32_t y : cols) {
        std::vector<ScanWindow> r[2];
        for (int32_t x : cols) {
            const int v = x >= 512 ? 1 : 0;
            r[v].push_back(ScanWindow{y * 512 + (x - 512 * v), 300});
        }
        for (int v = 0; v < 2; ++v) rows[v].push_back(r[v]);
    }
    std::vector<int32_t> results(cols.size()), scores(cols.size());
    int64_t windows = 0, passed = 0;
    for (auto _ : state) {
        for (int v = 0; v < 2; ++v)
            for (const auto& row : rows[v]) {
                if (mode == kListAll) {
                    CAS_RunPointCascadeList(c[v], row.data(), static_cast<int32_t>(row.size()), 1, 0, stages, results.data(),
                                            scores.data());
                    for (size_t i = 0; i < row.size(); ++i) passed += results[i] == 1;
                    continue;
                }
                int32_t lastPos = 0, lastResult = 1;
                for (const ScanWindow& w : row) {
                    if (mode == kWindowSkip && lastResult < 1 && w.position - lastPos < 2) continue;
                    int32_t score;
                    lastResult = CAS_RunPointCascadeFrom(c[v], &w, 1, &score, 0, stages);
                    lastPos = w.position;
                    passed += lastResult == 1;
                }
            }
        windows += static_cast<int64_t>(cols.size()) * static_cast<int64_t>(cols.size());
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(windows);
    for (auto* p : c) CAS_ReleasePointCascade(&p, 0, nullptr, 0, nullptr);
}

// The quick pass's stage filter (CAS_KeepPointStagePasses) on one stage of the
// compiled-in frontal model over a level of noise, windows 3 columns apart along every
// row as a fine level's walk tries them: through the portable lanes (range 0), the
// build's best (1: the feature-by-feature loop on x86, NEON on ARM) or the
// feature-by-feature loop (2); range 1 is the stage. Items: windows scored.
void BM_KeepStagePasses(benchmark::State& state) {
    if (PointModelFrontal.data == nullptr) {
        state.SkipWithError("frontal scan model not trained");
        return;
    }
    const int64_t path = state.range(0);
    const int32_t stage = static_cast<int32_t>(state.range(1));
    Level level;
    PointCascade* c = CAS_LoadPointCascade(nullptr, nullptr, PointModelFrontal.data, 5);
    CAS_BindPointCascade(c, nullptr, nullptr, nullptr, &level.set[0]);
    std::vector<ScanWindow> list;
    for (int32_t y = 0; y + kWindow <= kSide; ++y)
        for (int32_t x = 0; x + kWindow < 512; x += 3) list.push_back(ScanWindow{y * 512 + x, 300 + (x & 255)});
    std::vector<ScanWindow> windows(list.size());
    std::vector<int32_t> tags(list.size());
    int64_t kept = 0;
    for (auto _ : state) {
        windows = list;
        const int32_t n = static_cast<int32_t>(windows.size());
        kept += path == 0 ? cas::keepPointStagePasses(cas::RowLanes::kPortable, c, stage, 1, windows.data(), tags.data(), n)
                : path == 1 ? CAS_KeepPointStagePasses(c, stage, 1, windows.data(), tags.data(), n)
                            : cas::keepPointStagePassesByFeature(c, stage, 1, windows.data(), tags.data(), n);
    }
    benchmark::DoNotOptimize(kept);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
    state.SetLabel(path == 0 ? "portable lanes" : path == 1 ? "best" : "by feature");
    CAS_ReleasePointCascade(&c, 0, nullptr, 0, nullptr);
}

void BM_FrontalGrid(benchmark::State& state) {
    frontalGrid(state, static_cast<int32_t>(state.range(0)), state.range(1) != 0, static_cast<ScanMode>(state.range(2)));
}

void BM_PointCascadePackedWindows(benchmark::State& state) {
    const auto words = cas::toWords(pointModel());
    std::vector<uint8_t> planes(4u * 120 * 160);
    std::mt19937 rng(4);
    for (auto& p : planes) p = static_cast<uint8_t>(rng());
    ImageHeader hdr[4];
    BoxPlaneSet set;
    for (int k = 0; k < 4; ++k) {
        hdr[k] = header(160, 120, 8u, 160, planes.data() + k * 120 * 160);
        set.plane[k] = &hdr[k];
    }
    PointCascade* c = CAS_LoadPointCascade(nullptr, nullptr, words.data(), 3);
    CAS_BindPointCascadePacked(c, nullptr, nullptr, nullptr, &set, &set);
    int64_t windows = 0, passed = 0;
    for (auto _ : state) {
        for (int32_t y = 0; y <= 100; ++y) {
            for (int32_t x = 0; x <= 140; ++x) {
                const ScanWindow w{y * 256 + x, 16000};
                int32_t score;
                passed += CAS_RunPointCascadePackedFrom(c, &w, 2, &score, 0) == 1;
            }
        }
        windows += 101 * 141;
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(windows);
    CAS_ReleasePointCascade(&c, 0, nullptr, 0, nullptr);
}

void BM_NormalizeScanWindows(benchmark::State& state) {
    // A 512-wide 16-bit integral and squared integral of a 500 x 400 level.
    const int32_t w = 500, h = 400, cols = 512;
    std::vector<uint16_t> sum(static_cast<size_t>(cols) * (h + 1));
    std::vector<uint32_t> sq(sum.size());
    std::mt19937 rng(5);
    std::vector<uint32_t> acc(cols, 0), acc2(cols, 0);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t r = 0, r2 = 0;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = rng() & 255;
            r += v;
            r2 += v * v;
            acc[x + 1] += r;
            acc2[x + 1] += r2;
            sum[(y + 1) * cols + x + 1] = static_cast<uint16_t>(acc[x + 1]);
            sq[(y + 1) * cols + x + 1] = acc2[x + 1];
        }
    }
    const ImageHeader sumHdr = header(cols, h + 1, 0x80000010u, cols * 2, sum.data());
    const ImageHeader sqHdr = header(cols, h + 1, 0x80000020u, cols * 4, sq.data());
    const auto words = cas::toWords(pointModel());
    PointCascade* c = CAS_LoadPointCascade(nullptr, nullptr, words.data(), 5);
    CAS_BindPointCascade(c, &sumHdr, &sqHdr, &sumHdr, nullptr);
    CAS_SetPointWindowScale(c, 1.0);
    std::vector<ScanWindow> windows;
    for (int32_t y = 0; y + kWindow <= h; ++y) {
        for (int32_t x = 0; x + kWindow <= w; ++x) windows.push_back(ScanWindow{y * 512 + x, 0});
    }
    for (auto _ : state) {
        CAS_NormalizeScanWindows(c, 4, windows.data(), static_cast<int32_t>(windows.size()));
        benchmark::DoNotOptimize(windows.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(windows.size()));
    CAS_ReleasePointCascade(&c, 0, nullptr, 0, nullptr);
}

// The frontal verification model's stage sizes, all eleven kinds; every run passes
// all 13 stages.
std::vector<uint8_t> rectModel() {
    const int32_t sizes[] = {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82};
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> pos(0, 7), len(1, 3), kind(1, 11);
    cas::RectModelDesc m;
    for (int32_t n : sizes) {
        cas::RectStageDesc s;
        s.threshold = -100000000;
        for (int32_t j = 0; j < n; ++j) {
            cas::RectFeatureDesc f;
            f.kind = kind(rng);
            const uint8_t x = static_cast<uint8_t>(pos(rng)), y = static_cast<uint8_t>(pos(rng));
            const uint8_t a = static_cast<uint8_t>(len(rng)), b = static_cast<uint8_t>(len(rng));
            switch (f.kind) {
                case 1: f.rects[0] = {x, y, uint8_t(2 * a), b}; f.rects[1] = {x, y, a, b}; break;
                case 2: f.rects[0] = {x, y, a, uint8_t(2 * b)}; f.rects[1] = {x, y, a, b}; break;
                case 3: f.rects[0] = {x, y, uint8_t(3 * a), b}; f.rects[1] = {uint8_t(x + a), y, a, b}; break;
                case 4: f.rects[0] = {x, y, a, uint8_t(3 * b)}; f.rects[1] = {x, uint8_t(y + b), a, b}; break;
                case 5:
                    f.rects[0] = {x, y, uint8_t(2 * a), uint8_t(2 * b)};
                    f.rects[1] = {x, y, a, b};
                    f.rects[2] = {uint8_t(x + a), uint8_t(y + b), a, b};
                    break;
                case 6: f.rects[0] = {x, y, a, b}; f.rects[1] = {uint8_t(x + a), uint8_t(y + b), a, b}; break;
                case 7:
                    if (a == b) f.rects[0] = {x, y, a, uint8_t(b + 1)}; else f.rects[0] = {x, y, a, b};
                    f.rects[1] = {uint8_t(x + f.rects[0].width), uint8_t(y + f.rects[0].height), f.rects[0].height, f.rects[0].width};
                    break;
                case 8: f.rects[0] = {x, y, uint8_t(3 * a), b}; f.rects[1] = {x, y, a, b}; break;
                case 9: f.rects[0] = {x, y, a, uint8_t(3 * b)}; f.rects[1] = {x, y, a, b}; break;
                case 10: f.rects[0] = {x, y, uint8_t(4 * a), b}; f.rects[1] = {uint8_t(x + 3 * a), y, a, b}; break;
                default: f.rects[0] = {x, y, a, uint8_t(4 * b)}; f.rects[1] = {x, y, a, b}; break;
            }
            f.bias = -20000000;
            f.gain = 50000;
            f.scores = table(rng);
            s.features.push_back(f);
        }
        m.stages.push_back(std::move(s));
    }
    return cas::writeRectModel(m);
}

void BM_RectVerification(benchmark::State& state) {
    const int32_t index = static_cast<int32_t>(state.range(0));
    const double scales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
    const int32_t sides[5] = {41, 35, 29, 24, 20};
    const auto words = cas::toWords(rectModel());
    std::vector<int32_t> sum(51 * 51, 0), sq(51 * 51, 0);
    std::mt19937 rng(9);
    for (int y = 1; y <= 50; ++y) {
        int32_t r = 0, r2 = 0;
        for (int x = 1; x <= 50; ++x) {
            const int32_t v = static_cast<int32_t>(rng() & 255);
            r += v;
            r2 += v * v;
            sum[y * 51 + x] = sum[(y - 1) * 51 + x] + r;
            sq[y * 51 + x] = sq[(y - 1) * 51 + x] + r2;
        }
    }
    const ImageHeader sumHdr = header(51, 51, 0x80000020u, 51 * 4, sum.data());
    const ImageHeader sqHdr = header(51, 51, 0x80000020u, 51 * 4, sq.data());
    RectCascade* c = CAS_LoadRectCascade(nullptr, nullptr, words.data(), 5);
    CAS_BindRectCascade(c, &sumHdr, &sqHdr, &sumHdr);
    CAS_SetRectWindowScale(c, scales[index]);
    const int32_t span = 50 - sides[index];
    int64_t runs = 0, passed = 0;
    for (auto _ : state) {
        for (int32_t o = 1; o <= 4; ++o) {
            int32_t score;
            passed += CAS_RunRectCascade(c, static_cast<int32_t>(runs % (span + 1)), 3 % (span + 1), o, index, &score) == 1;
            ++runs;
        }
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(runs);
    CAS_ReleaseRectCascade(&c, 0, nullptr, 0, nullptr);
}

void BM_RectBind(benchmark::State& state) {
    const auto words = cas::toWords(rectModel());
    std::vector<int32_t> sum(51 * 51, 0);
    const ImageHeader sumHdr = header(51, 51, 0x80000020u, 51 * 4, sum.data());
    RectCascade* c = CAS_LoadRectCascade(nullptr, nullptr, words.data(), 5);
    for (auto _ : state) CAS_BindRectCascade(c, &sumHdr, &sumHdr, &sumHdr);
    state.SetItemsProcessed(state.iterations());
    CAS_ReleaseRectCascade(&c, 0, nullptr, 0, nullptr);
}

}  // namespace

BENCHMARK(BM_PointCascadeAllWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontalModelScan)->Unit(benchmark::kMillisecond);
// stages (2 quick pass, 10 detector), fine grid (0 every pixel, 1 every 1.5 pixels), mode
// (0 window by window with the skip rule, 1 window by window, 2 list runner).
BENCHMARK(BM_FrontalGrid)
    ->ArgNames({"stages", "fine", "mode"})
    ->ArgsProduct({{2, 10}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCascadeQuickPass)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCascadePackedWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepStagePasses)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeScanWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RectVerification)->DenseRange(0, 4);
BENCHMARK(BM_RectBind)->Unit(benchmark::kMillisecond);
