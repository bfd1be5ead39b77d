/*
 * Evaluates a cascade of rectangle features at three fixed window scales, scans images with it and
 * stores it as bytes. UBoundModel::bind turns the classifiers' rectangles into element offsets for
 * one row stride, so testing a window only adds its own offset. detectUpright builds the integral
 * images, calls run over a grid of positions and groups the windows that pass. run computes the
 * inverse deviation once, then hands it to stageSum stage by stage until one fails. bind must come
 * first, with the stride of the integral image to be scanned. writeUpright and readUpright share
 * one byte layout and must change together.
 */
#include "tools/train_landmarks/upright.h"

#include <algorithm>
#include <cstdlib>

#include "cascade/arith.h"
#include "tools/train_landmarks/grouping.h"

namespace lmt {

// Index 0 is the largest scale. For W = 20 the factors are about 2.011, 1.749 and 1.521, which
// give windows 40, 35 and 30 wide and inner windows 36, 31 and 27 wide.
UScales uprightScales(int W, int H) {
    UScales sc{};
    const int n = kEyeScales;
    double s = 1.520875;
    for (int i = 0; i < n; ++i) {
        // The index falls while the scale grows, so area[k] lands beside the s[k] that the later
        // loop fills from the largest down; inverseDeviation relies on that pairing.
        sc.area[n - 1 - i] = static_cast<int64_t>(static_cast<int>((W - 2) * s + 0.5)) *
                             static_cast<int>((H - 2) * s + 0.5);
        s = s * 1.15;
    }
    s = 1.520875;
    for (int i = 1; i < n; ++i) s = s * 1.15;
    // Repeated multiplication by 1/1.15 can end a hair under 1.520875; without the tolerance the
    // smallest scale could be left at zero.
    for (int k = 0; k < n && s > 1.520875 - 0.0001; ++k) {
        sc.s[k] = s;
        sc.t[k] = static_cast<int32_t>(s * 1024);
        sc.inset[k] = static_cast<int>(s + 0.5);
        sc.iw[k] = static_cast<int>((W - 2) * s + 0.5);
        sc.ih[k] = static_cast<int>((H - 2) * s + 0.5);
        sc.ww[k] = static_cast<int>(W * s + 0.5);
        sc.wh[k] = static_cast<int>(H * s + 0.5);
        // The scan step is never under 2 pixels: the two smaller scales get 2048, the largest
        // 2059.
        sc.stepQ10[k] = static_cast<int32_t>(std::max(s, 2.0) * 1024);
        s = s * 0.8695652173913044;
    }
    return sc;
}

// The offsets are relative to the window's top left element and hold only for row stride R.
UBound bindClassifier(const UClassifier& c, int32_t t, int R) {
    // Integer rounding rules for lengths, all derived from t. With t = 2059: S(6) = 12, its half
    // Hf(6) = 6, its third T3(6) = 4, the quarter Q4(8) = 4, and D(3) = 6 from the doubled length
    // 12.
    auto S = [t](int v) { return (t * v + 512) >> 10; };
    auto Hf = [&](int v) { return (S(v) + 1) >> 1; };
    auto T3 = [&](int v) { return (S(v) * 1365 + 2048) >> 12; };
    auto Q4 = [t](int v) { return (t * v + 512) >> 12; };
    auto D = [t](int v) { return (((2 * t * v + 512) >> 10) + 1) >> 1; };
    auto at = [R](int x, int y) { return x + y * R; };
    const RectWord& r0 = c.r[0];
    const RectWord& r1 = c.r[1];
    UBound b;
    switch (c.kind) {
        case kEdgeX: case kEdgeY: case kLineX: case kLineY:
        case kEndThirdX: case kEndThirdY: case kEndQuarterX: case kEndQuarterY: {
            const bool xType = c.kind == kEdgeX || c.kind == kLineX || c.kind == kEndThirdX || c.kind == kEndQuarterX;
            auto F = [&](int v) {
                if (c.kind == kEdgeX || c.kind == kEdgeY) return Hf(v);
                if (c.kind == kEndQuarterX || c.kind == kEndQuarterY) return Q4(v);
                return T3(v);
            };
            int a, bb;
            // r0 spans the whole feature and r1 one part of it. Equal heights mean the cut runs
            // along x, so only the width is divided; otherwise only the height is.
            if (r0.h == r1.h) {
                a = F(r0.w);
                bb = S(r1.h);
            } else {
                a = S(r1.w);
                bb = F(r0.h);
            }
            b.A = at(S(r0.x), S(r0.y));
            // p steps from one part to the next and q spans across them, which lets featureValue
            // use one formula for both directions.
            if (xType) {
                b.p = a;
                b.q = bb * R;
            } else {
                b.p = bb * R;
                b.q = a;
            }
            // The end kinds also need the origin of their weighted part. The comparison relies on
            // these kinds standing last in RectKind.
            if (c.kind >= kEndThirdX) b.A2 = r0.h == r1.h ? at(S(r1.x), S(r0.y)) : at(S(r0.x), S(r1.y));
            break;
        }
        case kChecker:
            b.A = at(S(r0.x), S(r0.y));
            b.p = Hf(r0.w);
            b.q = Hf(r0.h) * R;
            break;
        case kShiftedPair: {
            const int a = D(r0.w), bb = D(r0.h);
            b.p = a;
            b.q = bb * R;
            if (r1.x == r0.x) {
                b.A = at(S(r0.x), S(r0.y));
                b.A2 = at(S(r0.x), S(r1.y));
            } else if (r1.y == r0.y) {
                b.A = at(S(r0.x), S(r0.y));
                b.A2 = at(S(r1.x), S(r0.y));
            } else if (r1.y - r0.y == r0.h / 2) {
                b.A = at(S(r0.x), S(r0.y));
                b.A2 = at(S(r1.x), S(r1.y));
            } else if (r0.x < r1.x) {
                b.A = at(S(r0.x), S(r0.y));
                // For a diagonal pair the second corner comes from the scaled size, not from
                // rounding r1's own corner, so the rectangles still touch after scaling.
                b.A2 = at(S(r0.x) + a, S(r0.y) + bb);
            } else {
                b.A = at(S(r1.x) + a, S(r0.y));
                b.A2 = at(S(r1.x), S(r0.y) + bb);
            }
            break;
        }
        case kTransposedPair: {
            const int a = S(r0.w), bb = S(r0.h);
            b.p = a;
            b.q = bb * R;
            // The second rectangle is the first turned on its side: bb wide and a high, hence the
            // same area.
            b.p2 = bb;
            b.q2 = a * R;
            if (r0.x < r1.x) {
                b.A = at(S(r0.x), S(r0.y));
                b.A2 = at(S(r0.x) + a, S(r0.y) + bb);
            } else {
                // Here r1 lies to the left and is bb wide, so r0 begins bb after r1's scaled left
                // edge.
                b.A = at(S(r1.x) + bb, S(r0.y));
                b.A2 = at(S(r1.x), S(r0.y) + bb);
            }
            break;
        }
        default:
            break;
    }
    return b;
}

namespace {

// The formula is symmetric in p and q, so either may be the row step. Wrapped table entries still
// give the right result while the box's own sum fits in 32 bits.
inline int32_t box(const int32_t* I, int32_t A, int32_t p, int32_t q) {
    return cas::wrapAdd(cas::wrapSub(cas::wrapSub(I[A], I[A + p]), I[A + q]), I[A + p + q]);
}

}  // namespace

// Weights and equal part sizes cancel, so a uniform area gives 0 for every kind.
int32_t featureValue(int kind, const UBound& b, const int32_t* I) {
    using cas::wrapMul;
    using cas::wrapSub;
    using cas::wrapAdd;
    switch (kind) {
        case kEdgeX: case kEdgeY:
            return wrapSub(box(I, b.A, b.p, b.q), box(I, b.A + b.p, b.p, b.q));
        case kLineX: case kLineY:
            // Three times the middle minus the whole equals twice the middle minus both sides:
            // parts 10, 40, 10 give 120 - 60 = 60.
            return wrapSub(wrapMul(3, box(I, b.A + b.p, b.p, b.q)), box(I, b.A, 3 * b.p, b.q));
        case kChecker:
            return wrapSub(wrapSub(wrapAdd(box(I, b.A, b.p, b.q), box(I, b.A + b.p + b.q, b.p, b.q)),
                                   box(I, b.A + b.p, b.p, b.q)),
                           box(I, b.A + b.q, b.p, b.q));
        case kShiftedPair:
            return wrapSub(box(I, b.A2, b.p, b.q), box(I, b.A, b.p, b.q));
        case kTransposedPair:
            return wrapSub(box(I, b.A2, b.p2, b.q2), box(I, b.A, b.p, b.q));
        case kEndThirdX: case kEndThirdY:
            return wrapSub(wrapMul(3, box(I, b.A2, b.p, b.q)), box(I, b.A, 3 * b.p, b.q));
        case kEndQuarterX: case kEndQuarterY:
            return wrapSub(wrapMul(4, box(I, b.A2, b.p, b.q)), box(I, b.A, 4 * b.p, b.q));
        default:
            return 0;
    }
}

int32_t inverseDeviation(const UScales& sc, int k, const Integral& ii, int32_t o) {
    const int R = ii.stride();
    const int c = sc.inset[k], w = sc.iw[k], h = sc.ih[k];
    const int32_t tl = o + c + c * R, tr = tl + w, bl = tl + h * R, br = bl + w;
    const int32_t S = cas::wrapAdd(cas::wrapSub(cas::wrapSub(ii.s[tl], ii.s[tr]), ii.s[bl]), ii.s[br]);
    const int32_t Q = cas::wrapAdd(cas::wrapSub(cas::wrapSub(ii.q[tl], ii.q[tr]), ii.q[bl]), ii.q[br]);
    // V is the squared area times the variance. A uniform inner window of 36 x 36 pixels at 100
    // has S = 129600 and Q = 12960000, so Q * 1296 equals S * S and V is 0. The products need 64
    // bits.
    const int64_t V = static_cast<int64_t>(Q) * sc.area[k] - static_cast<int64_t>(S) * S;
    if (V <= 0) return 0;
    return cas::varianceFactor(V);
}

void UBoundModel::bind(const UModel& m, int stride, int stages) {
    // Only the pointer is kept: the model must outlive this object, and its classifiers must not
    // be reordered after binding, because stageSum pairs them with their offsets by index.
    model = &m;
    R = stride;
    sc = uprightScales(m.W, m.H);
    // A negative count binds all stages; a count given must not exceed the model's.
    stagesBound = stages < 0 ? static_cast<int>(m.stages.size()) : stages;
    for (int k = 0; k < kEyeScales; ++k) {
        bound[k].assign(stagesBound, {});
        for (int i = 0; i < stagesBound; ++i)
            for (const UClassifier& c : m.stages[i].cls) bound[k][i].push_back(bindClassifier(c, sc.t[k], R));
    }
}

int32_t UBoundModel::stageSum(int stage, int k, int32_t g, const int32_t* I) const {
    const UStage& st = model->stages[stage];
    const std::vector<UBound>& bb = bound[k][stage];
    int32_t sum = 0;
    for (size_t j = 0; j < st.cls.size(); ++j) {
        const UClassifier& c = st.cls[j];
        const int32_t f = featureValue(c.kind, bb[j], I);
        // The bin indexes the table of 48 entries directly, so normalizedBin has to deliver 0 to
        // 47.
        const int32_t bin = cas::normalizedBin(8192 - c.bias, c.gain, cas::wrapMul(g, f));
        sum = cas::wrapAdd(sum, c.bins[bin]);
    }
    return sum;
}

int UBoundModel::run(const Integral& ii, int x, int y, int k, int32_t* score, int stages) const {
    const int32_t o = x + y * R;
    const int32_t g = inverseDeviation(sc, k, ii, o);
    if (g == 0) {
        if (score) *score = 0;
        return 0;
    }
    // Asking for more stages than were bound is cut back to the bound ones.
    const int n = stages < 0 ? stagesBound : std::min(stages, stagesBound);
    const int32_t* I = ii.s.data() + o;
    int32_t margin = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t sum = stageSum(i, k, g, I);
        // Subtracting threshold - 1 makes d at least 1 exactly when the sum reaches the threshold.
        // With threshold 5000 and sum 7048, d is 2049 and adds 2 to the margin.
        const int32_t d = cas::wrapSub(sum, model->stages[i].threshold - 1);
        // The score is left untouched on this path, so callers must check the result first.
        if (d < 1) return -i;
        margin = cas::wrapAdd(margin, d >> 10);
    }
    if (score) *score = margin;
    return 1;
}

