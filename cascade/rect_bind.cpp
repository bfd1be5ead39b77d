// Rectangle-feature cascades: binding every feature to ready-made offsets into the
// 32-bit sum for each window scale and orientation. All rounding of feature
// geometry happens here, once, in fixed point.
#include <algorithm>

#include "cascade/cascade.h"
#include "cascade/rect_layout.h"
#include "cascade/stream.h"

namespace {

// A pixel box whose far edges x + w and y + h are corner positions in the integral, so they may
// equal W itself.
struct Rect {
    int32_t x, y, w, h;
};

// A feature at one scale, upright: one rectangle (the whole) for the five
// one-rectangle kinds, two for the pair kinds; the step sizes of each.
struct Geometry {
    int32_t count;
    Rect r[2];
    // Width (u) and height (v) of the unit box the evaluators sum; a three-part line has r[0].w =
    // 3 * u[0]. Index 1 is read by writeEntry only for the transposed pair, whose second box has
    // its sides exchanged.
    int32_t u[2];
    int32_t v[2];
    // EndQuarterX: the whole's start and quarter, for the turned rest.
    int32_t wholeX;
    int32_t quarter;
    bool quarterAtRight;
};

struct Scaler {
    int32_t t;  // scale in Q10
    // Rounds to the nearest pixel: with t = 1228, S(5) = (6140 + 512) >> 10 = 6.
    int32_t S(int32_t v) const { return (t * v + 512) >> 10; }
    // Works on the already rounded size and rounds up, so both halves stay equal: at t = 1228,
    // S(6) = 7 and half(6) = 4, which makes the whole 8 pixels wide.
    int32_t half(int32_t v) const { return (S(v) + 1) >> 1; }
    int32_t third(int32_t v) const { return (S(v) * 1365 + 2048) >> 12; }
    // Equals S(v) >> 2, so it rounds down where third rounds to nearest: a scaled size of 7 gives
    // a quarter of 1.
    int32_t quarter(int32_t v) const { return (t * v + 512) >> 12; }
};

// Scales one small unit size first and builds the whole as a multiple of it, so that the boxes
// compared with each other keep exact area ratios. Scaling whole and part separately could leave
// them a pixel apart, and a flat window would then no longer give a zero response.
Geometry upright(int32_t kind, const RectSlot* slots, const Scaler& sc) {
    const RectWord& a = slots[0].rect;
    const RectWord& b = slots[1].rect;
    const RectWord& q = slots[2].rect;
    const int32_t x0 = a.x, y0 = a.y, w0 = a.width, h0 = a.height;
    const int32_t x1 = b.x, y1 = b.y, w1 = b.width, h1 = b.height;
    Geometry g{};
    g.count = 1;
    switch (kind) {
        case CAS_RECT_EDGE_X: {
            // The scaled dividing line S(x0 + w1) is the fixed point, with s pixels on each side.
            // With t = 1228, x0 = 2, w0 = 6 and w1 = 3 the line is at 6 and s is 4, so the box
            // runs from 2 to 10.
            const int32_t s = sc.half(w0), H = sc.S(h1);
            g.r[0] = {sc.S(x0 + w1) - s, sc.S(y0), 2 * s, H};
            g.u[0] = s; g.v[0] = H;
            break;
        }
        case CAS_RECT_EDGE_Y: {
            const int32_t s = sc.half(h0), Wd = sc.S(w1);
            g.r[0] = {sc.S(x0), sc.S(y0 + h1) - s, Wd, 2 * s};
            g.u[0] = Wd; g.v[0] = s;
            break;
        }
        case CAS_RECT_LINE_X: {
            // The left edge of the middle third is the fixed point here; the whole starts one unit
            // before it.
            const int32_t s = sc.third(w0), H = sc.S(h1);
            g.r[0] = {sc.S(x1) - s, sc.S(y1), 3 * s, H};
            g.u[0] = s; g.v[0] = H;
            break;
        }
        case CAS_RECT_LINE_Y: {
            const int32_t s = sc.third(h0), Wd = sc.S(w1);
            g.r[0] = {sc.S(x1), sc.S(y1) - s, Wd, 3 * s};
            g.u[0] = Wd; g.v[0] = s;
            break;
        }
        case CAS_RECT_CHECKER: {
            // The third rectangle's corner gives the centre at which the four quadrants meet.
            const int32_t sa = sc.half(w0), sb = sc.half(h0);
            g.r[0] = {sc.S(q.x) - sa, sc.S(q.y) - sb, 2 * sa, 2 * sb};
            g.u[0] = sa; g.v[0] = sb;
            break;
        }
        case CAS_RECT_SHIFTED_PAIR: {
            // Scaling the doubled side and halving it can differ from S(w0): at t = 1228 a side of
            // 2 gives (5 + 1) >> 1 = 3, whereas S(2) = 2.
            const int32_t sa = (sc.S(2 * w0) + 1) >> 1, sb = (sc.S(2 * h0) + 1) >> 1;
            g.count = 2;
            // Boxes that share a row or column, or are offset by half a height, are placed
            // independently. In the other two cases they touch at a corner, so both are laid out
            // from one scaled point; rounding each alone could open a gap or make them overlap.
            if (x1 == x0 || y1 == y0 || y1 - y0 == (h0 >> 1)) {
                g.r[0] = {sc.S(x0), sc.S(y0), sa, sb};
                g.r[1] = {sc.S(x1), sc.S(y1), sa, sb};
            } else if (x0 < x1) {
                g.r[1] = {sc.S(x1), sc.S(y1), sa, sb};
                g.r[0] = {sc.S(x1) - sa, sc.S(y1) - sb, sa, sb};
            } else {
                g.r[0] = {sc.S(x1 + w1), sc.S(y1) - sb, sa, sb};
                g.r[1] = {sc.S(x1 + w1) - sa, sc.S(y1), sa, sb};
            }
            g.u[0] = g.u[1] = sa; g.v[0] = g.v[1] = sb;
            break;
        }
        case CAS_RECT_TRANSPOSED_PAIR: {
            // The second box is the first with its sides exchanged, so A and B serve both, and the
            // shared corner is again scaled only once.
            const int32_t A = sc.S(w0), B = sc.S(h0);
            g.count = 2;
            if (x0 < x1) {
                g.r[1] = {sc.S(x1), sc.S(y1), B, A};
                g.r[0] = {sc.S(x1) - A, sc.S(y1) - B, A, B};
            } else {
                g.r[0] = {sc.S(x1 + w1), sc.S(y1) - B, A, B};
                g.r[1] = {sc.S(x1 + w1) - B, sc.S(y1), B, A};
            }
            g.u[0] = A; g.v[0] = B; g.u[1] = B; g.v[1] = A;
            break;
        }
        case CAS_RECT_END_THIRD_X: {
            const int32_t s = sc.third(w0), H = sc.S(h1);
            g.count = 2;
            g.r[0] = {sc.S(x0), sc.S(y0), 3 * s, H};
            // The end box keeps its own rounded position, so it need not line up exactly with the
            // last third of the whole; placeInside therefore measures both boxes.
            g.r[1] = {sc.S(x1), sc.S(y0), s, H};
            g.u[0] = g.u[1] = s; g.v[0] = g.v[1] = H;
            break;
        }
        case CAS_RECT_END_THIRD_Y: {
            const int32_t s = sc.third(h0), Wd = sc.S(w1);
            g.count = 2;
            g.r[0] = {sc.S(x0), sc.S(y0), Wd, 3 * s};
            g.r[1] = {sc.S(x0), sc.S(y1), Wd, s};
            g.u[0] = g.u[1] = Wd; g.v[0] = g.v[1] = s;
            break;
        }
        case CAS_RECT_END_QUARTER_X: {
            const int32_t s = sc.quarter(w0), H = sc.S(h1);
            g.count = 2;
            // Here r[0] is the three-quarter rest and not the whole: it starts one quarter in when
            // the quarter is on the left. The vertical kind below stores the whole of 4 * s
            // instead, and the evaluators weight the two kinds by 3 and 4 to match.
            g.r[0] = {x1 == x0 ? sc.S(x0) + s : sc.S(x0), sc.S(y0), 3 * s, H};
            g.r[1] = {sc.S(x1), sc.S(y0), s, H};
            g.u[0] = g.u[1] = s; g.v[0] = g.v[1] = H;
            g.wholeX = sc.S(x0);
            g.quarter = s;
            g.quarterAtRight = x1 != x0;
            break;
        }
        default: {  // CAS_RECT_END_QUARTER_Y
            const int32_t s = sc.quarter(h0), Wd = sc.S(w1);
            g.count = 2;
            g.r[0] = {sc.S(x0), sc.S(y0), Wd, 4 * s};
            g.r[1] = {sc.S(x0), sc.S(y1), Wd, s};
            g.u[0] = g.u[1] = Wd; g.v[0] = g.v[1] = s;
            break;
        }
    }
    return g;
}

// Moves the feature's rectangles together into [0, W] on both axes. False when the
// feature is wider or taller than the window, so that it must be rebound smaller.
bool placeInside(Geometry* g, int32_t W, bool* moved) {
    // The bounding box over all rectangles is used so that a pair moves as one and keeps its
    // relative position.
    int32_t minX = g->r[0].x, maxX = g->r[0].x + g->r[0].w;
    int32_t minY = g->r[0].y, maxY = g->r[0].y + g->r[0].h;
    for (int32_t i = 1; i < g->count; ++i) {
        minX = std::min(minX, g->r[i].x);
        maxX = std::max(maxX, g->r[i].x + g->r[i].w);
        minY = std::min(minY, g->r[i].y);
        maxY = std::max(maxY, g->r[i].y + g->r[i].h);
    }
    // Returning here leaves the geometry and *moved untouched; the caller then tries a smaller
    // scale.
    if (maxX - minX > W || maxY - minY > W) return false;
    // As the extent fits in W, a shift that cures one side cannot push the other side out. With W
    // = 24 and an extent from 20 to 25, dx is -1.
    const int32_t dx = minX < 0 ? -minX : (maxX > W ? W - maxX : 0);
    const int32_t dy = minY < 0 ? -minY : (maxY > W ? W - maxY : 0);
    *moved = dx != 0 || dy != 0;
    for (int32_t i = 0; i < g->count; ++i) {
        g->r[i].x += dx;
        g->r[i].y += dy;
    }
    // writeEntry still reads wholeX after this, so it has to follow the shift.
    g->wholeX += dx;
    return true;
}

bool inside(const Rect& r, int32_t W) { return r.x >= 0 && r.y >= 0 && r.x + r.w <= W && r.y + r.h <= W; }

// Maps an upright box into the window seen in orientation o. With W = 24, {2, 3, 8, 4} becomes {3,
// 14, 4, 8} for 2, {17, 2, 4, 8} for 3 and {14, 17, 8, 4} for 4. The clamps change nothing for a
// box that placeInside has accepted.
Rect turn(const Rect& r, int32_t o, int32_t W) {
    switch (o) {
        case 1: return {r.x, r.y, r.w, r.h};
        case 2: return {std::max(r.y, 0), std::max(W - r.x - r.w, 0), r.h, r.w};
        case 3: return {std::max(W - r.y - r.h, 0), std::max(r.x, 0), r.h, r.w};
        default: return {W - r.x - r.w, W - r.y - r.h, r.w, r.h};
    }
}

enum class Corner { TopLeft, TopRight, BottomRight };

// Must agree with the step signs in responseStraight and responseTurned: a bottom-right anchor
// goes with negative steps, and the checker's top-right anchor with the move back by 2 * u.
// Changing a corner here alone makes the evaluator read other pixels.
Corner anchorCorner(int32_t kind, int32_t o) {
    if (o == 1) return Corner::TopLeft;
    if (o == 4) return Corner::BottomRight;
    if (kind == CAS_RECT_CHECKER) return Corner::TopRight;
    if ((kind == CAS_RECT_EDGE_X && o == 2) || (kind == CAS_RECT_EDGE_Y && o == 3)) return Corner::BottomRight;
    return Corner::TopLeft;
}

void cornerOf(const Rect& r, Corner c, int32_t* x, int32_t* y) {
    *x = c == Corner::TopLeft ? r.x : r.x + r.w;
    *y = c == Corner::BottomRight ? r.y + r.h : r.y;
}

// Writes a feature's entry (and, at scale 1.0, its packed word) in orientation o.
int32_t* writeEntry(int32_t kind, const Geometry& g, bool adjusted, int32_t o, int32_t W, int32_t stride,
                    int32_t* out, uint32_t* packed) {
    const bool swap = o == 2 || o == 3;
    const Corner corner = anchorCorner(kind, o);
    int32_t ax[2] = {0, 0}, ay[2] = {0, 0};
    for (int32_t i = 0; i < g.count; ++i) {
        Rect r = turn(g.r[i], o, W);
        if (kind == CAS_RECT_END_QUARTER_X && i == 0 && o == 2 && !adjusted) {
            // The rest turned from the whole: clamped before the quarter is added.
            Rect e = r;
            // This differs from the plain turn only when the whole would pass the window's edge.
            // With W = 24, wholeX = 17 and a quarter of 2 on the right, turn gives y = 24 - 17 - 6
            // = 1, while this gives max(-1, 0) + 2 = 2.
            e.y = std::max(W - g.wholeX - 4 * g.quarter, 0) + (g.quarterAtRight ? g.quarter : 0);
            if (inside(e, W)) r = e;
        }
        cornerOf(r, corner, &ax[i], &ay[i]);
    }
    const int32_t u0 = swap ? g.v[0] : g.u[0];
    const int32_t v0 = swap ? g.u[0] : g.v[0];
    // Offsets are counted in sum elements, with row steps already multiplied by the stride: corner
    // (2, 3) with u = v = 4 and stride 321 gives 965, 4, 1284. Entries therefore hold only for a
    // sum of this row width.
    out[0] = ax[0] + stride * ay[0];
    out[1] = u0;
    out[2] = v0 * stride;
    if (g.count == 2) out[3] = ax[1] + stride * ay[1];
    if (kind == CAS_RECT_TRANSPOSED_PAIR) {
        const int32_t u1 = swap ? g.v[1] : g.u[1];
        const int32_t v1 = swap ? g.u[1] : g.v[1];
        out[4] = u1;
        out[5] = v1 * stride;
    }
    if (packed != nullptr) {
        // Five bits a field, so values up to 31 survive and 32 would become 0. The sizes are
        // stored without the stride, and a transposed pair's second size is left out because it is
        // the first one exchanged.
        auto field = [](int32_t v) { return static_cast<uint32_t>(std::max(v, 0)) & 31u; };
        uint32_t word = field(ax[0]) | (field(ay[0]) << 10) | (field(u0) << 20) | (field(v0) << 25);
        if (g.count == 2) word |= (field(ax[1]) << 5) | (field(ay[1]) << 15);
        *packed = word;
    }
    return out + cas::rectBoundWords(kind);
}

}  // namespace

