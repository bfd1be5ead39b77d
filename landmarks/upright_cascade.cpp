// Loading, binding and evaluation of the upright look-up-table cascade.
//
// Per-window arithmetic is wrapping 32-bit (products in unsigned) with arithmetic right
// shifts; only the window variance is 64-bit. Anchors are element offsets into the bound sum
// image, so the loaded cascade is one block whose size does not depend on pointer width more
// than its few record pointers.
#include "landmarks/upright_cascade.h"

#include <cstring>

#include "landmarks/stream.h"

namespace {

int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

bool isXKind(int32_t k) {
    return k == LOC_KIND_EDGE_X || k == LOC_KIND_LINE_X || k == LOC_KIND_END_THIRD_X || k == LOC_KIND_END_QUARTER_X;
}
bool isYKind(int32_t k) {
    return k == LOC_KIND_EDGE_Y || k == LOC_KIND_LINE_Y || k == LOC_KIND_END_THIRD_Y || k == LOC_KIND_END_QUARTER_Y;
}
int32_t rectWordsOf(int32_t kind) { return kind == LOC_KIND_CHECKER ? 3 : 2; }

// Carves pieces from one block, 8-byte steps so that 64-bit values and pointers stay aligned.
struct Carver {
    uint8_t* base;
    uint32_t size;
    uint32_t used;
    void* take(uint32_t bytes) {
        uint32_t step = (bytes + 7u) & ~7u;
        if (step < bytes || step > size - used) return nullptr;
        void* p = base + used;
        used += step;
        return p;
    }
};

}  // namespace

// Scales of the binding, largest first: 1.520875 x 1.15^(n-1) down to 1.520875.
extern "C" int32_t LOC_UprightScales(int32_t n, double* out) {
    double s = LOC_UPRIGHT_FIRST_SCALE;
    for (int32_t i = 1; i < n; ++i) s *= LOC_UPRIGHT_SCALE_STEP;
    int32_t k = 0;
    while (s > LOC_UPRIGHT_FIRST_SCALE - 0.0001 && k < n) {
        out[k++] = s;
        s *= 0.8695652173913044;
    }
    return k;
}