namespace {

struct Hit {
    int x, y, w, h, score;
};

bool similar(const Hit& a, const Hit& b) {
    // The position tolerance is a fifth of a's size, 8 pixels for a width of 40. Widths may differ
    // by about a fifth: 35 and 40 match, 30 and 40 do not, though both can join one class through
    // a 35.
    const int dx = (a.w + 2) / 5, dy = (a.h + 2) / 5;
    return std::abs(b.x - a.x) <= dx && std::abs(b.y - a.y) <= dy && b.w <= (6 * a.w + 2) / 5 && a.w <= (6 * b.w + 2) / 5;
}

}  // namespace

std::vector<UGroup> detectUpright(const UBoundModel& bm, const Gray& img, int minNeighbours) {
    Integral ii;
    integral(img, &ii);
    std::vector<Hit> hits;
    for (int k = 0; k < kEyeScales; ++k) {
        const int32_t step = bm.sc.stepQ10[k];
        const int ww = bm.sc.ww[k], wh = bm.sc.wh[k];
        // Half a step is held back so that rounded positions stay inside. A height of 100 with a
        // 40-pixel window and step 2059 gives 29 rows, the last at y = 56. An image smaller than
        // the window gives none.
        const int rows = ((img.h - wh) * 1024 - step / 2) / step;
        const int cols = ((img.w - ww) * 1024 - step / 2) / step;
        if (rows <= 0 || cols <= 0) continue;
        for (int r = 0; r < rows; ++r) {
            const int y = (r * step + 512) >> 10;
            for (int c = 0; c < cols;) {
                const int x = (c * step + 512) >> 10;
                int32_t score = 0;
                const int res = bm.run(ii, x, y, k, &score);
                if (res == 1) hits.push_back({x, y, ww, wh, score});
                // A window that got past stage 0 but failed later moves on by one column; a pass,
                // a flat window or a stage 0 failure skips one.
                c += res < 0 ? 1 : 2;
            }
        }
    }
    std::vector<UGroup> out;
    if (minNeighbours <= 0) {
        for (const Hit& h : hits) out.push_back({h.x, h.y, h.w, h.h, 1, h.score});
        return out;
    }
    int nc = 0;
    const std::vector<int> label = partition(hits, similar, &nc);
    const ClassSums cs = sumClasses(hits, label, nc);
    int64_t M = 0;
    // Only classes with the highest hit count go on; ties all stay.
    for (int l = 0; l < nc; ++l) M = std::max(M, cs.count[l]);
    std::vector<UGroup> groups;
    for (int l = 0; l < nc; ++l) {
        if (cs.count[l] != M || cs.count[l] < minNeighbours) continue;
        const int64_t n = cs.count[l];
        // Means are rounded to nearest in integers: a sum of 42 over 4 hits gives 88 / 8 = 11. The
        // score's mean is truncated instead.
        groups.push_back({static_cast<int>((2 * cs.x[l] + n) / (2 * n)), static_cast<int>((2 * cs.y[l] + n) / (2 * n)),
                          static_cast<int>((2 * cs.w[l] + n) / (2 * n)), static_cast<int>((2 * cs.h[l] + n) / (2 * n)),
                          static_cast<int>(n), static_cast<int>(cs.score[l] / n)});
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        bool keep = true;
        const UGroup& gi = groups[i];
        for (size_t j = 0; j < groups.size() && keep; ++j) {
            if (j == i) continue;
            const UGroup& gj = groups[j];
            // The other box is widened by a fifth on each side before the containment test: one 40
            // wide at x = 10 covers 2 to 58.
            const int dx = static_cast<int>(0.2 * gj.w + 0.5), dy = static_cast<int>(0.2 * gj.h + 0.5);
            if (gj.x - dx <= gi.x && gj.y - dy <= gi.y && gi.x + gi.w <= gj.x + gj.w + dx &&
                gi.y + gi.h <= gj.y + gj.h + dy && (gj.count > std::max(gi.count, 3) || gi.count < 3))
                keep = false;
        }
        if (keep) out.push_back(gi);
    }
    return out;
}