extern "C" void CAS_BindRectCascade(RectCascade* c, const void* sum, const void* squared, const void* sum16) {
    if (c == nullptr) return;
    c->sum = cas::describeArray(sum);
    c->squared = cas::describeArray(squared);
    c->sum16 = cas::describeArray(sum16);
    const int32_t stride = c->sum.cols;

    // Index 0 is the largest scale and the last index is 1.0, the same order as the loader's areas
    // table. Three scales give 1.44, 1.2 and 1.0.
    double top = 1.0;
    for (int32_t k = 1; k < c->scaleCount; ++k) top *= 1.2;

    for (int32_t i = 0; i < c->stageCount; ++i) {
        const RectStage& st = c->stages[i];
        double s = top;
        // The bound of 0.99 leaves room for rounding in the repeated products, so the step meant
        // to be 1.0 still runs when it comes out slightly below.
        for (int32_t k = 0; k < c->scaleCount && (1.0 - 0.01) < s; ++k, s *= 0.8333333333333334) {
            const int32_t t = static_cast<int32_t>(s * 1024);
            // The window side is rounded while t is cut off: a width of 24 at 1.44 gives W = 35
            // and t = 1474. W stays fixed while tt shrinks below.
            const int32_t W = static_cast<int32_t>(c->windowWidth * s + 0.5);
            const bool last = k == c->scaleCount - 1;
            int32_t* out[4];
            for (int o = 0; o < 4; ++o) out[o] = st.bound[o][k];
            int32_t j = 0;
            for (int32_t kind = 1; kind <= CAS_RECT_KIND_COUNT; ++kind) {
                for (int32_t m = 0; m < st.kindCounts[kind - 1]; ++m, ++j) {
                    const RectSlot* slots = st.geometry + 3 * j;
                    // Rounding can push a feature a pixel past the scaled window (or
                    // before it); move it back inside, and bind one that is larger
                    // than the window at a slightly smaller scale, so that no read
                    // leaves the window's part of the integral.
                    Geometry g{};
                    // Set by a shift as well as by a smaller scale; either one turns off the
                    // special placement of the quarter's rest in writeEntry.
                    bool adjusted = false;
                    for (int32_t tt = t; tt >= 1; --tt) {
                        g = upright(kind, slots, Scaler{tt});
                        bool moved = false;
                        if (placeInside(&g, W, &moved)) {
                            adjusted = adjusted || moved;
                            break;
                        }
                        adjusted = true;
                    }
                    // The four orientations are derived from one rounded upright geometry, so they
                    // describe the same feature. Each has its own output cursor, which advances by
                    // the feature's word count.
                    for (int32_t o = 1; o <= 4; ++o) {
                        uint32_t* packed = last ? *st.packed[o - 1] + j : nullptr;
                        out[o - 1] = writeEntry(kind, g, adjusted, o, W, stride, out[o - 1], packed);
                    }
                }
            }
        }
    }
}