namespace {

// A feature's boxes in (column, row) terms before they become element offsets.
struct Vec {
    int32_t c;
    int32_t r;
};
Vec add(Vec a, Vec b) { return {a.c + b.c, a.r + b.r}; }
Vec times(Vec a, int32_t k) { return {a.c * k, a.r * k}; }
Vec vmax(Vec a, Vec b) { return {a.c > b.c ? a.c : b.c, a.r > b.r ? a.r : b.r}; }

struct BoundForm {
    Vec a, p, q, a2, p2, q2;
};

BoundForm bindClassifier(int32_t kind, const UprightRects& rw, int32_t t) {
    auto S = [t](int32_t v) { return (t * v + 512) >> 10; };
    auto H = [&S](int32_t v) { return (S(v) + 1) >> 1; };
    auto T3 = [&S](int32_t v) { return (S(v) * 1365 + 2048) >> 12; };
    auto Q4 = [t](int32_t v) { return (t * v + 512) >> 12; };
    auto D = [t](int32_t v) { return (((2 * t * v + 512) >> 10) + 1) >> 1; };
    const int32_t x0 = rw.r[0][0], y0 = rw.r[0][1], w0 = rw.r[0][2], h0 = rw.r[0][3];
    const int32_t x1 = rw.r[1][0], y1 = rw.r[1][1], w1 = rw.r[1][2], h1 = rw.r[1][3];
    BoundForm f{};
    if (isXKind(kind) || isYKind(kind)) {
        auto F = [&](int32_t v) {
            if (kind == LOC_KIND_EDGE_X || kind == LOC_KIND_EDGE_Y) return H(v);
            if (kind == LOC_KIND_END_QUARTER_X || kind == LOC_KIND_END_QUARTER_Y) return Q4(v);
            return T3(v);
        };
        int32_t a, b;
        if (h0 == h1) {
            a = F(w0);
            b = S(h1);
        } else {
            a = S(w1);
            b = F(h0);
        }
        f.a = {S(x0), S(y0)};
        if (isXKind(kind)) {
            f.p = {a, 0};
            f.q = {0, b};
        } else {
            f.p = {0, b};
            f.q = {a, 0};
        }
        if (kind >= LOC_KIND_END_THIRD_X) f.a2 = h0 == h1 ? Vec{S(x1), S(y0)} : Vec{S(x0), S(y1)};
    } else if (kind == LOC_KIND_CHECKER) {
        f.a = {S(x0), S(y0)};
        f.p = {H(w0), 0};
        f.q = {0, H(h0)};
    } else if (kind == LOC_KIND_SHIFTED_PAIR) {
        const int32_t a = D(w0), b = D(h0);
        f.p = {a, 0};
        f.q = {0, b};
        if (x1 == x0) {
            f.a = {S(x0), S(y0)};
            f.a2 = {S(x0), S(y1)};
        } else if (y1 == y0) {
            f.a = {S(x0), S(y0)};
            f.a2 = {S(x1), S(y0)};
        } else if (y1 - y0 == h0 / 2) {
            f.a = {S(x0), S(y0)};
            f.a2 = {S(x1), S(y1)};
        } else if (x0 < x1) {
            f.a = {S(x0), S(y0)};
            f.a2 = {S(x0) + a, S(y0) + b};
        } else {
            f.a = {S(x1) + a, S(y0)};
            f.a2 = {S(x1), S(y0) + b};
        }
    } else {  // TransposedPair
        const int32_t a = S(w0), b = S(h0);
        f.p = {a, 0};
        f.q = {0, b};
        f.p2 = {b, 0};
        f.q2 = {0, a};
        if (x0 < x1) {
            f.a = {S(x0), S(y0)};
            f.a2 = {S(x0) + a, S(y0) + b};
        } else {
            f.a = {S(x1) + b, S(y0)};
            f.a2 = {S(x1), S(y0) + b};
        }
    }
    return f;
}

// Farthest column and row (relative to the window origin) that a feature's reads reach.
Vec reachOf(int32_t kind, const BoundForm& f) {
    switch (kind) {
        case LOC_KIND_EDGE_X:
        case LOC_KIND_EDGE_Y: return add(add(f.a, times(f.p, 2)), f.q);
        case LOC_KIND_LINE_X:
        case LOC_KIND_LINE_Y: return add(add(f.a, times(f.p, 3)), f.q);
        case LOC_KIND_CHECKER: return add(add(f.a, times(f.p, 2)), times(f.q, 2));
        case LOC_KIND_SHIFTED_PAIR: return vmax(add(add(f.a, f.p), f.q), add(add(f.a2, f.p), f.q));
        case LOC_KIND_TRANSPOSED_PAIR: return vmax(add(add(f.a, f.p), f.q), add(add(f.a2, f.p2), f.q2));
        case LOC_KIND_END_THIRD_X:
        case LOC_KIND_END_THIRD_Y: return vmax(add(add(f.a2, f.p), f.q), add(add(f.a, times(f.p, 3)), f.q));
        default: return vmax(add(add(f.a2, f.p), f.q), add(add(f.a, times(f.p, 4)), f.q));
    }
}

int32_t offsetOf(Vec v, int32_t stride) { return v.c + v.r * stride; }

inline int32_t box(const int32_t* I, int32_t a, int32_t p, int32_t q) {
    return wrapAdd(wrapSub(wrapSub(I[a], I[a + p]), I[a + q]), I[a + p + q]);
}


inline int32_t binScore(const UprightRectStage* stage, int32_t i, int32_t g, int32_t f) {
    const WeakParams& w = stage->weak[i];
    // The loaded bias already is 8192 - the stored one.
    const int32_t inner = wrapAdd(w.bias, wrapMul(g, f)) >> 14;
    int32_t bin = wrapAdd(wrapMul(w.gain, inner), 0x100000) >> 21;
    bin = bin < 0 ? 0 : (bin > LOC_UPRIGHT_BINS - 1 ? LOC_UPRIGHT_BINS - 1 : bin);
    return stage->bins[i * LOC_UPRIGHT_BINS + bin];
}

template <int Kind>
int32_t evalKind(const UprightRectStage* stage, const UprightBoundRect* table, const int32_t* I, int32_t g,
                 int32_t from, int32_t to) {
    int32_t total = 0;
    for (int32_t i = from; i < to; ++i) {
        const UprightBoundRect& e = table[i];
        int32_t f;
        if (Kind == LOC_KIND_EDGE_X || Kind == LOC_KIND_EDGE_Y) {
            f = wrapSub(box(I, e.a, e.p, e.q), box(I, e.a + e.p, e.p, e.q));
        } else if (Kind == LOC_KIND_LINE_X || Kind == LOC_KIND_LINE_Y) {
            f = wrapSub(wrapMul(3, box(I, e.a + e.p, e.p, e.q)), box(I, e.a, 3 * e.p, e.q));
        } else if (Kind == LOC_KIND_CHECKER) {
            f = wrapSub(wrapSub(wrapAdd(box(I, e.a, e.p, e.q), box(I, e.a + e.p + e.q, e.p, e.q)), box(I, e.a + e.p, e.p, e.q)),
                        box(I, e.a + e.q, e.p, e.q));
        } else if (Kind == LOC_KIND_SHIFTED_PAIR) {
            f = wrapSub(box(I, e.a2, e.p, e.q), box(I, e.a, e.p, e.q));
        } else if (Kind == LOC_KIND_TRANSPOSED_PAIR) {
            f = wrapSub(box(I, e.a2, e.p2, e.q2), box(I, e.a, e.p, e.q));
        } else if (Kind == LOC_KIND_END_THIRD_X || Kind == LOC_KIND_END_THIRD_Y) {
            f = wrapSub(wrapMul(3, box(I, e.a2, e.p, e.q)), box(I, e.a, 3 * e.p, e.q));
        } else {
            f = wrapSub(wrapMul(4, box(I, e.a2, e.p, e.q)), box(I, e.a, 4 * e.p, e.q));
        }
        total = wrapAdd(total, binScore(stage, i, g, f));
    }
    return total;
}

int32_t evalKindGroup(int32_t kind, const UprightRectStage* stage, const UprightBoundRect* table, const int32_t* I,
                      int32_t g, int32_t from, int32_t to) {
    switch (kind) {
        case LOC_KIND_EDGE_X: return evalKind<LOC_KIND_EDGE_X>(stage, table, I, g, from, to);
        case LOC_KIND_EDGE_Y: return evalKind<LOC_KIND_EDGE_Y>(stage, table, I, g, from, to);
        case LOC_KIND_LINE_X: return evalKind<LOC_KIND_LINE_X>(stage, table, I, g, from, to);
        case LOC_KIND_LINE_Y: return evalKind<LOC_KIND_LINE_Y>(stage, table, I, g, from, to);
        case LOC_KIND_CHECKER: return evalKind<LOC_KIND_CHECKER>(stage, table, I, g, from, to);
        case LOC_KIND_SHIFTED_PAIR: return evalKind<LOC_KIND_SHIFTED_PAIR>(stage, table, I, g, from, to);
        case LOC_KIND_TRANSPOSED_PAIR: return evalKind<LOC_KIND_TRANSPOSED_PAIR>(stage, table, I, g, from, to);
        case LOC_KIND_END_THIRD_X: return evalKind<LOC_KIND_END_THIRD_X>(stage, table, I, g, from, to);
        case LOC_KIND_END_THIRD_Y: return evalKind<LOC_KIND_END_THIRD_Y>(stage, table, I, g, from, to);
        case LOC_KIND_END_QUARTER_X: return evalKind<LOC_KIND_END_QUARTER_X>(stage, table, I, g, from, to);
        default: return evalKind<LOC_KIND_END_QUARTER_Y>(stage, table, I, g, from, to);
    }
}

}  // namespace

