// Data-parallel point-cascade runner (see point_rows.h). Per group of four windows the
// stages run in order while any lane is alive; a lane that fails a stage keeps its result
// and margin sum, and the group stops a stage early once every live lane is below that
// feature's early-rejection limit (each such lane has failed whatever the rest reads).
// The responses, the two wrapping products and the shifts run in the lanes; the bins are
// clamped there and the score tables read lane by lane.
#include "cascade/point_rows.h"

#include <cstring>

#include "cascade/arith.h"
#include "cascade/point_bounds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VPL_ROWS_SSE2 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define VPL_ROWS_NEON 1
#endif

namespace cas {

namespace {

constexpr int32_t kLanes = 4;

// Portable lanes: four int32 in an array.
struct PortableLanes {
    struct V {
        int32_t v[kLanes];
    };
    static V splat(int32_t a) { return V{{a, a, a, a}}; }
    static V fromArray(const int32_t a[kLanes]) { return V{{a[0], a[1], a[2], a[3]}}; }
    static V fromLanes(int32_t a, int32_t b, int32_t c, int32_t d) { return V{{a, b, c, d}}; }
    // Samples at offset o of four side-by-side windows (bases p, p + 1, p + 2, p + 3).
    static V loadRow(const uint8_t* p) { return V{{p[0], p[1], p[2], p[3]}}; }
    static V gather(const uint8_t* const b[kLanes], int32_t o) { return V{{b[0][o], b[1][o], b[2][o], b[3][o]}}; }
    static V add(V a, V b) {
        for (int i = 0; i < kLanes; ++i) a.v[i] = wrapAdd(a.v[i], b.v[i]);
        return a;
    }
    static V sub(V a, V b) {
        for (int i = 0; i < kLanes; ++i) a.v[i] = wrapSub(a.v[i], b.v[i]);
        return a;
    }
    static V mul(V a, V b) {
        for (int i = 0; i < kLanes; ++i) a.v[i] = wrapMul(a.v[i], b.v[i]);
        return a;
    }
    template <int N>
    static V shiftRight(V a) {
        for (int i = 0; i < kLanes; ++i) a.v[i] >>= N;
        return a;
    }
    // Table entries at the bins of f (f >> 21 clamped to 0..47), one table for all lanes.
    static V lookup(V f, const int16_t* t) {
        int32_t b[kLanes];
        bins(f, b);
        return V{{t[b[0]], t[b[1]], t[b[2]], t[b[3]]}};
    }
    // Bit i set when lane i is below the limit.
    static int below(V a, int32_t limit) {
        int m = 0;
        for (int i = 0; i < kLanes; ++i) m |= (a.v[i] < limit ? 1 : 0) << i;
        return m;
    }
    static void store(V a, int32_t out[kLanes]) {
        for (int i = 0; i < kLanes; ++i) out[i] = a.v[i];
    }
    static void bins(V f, int32_t out[kLanes]) {
        for (int i = 0; i < kLanes; ++i) {
            const int32_t b = f.v[i] >> 21;
            out[i] = b < 0 ? 0 : (b > CAS_BIN_COUNT - 1 ? CAS_BIN_COUNT - 1 : b);
        }
    }
};

#if VPL_ROWS_SSE2
struct Sse2Lanes {
    using V = __m128i;
    static V splat(int32_t a) { return _mm_set1_epi32(a); }
    static V fromArray(const int32_t a[kLanes]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a)); }
    static V fromLanes(int32_t a, int32_t b, int32_t c, int32_t d) { return _mm_set_epi32(d, c, b, a); }
    static V loadRow(const uint8_t* p) {
        int32_t w;
        std::memcpy(&w, p, 4);
        const __m128i z = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z);
    }
    static V gather(const uint8_t* const b[kLanes], int32_t o) { return _mm_set_epi32(b[3][o], b[2][o], b[1][o], b[0][o]); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    // Low 32 bits of the four products (SSE2 multiplies two lanes at a time to 64 bits).
    static V mul(V a, V b) {
        const __m128i even = _mm_mul_epu32(a, b);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
        return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                  _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    }
    template <int N>
    static V shiftRight(V a) { return _mm_srai_epi32(a, N); }
    static V lookup(V f, const int16_t* t) {
        // f >> 21 lies in -1024..1023: saturating to 16 bits keeps it; clamp there.
        __m128i b = _mm_packs_epi32(_mm_srai_epi32(f, 21), _mm_setzero_si128());
        b = _mm_min_epi16(_mm_max_epi16(b, _mm_setzero_si128()), _mm_set1_epi16(CAS_BIN_COUNT - 1));
        const uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
        const uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(b, 4)));
        return _mm_set_epi32(t[hi >> 16], t[hi & 0xFFFFu], t[lo >> 16], t[lo & 0xFFFFu]);
    }
    static int below(V a, int32_t limit) {
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(a, _mm_set1_epi32(limit))));
    }
    static void store(V a, int32_t out[kLanes]) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a); }
    static void bins(V f, int32_t out[kLanes]) {
        // f >> 21 lies in -1024..1023: saturating to 16 bits keeps it; clamp there.
        __m128i b = _mm_packs_epi32(_mm_srai_epi32(f, 21), _mm_setzero_si128());
        b = _mm_min_epi16(_mm_max_epi16(b, _mm_setzero_si128()), _mm_set1_epi16(CAS_BIN_COUNT - 1));
        out[0] = _mm_extract_epi16(b, 0);
        out[1] = _mm_extract_epi16(b, 1);
        out[2] = _mm_extract_epi16(b, 2);
        out[3] = _mm_extract_epi16(b, 3);
    }
};
#endif

