// Trains the eye locator's table: Real AdaBoost over binned box features of 20 x 20 windows
// of upright face patches, sampled and measured exactly as the locator does, in four stages
// of 5, 15, 50 and 100 weak classifiers with the builder's fixed stage thresholds; hard
// negatives are drawn stage by stage from a large pool of face and background windows.
//
//   vpl_train_redeye_locator DATA_ROOT OUT.cpp [THREADS]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "redeye/eye_locator.h"
#include "redeye/pool.h"
#include "tools/train/image.h"
#include "tools/train_landmarks/data.h"

namespace {

// Both the stage sizes (5 + 15 + 50 + 100) and the shares in kQuota (61 + 67 + 42, indexed by
// feature kind) add up to this number, so the kinds run out exactly when the last classifier is
// chosen.
constexpr int kWeak = 170;
constexpr int kQuota[5] = {61, 67, 0, 0, 42};
// A confidence of 1.0 is stored as 300, so the lookup limits of -1986 and 1762 used below stand
// for about -6.62 and 5.87.
constexpr double kScoreUnit = 300.0;  // lookup units per unit of boosted confidence
// Positive windows each stage may lose, per mille: every eye offers many windows.
constexpr int kMissPerMille[4] = {30, 50, 60, 80};

// The rectangle is in units of the 20 x 20 window. lower and width describe the value bins; main
// replaces these defaults once samples have been measured.
struct Feature {
    uint8_t kind, x, y, w, h;
    int16_t lower = -335, width = 36;
};

// All features that keep x, y in 1..17, w, h in 1..18 and x + w, y + h at most 19, with even
// sizes where halves are taken.
std::vector<Feature> candidateFeatures(std::mt19937& rng, int count) {
    // The full list is built in a fixed order and then shuffled with the caller's generator, so
    // the choice depends only on the generator's state and on count.
    std::vector<Feature> all;
    for (int kind : {0, 1, 4})
        for (int x = 1; x <= 17; ++x)
            for (int y = 1; y <= 17; ++y)
                for (int w = 1; w <= 18; ++w)
                    for (int h = 1; h <= 18; ++h) {
                        if (x + w > 19 || y + h > 19) continue;
                        if ((kind == 0 || kind == 4) && (w < 2 || w % 2)) continue;
                        if ((kind == 1 || kind == 4) && (h < 2 || h % 2)) continue;
                        Feature f;
                        f.kind = static_cast<uint8_t>(kind);
                        f.x = static_cast<uint8_t>(x);
                        f.y = static_cast<uint8_t>(y);
                        f.w = static_cast<uint8_t>(w);
                        f.h = static_cast<uint8_t>(h);
                        all.push_back(f);
                    }
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<Feature> out;
    // This feature must stay at index 0, because main builds its first weak classifier from
    // feature 0 with a preset lookup. It isn't counted in perKind, and the shuffled list may
    // supply the same rectangle again.
    Feature first;
    first.kind = 1;
    first.x = 5;
    first.y = 9;
    first.w = 9;
    first.h = 8;
    out.push_back(first);
    int perKind[5] = {0, 0, 0, 0, 0};
    for (const Feature& f : all) {
        if (static_cast<int>(out.size()) >= count) break;
        // No kind takes much more than a third: for a count of 2500 the limit is 834 each, and
        // three times 834 still covers the 2499 places left after the first feature.
        if (perKind[f.kind] >= count / 3 + 1) continue;
        ++perKind[f.kind];
        out.push_back(f);
    }
    return out;
}

// A patch with its integral images, as the locator makes it for a face region.
struct Patch {
    // sum and sq are W x H with a row stride of W. A patch position x stands for picture column
    // left + scale * x, and rows work the same way with top.
    int W = 0, H = 0;
    std::vector<int32_t> sum, sq;
    int scale = 1, left = 0, top = 0;
};

// Training, background and validation windows all come through here, so they share one sampling.
// It returns false, leaving p as it was, unless the rectangle yields exactly one region of kind 1
// that is large enough and inside the picture.
bool makePatch(const train::Gray& img, int l, int t, int r, int b, Patch* p) {
    RedEyeFace face{l, t, r, b, 1, 0};
    SearchRegion region[RDE_MAX_REGIONS];
    if (RDE_BuildFaceRegions(&face, 1, img.w, img.h, region) != 1 || region[0].kind != 1) return false;
    const SearchRegion& g = region[0];
    const int s = g.scale;
    // Counts the samples at step s: columns 10 to 109 at s = 2 give 50 samples, the last at 10 + 2
    // * 49 = 108. The region's own size at that scale may lower the count.
    const int w = std::min(g.widthAtScale, (g.right - g.left + 1) / s);
    const int h = std::min(g.heightAtScale, (g.bottom - g.top + 1) / s);
    // A side under 20 samples can't hold a 20 x 20 window, and the last sample must still fall
    // inside the picture.
    if (w < 20 || h < 20 || g.left + s * (w - 1) >= img.w || g.top + s * (h - 1) >= img.h) return false;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h);
    RDE_SampleFacePatch(img.px.data(), img.w, img.h, img.w, g.left, g.top, g.left + s * (w - 1), g.top + s * (h - 1),
                        px.data(), w, h, w, s, 1);
    p->W = w;
    p->H = h;
    p->scale = s;
    p->left = g.left;
    p->top = g.top;
    p->sum.assign(px.size(), 0);
    p->sq.assign(px.size(), 0);
    RDE_IntegralWithSquares(px.data(), w, h, p->sum.data(), p->sq.data());
    return true;
}

