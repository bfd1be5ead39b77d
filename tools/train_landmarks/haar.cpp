/*
 * Scales a cascade of rectangle features to a window size, scans an image with it and reduces the
 * hits to at most two rectangles. haarScale fixes the window's measures, bind turns the model's
 * stumps into table offsets for one row stride, and run or runMasked then evaluate windows on
 * integral images of that same stride. detectFeature scans from small to large windows and merges
 * the hits, while detectFace filters positions with FacePrecheck, scans from large to small and
 * returns the best group. writeHaar and readHaar pack and unpack the model as little-endian bytes.
 */
#include "tools/train_landmarks/haar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cascade/cascade.h"
#include "tools/train_landmarks/grouping.h"

namespace lmt {

// Rounds the measures of a W x H model window at scale s. Contrast is measured on an inner box one
// model pixel in from each side: a 20 x 20 model at s = 2 gives a 40 x 40 window, inset 2 and a 36
// x 36 inner box, so A = 1296.
HScale haarScale(int W, int H, double s) {
    HScale c;
    c.s = s;
    c.ww = static_cast<int>(W * s + 0.5);
    c.wh = static_cast<int>(H * s + 0.5);
    c.inset = static_cast<int>(s + 0.5);
    c.iw = static_cast<int>((W - 2) * s + 0.5);
    c.ih = static_cast<int>((H - 2) * s + 0.5);
    c.A = static_cast<int64_t>(c.iw) * c.ih;
    c.s1024 = static_cast<int32_t>(s * 1024);
    // 2^62 / A, a fixed-point reciprocal of the inner area from which bindFeature derives its
    // weights.
    c.F = static_cast<int64_t>((1.0 / static_cast<double>(c.A)) * 4611686018427387904.0);
    return c;
}

HBoundFeature bindFeature(const HStump& st, const HScale& sc, int R) {
    HBoundFeature f{};
    // A third rectangle is recognised by its non-zero width, not by nrect, so r[2].w has to be
    // zero for a two-rectangle stump.
    f.n = st.r[2].w != 0 ? 3 : 2;
    int tw[3] = {}, th[3] = {};
    for (int k = 0; k < f.n; ++k) {
        const HRect& r = st.r[k];
        const int tx = (sc.s1024 * r.x + 512) >> 10, ty = (sc.s1024 * r.y + 512) >> 10;
        tw[k] = (sc.s1024 * r.w + 512) >> 10;
        th[k] = (sc.s1024 * r.h + 512) >> 10;
        // Corner offsets are relative to the window's top-left table entry and include the stride
        // R, so a bound feature fits only tables of that stride.
        f.off[k][0] = tx + ty * R;
        f.off[k][1] = tx + tw[k] + ty * R;
        f.off[k][2] = tx + (ty + th[k]) * R;
        f.off[k][3] = tx + tw[k] + (ty + th[k]) * R;
    }
    int32_t sum0 = 0;
    for (int k = 1; k < f.n; ++k) {
        const int64_t W = st.r[k].weight == 2 ? 2 : 3;
        // Comes to weight x 2^20 / A, rounded: with A = 1296, weight 2 becomes 1618.
        f.weight[k] = (static_cast<int32_t>((W * sc.F) >> 32) + 512) >> 10;
        sum0 = static_cast<int32_t>(static_cast<uint32_t>(sum0) +
                                    static_cast<uint32_t>(f.weight[k]) * static_cast<uint32_t>(tw[k] * th[k]));
    }
    const int32_t area0 = tw[0] * th[0];
    // The first rectangle's stored weight is ignored. Its weight is derived here so that the
    // weighted areas nearly cancel after rounding to pixels; otherwise plain brightness would
    // shift the feature. With areas 200 and 100 and a second weight of 1618, sum0 is 161800 and
    // the result is (100 - 161800) / 200 = -808.
    f.weight[0] = area0 ? ((area0 >> 1) - sum0) / area0 : 0;
    return f;
}

// Standard deviation of the gray values in the inner box of the window at (x, y), times 2^20, or 0
// when the box is flat. The differences are taken unsigned because the table entries may have
// wrapped.
int64_t haarDeviation(const HScale& sc, const Integral& ii, int x, int y) {
    const int R = ii.stride();
    const int32_t tl = (y + sc.inset) * R + x + sc.inset, tr = tl + sc.iw, bl = tl + sc.ih * R, br = bl + sc.iw;
    const int32_t S = static_cast<int32_t>(static_cast<uint32_t>(ii.s[tl]) - static_cast<uint32_t>(ii.s[tr]) -
                                           static_cast<uint32_t>(ii.s[bl]) + static_cast<uint32_t>(ii.s[br]));
    const int32_t Q = static_cast<int32_t>(static_cast<uint32_t>(ii.q[tl]) - static_cast<uint32_t>(ii.q[tr]) -
                                           static_cast<uint32_t>(ii.q[bl]) + static_cast<uint32_t>(ii.q[br]));
    // A x (sum of squares) - (sum)^2 equals A^2 times the variance. With the factor 65536 the root
    // is 256 x A x deviation, and the last line turns that into deviation x 2^20, so a deviation
    // of 5 returns about 5242880.
    const int64_t V = static_cast<int64_t>(Q) * sc.A - static_cast<int64_t>(S) * S;
    const int64_t V16 = V * 65536;
    // V16 is a multiple of 65536, so this test holds exactly when V <= 0.
    if (V16 <= 9999) return 0;
    const uint64_t u = static_cast<uint64_t>(V16);
    const int64_t root = CAS_IntSqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32));
    return root * 4096 / sc.A;
}