#if VPL_ROWS_NEON
struct NeonLanes {
    using V = int32x4_t;
    static V splat(int32_t a) { return vdupq_n_s32(a); }
    static V fromArray(const int32_t a[kLanes]) { return vld1q_s32(a); }
    static V fromLanes(int32_t a, int32_t b, int32_t c, int32_t d) {
        const int32x2_t lo = vset_lane_s32(b, vdup_n_s32(a), 1);
        const int32x2_t hi = vset_lane_s32(d, vdup_n_s32(c), 1);
        return vcombine_s32(lo, hi);
    }
    static V loadRow(const uint8_t* p) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        const uint8x8_t bytes = vreinterpret_u8_u32(vdup_n_u32(w));
        return vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(bytes))));
    }
    static V gather(const uint8_t* const b[kLanes], int32_t o) {
        int32x4_t v = vdupq_n_s32(b[0][o]);
        v = vsetq_lane_s32(b[1][o], v, 1);
        v = vsetq_lane_s32(b[2][o], v, 2);
        v = vsetq_lane_s32(b[3][o], v, 3);
        return v;
    }
    static V add(V a, V b) { return vaddq_s32(a, b); }
    static V sub(V a, V b) { return vsubq_s32(a, b); }
    static V mul(V a, V b) { return vmulq_s32(a, b); }  // low 32 bits, wrapping
    template <int N>
    static V shiftRight(V a) { return vshrq_n_s32(a, N); }
    static V lookup(V f, const int16_t* t) {
        int32_t b[kLanes];
        bins(f, b);
        int32x4_t v = vdupq_n_s32(t[b[0]]);
        v = vsetq_lane_s32(t[b[1]], v, 1);
        v = vsetq_lane_s32(t[b[2]], v, 2);
        v = vsetq_lane_s32(t[b[3]], v, 3);
        return v;
    }
    static int below(V a, int32_t limit) {
        const uint32x4_t m = vcltq_s32(a, vdupq_n_s32(limit));
        return static_cast<int>((vgetq_lane_u32(m, 0) & 1u) | (vgetq_lane_u32(m, 1) & 2u) |
                                (vgetq_lane_u32(m, 2) & 4u) | (vgetq_lane_u32(m, 3) & 8u));
    }
    static void store(V a, int32_t out[kLanes]) { vst1q_s32(out, a); }
    static void bins(V f, int32_t out[kLanes]) {
        int32x4_t b = vshrq_n_s32(f, 21);
        b = vminq_s32(vmaxq_s32(b, vdupq_n_s32(0)), vdupq_n_s32(CAS_BIN_COUNT - 1));
        vst1q_s32(out, b);
    }
};
#endif