namespace {

// Low byte first by shifting, so the stream does not depend on the host's byte order.
void put32(std::vector<uint8_t>* o, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) o->push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Does no bounds check; the caller must have made sure that four bytes remain at *p.
int32_t get32(const std::vector<uint8_t>& b, size_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[*p + i]) << (8 * i);
    *p += 4;
    return static_cast<int32_t>(u);
}

}  // namespace

std::vector<uint8_t> writeUpright(const UModel& m) {
    std::vector<uint8_t> o;
    int total = 0;
    for (const UStage& s : m.stages) total += static_cast<int>(s.cls.size());
    put32(&o, 178596);  // first word: not read by the loader; the model's own tag
    put32(&o, static_cast<int32_t>(m.stages.size()));
    put32(&o, m.W);
    put32(&o, m.H);
    for (const UStage& s : m.stages) {
        int counts[kKindCount] = {};
        for (const UClassifier& c : s.cls) ++counts[c.kind];
        put32(&o, static_cast<int32_t>(s.cls.size()));
        for (int k = 0; k < kKindCount; ++k) put32(&o, counts[k]);
        put32(&o, s.threshold);
        // A classifier's kind is not stored, only implied by the group counts, so the grouping is
        // part of the format. Reordering leaves stage sums unchanged because addition, even
        // wrapping, does not depend on order.
        for (int k = 0; k < kKindCount; ++k)
            for (const UClassifier& c : s.cls) {
                if (c.kind != k) continue;
                const int nr = k == kChecker ? 3 : 2;
                for (int r = 0; r < nr; ++r) {
                    o.push_back(c.r[r].x);
                    o.push_back(c.r[r].y);
                    o.push_back(c.r[r].w);
                    o.push_back(c.r[r].h);
                }
                for (int b = 0; b < kBins; ++b) put32(&o, c.bins[b]);
                put32(&o, c.bias);
                put32(&o, c.gain);
            }
    }
    (void)total;
    return o;
}