// Prepares the cascade for one scale and stride; a negative stages binds the whole model. Only a
// pointer to the model is kept, so m must outlive this object and keep its stages unchanged while
// windows are evaluated.
void HBound::bind(const HModel& m, const HScale& s, int stride, int stages) {
    model = &m;
    sc = s;
    R = stride;
    const int n = stages < 0 ? static_cast<int>(m.stages.size()) : stages;
    f.assign(n, {});
    for (int i = 0; i < n; ++i)
        for (const HStump& st : m.stages[i].stumps) f[i].push_back(bindFeature(st, sc, R));
}

int64_t HBound::stageSum(int i, const int32_t* I, int64_t nf) const {
    const HStage& st = model->stages[i];
    int64_t sum = 0;
    for (size_t j = 0; j < st.stumps.size(); ++j) {
        const int32_t v = haarValue(f[i][j], I);
        sum += st.stumps[j].leaf[v < haarThreshold(st.stumps[j].thr, nf) ? 0 : 1];
    }
    return sum;
}

// Returns 1 when stages first to last - 1 pass, otherwise minus the index of the failing stage.
// Failure at stage 0 therefore returns 0, and a flat window shares -1 with failure at stage 1.
// Callers must test for >= 1, not for non-zero.
int HBound::run(const Integral& ii, int x, int y, int first, int last) const {
    const int64_t nf = haarDeviation(sc, ii, x, y);
    if (nf == 0) return -1;
    const int32_t* I = ii.s.data() + y * R + x;
    const int n = last < 0 ? static_cast<int>(f.size()) : std::min(last, static_cast<int>(f.size()));
    for (int i = first; i < n; ++i) {
        const HStage& st = model->stages[i];
        const int64_t sum = stageSum(i, I, nf);
        if (sum < st.thr + kStageMargin) return -i;
    }
    return 1;
}

// Like run, but the margin enters with the opposite sign, and score receives the smallest stage
// sum minus threshold among the stages passed. It stays at the int64 maximum if no stage passes,
// and is 0 for a flat window.
int HBound::runMasked(const Integral& ii, int x, int y, int first, int64_t* score, int last) const {
    *score = std::numeric_limits<int64_t>::max();
    const int64_t nf = haarDeviation(sc, ii, x, y);
    if (nf == 0) {
        *score = 0;
        return -1;
    }
    const int32_t* I = ii.s.data() + y * R + x;
    const int n = last < 0 ? static_cast<int>(f.size()) : std::min(last, static_cast<int>(f.size()));
    for (int i = first; i < n; ++i) {
        const HStage& st = model->stages[i];
        const int64_t sum = stageSum(i, I, nf);
        if (sum - st.thr < -kStageMargin) return -i;
        *score = std::min(*score, sum - st.thr);
    }
    return 1;
}