// Response of a feature of 2m points for the four lanes: first m samples minus last m.
template <class L, int M, bool Row>
inline typename L::V response(const int32_t* off, const uint8_t* const base[kLanes]) {
    typename L::V r = Row ? L::loadRow(base[0] + off[0]) : L::gather(base, off[0]);
    for (int j = 1; j < M; ++j) r = L::add(r, Row ? L::loadRow(base[0] + off[j]) : L::gather(base, off[j]));
    for (int j = M; j < 2 * M; ++j) r = L::sub(r, Row ? L::loadRow(base[0] + off[j]) : L::gather(base, off[j]));
    return r;
}

// One stage for the live lanes (bit i of aliveMask): scores into score[]; false when
// every live lane was seen to fail before the last feature (the scores are then partial).
template <class L, bool Row>
bool stageScores(const PointStage& st, const int32_t* off, typename L::V factor, const uint8_t* const base[kLanes],
                 int aliveMask, int32_t score[kLanes]) {
    const WeakParams* w = st.weak;
    const int16_t* t = st.tables;
    const int32_t* limit = plainLimits(st);
    typename L::V sum = L::splat(0);
    const typename L::V half = L::splat(0x100000);
    bool full = true;
    for (int kind = 0; kind < 4 && full; ++kind) {
        const int32_t m = kind + 1;
        for (int32_t j = 0; j < st.kindCounts[kind]; ++j, ++w, t += CAS_BIN_COUNT, ++limit) {
            typename L::V r;
            switch (m) {
                case 1: r = response<L, 1, Row>(off, base); break;
                case 2: r = response<L, 2, Row>(off, base); break;
                case 3: r = response<L, 3, Row>(off, base); break;
                default: r = response<L, 4, Row>(off, base); break;
            }
            off += 2 * m;
            const typename L::V u = L::template shiftRight<14>(L::add(L::splat(w->bias), L::mul(factor, r)));
            sum = L::add(sum, L::lookup(L::add(L::mul(L::splat(w->gain), u), half), t));
            if ((L::below(sum, *limit) & aliveMask) == aliveMask) {
                full = false;
                break;
            }
        }
    }
    L::store(sum, score);
    return full;
}

template <class L>
void runGroup(const PointCascade* c, const ScanWindow* const win[kLanes], int32_t orientation, int32_t first,
              int32_t end, int32_t lanes, int32_t* results, int32_t* scores) {
    const ImageHeader* plane = c->set1[0];
    const uint8_t* base[kLanes];
    int32_t f[kLanes];
    bool row = true;
    for (int i = 0; i < kLanes; ++i) {
        const int32_t p = win[i]->position;
        base[i] = plane->data + static_cast<intptr_t>(p >> 9) * plane->pitch + (p & 511);
        f[i] = win[i]->factor;
        row = row && p == win[0]->position + i;
    }
    const typename L::V factor = L::fromArray(f);
    bool alive[kLanes];
    int32_t result[kLanes], sum[kLanes];
    for (int i = 0; i < kLanes; ++i) {
        alive[i] = true;
        result[i] = CAS_PASSED;
        sum[i] = 0;
    }
    int32_t live = kLanes;
    for (int32_t k = first; k < end && live > 0; ++k) {
        const PointStage& st = c->stages[k];
        const int32_t* off = static_cast<const int32_t*>(st.offsets1[orientation - 1]);
        int32_t score[kLanes];
        int aliveMask = 0;
        for (int i = 0; i < kLanes; ++i) aliveMask |= alive[i] ? 1 << i : 0;
        const bool full = row ? stageScores<L, true>(st, off, factor, base, aliveMask, score)
                              : stageScores<L, false>(st, off, factor, base, aliveMask, score);
        for (int i = 0; i < kLanes; ++i) {
            if (!alive[i]) continue;
            const int32_t m = wrapSub(score[i], st.threshold);
            if (!full || m <= 0) {
                result[i] = -k;
                alive[i] = false;
                --live;
            } else {
                sum[i] = wrapAdd(sum[i], m >> 10);
            }
        }
    }
    for (int32_t i = 0; i < lanes; ++i) {
        results[i] = result[i];
        scores[i] = meanMargin(sum[i], end - first);
    }
}