extern "C" {

int32_t LOC_UprightBlockSize(int32_t scales, int32_t sizeClass) {
    switch (sizeClass) {
        case 0: return 2088 * scales + 33888;
        case 1: return 7436 * scales + 122932;
        case 2: return 12888 * scales + 85256;
        default: return 43218 * scales + 95750;
    }
}

UprightRectCascade* LOC_LoadUprightCascade(MemHandle mem, const uint8_t* model, uint32_t size, int32_t scales,
                                           int32_t sizeClass) {
    if (model == nullptr || scales < 1 || scales > 16) return nullptr;
    loc::StreamReader in(model, size);
    int32_t header[4];
    for (int32_t& w : header) w = in.i32();
    const int32_t stageCount = header[1], W = header[2], H = header[3];
    if (!in.ok() || stageCount < 1 || stageCount > 1000 || W < 3 || H < 3 || W > 255 || H > 255) return nullptr;

    const uint32_t blockSize = (static_cast<uint32_t>(LOC_UprightBlockSize(scales, sizeClass)) + 3u) & ~3u;
    uint8_t* block = static_cast<uint8_t*>(VIS_AllocZeroed(blockSize, mem));
    if (block == nullptr) return nullptr;
    Carver carve{block, blockSize, 0};
    auto fail = [&]() -> UprightRectCascade* {
        VIS_Free(&block, mem);
        return nullptr;
    };

    auto* c = static_cast<UprightRectCascade*>(carve.take(sizeof(UprightRectCascade)));
    if (c == nullptr) return fail();
    c->stageLimit = stageCount;
    c->stageCount = stageCount;
    c->scaleCount = scales;
    c->windowWidth = W;
    c->windowHeight = H;
    c->areas = static_cast<int64_t*>(carve.take(sizeof(int64_t) * scales));
    c->extentX = static_cast<int32_t*>(carve.take(sizeof(int32_t) * scales));
    c->extentY = static_cast<int32_t*>(carve.take(sizeof(int32_t) * scales));
    if (c->areas == nullptr || c->extentX == nullptr || c->extentY == nullptr) return fail();
    double s = LOC_UPRIGHT_FIRST_SCALE;
    for (int32_t i = 0; i < scales; ++i) {
        c->areas[scales - 1 - i] = static_cast<int64_t>(static_cast<int32_t>((W - 2) * s + 0.5)) *
                                   static_cast<int32_t>((H - 2) * s + 0.5);
        s *= LOC_UPRIGHT_SCALE_STEP;
    }
    c->stages = static_cast<UprightRectStage*>(carve.take(sizeof(UprightRectStage) * stageCount));
    if (c->stages == nullptr) return fail();

    for (int32_t si = 0; si < stageCount; ++si) {
        UprightRectStage& st = c->stages[si];
        const int32_t n = in.i32();
        int32_t total = 0;
        for (int32_t k = 0; k < LOC_KIND_COUNT; ++k) {
            st.kindCount[k] = in.i32();
            if (st.kindCount[k] < 0 || st.kindCount[k] > 100000) return fail();
            total += st.kindCount[k];
        }
        const int32_t T = in.i32();
        if (!in.ok() || n < 0 || n > 100000 || total != n) return fail();
        st.count = n;
        st.thresholdMinus1 = wrapSub(T, 1);
        const uint32_t un = static_cast<uint32_t>(n);
        st.bins = static_cast<int32_t*>(carve.take(un * LOC_UPRIGHT_BINS * 4u));
        st.weak = static_cast<WeakParams*>(carve.take(un * sizeof(WeakParams)));
        st.tables = static_cast<UprightBoundRect**>(carve.take(static_cast<uint32_t>(scales) * sizeof(void*)));
        if ((n > 0 && (st.bins == nullptr || st.weak == nullptr)) || st.tables == nullptr) return fail();
        for (int32_t k = 0; k < scales; ++k) {
            st.tables[k] = static_cast<UprightBoundRect*>(carve.take(un * sizeof(UprightBoundRect)));
            if (n > 0 && st.tables[k] == nullptr) return fail();
        }
        st.rects = static_cast<UprightRects*>(carve.take(un * sizeof(UprightRects)));
        st.kinds = static_cast<int32_t*>(carve.take(un * 4u));
        if (n > 0 && (st.rects == nullptr || st.kinds == nullptr)) return fail();

        int32_t index = 0;
        for (int32_t kind = 0; kind < LOC_KIND_COUNT; ++kind) {
            for (int32_t j = 0; j < st.kindCount[kind]; ++j, ++index) {
                UprightRects& r = st.rects[index];
                st.kinds[index] = kind;
                const int32_t words = rectWordsOf(kind);
                for (int32_t w = 0; w < words; ++w) {
                    for (int32_t b = 0; b < 4; ++b) r.r[w][b] = in.u8();
                    // Every rectangle lies inside the model window.
                    if (r.r[w][0] + r.r[w][2] > W || r.r[w][1] + r.r[w][3] > H) return fail();
                }
                if (kind == LOC_KIND_SHIFTED_PAIR && r.r[0][2] != r.r[1][2]) return fail();
                if (kind == LOC_KIND_TRANSPOSED_PAIR && r.r[0][2] == r.r[1][2]) return fail();
                for (int32_t b = 0; b < LOC_UPRIGHT_BINS; ++b) st.bins[index * LOC_UPRIGHT_BINS + b] = in.i32();
                const int32_t bias = in.i32();
                st.weak[index].bias = wrapSub(8192, bias);
                st.weak[index].gain = in.i32();
                if (!in.ok()) return fail();
            }
        }
    }
    return c;
}

void LOC_BindUprightCascade(UprightRectCascade* cascade, const ImageHeader* sum, const ImageHeader* sqsum) {
    if (cascade == nullptr || sum == nullptr || sqsum == nullptr) return;
    VIS_GetMatrixHeader(sum, &cascade->sum, nullptr);
    VIS_GetMatrixHeader(sqsum, &cascade->sqsum, nullptr);
    const int32_t R = sum->pitch / 4;
    double scales[16];
    const int32_t count = LOC_UprightScales(cascade->scaleCount, scales);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t t = static_cast<int32_t>(scales[k] * 1024);
        Vec reach{0, 0};
        for (int32_t si = 0; si < cascade->stageCount; ++si) {
            UprightRectStage& st = cascade->stages[si];
            for (int32_t i = 0; i < st.count; ++i) {
                const int32_t kind = st.kinds[i];
                const BoundForm f = bindClassifier(kind, st.rects[i], t);
                UprightBoundRect& e = st.tables[k][i];
                e.a = offsetOf(f.a, R);
                e.p = offsetOf(f.p, R);
                e.q = offsetOf(f.q, R);
                e.a2 = offsetOf(f.a2, R);
                e.p2 = offsetOf(f.p2, R);
                e.q2 = offsetOf(f.q2, R);
                reach = vmax(reach, reachOf(kind, f));
            }
        }
        cascade->extentX[k] = reach.c;
        cascade->extentY[k] = reach.r;
    }
}