namespace {

// The tolerance comes from a's width, so the relation isn't symmetric; partition asks in both
// orders. For a.w = 40, b may be shifted by up to 8 pixels per axis and be at most 48 wide.
bool sameHit(const HHit& a, const HHit& b) {
    const int d = static_cast<int>(0.2 * a.w + 0.5);
    return a.x - d <= b.x && b.x <= a.x + d && a.y - d <= b.y && b.y <= a.y + d &&
           b.w <= static_cast<int>(1.2 * a.w + 0.5) && a.w <= static_cast<int>(1.2 * b.w + 0.5);
}

// Compares the truncated distance of the top-left corners with two fifths of the mean width:
// widths 40 and 50 give a limit of 18, so 17.9 is close and 18.0 is not.
bool hitsClose(const HHit& a, const HHit& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return static_cast<int>(std::sqrt(dx * dx + dy * dy)) < ((a.w + b.w) / 2 * 2) / 5;
}

// Averages each class of matching hits into one rectangle and adds up their scores. With three or
// more classes, single hits are dropped as long as some class has at least two; otherwise every
// class survives. No hits give an empty result.
std::vector<HHit> group(const std::vector<HHit>& raw) {
    int k = 0;
    const std::vector<int> label = partition(raw, sameHit, &k);
    const ClassSums cs = sumClasses(raw, label, k);
    int g = k <= 2 ? 1 : 2;
    if (std::none_of(cs.count.begin(), cs.count.end(), [g](int64_t c) { return c >= g; })) g = 1;
    std::vector<HHit> out;
    for (int l = 0; l < k; ++l) {
        if (cs.count[l] < g) continue;
        const int64_t c = cs.count[l];
        HHit h;
        // Rounded mean in integers: x values 10 and 11 give (42 + 2) / 4 = 11.
        h.x = static_cast<int>((2 * cs.x[l] + c) / (2 * c));
        h.y = static_cast<int>((2 * cs.y[l] + c) / (2 * c));
        h.w = static_cast<int>((2 * cs.w[l] + c) / (2 * c));
        h.h = static_cast<int>((2 * cs.h[l] + c) / (2 * c));
        h.count = static_cast<int>(c);
        h.score = cs.score[l];
        out.push_back(h);
    }
    return out;
}

// Joins nearby groups into count-weighted means, truncated here where group rounds, with the
// lowest member score. Each pass takes the first free group and moves forward once, so a group
// already skipped isn't reconsidered when a later member lies close to it; the result depends on
// input order. Every pass takes at least one group, which ends the loop and keeps c above zero.
std::vector<HHit> merge(const std::vector<HHit>& groups) {
    std::vector<bool> taken(groups.size(), false);
    std::vector<HHit> out;
    for (;;) {
        std::vector<size_t> cl;
        for (size_t i = 0; i < groups.size(); ++i) {
            if (taken[i]) continue;
            bool join = cl.empty();
            for (size_t m = 0; m < cl.size() && !join; ++m) join = hitsClose(groups[cl[m]], groups[i]);
            if (join) {
                cl.push_back(i);
                taken[i] = true;
            }
        }
        if (cl.empty()) break;
        int64_t c = 0, x = 0, y = 0, w = 0, h = 0, sc = std::numeric_limits<int64_t>::max();
        for (size_t m : cl) {
            const HHit& g = groups[m];
            c += g.count;
            x += static_cast<int64_t>(g.count) * g.x;
            y += static_cast<int64_t>(g.count) * g.y;
            w += static_cast<int64_t>(g.count) * g.w;
            h += static_cast<int64_t>(g.count) * g.h;
            sc = std::min(sc, g.score);
        }
        HHit r;
        r.x = static_cast<int>(x / c);
        r.y = static_cast<int>(y / c);
        r.w = static_cast<int>(w / c);
        r.h = static_cast<int>(h / c);
        r.count = static_cast<int>(c);
        r.score = sc;
        out.push_back(r);
    }
    return out;
}

}  // namespace