template <class L>
void runList(const PointCascade* c, const ScanWindow* windows, int32_t count, int32_t orientation, int32_t first,
             int32_t end, int32_t* results, int32_t* scores) {
    for (int32_t i = 0; i < count; i += kLanes) {
        const int32_t lanes = count - i < kLanes ? count - i : kLanes;
        const ScanWindow* win[kLanes];
        // A short last group repeats its last window in the spare lanes.
        for (int32_t j = 0; j < kLanes; ++j) win[j] = &windows[i + (j < lanes ? j : lanes - 1)];
        runGroup<L>(c, win, orientation, first, end, lanes, results + i, scores + i);
    }
}

// Full score of one stage (every feature, no early exit) for four windows; each lane's
// response is summed from its own samples and its table entry read and added on its own,
// the products, shifts and the clamp of the bins run in the lanes.
template <int M>
inline int32_t laneResponse(const int32_t* off, const uint8_t* base) {
    int32_t v = 0;
    for (int j = 0; j < M; ++j) v += base[off[j]];
    for (int j = M; j < 2 * M; ++j) v -= base[off[j]];
    return v;
}

template <class L, int M>
inline void addKind(int32_t count, const int32_t*& off, const WeakParams*& w, const int16_t*& t,
                    typename L::V factor, const uint8_t* const base[kLanes], int32_t sum[kLanes]) {
    const typename L::V half = L::splat(0x100000);
    for (int32_t j = 0; j < count; ++j, ++w, t += CAS_BIN_COUNT, off += 2 * M) {
        const typename L::V r = L::fromLanes(laneResponse<M>(off, base[0]), laneResponse<M>(off, base[1]),
                                             laneResponse<M>(off, base[2]), laneResponse<M>(off, base[3]));
        const typename L::V u = L::template shiftRight<14>(L::add(L::splat(w->bias), L::mul(factor, r)));
        int32_t bin[kLanes];
        L::bins(L::add(L::mul(L::splat(w->gain), u), half), bin);
        for (int i = 0; i < kLanes; ++i) sum[i] = wrapAdd(sum[i], t[bin[i]]);
    }
}

// Full scores of one stage for windows[0..count), four at a time: each(i, lanes, group,
// score) gets group i's windows and their scores (a short last group repeats its last
// window in the spare lanes; only the first lanes are the group's own).
template <class L, typename Each>
inline void forEachGroupScore(const PointCascade* c, int32_t stage, int32_t orientation, const ScanWindow* windows,
                              int32_t count, Each&& each) {
    const ImageHeader* plane = c->set1[0];
    const PointStage& st = c->stages[stage];
    for (int32_t i = 0; i < count; i += kLanes) {
        const int32_t lanes = count - i < kLanes ? count - i : kLanes;
        ScanWindow group[kLanes];
        const uint8_t* base[kLanes];
        int32_t f[kLanes];
        for (int32_t j = 0; j < kLanes; ++j) {
            group[j] = windows[i + (j < lanes ? j : lanes - 1)];
            base[j] = plane->data + static_cast<intptr_t>(group[j].position >> 9) * plane->pitch +
                      (group[j].position & 511);
            f[j] = group[j].factor;
        }
        const typename L::V factor = L::fromArray(f);
        const int32_t* off = st.offsets1[orientation - 1];
        const WeakParams* w = st.weak;
        const int16_t* t = st.tables;
        int32_t score[kLanes] = {0, 0, 0, 0};
        addKind<L, 1>(st.kindCounts[0], off, w, t, factor, base, score);
        addKind<L, 2>(st.kindCounts[1], off, w, t, factor, base, score);
        addKind<L, 3>(st.kindCounts[2], off, w, t, factor, base, score);
        addKind<L, 4>(st.kindCounts[3], off, w, t, factor, base, score);
        each(i, lanes, group, score);
    }
}

