// Rectangle-feature cascades: window scale, stage evaluators per orientation and
// the runner.
#include "cascade/arith.h"
#include "cascade/cascade.h"
#include "cascade/rect_layout.h"
#include "cascade/stream.h"

namespace {

using cas::wrapAdd;
using cas::wrapMul;
using cas::wrapSub;

// Box sum from an anchor p with signed steps U (along a row) and V (across rows):
// the rectangle whose top-left corner is p for positive steps, whose bottom-right
// corner is p for negative ones.
struct Box {
    // Already advanced to the window's top-left element, so the bound offsets are relative to the
    // window and serve every position.
    const int32_t* I;
    int32_t operator()(int32_t p, int32_t U, int32_t V) const {
        // Unsigned arithmetic lets the running sums wrap: the result is still right as long as the
        // box's own sum fits in 32 bits.
        return static_cast<int32_t>(static_cast<uint32_t>(I[p]) - static_cast<uint32_t>(I[p + U]) -
                                    static_cast<uint32_t>(I[p + V]) + static_cast<uint32_t>(I[p + U + V]));
    }
};

inline int32_t times(int32_t k, int32_t v) { return wrapMul(k, v); }

// Orientations 1 (sign +1) and 4 (sign -1): the upright formulas, every step
// negated for the upside-down window with bottom-right anchors.
template <int32_t kind, int32_t sign>
inline int32_t responseStraight(const int32_t* e, const Box& B) {
    // u counts elements and V is a row count already multiplied by the stride, so both can be
    // added to an offset directly.
    const int32_t p = e[0], u = sign * e[1], V = sign * e[2];
    switch (kind) {
        case CAS_RECT_EDGE_X: return wrapSub(B(p, u, V), B(p + u, u, V));
        case CAS_RECT_EDGE_Y: return wrapSub(B(p, u, V), B(p + V, u, V));
        // Three times the middle minus the whole equals twice the middle minus the two outer
        // parts, which is zero on a flat window: with 4 x 4 units of value 10, 3 * 160 - 480 = 0.
        case CAS_RECT_LINE_X: return wrapSub(times(3, B(p + u, u, V)), B(p, 3 * u, V));
        case CAS_RECT_LINE_Y: return wrapSub(times(3, B(p + V, u, V)), B(p, u, 3 * V));
        case CAS_RECT_CHECKER:
            return wrapSub(wrapAdd(B(p, u, V), B(p + u + V, u, V)), wrapAdd(B(p + u, u, V), B(p + V, u, V)));
        case CAS_RECT_SHIFTED_PAIR: return wrapSub(B(e[3], u, V), B(p, u, V));
        case CAS_RECT_TRANSPOSED_PAIR: return wrapSub(B(e[3], sign * e[4], sign * e[5]), B(p, u, V));
        case CAS_RECT_END_THIRD_X: return wrapSub(times(3, B(e[3], u, V)), B(p, 3 * u, V));
        case CAS_RECT_END_THIRD_Y: return wrapSub(times(3, B(e[3], u, V)), B(p, u, 3 * V));
        // Weight 3, because e[0] is the three-quarter rest; the default case uses 4, because its
        // e[0] is the whole including the quarter.
        case CAS_RECT_END_QUARTER_X: return wrapSub(times(3, B(e[3], u, V)), B(p, 3 * u, V));
        default: return wrapSub(times(4, B(e[3], u, V)), B(p, u, 4 * V));
    }
}

// Orientations 2 and 3: the quarter turn (u and v already swapped by binding).
template <int32_t kind, bool left>
inline int32_t responseTurned(const int32_t* e, const Box& B) {
    // After the turn, kinds split along x are split along V, and those split along y along u. The
    // flag left is true for orientation 2; it matters only for the edge kinds, where the two turns
    // put the positive half on opposite sides.
    const int32_t p = e[0], u = e[1], V = e[2];
    switch (kind) {
        case CAS_RECT_EDGE_X:
            if (left) return wrapSub(B(p, -u, -V), B(p - V, -u, -V));  // lower half minus upper
            return wrapSub(B(p, u, V), B(p + V, u, V));
        case CAS_RECT_EDGE_Y:
            if (left) return wrapSub(B(p, u, V), B(p + u, u, V));
            return wrapSub(B(p, -u, -V), B(p - u, -u, -V));  // right half minus left
        case CAS_RECT_LINE_X: return wrapSub(times(3, B(p + V, u, V)), B(p, u, 3 * V));
        case CAS_RECT_LINE_Y: return wrapSub(times(3, B(p + u, u, V)), B(p, 3 * u, V));
        case CAS_RECT_CHECKER: {
            // Anchored at the top-right corner: top-right and bottom-left quadrants
            // minus the other two.
            const int32_t q = p - 2 * u;
            return wrapSub(wrapAdd(B(q + u, u, V), B(q + V, u, V)), wrapAdd(B(q, u, V), B(q + u + V, u, V)));
        }
        case CAS_RECT_SHIFTED_PAIR: return wrapSub(B(e[3], u, V), B(p, u, V));
        case CAS_RECT_TRANSPOSED_PAIR: return wrapSub(B(e[3], e[4], e[5]), B(p, u, V));
        case CAS_RECT_END_THIRD_X: return wrapSub(times(3, B(e[3], u, V)), B(p, u, 3 * V));
        case CAS_RECT_END_THIRD_Y: return wrapSub(times(3, B(e[3], u, V)), B(p, 3 * u, V));
        case CAS_RECT_END_QUARTER_X: return wrapSub(times(3, B(e[3], u, V)), B(p, u, 3 * V));
        default: return wrapSub(times(4, B(e[3], u, V)), B(p, 4 * u, V));
    }
}

// One kind's features of a stage: the kind and orientation fixed at compile time.
template <int O, int32_t kind>
inline int32_t evalKind(int32_t count, const int32_t*& e, const WeakParams*& w, const int16_t*& table,
                        int32_t factor, const Box& B, int32_t score) {
    // The three cursors are references and stay advanced on return, so the next kind continues
    // where this one stopped. A count of zero leaves them and the score unchanged.
    for (int32_t m = 0; m < count; ++m) {
        int32_t r;
        if (O == 1) r = responseStraight<kind, 1>(e, B);
        else if (O == 4) r = responseStraight<kind, -1>(e, B);
        else r = responseTurned<kind, O == 2>(e, B);
        score = wrapAdd(score, cas::weakValue(*w, table, factor, r));
        table += CAS_BIN_COUNT;
        ++w;
        // Has to be the same step that writeEntry returned when it wrote the entry; otherwise the
        // following features are read out of place.
        e += cas::rectBoundWords(kind);
    }
    return score;
}

template <int O>
int32_t evalStage(const RectStage* st, const int32_t* e, int32_t factor, const int32_t* window) {
    const Box B{window};
    const WeakParams* w = st->weak;
    // Two table cursors, since the stream stores the tables in two groups. Which kinds use the
    // first one must match cas::rectFirstGroup, by which the loader divided them.
    const int16_t* first = st->firstTables;
    const int16_t* second = st->secondTables;
    const int32_t* n = st->kindCounts;
    int32_t score = 0;
    // The calls follow the kind numbers, the order in which the loader stored the weak pairs and
    // binding wrote the entries. Reordering them would pair features with the wrong parameters.
    score = evalKind<O, CAS_RECT_EDGE_X>(n[0], e, w, first, factor, B, score);
    score = evalKind<O, CAS_RECT_EDGE_Y>(n[1], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_LINE_X>(n[2], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_LINE_Y>(n[3], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_CHECKER>(n[4], e, w, first, factor, B, score);
    score = evalKind<O, CAS_RECT_SHIFTED_PAIR>(n[5], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_TRANSPOSED_PAIR>(n[6], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_END_THIRD_X>(n[7], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_END_THIRD_Y>(n[8], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_END_QUARTER_X>(n[9], e, w, second, factor, B, score);
    score = evalKind<O, CAS_RECT_END_QUARTER_Y>(n[10], e, w, second, factor, B, score);
    return score;
}

}  // namespace

// Expects the bound entries for this orientation and the wanted scale, and a pointer to the
// window's first element in the sum whose stride was used in binding.
extern "C" int32_t CAS_EvalRectStageOrient1(const RectStage* stage, const int32_t* table, int32_t factor,
                                            const int32_t* window) {
    return evalStage<1>(stage, table, factor, window);
}
extern "C" int32_t CAS_EvalRectStageOrient2(const RectStage* stage, const int32_t* table, int32_t factor,
                                            const int32_t* window) {
    return evalStage<2>(stage, table, factor, window);
}
extern "C" int32_t CAS_EvalRectStageOrient3(const RectStage* stage, const int32_t* table, int32_t factor,
                                            const int32_t* window) {
    return evalStage<3>(stage, table, factor, window);
}
extern "C" int32_t CAS_EvalRectStageOrient4(const RectStage* stage, const int32_t* table, int32_t factor,
                                            const int32_t* window) {
    return evalStage<4>(stage, table, factor, window);
}

// Prepares the corner pointers for the box over which the variance is taken. Call it after
// binding, since it uses the bound arrays, and before CAS_RunRectCascade, with the scale that
// belongs to the scale index used there.
extern "C" void CAS_SetRectWindowScale(RectCascade* c, double s) {
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // scales.
    if (c == nullptr || !(s > 0.0)) return;
    const int32_t inset = static_cast<int32_t>(s + 0.5);
    // The box leaves out a scaled one-pixel border: a width of 24 at 1.2 gives an inset of 1 and a
    // side of (int)(26.4 + 0.5) = 26.
    const int32_t iw = static_cast<int32_t>((c->windowWidth - 2) * s + 0.5);
    const int32_t ih = static_cast<int32_t>((c->windowHeight - 2) * s + 0.5);
    cas::setCorners(c->squared, inset, iw, ih, cas::squaredElemSize(c->squared), c->squaredCorners);
    const uint8_t* corners[4];
    cas::setCorners(c->sum, inset, iw, ih, 4, corners);
    // The temporary is used again for the 16-bit sum, so these pointers must be copied out before
    // the next setCorners call.
    for (int i = 0; i < 4; ++i) c->sumCorners[i] = reinterpret_cast<const int32_t*>(corners[i]);
    cas::setCorners(c->sum16, inset, iw, ih, 2, corners);
    for (int i = 0; i < 4; ++i) c->sum16Corners[i] = reinterpret_cast<const uint16_t*>(corners[i]);
}

// Returns CAS_PASSED when each stage passes, or -k when stage k rejects. A result of 0 can mean
// bad arguments, a window without variance or rejection by stage 0. The score is written only on a
// pass or for a window without variance. The caller keeps x and y such that the window lies inside
// the arrays.
extern "C" int32_t CAS_RunRectCascade(const RectCascade* c, int32_t x, int32_t y, int32_t orientation,
                                      int32_t scaleIndex, int32_t* score) {
    if (orientation < 1 || orientation > 4 || scaleIndex < 0 || scaleIndex >= c->scaleCount) return 0;
    // Separate offsets, because the two arrays may have different row widths.
    const int32_t ps = x + y * c->sum.cols;
    const int32_t pq = x + y * c->squared.cols;
    const int32_t n = c->areas[scaleIndex];
    const int32_t* const* sc = c->sumCorners;
    const int32_t S = static_cast<int32_t>(static_cast<uint32_t>(sc[0][ps]) - static_cast<uint32_t>(sc[1][ps]) -
                                           static_cast<uint32_t>(sc[2][ps]) + static_cast<uint32_t>(sc[3][ps]));
    const int64_t Q = cas::squaredBoxSum(c->squaredCorners, cas::squaredElemSize(c->squared), pq);
    // This is the variance times n squared, in 64 bits to hold the products. For the pixels 1, 1,
    // 3, 3: n = 4, S = 8, Q = 20, so v = 80 - 64 = 16, a variance of 1.
    const int64_t v = static_cast<int64_t>(n) * Q - static_cast<int64_t>(S) * S;
    if (v <= 0) {
        *score = 0;
        return 0;
    }
    const int32_t factor = cas::varianceFactor(v);
    const int32_t* window = reinterpret_cast<const int32_t*>(c->sum.data) + ps;

    int32_t marginSum = 0;
    for (int32_t k = 0; k < c->stageCount; ++k) {
        const RectStage* st = &c->stages[k];
        const int32_t* table = st->bound[orientation - 1][scaleIndex];
        int32_t s;
        switch (orientation) {
            case 1: s = CAS_EvalRectStageOrient1(st, table, factor, window); break;
            case 2: s = CAS_EvalRectStageOrient2(st, table, factor, window); break;
            case 3: s = CAS_EvalRectStageOrient3(st, table, factor, window); break;
            default: s = CAS_EvalRectStageOrient4(st, table, factor, window); break;
        }
        const int32_t m = wrapSub(s, st->threshold);
        // A score equal to the threshold is rejected as well.
        if (m <= 0) return -k;
        // The low ten bits are dropped before adding, so a stage passed by a margin of 1 to 1023
        // adds nothing to the sum.
        marginSum = wrapAdd(marginSum, m >> 10);
    }
    *score = cas::meanMargin(marginSum, c->stageCount);
    return CAS_PASSED;
}
