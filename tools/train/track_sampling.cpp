/*
 * Builds the images a fixed-point face tracker would scan and mines negative training windows from
 * them. A photo is turned, scaled to cover a virtual preview frame, and read through
 * nearest-neighbour samplers into working images, which are then resized into 1.2-spaced levels,
 * and into 41 x 41 patches. Candidate window positions over these images go with the filter to
 * takePassingWindows, and each batch's results are merged on the calling thread. The samplers take
 * any pixel accessor, so stored frames and virtual photo frames share the same arithmetic.
 * Positions and steps are Q10, where 1024 is one pixel.
 */
#include "tools/train/track_sampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

namespace train {

// Bilinear resize in integers, with pixel centres aligned: the first sample sits at step / 2 -
// 512. For step 1228 that is 102, and sample 1 falls at 1330, that is pixel 1 plus 306/1024. The
// step must be at least 1024, because a smaller one makes the first position negative and only the
// upper bound is clamped.
Gray trackerLevel(const Gray& work, int stepQ10, int w, int h) {
    Gray out;
    out.w = w;
    out.h = h;
    out.px.resize(static_cast<size_t>(w) * h);
    const int32_t p0 = (stepQ10 >> 1) - 512;
    for (int i = 0; i < h; ++i) {
        const int32_t py = p0 + stepQ10 * i;
        // A zero fraction reuses the same row, so an exact hit reads no neighbour.
        const int32_t fy = py & 1023;
        const int y0 = std::min(py >> 10, work.h - 1), y1 = std::min(y0 + (fy != 0 ? 1 : 0), work.h - 1);
        for (int j = 0; j < w; ++j) {
            const int32_t px = p0 + stepQ10 * j;
            const int32_t fx = px & 1023;
            const int x0 = std::min(px >> 10, work.w - 1), x1 = std::min(x0 + (fx != 0 ? 1 : 0), work.w - 1);
            const int32_t a = work.at(x0, y0), b = work.at(x1, y0), d = work.at(x0, y1), e = work.at(x1, y1);
            const int32_t top = 1024 * a + fx * (b - a);
            const int32_t bottom = 1024 * d + fx * (e - d);
            // Both blends carry a factor of 1024, hence the shift by 20. The largest value, 255 *
            // 2^20, still fits in 32 bits; the result is truncated, not rounded.
            out.px[static_cast<size_t>(i) * w + j] = static_cast<uint8_t>((1024 * top + fy * (bottom - top)) >> 20);
        }
    }
    return out;
}

// Scan step in Q10 level pixels: 1024 is one pixel, 1536 one and a half. The flag matters only for
// scales up to 1.8, since above 3.5 the step is one pixel and in between it is one and a half
// either way.
int trackerGridStep(int levelQ10, bool pairs) {
    if (levelQ10 > 3584) return 1024;
    // Multiplying by 10 compares with 1843.2 without floating point: level 1.728 (1769) passes,
    // 2.0736 (2123) does not.
    if (levelQ10 * 10 <= 18432 && !pairs) return 1024;
    return 1536;
}

double trackerLevelScale(int k) {
    double s = 1.0;
    for (int i = 0; i < k; ++i) s *= 1.2;
    return s;
}

namespace {

// Declared ahead so that the two public wrappers below can call them; the definitions follow in
// the same unnamed namespace.
template <class Frame>
Gray workingOf(const Frame& f, int W, int H, int x0, int y0, int stepQ10, int w, int h);
template <class Frame>
Gray patchOf(const Frame& fr, int W, int H, int cx, int cy, float f);

}  // namespace

Gray trackerWorking(const Gray& frame, int x0, int y0, int stepQ10, int w, int h) {
    return workingOf([&frame](int X, int Y) { return frame.at(X, Y); }, frame.w, frame.h, x0, y0, stepQ10, w, h);
}

Gray trackerPatch(const Gray& frame, int cx, int cy, float f) {
    return patchOf([&frame](int X, int Y) { return frame.at(X, Y); }, frame.w, frame.h, cx, cy, f);
}

namespace {

// A training photo shown as a preview frame: scaled by k to cover the frame, offset by
// (ox, oy) scaled pixels; frame pixels are bilinear samples of the photo.
struct PhotoFrame {
    const Gray* g;
    int W, H;
    double k, ox, oy;
    uint8_t at(int X, int Y) const {
        // Maps pixel centres rather than corners, so the half pixel is added before the division
        // and removed after it.
        double x = (X + 0.5 + ox) / k - 0.5, y = (Y + 0.5 + oy) / k - 0.5;
        x = std::min(std::max(x, 0.0), g->w - 1.0);
        y = std::min(std::max(y, 0.0), g->h - 1.0);
        // Stopping one short of the last column lets x = w - 1 come out as fraction 1 of the final
        // pair. The max with 0 and the clamp on x1 keep a one-pixel-wide photo in range.
        const int x0 = std::min(static_cast<int>(x), std::max(g->w - 2, 0));
        const int y0 = std::min(static_cast<int>(y), std::max(g->h - 2, 0));
        const int x1 = std::min(x0 + 1, g->w - 1), y1 = std::min(y0 + 1, g->h - 1);
        const double fx = x - x0, fy = y - y0;
        const double v = (g->at(x0, y0) * (1 - fx) + g->at(x1, y0) * fx) * (1 - fy) +
                         (g->at(x0, y1) * (1 - fx) + g->at(x1, y1) * fx) * fy;
        return static_cast<uint8_t>(std::min(255.0, v + 0.5));
    }
};

// Working image: every step-th frame pixel (Q10) from a region origin, nearest neighbour;
// positions past the frame read its last column or row.
template <class Frame>
Gray workingOf(const Frame& f, int W, int H, int x0, int y0, int stepQ10, int w, int h) {
    Gray o;
    o.w = w;
    o.h = h;
    o.px.resize(static_cast<size_t>(w) * h);
    for (int j = 0; j < h; ++j) {
        // Only the far edge is clamped, so the region origin must not be negative.
        const int Y = std::min(y0 + trackerSample(stepQ10, j), H - 1);
        for (int i = 0; i < w; ++i)
            o.px[static_cast<size_t>(j) * w + i] = f(std::min(x0 + trackerSample(stepQ10, i), W - 1), Y);
    }
    return o;
}

// A 41 x 41 re-detection patch centred on (cx, cy) at crop factor f; parts off the frame
// stay 0 as in the tracker's zeroed patch.
template <class Frame>
Gray patchOf(const Frame& fr, int W, int H, int cx, int cy, float f) {
    const int step = static_cast<int>(static_cast<double>(f) * 1024.0);
    // Subtracting the offset of sample 20 puts the middle of the 41 samples exactly on (cx, cy),
    // whatever rounding the sampler applies.
    const int x0 = cx - trackerSample(step, 20), y0 = cy - trackerSample(step, 20);
    Gray o;
    o.w = o.h = 41;
    o.px.assign(41 * 41, 0);
    for (int j = 0; j < 41; ++j) {
        const int Y = y0 + trackerSample(step, j);
        if (Y < 0 || Y >= H) continue;
        for (int i = 0; i < 41; ++i) {
            const int X = x0 + trackerSample(step, i);
            if (X >= 0 && X < W) o.px[static_cast<size_t>(j) * 41 + i] = fr(X, Y);
        }
    }
    return o;
}

constexpr int kMineBatch = 40;
constexpr int kPatchesPerPhoto = 16;

}  // namespace

// Runs passes over the shuffled photos in batches until enough windows are found or maxPasses is
// reached. The count is checked only between batches, so found can exceed need before keepMined
// receives both.
MineStats mineTrackerNegatives(const NegativeImages& negs, const WindowFilter& filter, int need, uint32_t seed,
                               int threads, SampleSet* out, int maxPasses, double expectedRate) {
    MineStats total;
    const int nImg = static_cast<int>(negs.train.size());
    // Per-photo limit handed to takePassingWindows, so that few photos cannot dominate: need 6000
    // gives 20, and small requests still get 8.
    const int cap = std::max(8, need / 300);
    std::vector<std::vector<uint8_t>> found;
    for (int pass = 0; pass < maxPasses && static_cast<int>(found.size()) < need; ++pass) {
        std::vector<int> order(nImg);
        for (int i = 0; i < nImg; ++i) order[i] = i;
        std::mt19937 orng(seed * 31u + static_cast<uint32_t>(pass) + 17u);
        std::shuffle(order.begin(), order.end(), orng);
        for (int b0 = 0; b0 < nImg && static_cast<int>(found.size()) < need; b0 += kMineBatch) {
            const int bn = std::min(kMineBatch, nImg - b0);
            // One slot per photo of the batch. Workers write only to their own slot, so no lock is
            // needed.
            std::vector<std::vector<uint8_t>> res(bn);
            std::vector<MineStats> st(bn);
            std::atomic<int> next(0);
            auto work = [&] {
                for (int j; (j = next.fetch_add(1)) < bn;) {
                    const int idx = order[b0 + j];
                    // Seeded from seed, pass and photo index, so a photo's random stream does not
                    // depend on which thread takes it, and a later pass draws new variations.
                    // Adding or reordering draws below changes everything drawn after them.
                    std::mt19937 rng(seed * 1000003u + static_cast<uint32_t>(pass) * 7777u + static_cast<uint32_t>(idx));
                    std::uniform_real_distribution<double> u01(0.0, 1.0);
                    const Gray g = turnImage(negs.train[idx], static_cast<int>(rng() % 4), (rng() % 2) != 0);
                    PhotoFrame fr;
                    fr.g = &g;
                    const bool wide = u01(rng) < 0.3;
                    fr.W = wide ? 1280 : 640;
                    fr.H = wide ? 720 : 480;
                    // The larger ratio makes the photo cover the frame on both axes; the random
                    // factor enlarges it by up to half, and the offsets below spend the slack this
                    // leaves.
                    fr.k = std::max(static_cast<double>(fr.W) / g.w, static_cast<double>(fr.H) / g.h) *
                           (1.0 + 0.5 * u01(rng));
                    fr.ox = u01(rng) * std::max(0.0, g.w * fr.k - fr.W);
                    fr.oy = u01(rng) * std::max(0.0, g.h * fr.k - fr.H);
                    // Scan levels: the whole frame (first level bordered by 10 blank
                    // pixels) and one region (a quadrant or the centre at twice the detail).
                    std::vector<Level> levels;
                    std::vector<int> levelStep;
                    const int ww = 160, wh = wide ? 90 : 120;
                    for (int mode = 0; mode < 2; ++mode) {
                        // The whole frame is sampled at 4 or 8 pixels per step, a region at 2 or
                        // 4. A 640 x 480 frame thus gives 160 x 120 either way, the region
                        // covering 320 x 240.
                        const int step = mode == 0 ? (fr.W / 160) * 1024 : (fr.W / 320) * 1024;
                        int x0 = 0, y0 = 0;
                        if (mode == 1) {
                            // Values 0 to 3 pick a quadrant, bit 1 choosing the right half and bit
                            // 0 the lower; 4 is the centre, starting a quarter of the way in.
                            const int q = static_cast<int>(rng() % 5);
                            x0 = q == 4 ? (fr.W + 1) >> 2 : (q & 2) != 0 ? (fr.W + 1) >> 1 : 0;
                            y0 = q == 4 ? (fr.H + 1) >> 2 : (q & 1) != 0 ? (fr.H + 1) >> 1 : 0;
                        }
                        // Frame pixels are interpolated only where sampled, so the full preview
                        // frame is never built.
                        const Gray wimg = workingOf([&fr](int X, int Y) { return fr.at(X, Y); }, fr.W, fr.H, x0, y0, step, ww, wh);
                        // The whole scan starts at the largest 1.2^k below (shorter side - 1) / 20,
                        // a region scan at 1.728.
                        int kb = 3;
                        if (mode == 0) {
                            double s0 = 1.0;
                            kb = 0;
                            while (s0 < (std::min(ww, wh) - 1) / 20.0) s0 *= 1.2, ++kb;
                            // The loop stops one step too far. With height 120 the limit is 5.95,
                            // 1.2^10 is 6.19, and kb becomes 9 (5.16).
                            --kb;
                        }
                        for (int k = 0; k <= kb; ++k) {
                            const double s = trackerLevelScale(k);
                            const int lw = static_cast<int>(ww / s), lh = static_cast<int>(wh / s);
                            const bool bordered = mode == 0 && k == kb;
                            // The grid loop below needs at least 22 pixels a side to yield a
                            // position. The bordered level is exempt as it gains 20: at height 90
                            // it is only 20 rows high before the border.
                            if (!bordered && (lw < 22 || lh < 22)) continue;
                            const int q10 = static_cast<int>(s * 1024);
                            Gray lv = trackerLevel(wimg, q10, lw, lh);
                            if (bordered) {
                                Gray b;
                                b.w = lw + 20;
                                b.h = lh + 20;
                                b.px.assign(static_cast<size_t>(b.w) * b.h, 0);
                                for (int y = 0; y < lh; ++y)
                                    std::copy(lv.px.begin() + static_cast<size_t>(y) * lw,
                                              lv.px.begin() + static_cast<size_t>(y + 1) * lw,
                                              b.px.begin() + static_cast<size_t>(y + 10) * b.w + 10);
                                lv = std::move(b);
                            }
                            levels.push_back(makeLevel(lv, s));
                            // Kept parallel to levels, so both must be pushed together; the
                            // patches added later have no entry here.
                            levelStep.push_back(trackerGridStep(q10, (rng() & 1) != 0));
                        }
                    }
                    // Re-detection patches of known faces of random places and sizes.
                    static const int kTrialWidth[6] = {20, 20, 22, 18, 24, 16};
                    const int firstPatch = static_cast<int>(levels.size());
                    for (int p = 0; p < kPatchesPerPhoto; ++p) {
                        // Log-uniform between 28 and 260, giving small sizes as much weight as
                        // large ones: a draw of 0.5 yields about 85.
                        const double d = std::exp(std::log(28.0) + u01(rng) * (std::log(260.0) - std::log(28.0)));
                        const int cx = static_cast<int>(u01(rng) * fr.W), cy = static_cast<int>(u01(rng) * fr.H);
                        const float f = trackerCropFactor(d, kTrialWidth[rng() % 6]);
                        levels.push_back(makeLevel(patchOf([&fr](int X, int Y) { return fr.at(X, Y); }, fr.W, fr.H, cx, cy, f), 1.0));
                    }
                    // Candidates as (level index, x, y), gathered over all levels of the photo
                    // before filtering.
                    std::vector<std::tuple<int, int, int>> wins;
                    for (int li = 0; li < static_cast<int>(levels.size()); ++li) {
                        const Level& l = levels[static_cast<size_t>(li)];
                        if (li >= firstPatch) {
                            // All 21 x 21 starts of a patch; start 20 leaves 21 of the 41 pixels.
                            for (int y = 0; y <= 20; ++y)
                                for (int x = 0; x <= 20; ++x) wins.emplace_back(li, x, y);
                            continue;
                        }
                        const int step = levelStep[static_cast<size_t>(li)];
                        // Positions advance in Q10 and are rounded afterwards, so a step of 1536
                        // visits 0, 2, 3, 5, 6. Rounding can reach w - 21 at most.
                        for (int y = 0; y < (l.h - 21) * 1024; y += step)
                            for (int x = 0; x < (l.w - 21) * 1024; x += step)
                                wins.emplace_back(li, (x + 512) >> 10, (y + 512) >> 10);
                    }
                    takePassingWindows(levels, &wins, filter, expectedRate, cap, &rng, &st[j], &res[j]);
                }
            };
            std::vector<std::thread> pool;
            for (int t = 0; t < std::max(1, std::min(threads, bn)); ++t) pool.emplace_back(work);
            // The workers hold references to this batch's locals, so they must finish before the
            // results are gathered and those locals go away.
            for (auto& th : pool) th.join();
            gatherMined(st, res, &total, &found);
        }
    }
    keepMined(found, need, out);
    return total;
}

}  // namespace train