template <class L>
void stageScoresOf(const PointCascade* c, int32_t stage, int32_t orientation, const ScanWindow* windows,
                   int32_t count, int32_t* scores) {
    forEachGroupScore<L>(c, stage, orientation, windows, count,
                         [scores](int32_t i, int32_t lanes, const ScanWindow*, const int32_t* score) {
                             for (int32_t j = 0; j < lanes; ++j) scores[i + j] = score[j];
                         });
}

// Keeps the windows that pass one stage, scored four at a time in full. An early stop
// where all four lanes have failed was measured: it seldom comes before a stage's last
// features, and its branch cost more than the features it saved.
template <class L>
int32_t keepStagePassesOf(const PointCascade* c, int32_t stage, int32_t orientation, ScanWindow* windows,
                          int32_t* tags, int32_t count) {
    const int32_t threshold = c->stages[stage].threshold;
    int32_t kept = 0;
    forEachGroupScore<L>(c, stage, orientation, windows, count,
                         [&](int32_t i, int32_t lanes, const ScanWindow* group, const int32_t* score) {
                             // Survivors close up in order: lane j is written at or before
                             // i + j, so no window of the group is overwritten before it is read.
                             for (int32_t j = 0; j < lanes; ++j) {
                                 const int32_t tag = tags[i + j];
                                 windows[kept] = group[j];
                                 tags[kept] = tag;
                                 kept += wrapSub(score[j], threshold) > 0 ? 1 : 0;
                             }
                         });
    return kept;
}

// One feature of 2m points added to the scores of n windows: the feature's offsets and
// parameters stay at hand while the windows go by.
template <int M>
inline void addFeatureToWindows(const int32_t* off, const WeakParams& w, const int16_t* t, const uint8_t* const* base,
                                const int32_t* factor, int32_t* score, int32_t n) {
    int32_t o[2 * M];
    for (int j = 0; j < 2 * M; ++j) o[j] = off[j];
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* b = base[i];
        int32_t r = 0;
        for (int j = 0; j < M; ++j) r += b[o[j]];
        for (int j = M; j < 2 * M; ++j) r -= b[o[j]];
        score[i] = wrapAdd(score[i], clampedWeakValue(w.bias, w.gain, t, factor[i], r));
    }
}

// Adds every feature of a stage to the scores of n windows, feature by feature.
void addStageToWindows(const PointStage& st, int32_t orientation, const uint8_t* const* base, const int32_t* factor,
                       int32_t* score, int32_t n) {
    const int32_t* off = st.offsets1[orientation - 1];
    const WeakParams* w = st.weak;
    const int16_t* t = st.tables;
    for (int32_t kind = 0; kind < 4; ++kind) {
        for (int32_t f = 0; f < st.kindCounts[kind]; ++f, ++w, t += CAS_BIN_COUNT) {
            switch (kind) {
                case 0: addFeatureToWindows<1>(off, *w, t, base, factor, score, n); break;
                case 1: addFeatureToWindows<2>(off, *w, t, base, factor, score, n); break;
                case 2: addFeatureToWindows<3>(off, *w, t, base, factor, score, n); break;
                default: addFeatureToWindows<4>(off, *w, t, base, factor, score, n); break;
            }
            off += 2 * (kind + 1);
        }
    }
}

// Keeps the windows that pass one stage, feature by feature over blocks of windows. On
// x86 this beats the SSE2 lanes (which lack a 32-bit lane product and read each lane's
// samples and table entries one by one all the same): a detection takes about a fifth
// less time.
int32_t keepStagePassesByFeature(const PointCascade* c, int32_t stage, int32_t orientation, ScanWindow* windows,
                                 int32_t* tags, int32_t count) {
    constexpr int32_t kBlock = 256;
    const ImageHeader* plane = c->set1[0];
    const PointStage& st = c->stages[stage];
    int32_t kept = 0;
    for (int32_t start = 0; start < count; start += kBlock) {
        const int32_t n = count - start < kBlock ? count - start : kBlock;
        const uint8_t* base[kBlock];
        int32_t factor[kBlock], score[kBlock];
        for (int32_t i = 0; i < n; ++i) {
            const int32_t p = windows[start + i].position;
            base[i] = plane->data + static_cast<intptr_t>(p >> 9) * plane->pitch + (p & 511);
            factor[i] = windows[start + i].factor;
            score[i] = 0;
        }
        addStageToWindows(st, orientation, base, factor, score, n);
        // Survivors close up in order: window i is written at or before start + i.
        for (int32_t i = 0; i < n; ++i) {
            const ScanWindow win = windows[start + i];
            const int32_t tag = tags[start + i];
            windows[kept] = win;
            tags[kept] = tag;
            kept += wrapSub(score[i], st.threshold) > 0 ? 1 : 0;
        }
    }
    return kept;
}