// x, y and win are in patch pixels; scale is in 1/1024 steps, with 1024 standing for the 20-pixel
// window.
struct Window {
    int x, y, win, scale;
};

// The windows the scan classifies, in scan order.
std::vector<Window> scanWindows(int W, int H) {
    std::vector<Window> out;
    int32_t scales[64];
    const int n = rde::eyeWindowScales(W, H, scales, 64);
    for (int i = 0; i < n; ++i) {
        const int s = scales[i];
        // Scales the side with rounding: s = 1536 gives (30720 + 512) >> 10 = 30.
        const int win = (20 * s + 512) >> 10;
        // Keeps windows from a fifth to two fifths of the patch width; at W = 100 that is 20 to 40
        // pixels.
        if (!(W <= 5 * win && 5 * win <= 2 * W)) continue;
        // The step grows with the window, from 2 pixels at scale 1024 to 3 at 1536.
        const int step = std::max(2, (2 * s) >> 10);
        // Starting at 1 leaves at least one patch row and column before each window, and the test
        // inside keeps its last pixel in the patch.
        for (int y = 1; y < H - 1; y += step)
            for (int x = 1; x < W - 1; x += step)
                if (x + win - 1 < W && y + win - 1 < H) out.push_back({x, y, win, s});
    }
    return out;
}

// Per-deviation values of every candidate feature on one window form; false when the
// deviation is 0 or a feature does not scale.
bool measure(const RecipTables& recip, const Patch& p, const Window& w, bool mirrored, const std::vector<Feature>& fs,
             int16_t* out) {
    int32_t d = 0;
    // The deviation comes first because every feature value is expressed relative to it, and a
    // flat window has none. After a false return, out may be partly filled, so callers store the
    // row only on true.
    if (RDE_WindowDeviation(p.sum.data(), p.sq.data(), p.W, w.x, w.y, w.x + w.win - 1, w.y + w.win - 1, &d) != 0 ||
        d == 0) {
        return false;
    }
    const int32_t* base = p.sum.data() + w.y * p.W + w.x;
    // The size of one feature unit in 1/256 pixel: a 30-pixel window gives 384, or 1.5 pixels, and
    // a feature 4 units wide is passed as 1536.
    const int32_t unit = (w.win * 256) / 20;
    for (size_t k = 0; k < fs.size(); ++k) {
        const Feature& f = fs[k];
        ScaledEyeFeature sf;
        if (rde::scaleEyeFeature(f.kind, f.x, f.y, f.w, f.h, w.scale, p.W, mirrored, &sf) != 0) return false;
        int32_t v = RDE_EyeFeatureValue(&recip, base, f.kind, unit * f.w, unit * f.h, sf.slot);
        // Mirroring swaps the left and right halves that kinds 0 and 4 compare, so their sign is
        // turned back; an eye and its mirror image then land in the same bins. Kind 1 is split
        // only in height.
        if (mirrored && (f.kind == 0 || f.kind == 4)) v = -v;
        v = rde::perDeviation(recip, v, d);
        // Limited to what the 16-bit sample rows can hold.
        out[k] = static_cast<int16_t>(std::max(-32767, std::min(32767, v)));
    }
    return true;
}