// Rejects truncated data, counts that disagree and trailing bytes. On false, m may already hold
// the new size and some of the stages.
bool readUpright(const std::vector<uint8_t>& b, UModel* m) {
    size_t p = 0;
    if (b.size() < 16) return false;
    get32(b, &p);
    const int ns = get32(b, &p);
    m->W = get32(b, &p);
    m->H = get32(b, &p);
    m->stages.clear();
    for (int s = 0; s < ns; ++s) {
        // A stage header is 13 words: the total, 11 counts by kind and the threshold, 52 bytes.
        if (p + 52 > b.size()) return false;
        UStage st;
        const int n = get32(b, &p);
        int counts[kKindCount];
        for (int k = 0; k < kKindCount; ++k) counts[k] = get32(b, &p);
        st.threshold = get32(b, &p);
        for (int k = 0; k < kKindCount; ++k)
            for (int j = 0; j < counts[k]; ++j) {
                UClassifier c;
                c.kind = k;
                const int nr = k == kChecker ? 3 : 2;
                // One record is 4 bytes per rectangle plus 50 words (48 bins, bias, gain): 212
                // bytes for a checker, 208 for other kinds.
                if (p + 4 * nr + 4 * 50 > b.size()) return false;
                for (int r = 0; r < nr; ++r) {
                    c.r[r] = {b[p], b[p + 1], b[p + 2], b[p + 3]};
                    p += 4;
                }
                for (int q = 0; q < kBins; ++q) c.bins[q] = get32(b, &p);
                c.bias = get32(b, &p);
                c.gain = get32(b, &p);
                st.cls.push_back(c);
            }
        if (static_cast<int>(st.cls.size()) != n) return false;
        m->stages.push_back(st);
    }
    return p == b.size();
}

void reportedCentre(const EyeWindow& w, int x, int y, int ww, int wh, int* cx, int* cy) {
    const int64_t fx = (static_cast<int64_t>(w.w) << 16) / kEyePatch, fy = (static_cast<int64_t>(w.h) << 16) / kEyePatch;
    int64_t bx = x + kEyePatch / 30;
    const int64_t by = y + kEyePatch / 40;
    // Mirroring turns the right edge into the left one, so the width is subtracted as well.
    if (w.mirror) bx = kEyePatch - bx - ww;
    // Left edge and width are scaled and truncated separately; scaling the centre directly could
    // differ by a pixel.
    const int64_t X = (fx * bx) >> 16, Y = (fy * by) >> 16, Wd = (fx * ww) >> 16, Hd = (fy * wh) >> 16;
    *cx = static_cast<int>(w.x + X + (Wd >> 1));
    *cy = static_cast<int>(w.y + Y + (Hd >> 1));
}

}  // namespace lmt