#if !VPL_ROWS_NEON
// Keeps the windows that pass stages first .. end - 1, each stage on the survivors of the
// one before, feature by feature over blocks of windows: a block's bases and factors are
// set up once and closed up in place after each stage, its windows once at the end. (With
// NEON the lanes run stage by stage instead.)
int32_t keepStagesPassesByFeature(const PointCascade* c, int32_t first, int32_t end, int32_t orientation,
                                  ScanWindow* windows, int32_t* tags, int32_t count) {
    constexpr int32_t kBlock = 256;
    const ImageHeader* plane = c->set1[0];
    int32_t kept = 0;
    for (int32_t start = 0; start < count; start += kBlock) {
        int32_t n = count - start < kBlock ? count - start : kBlock;
        const uint8_t* base[kBlock];
        int32_t factor[kBlock], score[kBlock];
        int16_t slot[kBlock];  // each survivor's place in the block
        for (int32_t i = 0; i < n; ++i) {
            const int32_t p = windows[start + i].position;
            base[i] = plane->data + static_cast<intptr_t>(p >> 9) * plane->pitch + (p & 511);
            factor[i] = windows[start + i].factor;
            slot[i] = static_cast<int16_t>(i);
        }
        for (int32_t k = first; k < end && n > 0; ++k) {
            const PointStage& st = c->stages[k];
            for (int32_t i = 0; i < n; ++i) score[i] = 0;
            addStageToWindows(st, orientation, base, factor, score, n);
            // Survivors close up in order: entry i is written at or before i. After the
            // last stage only their slots are needed.
            const int32_t threshold = st.threshold;
            int32_t m = 0;
            if (k + 1 < end) {
                for (int32_t i = 0; i < n; ++i) {
                    base[m] = base[i];
                    factor[m] = factor[i];
                    slot[m] = slot[i];
                    m += wrapSub(score[i], threshold) > 0 ? 1 : 0;
                }
            } else {
                for (int32_t i = 0; i < n; ++i) {
                    slot[m] = slot[i];
                    m += wrapSub(score[i], threshold) > 0 ? 1 : 0;
                }
            }
            n = m;
        }
        // Window slot[j] of the block is written at kept + j <= start + slot[j].
        for (int32_t j = 0; j < n; ++j) {
            windows[kept + j] = windows[start + slot[j]];
            tags[kept + j] = tags[start + slot[j]];
        }
        kept += n;
    }
    return kept;
}
#endif

}  // namespace

int32_t keepPointStagesPasses(RowLanes lanes, const PointCascade* c, int32_t first, int32_t end,
                              int32_t orientation, ScanWindow* windows, int32_t* tags, int32_t count) {
    if (end > c->stageCount) end = c->stageCount;
    if (count <= 0 || orientation < 1 || orientation > 4 || first < 0) return 0;
    if (first >= end) return count;
#if !VPL_ROWS_NEON
    if (lanes == RowLanes::kBest) return keepStagesPassesByFeature(c, first, end, orientation, windows, tags, count);
#endif
    for (int32_t k = first; k < end && count > 0; ++k)
        count = keepPointStagePasses(lanes, c, k, orientation, windows, tags, count);
    return count;
}

int32_t keepPointStagePassesByFeature(const PointCascade* c, int32_t stage, int32_t orientation, ScanWindow* windows,
                                      int32_t* tags, int32_t count) {
    if (count <= 0 || orientation < 1 || orientation > 4 || stage < 0 || stage >= c->stageCount) return 0;
    return keepStagePassesByFeature(c, stage, orientation, windows, tags, count);
}