int binOf(const RecipTables& recip, int v, int lower, int width) {
    // Multiplies by a 15-bit reciprocal instead of dividing: v = -300 with lower = -794 and width
    // = 95 is 494 / 95, about 5.2, so bin 5. Values outside the range go to bin 0 or 15, so every
    // value has a lookup entry.
    const int64_t b = (static_cast<int64_t>(v - lower) * rde::recipQ15(recip, width)) >> 15;
    return b < 0 ? 0 : (b > 15 ? 15 : static_cast<int>(b));
}

// feature is an index into main's feature list; lookup gives the score for each of the 16 bins,
// positive speaking for an eye.
struct Weak {
    int feature;
    int16_t lower, width;
    int16_t lookup[16];
};

// nf must be set before rows are added, as count() and row() derive the sample borders from it.
// Pointers from row() hold only until values grows.
struct Samples {
    size_t nf = 0;
    std::vector<int16_t> values;  // row per sample
    size_t count() const { return nf ? values.size() / nf : 0; }
    const int16_t* row(size_t i) const { return values.data() + i * nf; }
};

template <typename F>
void parallel(int threads, size_t n, F fn) {
    // Threads draw indices from one shared counter, so slow items don't hold up the rest. fn runs
    // on several threads at once and must write only to data of its own index; all work is
    // finished on return.
    std::vector<std::thread> pool;
    std::atomic<size_t> next{0};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
        });
    for (auto& th : pool) th.join();
}

// The limits 5, 20 and 70 are running sums of the stage sizes and must agree with
// kLocatorStageSizes: classifier 19 is the last of stage 1, and 20 opens stage 2, counted from 0.
int stageOf(int k) { return k < 5 ? 0 : (k < 20 ? 1 : (k < 70 ? 2 : 3)); }