// Scans the feature cascade over scales 1, 1.3, 1.69 and so on. In mode 2, if nothing passes, the
// positions that got furthest through the cascade stand in for hits, and count is then negative.
// An image too small for the scan gives an empty result and count 0.
std::vector<HHit> detectFeature(const HModel& m, const Gray& img, int mode, int* count) {
    *count = 0;
    const int W = img.w, H = img.h;
    const double step = 1.3;
    const double smax = (std::min(W, H) - 1) / static_cast<double>(m.W);
    const int wwm = static_cast<int>(m.W * 1.0 + 0.5), whm = static_cast<int>(m.H * 1.0 + 0.5);
    const int cm = static_cast<int>((W - wwm - 2) / 2.0 + 0.5), rm = static_cast<int>((H - whm - 2) / 2.0 + 0.5);
    // Both are positive only if the image exceeds the unscaled window by at least three pixels in
    // each direction.
    if (cm <= 0 || rm <= 0) return {};
    Integral ii;
    integral(img, &ii);
    const bool weak = mode == 2;
    std::vector<int32_t> best(weak ? static_cast<size_t>(W) * H : 0, 0), bw(best.size()), bh(best.size());
    std::vector<HHit> raw;
    for (double s = 1.0; s <= smax; s *= step) {
        const HScale sc = haarScale(m.W, m.H, s);
        // Grid step in 1/1024 pixel, never below two pixels. With 100 spare rows at s = 1, q is
        // 2048 and Ny is (102400 - 1024) / 2048 = 49, so the last row scanned is 96.
        const int q = static_cast<int>(std::max(s, 2.0) * 1024);
        const int Ny = ((H - sc.wh) * 1024 - q / 2) / q, Nx = ((W - sc.ww) * 1024 - q / 2) / q;
        if (Ny <= 0 || Nx <= 0) continue;
        HBound b;
        b.bind(m, sc, ii.stride());
        for (int r = 0; r < Ny; ++r) {
            const int y = (r * q + 512) >> 10;
            for (int c = 0; c < Nx; ++c) {
                const int x = (c * q + 512) >> 10;
                const int res = b.run(ii, x, y, 0);
                if (res >= 1) {
                    HHit h;
                    h.x = x;
                    h.y = y;
                    h.w = sc.ww;
                    h.h = sc.wh;
                    raw.push_back(h);
                } else if (weak && res < best[static_cast<size_t>(y) * W + x]) {
                    // Remembers the most negative result per position, that is the deepest failing
                    // stage. Because the comparison is strict, the smaller window scanned earlier
                    // wins a tie; failures at stage 0 return 0 and are not recorded.
                    best[static_cast<size_t>(y) * W + x] = res;
                    bw[static_cast<size_t>(y) * W + x] = sc.ww;
                    bh[static_cast<size_t>(y) * W + x] = sc.wh;
                }
            }
        }
    }
    const bool found = !raw.empty();
    if (!found && weak) {
        int32_t mn = 0;
        for (int32_t v : best) mn = std::min(mn, v);
        // Without this guard a minimum of 0 would turn every position into a hit of zero size.
        if (mn < 0)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if (best[static_cast<size_t>(y) * W + x] <= mn) {
                        HHit h;
                        h.x = x;
                        h.y = y;
                        h.w = bw[static_cast<size_t>(y) * W + x];
                        h.h = bh[static_cast<size_t>(y) * W + x];
                        raw.push_back(h);
                    }
    }
    const std::vector<HHit> res = merge(group(raw));
    std::vector<HHit> kept;
    for (const HHit& h : res) {
        size_t pos = kept.size();
        // Keeps the two groups with the most hits, in descending order; on equal counts the
        // earlier one stays ahead.
        for (size_t i = 0; i < kept.size(); ++i)
            if (kept[i].count < h.count) {
                pos = i;
                break;
            }
        kept.insert(kept.begin() + static_cast<long>(pos), h);
        if (kept.size() > 2) kept.pop_back();
    }
    *count = found ? static_cast<int>(kept.size()) : -static_cast<int>(kept.size());
    return kept;
}