int32_t keepPointStagePasses(RowLanes lanes, const PointCascade* c, int32_t stage, int32_t orientation,
                             ScanWindow* windows, int32_t* tags, int32_t count) {
    if (count <= 0 || orientation < 1 || orientation > 4 || stage < 0 || stage >= c->stageCount) return 0;
#if VPL_ROWS_NEON
    if (lanes == RowLanes::kBest) return keepStagePassesOf<NeonLanes>(c, stage, orientation, windows, tags, count);
#else
    // Without NEON the feature-by-feature loop is the faster (measured on x86 against the
    // SSE2 lanes and the portable ones).
    if (lanes == RowLanes::kBest) return keepStagePassesByFeature(c, stage, orientation, windows, tags, count);
#endif
    return keepStagePassesOf<PortableLanes>(c, stage, orientation, windows, tags, count);
}

void runPointCascadeList(RowLanes lanes, const PointCascade* c, const ScanWindow* windows, int32_t count,
                         int32_t orientation, int32_t first, int32_t end, int32_t* results, int32_t* scores) {
    if (count <= 0) return;
    if (end > c->stageCount) end = c->stageCount;
    if (orientation < 1 || orientation > 4) {
        for (int32_t i = 0; i < count; ++i) results[i] = scores[i] = 0;
        return;
    }
#if VPL_ROWS_SSE2
    if (lanes == RowLanes::kBest) return runList<Sse2Lanes>(c, windows, count, orientation, first, end, results, scores);
#elif VPL_ROWS_NEON
    if (lanes == RowLanes::kBest) return runList<NeonLanes>(c, windows, count, orientation, first, end, results, scores);
#endif
    runList<PortableLanes>(c, windows, count, orientation, first, end, results, scores);
}

void pointStageScores(RowLanes lanes, const PointCascade* c, int32_t stage, int32_t orientation,
                      const ScanWindow* windows, int32_t count, int32_t* scores) {
    if (count <= 0) return;
    if (orientation < 1 || orientation > 4 || stage < 0 || stage >= c->stageCount) {
        for (int32_t i = 0; i < count; ++i) scores[i] = 0;
        return;
    }
#if VPL_ROWS_SSE2
    if (lanes == RowLanes::kBest) return stageScoresOf<Sse2Lanes>(c, stage, orientation, windows, count, scores);
#elif VPL_ROWS_NEON
    if (lanes == RowLanes::kBest) return stageScoresOf<NeonLanes>(c, stage, orientation, windows, count, scores);
#endif
    stageScoresOf<PortableLanes>(c, stage, orientation, windows, count, scores);
}

const char* bestRowLanes() {
#if VPL_ROWS_SSE2
    return "SSE2";
#elif VPL_ROWS_NEON
    return "NEON";
#else
    return "portable";
#endif
}

}  // namespace cas

extern "C" void CAS_RunPointCascadeList(const PointCascade* c, const ScanWindow* windows, int32_t count,
                                        int32_t orientation, int32_t first, int32_t end, int32_t* results,
                                        int32_t* scores) {
    cas::runPointCascadeList(cas::RowLanes::kBest, c, windows, count, orientation, first, end, results, scores);
}

extern "C" void CAS_PointStageScores(const PointCascade* c, int32_t stage, int32_t orientation,
                                     const ScanWindow* windows, int32_t count, int32_t* scores) {
    cas::pointStageScores(cas::RowLanes::kBest, c, stage, orientation, windows, count, scores);
}

extern "C" int32_t CAS_KeepPointStagesPasses(const PointCascade* c, int32_t first, int32_t end, int32_t orientation,
                                             ScanWindow* windows, int32_t* tags, int32_t count) {
    return cas::keepPointStagesPasses(cas::RowLanes::kBest, c, first, end, orientation, windows, tags, count);
}

extern "C" int32_t CAS_KeepPointStagePasses(const PointCascade* c, int32_t stage, int32_t orientation,
                                            ScanWindow* windows, int32_t* tags, int32_t count) {
    return cas::keepPointStagePasses(cas::RowLanes::kBest, c, stage, orientation, windows, tags, count);
}