// Stage sums of one sample over the weak classifiers trained so far; -1 when a finished
// stage rejects it, else 1.
int passes(const RecipTables& recip, const std::vector<Weak>& weak, const int16_t* row, int stagesDone) {
    int64_t S = 0;
    for (size_t k = 0; k < weak.size(); ++k) {
        const int st = stageOf(static_cast<int>(k));
        // With stagesDone 0 the loop ends at once and every sample passes, which is how the first
        // stage gets its samples.
        if (st >= stagesDone) break;
        const Weak& w = weak[k];
        S += w.lookup[binOf(recip, row[w.feature], w.lower, w.width)];
        // A stage is judged only at its last classifier, and the sum then starts again at 0, so no
        // score carries over to the next stage.
        if (k + 1 == weak.size() || stageOf(static_cast<int>(k + 1)) != st) {
            if (S < rde::kLocatorThresholds[st]) return -1;
            S = 0;
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA_ROOT OUT.cpp [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    // One generator serves the feature choice, the face order and the window draws in turn, so an
    // added or moved draw changes everything after it.
    std::mt19937 rng(20240611u);
    // The pool lives inside this vector, and both recip and the validation scan at the end rely on
    // it, so the vector must not be resized. Initialising the pool has to precede building the
    // tables.
    std::vector<uint8_t> poolBytes(1 << 20);
    auto* pool = reinterpret_cast<StackPool*>(poolBytes.data());
    RDE_PoolInit(pool, static_cast<uint32_t>(poolBytes.size()));
    RDE_BuildRecipTables(pool);
    const RecipTables& recip = *rde::recip(pool);

    std::vector<lmt::FaceItem> faces;
    std::string error;
    if (!lmt::loadFaces(root, &faces, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> negTrain, negHeld;
    if (!lmt::listNegatives(root, &negTrain, &negHeld, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("faces %zu, background photos %zu\n", faces.size(), negTrain.size());

    const std::vector<Feature> fs = candidateFeatures(rng, 2500);
    const size_t nf = fs.size();
    Samples pos, neg;
    pos.nf = neg.nf = nf;
    std::vector<int16_t> row(nf);
    size_t trainFaces = 0;
    // A row of 2500 values takes 5000 bytes, so this many rows need about 1.2 GB. The limit is
    // soft: background crops check it once per crop and may add up to 16 rows more.
    const size_t negCap = 240000;
    std::vector<size_t> order(faces.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Shuffled so that the cap on positives doesn't favour the faces loaded first.
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t oi = 0; oi < order.size(); ++oi) {
        const lmt::FaceItem& f = faces[order[oi]];
        if (f.validation) continue;
        Patch p;
        if (!makePatch(f.img, f.rect.left, f.rect.top, f.rect.right, f.rect.bottom, &p)) continue;
        ++trainFaces;
        // Brings the annotated eyes into patch coordinates, where the windows lie: picture column
        // 130 with left = 100 and scale = 2 becomes 15.
        const double ex[2] = {(f.leftEye.x - p.left) / p.scale, (f.rightEye.x - p.left) / p.scale};
        const double ey[2] = {(f.leftEye.y - p.top) / p.scale, (f.rightEye.y - p.top) / p.scale};
        const double D = std::hypot(ex[1] - ex[0], ey[1] - ey[0]);
        std::vector<Window> wins = scanWindows(p.W, p.H);
        std::vector<const Window*> negs;
        for (const Window& w : wins) {
            // The centre of the covered pixels: x = 10 with win = 20 covers 10 to 29, centre 19.5.
            const double cx = w.x + (w.win - 1) / 2.0, cy = w.y + (w.win - 1) / 2.0;
            bool positive = false;
            for (int e = 0; e < 2; ++e) {
                // The centre may be off by a tenth of the window plus half a pixel on each axis,
                // 2.5 pixels for a 20-pixel window.
                if (std::fabs(cx - ex[e]) <= 0.1 * w.win + 0.5 && std::fabs(cy - ey[e]) <= 0.1 * w.win + 0.5) {
                    // Eye windows of half to five fourths of the eye distance teach the class;
                    // other sizes at the eye are left out of both classes.
                    if (w.win >= 0.5 * D && w.win <= 1.25 * D && pos.count() < 100000 &&
                        measure(recip, p, w, e == 1, fs, row.data())) {
                        // The right eye (e == 1) is measured in mirrored form, so both eyes teach
                        // a single class.
                        pos.values.insert(pos.values.end(), row.begin(), row.end());
                    }
                    // Set even when the window wasn't stored, so that a window on an eye never
                    // turns into a negative.
                    positive = true;
                }
            }
            if (positive) continue;
            const double d0 = std::hypot(cx - ex[0], cy - ey[0]), d1 = std::hypot(cx - ex[1], cy - ey[1]);
            // Windows close to an eye but not centred on it are ambiguous and join neither class;
            // with eyes 40 apart a negative must be more than 12 pixels from both.
            if (std::min(d0, d1) > 0.3 * D) negs.push_back(&w);
        }
        // A few face windows away from the eyes, both forms.
        std::shuffle(negs.begin(), negs.end(), rng);
        // At most ten windows in two forms, so one face adds no more than 20 negatives.
        for (size_t i = 0; i < negs.size() && i < 10 && neg.count() < negCap; ++i) {
            for (bool m : {false, true})
                if (measure(recip, p, *negs[i], m, fs, row.data())) neg.values.insert(neg.values.end(), row.begin(), row.end());
        }
    }
    std::printf("train faces %zu, positives %zu, face negatives %zu\n", trainFaces, pos.count(), neg.count());
    // Background windows: face-sized squares of face-free photos.
    for (size_t i = 0; i < negTrain.size() && neg.count() < negCap; ++i) {
        train::Gray g;
        // Smaller photos are skipped because the side is drawn from 40 up to the shorter edge, and
        // that range must not be empty.
        if (!train::loadJpegGray(negTrain[i], &g) || g.w < 40 || g.h < 40) continue;
        std::uniform_int_distribution<int> sideD(40, std::min(g.w, g.h));
        for (int rep = 0; rep < 6 && neg.count() < negCap; ++rep) {
            const int side = sideD(rng);
            // Both limits are inclusive, so a crop as wide as the photo can only start at 0.
            std::uniform_int_distribution<int> xd(0, g.w - side), yd(0, g.h - side);
            const int l = xd(rng), t = yd(rng);
            Patch p;
            if (!makePatch(g, l, t, l + side - 1, t + side - 1, &p)) continue;
            std::vector<Window> wins = scanWindows(p.W, p.H);
            std::shuffle(wins.begin(), wins.end(), rng);
            for (size_t k = 0; k < wins.size() && k < 8; ++k)
                for (bool m : {false, true})
                    if (measure(recip, p, wins[k], m, fs, row.data())) neg.values.insert(neg.values.end(), row.begin(), row.end());
        }
    }
    std::printf("negatives in the pool %zu\n", neg.count());

    // Bins of each feature from its spread over both classes.
    std::vector<Feature> feats = fs;
    for (size_t k = 0; k < nf; ++k) {
        std::vector<int> v;
        // Every 7th positive and every 37th negative is enough to estimate the spread and keeps
        // the sort short.
        for (size_t i = 0; i < pos.count(); i += 7) v.push_back(pos.row(i)[k]);
        for (size_t i = 0; i < neg.count(); i += 37) v.push_back(neg.row(i)[k]);
        std::sort(v.begin(), v.end());
        // Cuts one per cent at each end so that outliers don't stretch the bins: of 1000 sorted
        // values, those at 10 and 989 are taken.
        const int lo = v[v.size() / 100], hi = v[v.size() - 1 - v.size() / 100];
        const int lower = std::max(-2685, std::min(-335, lo));
        // Rounds up so that 16 bins span the range before the limits apply: lower = -600 and hi =
        // 900 give 1515 / 16 = 94, and 16 * 94 = 1504 covers the 1500.
        const int width = std::max(36, std::min(305, (hi - lower + 15) / 16));
        feats[k].lower = static_cast<int16_t>(lower);
        feats[k].width = static_cast<int16_t>(width);
    }
    // The preset lookup of the first classifier belongs to these bins. The same pair stands in the
    // histogram below and in the k == 0 branch, and all must change together.
    feats[0].lower = -794;
    feats[0].width = 95;
    {
        // How the fixed first classifier's bins fill with each class.
        size_t hp[16] = {}, hn[16] = {};
        for (size_t i = 0; i < pos.count(); ++i) ++hp[binOf(recip, pos.row(i)[0], -794, 95)];
        for (size_t i = 0; i < neg.count(); ++i) ++hn[binOf(recip, neg.row(i)[0], -794, 95)];
        std::printf("first classifier's bins, positives / negatives in per mille:\n");
        for (int b = 0; b < 16; ++b)
            std::printf("  %2d: %4zu %4zu\n", b, hp[b] * 1000 / pos.count(), hn[b] * 1000 / neg.count());
    }

    // Active negatives: those of the pool that the stages so far pass.
    std::vector<Weak> weak;
    std::vector<size_t> active;
    const size_t negTarget = 48000;
    std::vector<bool> used(neg.count(), false);
    // The negative pool is read once from front to back. A negative turned down by finished stages
    // never needs another look, because those stages no longer change.
    size_t cursor = 0;
    int usedKind[5] = {0, 0, 0, 0, 0};
    // Preset scores of the first classifier: bins 0 to 6 speak for an eye and bins 7 to 15 against
    // it.
    const int16_t firstRow[16] = {1408, 1762, 618, 464, 359, 206, 28, -168, -434, -879, -1986, -1864, -1740, -1538, -1295, -1155};
    for (int st = 0; st < 4; ++st) {
        // Refill the negatives.
        std::vector<size_t> keep;
        // Drops negatives that the stage just finished rejects; the loop after it tops the set up
        // with pool samples that pass all finished stages. Once the pool is used up, a stage
        // trains on fewer.
        for (size_t i : active)
            if (passes(recip, weak, neg.row(i), st) > 0) keep.push_back(i);
        active.swap(keep);
        while (active.size() < negTarget && cursor < neg.count()) {
            if (passes(recip, weak, neg.row(cursor), st) > 0) active.push_back(cursor);
            ++cursor;
        }
        std::vector<size_t> posActive;
        for (size_t i = 0; i < pos.count(); ++i)
            if (passes(recip, weak, pos.row(i), st) > 0) posActive.push_back(i);
        std::printf("stage %d: positives %zu, negatives %zu (pool read %zu)\n", st + 1, posActive.size(), active.size(),
                    cursor);
        std::fflush(stdout);
        const size_t P = posActive.size(), N = active.size();
        std::vector<double> wgt(P + N);
        // Each class gets half of the total weight whatever its size, so 20000 positives start at
        // 0.000025 each.
        for (size_t i = 0; i < P; ++i) wgt[i] = 0.5 / P;
        for (size_t i = 0; i < N; ++i) wgt[P + i] = 0.5 / std::max<size_t>(N, 1);
        // Samples are numbered with the positives first: i < P is a positive, the rest are
        // negatives. wgt and all loops below follow this order.
        auto rowOf = [&](size_t i) { return i < P ? pos.row(posActive[i]) : neg.row(active[i - P]); };
        const int begin = static_cast<int>(weak.size());
        const int n = rde::kLocatorStageSizes[st];
        for (int r = 0; r < n; ++r) {
            const int k = begin + r;
            Weak wk{};
            if (k == 0) {
                wk.feature = 0;
                wk.lower = -794;
                wk.width = 95;
                std::memcpy(wk.lookup, firstRow, sizeof firstRow);
            } else {
                // Kind to take: the one furthest behind its share, else the best of those left.
                int forced = -1;
                // A kind is forced only when it is more than 1.5 picks behind its share. At k = 19
                // kind 4 is due 42 * 20 / 170 = 4.94, so 3 used (1.94 behind) forces it and 4 used
                // does not.
                double worst = 1.5;
                for (int kind : {0, 1, 4}) {
                    const double due = kQuota[kind] * (k + 1) / 170.0 - usedKind[kind];
                    if (usedKind[kind] < kQuota[kind] && due > worst) {
                        worst = due;
                        forced = kind;
                    }
                }
                // Features skipped below keep this huge value, so min_element passes them over
                // while any other was rated.
                std::vector<double> z(nf, 1e30);
                parallel(threads, nf, [&](size_t fidx) {
                    const Feature& f = feats[fidx];
                    // Each task writes only its own z entry and merely reads weights, rows and
                    // quotas, so no lock is needed.
                    if (usedKind[f.kind] >= kQuota[f.kind] || (forced >= 0 && f.kind != forced)) return;
                    double wp[16] = {}, wn[16] = {};
                    for (size_t i = 0; i < P + N; ++i) {
                        const int b = binOf(recip, rowOf(i)[fidx], f.lower, f.width);
                        (i < P ? wp : wn)[b] += wgt[i];
                    }
                    double zz = 0;
                    // The smaller the sum, the better the feature separates: a bin holding one
                    // class only adds 0, while both classes sharing one bin at 0.5 each add the
                    // worst total, 0.5.
                    for (int b = 0; b < 16; ++b) zz += std::sqrt(wp[b] * wn[b]);
                    z[fidx] = zz;
                });
                const size_t best = static_cast<size_t>(std::min_element(z.begin(), z.end()) - z.begin());
                const Feature& f = feats[best];
                // The histograms of the search were local to each task, so the winner's are built
                // again.
                double wp[16] = {}, wn[16] = {};
                for (size_t i = 0; i < P + N; ++i) (i < P ? wp : wn)[binOf(recip, rowOf(i)[best], f.lower, f.width)] += wgt[i];
                // Keeps the logarithm finite when a class is absent from a bin; a bin empty in
                // both classes scores 0.
                const double eps = 1.0 / (P + N);
                wk.feature = static_cast<int>(best);
                wk.lower = f.lower;
                wk.width = f.width;
                for (int b = 0; b < 16; ++b) {
                    // Half the log ratio of the weights: wp = 0.04 against wn = 0.01 gives about
                    // 0.69, stored as 208.
                    const double h = 0.5 * std::log((wp[b] + eps) / (wn[b] + eps));
                    wk.lookup[b] = static_cast<int16_t>(std::lround(std::max(-1986.0, std::min(1762.0, h * kScoreUnit))));
                }
            }
            ++usedKind[feats[wk.feature].kind];
            double total = 0;
            for (size_t i = 0; i < P + N; ++i) {
                // Uses the stored, rounded and limited lookup rather than h from above, so later
                // rounds correct what the table really says. Samples scored wrongly gain weight
                // and the others lose it.
                const double h = wk.lookup[binOf(recip, rowOf(i)[wk.feature], wk.lower, wk.width)] / kScoreUnit;
                wgt[i] *= std::exp(i < P ? -h : h);
                total += wgt[i];
            }
            for (double& w : wgt) w /= total;
            weak.push_back(wk);
        }
        // Shift the stage so that all but kMissPerMille of its positives reach the threshold.
        auto stageSum = [&](const int16_t* rw) {
            // Reads the lookups of the current stage afresh on each call, so the passes below see
            // the shifts already made.
            int64_t S = 0;
            for (int k = begin; k < begin + n; ++k)
                S += weak[k].lookup[binOf(recip, rw[weak[k].feature], weak[k].lower, weak[k].width)];
            return S;
        };
        {
            std::vector<int64_t> a, b;
            for (size_t i = 0; i < P; ++i) a.push_back(stageSum(pos.row(posActive[i])));
            for (size_t i = 0; i < N; ++i) b.push_back(stageSum(neg.row(active[i])));
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            std::printf("  before the shift: positives at 2/10/50 %%: %lld %lld %lld, negatives at 50/90/98 %%: %lld %lld %lld\n",
                        (long long)a[P / 50], (long long)a[P / 10], (long long)a[P / 2], (long long)b[N / 2],
                        (long long)b[N * 9 / 10], (long long)b[N * 49 / 50]);
        }
        // Limiting the lookups can swallow part of a shift, so it is measured again, up to three
        // times.
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<int64_t> s;
            for (size_t i = 0; i < P; ++i) s.push_back(stageSum(pos.row(posActive[i])));
            std::sort(s.begin(), s.end());
            // The value that should sit on the threshold: with 20000 positives and 30 per mille it
            // is the one at sorted index 600, leaving up to 600 below.
            const int64_t q = s[s.size() * kMissPerMille[st] / 1000];
            const int64_t shift = rde::kLocatorThresholds[st] - q;
            // Classifier 0 keeps its preset lookup, so the first stage spreads the shift over four
            // of its five classifiers; std::max(begin, 1) below skips it as well.
            const int adjustable = st == 0 ? n - 1 : n;
            // Each sample hits one bin per classifier, so adding per to all bins moves the sum by
            // per * adjustable. Rounding favours the positives: a shift of 10 over 4 gives 3 (12
            // in all), and -10 gives -2 (-8 in all).
            const int per = static_cast<int>((shift + (shift > 0 ? adjustable - 1 : 0)) / adjustable);
            if (per == 0) break;
            for (int k = std::max(begin, 1); k < begin + n; ++k)
                for (int b = 0; b < 16; ++b)
                    weak[k].lookup[b] = static_cast<int16_t>(std::max(-1986, std::min(1762, weak[k].lookup[b] + per)));
        }
        size_t pp = 0, nn = 0;
        for (size_t i = 0; i < P; ++i) pp += stageSum(pos.row(posActive[i])) >= rde::kLocatorThresholds[st];
        for (size_t i = 0; i < N; ++i) nn += stageSum(neg.row(active[i])) >= rde::kLocatorThresholds[st];
        std::printf("  stage %d passes %.4f of its positives, %.4f of its negatives\n", st + 1,
                    static_cast<double>(pp) / P, static_cast<double>(nn) / std::max<size_t>(N, 1));
        std::fflush(stdout);
    }

    // The table.
    FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "// Eye locator of the red-eye search, written by tools/train_redeye_locator (seed 20240611).\n");
    std::fprintf(out, "#include \"models/redeye_locator_models.h\"\n\nnamespace {\n\nconst uint8_t kFeatures[170 * 6] = {\n");
    // All three arrays are written in the order of weak, so entry i of each belongs to the same
    // classifier. A feature takes six bytes, the first a constant 0.
    for (const Weak& w : weak) {
        const Feature& f = feats[w.feature];
        std::fprintf(out, "    0, %d, %d, %d, %d, %d,\n", f.kind, f.x, f.y, f.w, f.h);
    }
    std::fprintf(out, "};\n\nconst int16_t kBins[170 * 2] = {\n");
    for (const Weak& w : weak) std::fprintf(out, "    %d, %d,\n", w.lower, w.width);
    std::fprintf(out, "};\n\nconst int16_t kLookup[170 * 16] = {\n");
    for (const Weak& w : weak) {
        std::fprintf(out, "   ");
        for (int b = 0; b < 16; ++b) std::fprintf(out, " %d,", w.lookup[b]);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "};\n\n}  // namespace\n\nconst EyeLocatorModel kEyeLocatorModel = {kFeatures, kBins, kLookup};\n");
    std::fclose(out);

    // Validation: the locator's own scan with the new table, on the held-out faces.
    std::vector<LocatorWeak> lw(kWeak);
    std::vector<int32_t> lut(kWeak * 16);
    LocatorStage stages[4];
    int k = 0;
    for (int st = 0; st < 4; ++st) {
        // k runs on across the stages, so &lw[k] is the first classifier of this one: entries 0,
        // 5, 20 and 70.
        stages[st] = {rde::kLocatorStageSizes[st], rde::kLocatorThresholds[st], &lw[k]};
        for (int i = 0; i < rde::kLocatorStageSizes[st]; ++i, ++k) {
            const Feature& f = feats[weak[k].feature];
            lw[k] = {0, f.kind, f.x, f.y, f.w, f.h, 16, weak[k].lower, weak[k].width, &lut[16 * k]};
            for (int b = 0; b < 16; ++b) lut[16 * k + b] = weak[k].lookup[b];
        }
    }
    LocatorCascade cascade{4, stages};
    int held = 0, both = 0, one = 0, wrong = 0;
    for (const lmt::FaceItem& f : faces) {
        if (!f.validation) continue;
        Patch p;
        // Faces that give no patch are left out of held, so the rates below cover only faces that
        // were scanned.
        if (!makePatch(f.img, f.rect.left, f.rect.top, f.rect.right, f.rect.bottom, &p)) continue;
        ++held;
        FaceRect boxes[2];
        const int n = RDE_ScanEyeWindows(pool, &cascade, p.sum.data(), p.sq.data(), p.W, p.H, boxes, 2);
        const double ex[2] = {(f.leftEye.x - p.left) / p.scale, (f.rightEye.x - p.left) / p.scale};
        const double ey[2] = {(f.leftEye.y - p.top) / p.scale, (f.rightEye.y - p.top) / p.scale};
        const double D = std::hypot(ex[1] - ex[0], ey[1] - ey[0]);
        int good = 0;
        for (int i = 0; i < n; ++i) {
            const double cx = (boxes[i].left + boxes[i].right) / 2.0, cy = (boxes[i].top + boxes[i].bottom) / 2.0;
            // A box is right when its centre lies within a quarter of the eye distance of either
            // eye, under 10 pixels for eyes 40 apart.
            const bool hit = std::min(std::hypot(cx - ex[0], cy - ey[0]), std::hypot(cx - ex[1], cy - ey[1])) < 0.25 * D;
            good += hit;
            wrong += !hit;
        }
        both += n == 2 && good == 2;
        one += good >= 1;
    }
    std::printf("validation faces %d: both eyes %.3f, at least one %.3f, boxes off the eyes %.3f per face\n", held,
                static_cast<double>(both) / held, static_cast<double>(one) / held, static_cast<double>(wrong) / held);
    return 0;
}