void LOC_SetUprightWindowScale(UprightRectCascade* cascade, double s) {
    if (cascade == nullptr || !(s > 0)) return;
    const int32_t c = static_cast<int32_t>(s + 0.5);
    const int32_t w = static_cast<int32_t>((cascade->windowWidth - 2) * s + 0.5);
    const int32_t h = static_cast<int32_t>((cascade->windowHeight - 2) * s + 0.5);
    const int32_t rq = cascade->sqsum.pitch / 4;
    const int32_t rs = cascade->sum.pitch / 4;
    cascade->corner[0] = c + c * rq;
    cascade->corner[1] = c + w + c * rq;
    cascade->corner[2] = c + (c + h) * rq;
    cascade->corner[3] = c + w + (c + h) * rq;
    cascade->corner[4] = c + c * rs;
    cascade->corner[5] = c + w + c * rs;
    cascade->corner[6] = c + (c + h) * rs;
    cascade->corner[7] = c + w + (c + h) * rs;
}

int32_t LOC_EvalUprightStage(const UprightRectStage* stage, const UprightBoundRect* table, const int32_t* sum,
                             int32_t inverseDeviation, int32_t offset) {
    // Classifiers are stored grouped by kind: one loop per kind, no switch per classifier.
    const int32_t* I = sum + offset;
    int32_t total = 0;
    int32_t first = 0;
    for (int32_t kind = 0; kind < LOC_KIND_COUNT; ++kind) {
        const int32_t n = stage->kindCount[kind];
        if (n == 0) continue;
        total = wrapAdd(total, evalKindGroup(kind, stage, table, I, inverseDeviation, first, first + n));
        first += n;
    }
    return total;
}