// Prepares the image-wide data for pass: the mean gray value and an integral image of a coarse map
// marking horizontal bands darker than their surroundings. It has to run before pass, and the
// image must not be empty because of the division.
void FacePrecheck::build(const Gray& img, const Integral& ii) {
    const int W = img.w, H = img.h, R = ii.stride();
    int64_t total = ii.s[static_cast<size_t>(H) * R + W];
    mean = static_cast<int>(total / (static_cast<int64_t>(W) * H));
    Gray map;
    map.w = std::max((W - 8) / 4 + 1, 0);
    map.h = std::max((H - 12) / 6 + 1, 0);
    map.px.assign(static_cast<size_t>(map.w) * map.h, 0);
    auto boxs = [&](int x0, int y0, int x1, int y1) {
        return ii.s[static_cast<size_t>(y1) * R + x1] - ii.s[static_cast<size_t>(y0) * R + x1] -
               ii.s[static_cast<size_t>(y1) * R + x0] + ii.s[static_cast<size_t>(y0) * R + x0];
    };
    for (int y = 6; y < H - 6; y += 6)
        for (int x = 4; x < W - 4; x += 4) {
            const int16_t outer = static_cast<int16_t>(boxs(x - 4, y - 6, x + 4, y + 6));
            const int16_t inner = static_cast<int16_t>(boxs(x - 4, y - 2, x + 4, y + 2));
            // The outer box has 96 pixels and the inner band 32, so v is 64 times the amount by
            // which the rest is brighter than the band. A band 20 levels darker gives 1280, stored
            // as 20.
            const int16_t v = static_cast<int16_t>(outer - 3 * inner);
            if (v > 0) map.px[static_cast<size_t>((y - 6) / 6) * map.w + (x - 4) / 4] = static_cast<uint8_t>(std::min(v >> 6, 255));
        }
    integral(map, &band);
}

// Cheap test whether the window at (x, y) can hold a face, using brightness patterns only. Rows
// and columns are both derived from h, so the window is treated as square.
bool FacePrecheck::pass(const Integral& ii, int x, int y, int h) const {
    const int R = ii.stride();
    auto I = [&](int r, int c) { return ii.s[static_cast<size_t>(y + r) * R + x + c]; };
    // Two side strips, columns a to d and e to f, flank a middle strip, and row b halves the rows
    // a to c. For h = 40: a = 6, d = 15, e = 23, f = 32, b = 16, c = 26.
    const int a = 3 * h / 20, d = 15 * h / 40, e = 23 * h / 40, f = e + d - a;
    const int b = 8 * h / 20, c = 2 * b - a;
    auto side = [&](int r) { return (I(r, d) - I(r, a)) + (I(r, f) - I(r, e)); };
    // The upper half of the side strips must be darker than the lower half of equal height.
    if (!(side(b) - side(a) < side(c) - side(b))) return false;
    const int32_t whole = I(c, f) - I(c, a) - I(a, f) + I(a, a);
    const int32_t middle = I(c, e) - I(c, d) - I(a, e) + I(a, d);
    // For h = 40 the sides are 18 columns wide and the middle 8, a ratio of 9 to 4, so this asks
    // for a middle strip brighter on average than the sides.
    if (!(4 * (whole - middle) < 9 * middle)) return false;
    // Converts the window's central part to map cells, which are 4 pixels wide and 6 high.
    const int x0 = (x - 2 + 3 * h / 20) >> 2, x1 = (x - 2 + 7 * h / 10) >> 2;
    const int y0 = (y - 3 + 3 * h / 20) / 6, y1 = (y - 3 + 7 * h / 10) / 6;
    const int BR = band.stride();
    if (x0 < 0 || y0 < 0 || x1 > band.w || y1 > band.h) return false;
    const int32_t S = band.s[static_cast<size_t>(y1) * BR + x1] - band.s[static_cast<size_t>(y0) * BR + x1] -
                      band.s[static_cast<size_t>(y1) * BR + x0] + band.s[static_cast<size_t>(y0) * BR + x0];
    const int32_t E = (mean * (x1 - x0) * (y1 - y0)) / 100;
    // E is one hundredth of the mean per cell, summed over the box. With mean 100 and 20 cells, E
    // = 20 and the dark-band sum must lie between 3 and 239: some band structure, but not too
    // much.
    return (E >> 3) < S && S < 12 * E;
}

// Finds the single best face, using windows of at least twice the model size. If the scan from
// large to small in steps of 1.2 yields nothing, one second scan runs on a finer ladder of scales;
// count is 1 or 0.
std::vector<HHit> detectFace(const HModel& m, const Gray& img, int* count) {
    *count = 0;
    const int W = img.w, H = img.h;
    const double step = 1.2;
    const double smax = (std::min(W, H) - 1) / static_cast<double>(m.W);
    const int wwm = static_cast<int>(m.W * 2.0 + 0.5), whm = static_cast<int>(m.H * 2.0 + 0.5);
    const int cm = static_cast<int>((W - wwm - 2) / 2.0 + 0.5), rm = static_cast<int>((H - whm - 2) / 2.0 + 0.5);
    if (cm <= 0 || rm <= 0) return {};
    Integral ii;
    integral(img, &ii);
    FacePrecheck pre;
    pre.build(img, ii);
    std::vector<HHit> raw;
    double down = 1.0 / step;
    bool retried = false;
    double s = 2.0;
    while (s < smax) s *= step;
    s /= step;  // the largest 2 x step^k below smax
    for (;;) {
        for (; s >= 2.0; s *= down) {
            const HScale sc = haarScale(m.W, m.H, s);
            const int q = static_cast<int>(std::max(s, 2.0) * 1024);
            const int Ny = ((H - sc.wh) * 1024 - q / 2) / q, Nx = ((W - sc.ww) * 1024 - q / 2) / q;
            if (Ny <= 0 || Nx <= 0) continue;
            HBound b;
            b.bind(m, sc, ii.stride());
            for (int r = 0; r < Ny; ++r) {
                const int y = (r * q + 512) >> 10;
                for (int c = 0; c < Nx;) {
                    const int x = (c * q + 512) >> 10;
                    if (!pre.pass(ii, x, y, sc.wh)) {
                        ++c;
                        continue;
                    }
                    int64_t score = 0;
                    // Starts at stage 2, so stages 0 and 1 are not evaluated here; pass has
                    // already filtered the position.
                    if (b.runMasked(ii, x, y, 2, &score) >= 1) {
                        HHit h;
                        h.score = score;
                        h.x = x;
                        h.y = y;
                        h.w = sc.ww;
                        h.h = sc.wh;
                        raw.push_back(h);
                    }
                    // After any position that got past the precheck, hit or not, the next two
                    // columns are skipped.
                    c += 3;
                }
            }
        }
        if (!raw.empty() || retried) break;
        // Set before the second scan so that the loop ends even if that finds nothing either.
        retried = true;
        s = 2.0;
        while (s < smax) s *= 1.1;
        s /= 1.1;
        down = 0.909;
    }
    const std::vector<HHit> g = group(raw);
    if (g.empty()) return {};
    size_t bi = 0;
    // Scores are summed per group, so both the margins and the number of hits count; on a tie the
    // earlier group stays.
    for (size_t i = 1; i < g.size(); ++i)
        if (g[i].score > g[bi].score) bi = i;
    *count = raw.empty() ? 0 : 1;
    return {g[bi]};
}