int32_t LOC_RunUprightCascade(const UprightRectCascade* cascade, int32_t x, int32_t y, int32_t scaleIndex,
                              int32_t* score) {
    const int32_t* sum = reinterpret_cast<const int32_t*>(cascade->sum.data);
    const int32_t* sq = reinterpret_cast<const int32_t*>(cascade->sqsum.data);
    const int32_t o = x + y * (cascade->sum.pitch / 4);
    const int32_t oq = x + y * (cascade->sqsum.pitch / 4);
    const int32_t* c = cascade->corner;
    const int32_t S = wrapAdd(wrapSub(wrapSub(sum[o + c[4]], sum[o + c[5]]), sum[o + c[6]]), sum[o + c[7]]);
    const int32_t Q = wrapAdd(wrapSub(wrapSub(sq[oq + c[0]], sq[oq + c[1]]), sq[oq + c[2]]), sq[oq + c[3]]);
    const int64_t V = static_cast<int64_t>(Q) * cascade->areas[scaleIndex] - static_cast<int64_t>(S) * S;
    if (V <= 0) {
        // Flat window (a negative variance only comes from wrapped sums of a broken image).
        *score = 0;
        return 0;
    }
    int32_t root;
    if (V < (static_cast<int64_t>(1) << 31)) {
        root = CAS_IntSqrt32(static_cast<int32_t>(V));
    } else {
        const uint64_t u = static_cast<uint64_t>(V);
        root = static_cast<int32_t>(CAS_IntSqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)));
    }
    if (root < 1) root = 1;
    const int32_t g = 0x10000000 / root;
    int32_t limit = cascade->stageLimit;
    if (limit > cascade->stageCount) limit = cascade->stageCount;
    int32_t margin = 0;
    for (int32_t i = 0; i < limit; ++i) {
        const UprightRectStage& st = cascade->stages[i];
        const int32_t s = LOC_EvalUprightStage(&st, st.tables[scaleIndex], sum, g, o);
        const int32_t m = wrapSub(s, st.thresholdMinus1);
        if (m < 1) return -i;
        margin = wrapAdd(margin, m >> 10);
    }
    *score = margin;
    return 1;
}

int32_t LOC_SimilarRects(const void* pa, const void* pb, void*) {
    const int32_t* a = static_cast<const int32_t*>(pa);
    const int32_t* b = static_cast<const int32_t*>(pb);
    const int32_t dx = (a[2] + 2) / 5;
    const int32_t dy = (a[3] + 2) / 5;
    return a[0] - dx <= b[0] && b[0] <= a[0] + dx && a[1] - dy <= b[1] && b[1] <= a[1] + dy &&
                   b[2] <= (6 * a[2] + 2) / 5 && a[2] <= (6 * b[2] + 2) / 5
               ? 1
               : 0;
}

int32_t LOC_IntSqrt32Exact(uint32_t v) {
    uint32_t root = 0;
    uint32_t rem = 0;
    for (int32_t i = 15; i >= 0; --i) {
        rem = (rem << 2) | ((v >> (2 * i)) & 3u);
        const uint32_t trial = (root << 2) | 1u;
        root <<= 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return static_cast<int32_t>(root);
}

}  // extern "C"