namespace {

void put(std::vector<uint8_t>* o, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads a little-endian value and advances p. It does no bounds check, so callers must first make
// sure that enough bytes remain.
uint64_t get(const std::vector<uint8_t>& b, size_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(b[*p + i]) << (8 * i);
    *p += bytes;
    return v;
}

}  // namespace

// Layout: 7 header bytes, 12 per stage, 24 per stump and 5 per rectangle. A model with one stage
// and one two-rectangle stump takes 7 + 12 + 24 + 10 = 53 bytes. Stage count, model size and
// rectangle fields get one byte each, so values above 255 would lose their high bits.
std::vector<uint8_t> writeHaar(const HModel& m) {
    std::vector<uint8_t> o;
    size_t stumps = 0;
    for (const HStage& s : m.stages) stumps += s.stumps.size();
    // This number is computed from the stage and stump counts and isn't the length of the packed
    // bytes; readHaar skips it.
    put(&o, 160 + 24 * m.stages.size() + 144 * stumps, 4);
    put(&o, m.stages.size(), 1);
    put(&o, static_cast<uint64_t>(m.W), 1);
    put(&o, static_cast<uint64_t>(m.H), 1);
    for (const HStage& s : m.stages) {
        put(&o, s.stumps.size(), 4);
        put(&o, static_cast<uint64_t>(s.thr), 8);
        for (const HStump& t : s.stumps) {
            put(&o, static_cast<uint64_t>(t.leaf[0]), 8);
            put(&o, static_cast<uint64_t>(t.leaf[1]), 8);
            put(&o, 0, 1);
            put(&o, 255, 1);
            put(&o, static_cast<uint32_t>(t.thr), 4);
            put(&o, 0, 1);
            put(&o, static_cast<uint64_t>(t.nrect), 1);
            for (int k = 0; k < t.nrect; ++k) {
                // The first rectangle's weight isn't preserved: it reads back as 255, which does
                // no harm because bindFeature derives that weight itself.
                put(&o, k == 0 ? 255 : t.r[k].weight, 1);
                put(&o, t.r[k].x, 1);
                put(&o, t.r[k].y, 1);
                put(&o, t.r[k].w, 1);
                put(&o, t.r[k].h, 1);
            }
        }
    }
    return o;
}

// Reverses writeHaar, checking the remaining length before each stage, stump and rectangle list.
// The model is filled as reading proceeds, so after a false return it may hold part of the data
// and must not be used.
bool readHaar(const std::vector<uint8_t>& b, HModel* m) {
    if (b.size() < 7) return false;
    size_t p = 4;
    const int ns = static_cast<int>(get(b, &p, 1));
    m->W = static_cast<int>(get(b, &p, 1));
    m->H = static_cast<int>(get(b, &p, 1));
    m->stages.clear();
    for (int s = 0; s < ns; ++s) {
        if (p + 12 > b.size()) return false;
        HStage st;
        const int n = static_cast<int32_t>(get(b, &p, 4));
        st.thr = static_cast<int64_t>(get(b, &p, 8));
        for (int j = 0; j < n; ++j) {
            if (p + 24 > b.size()) return false;
            HStump t;
            t.leaf[0] = static_cast<int64_t>(get(b, &p, 8));
            t.leaf[1] = static_cast<int64_t>(get(b, &p, 8));
            p += 2;
            t.thr = static_cast<int32_t>(get(b, &p, 4));
            p += 1;
            t.nrect = static_cast<int>(get(b, &p, 1));
            // Bounds nrect before it indexes r, and makes sure the 5-byte rectangles are all
            // present.
            if (t.nrect < 2 || t.nrect > 3 || p + 5u * t.nrect > b.size()) return false;
            for (int k = 0; k < t.nrect; ++k) {
                t.r[k].weight = b[p];
                t.r[k].x = b[p + 1];
                t.r[k].y = b[p + 2];
                t.r[k].w = b[p + 3];
                t.r[k].h = b[p + 4];
                p += 5;
            }
            st.stumps.push_back(t);
        }
        m->stages.push_back(st);
    }
    // Leftover bytes count as failure too, so the data must end exactly after the last stump.
    return p == b.size();
}

}  // namespace lmt
