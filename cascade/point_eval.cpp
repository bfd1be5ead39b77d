// Point-difference cascades: stage evaluators, window normalisers and runners.
#include <type_traits>

#include "cascade/arith.h"
#include "cascade/cascade.h"
#include "cascade/point_bounds.h"
#include "cascade/stream.h"

namespace {

using cas::wrapAdd;
using cas::wrapSub;

inline int32_t weakValue(const WeakParams& w, const int16_t* table, int32_t factor, int32_t response) {
    return cas::clampedWeakValue(w.bias, w.gain, table, factor, response);
}

// Response of a feature of 2m points: first m samples minus last m. A plain table holds
// one offset per point; a packed one m words of two 16-bit offsets, low half first.
template <int M>
inline int32_t response(const int32_t* off, const uint8_t* base) {
    int32_t r = 0;
    for (int j = 0; j < M; ++j) r += base[off[j]];
    for (int j = M; j < 2 * M; ++j) r -= base[off[j]];
    return r;
}

template <int M>
inline int32_t response(const uint32_t* off, const uint8_t* base) {
    int32_t r = 0;
    for (int j = 0; j < M; ++j) {
        const int32_t a = base[off[j] & 0xFFFFu];
        const int32_t b = base[off[j] >> 16];
        // Points 2j and 2j + 1: in the first half while below m.
        r += (2 * j < M) ? a : -a;
        r += (2 * j + 1 < M) ? b : -b;
    }
    return r;
}

// The features of one kind; with Limited, stops (false) as soon as the partial score is
// below its limit, the stage having failed whatever the rest reads (point_bounds.h).
template <int M, bool Limited, typename Offset>
inline bool walkKind(int32_t count, const Offset*& off, const WeakParams*& w, const int16_t*& t,
                     const int32_t*& limit, int32_t factor, const uint8_t* base, int32_t& score) {
    if (count <= 0) return true;
    // Bounded by the weak-parameter pointer: one register fewer than a counter.
    const WeakParams* const end = w + count;
    do {
        score = wrapAdd(score, weakValue(*w, t, factor, response<M>(off, base)));
        off += std::is_same<Offset, int32_t>::value ? 2 * M : M;  // plain: a point an entry
        ++w;
        t += CAS_BIN_COUNT;
        if (Limited) {
            if (score < *limit) return false;
            ++limit;
        }
    } while (w != end);
    return true;
}

// Stage score into *score; false when Limited and the stage was seen to fail early
// (*score then holds a partial sum only).
template <bool Limited, typename Offset>
inline bool evalStage(const PointStage& st, const Offset* off, const int32_t* limit, int32_t factor,
                      const uint8_t* base, int32_t* score) {
    const WeakParams* w = st.weak;
    const int16_t* t = st.tables;
    int32_t s = 0;
    const bool done = walkKind<1, Limited>(st.kindCounts[0], off, w, t, limit, factor, base, s) &&
                      walkKind<2, Limited>(st.kindCounts[1], off, w, t, limit, factor, base, s) &&
                      walkKind<3, Limited>(st.kindCounts[2], off, w, t, limit, factor, base, s) &&
                      walkKind<4, Limited>(st.kindCounts[3], off, w, t, limit, factor, base, s);
    *score = s;
    return done;
}

inline bool validOrientation(int32_t o) { return o >= 1 && o <= 4; }

int32_t windowFactor(int32_t n, int32_t sum, int64_t squares) {
    const int64_t v = static_cast<int64_t>(n) * squares - static_cast<int64_t>(sum) * sum;
    // Flat windows (and the impossible negative term of inexact sums) get factor 0.
    return v <= 0 ? 0 : cas::varianceFactor(v);
}

template <bool Packed>
int32_t runStages(const PointCascade* c, const uint8_t* base, int32_t orientation, int32_t factor, int32_t first,
                  int32_t end, int32_t* marginSum) {
    int32_t sum = 0;
    int32_t result = CAS_PASSED;
    for (int32_t k = first; k < end; ++k) {
        const PointStage& st = c->stages[k];
        int32_t score;
        bool full;
        if (Packed) {
            full = evalStage<true>(st, reinterpret_cast<const uint32_t*>(st.offsets1[orientation - 1]),
                                   cas::packedLimits(st), factor, base, &score);
        } else {
            full = evalStage<true>(st, static_cast<const int32_t*>(st.offsets1[orientation - 1]),
                                   cas::plainLimits(st), factor, base, &score);
        }
        const int32_t m = wrapSub(score, st.threshold);
        if (!full || m <= 0) {
            result = -k;
            break;
        }
        sum = wrapAdd(sum, m >> 10);
    }
    *marginSum = sum;
    return result;
}

// The features of one kind for two windows at once: each feature's offsets and
// parameters are read once for both. False when both partial scores are below the
// feature's limit and the walk stopped: both windows have then failed the stage. A score
// below a limit stays below every later limit of the stage (each limit is the one before
// plus the largest entry the next feature can add), so a window seen below one fails the
// stage whatever it reads after (point_bounds.h) and needs no flag of its own.
template <int M>
inline bool walkKindPair(int32_t count, const int32_t*& off, const WeakParams*& w, const int16_t*& t,
                         const int32_t*& limit, int32_t factorA, int32_t factorB, const uint8_t* baseA,
                         const uint8_t* baseB, int32_t& scoreA, int32_t& scoreB) {
    const WeakParams* const end = w + count;
    for (; w != end; off += 2 * M, ++w, t += CAS_BIN_COUNT, ++limit) {
        scoreA = wrapAdd(scoreA, weakValue(*w, t, factorA, response<M>(off, baseA)));
        scoreB = wrapAdd(scoreB, weakValue(*w, t, factorB, response<M>(off, baseB)));
        if ((scoreA < *limit) & (scoreB < *limit)) {
            off += 2 * M;
            ++w;
            t += CAS_BIN_COUNT;
            ++limit;
            return false;
        }
    }
    return true;
}

// Stages first .. end - 1 of two windows of plane set 1 (plain tables), each with exactly
// the result and margin sum of runStages<false> for it. A stage is walked for both until
// both have been seen to fail or the stage ends; a window that fails stage k and so ends
// its run leaves the other to go on alone. A window seen below a limit while the other
// goes on reaches a full score at or below the threshold (see walkKindPair).
void runStagesPair(const PointCascade* c, const uint8_t* baseA, const uint8_t* baseB, int32_t orientation,
                   int32_t factorA, int32_t factorB, int32_t first, int32_t end, int32_t* resultA,
                   int32_t* sumA, int32_t* resultB, int32_t* sumB) {
    int32_t a = 0, b = 0;
    for (int32_t k = first; k < end; ++k) {
        const PointStage& st = c->stages[k];
        const int32_t* off = static_cast<const int32_t*>(st.offsets1[orientation - 1]);
        const int32_t* limit = cas::plainLimits(st);
        const WeakParams* w = st.weak;
        const int16_t* t = st.tables;
        int32_t sa = 0, sb = 0;
        const bool full =
            walkKindPair<1>(st.kindCounts[0], off, w, t, limit, factorA, factorB, baseA, baseB, sa, sb) &&
            walkKindPair<2>(st.kindCounts[1], off, w, t, limit, factorA, factorB, baseA, baseB, sa, sb) &&
            walkKindPair<3>(st.kindCounts[2], off, w, t, limit, factorA, factorB, baseA, baseB, sa, sb) &&
            walkKindPair<4>(st.kindCounts[3], off, w, t, limit, factorA, factorB, baseA, baseB, sa, sb);
        const int32_t ma = wrapSub(sa, st.threshold), mb = wrapSub(sb, st.threshold);
        const bool passA = full && ma > 0, passB = full && mb > 0;
        if (passA && passB) {
            a = wrapAdd(a, ma >> 10);
            b = wrapAdd(b, mb >> 10);
            continue;
        }
        // At least one has failed stage k; the other (if any) runs on alone.
        if (passA) {
            int32_t rest;
            *resultA = runStages<false>(c, baseA, orientation, factorA, k + 1, end, &rest);
            *sumA = wrapAdd(wrapAdd(a, ma >> 10), rest);
        } else {
            *resultA = -k;
            *sumA = a;
        }
        if (passB) {
            int32_t rest;
            *resultB = runStages<false>(c, baseB, orientation, factorB, k + 1, end, &rest);
            *sumB = wrapAdd(wrapAdd(b, mb >> 10), rest);
        } else {
            *resultB = -k;
            *sumB = b;
        }
        return;
    }
    *resultA = *resultB = CAS_PASSED;
    *sumA = a;
    *sumB = b;
}

void normalize(const PointCascade* c, int32_t scaleIndex, ScanWindow* windows, int32_t count, int32_t shift) {
    if (c == nullptr || windows == nullptr || scaleIndex < 0 || scaleIndex >= c->scaleCount) return;
    const int32_t rowWidth = 1 << shift;
    const int32_t middle = (c->windowHeight >> 1) * rowWidth;
    const int32_t n = c->areas[scaleIndex];
    const int32_t sqElem = cas::squaredElemSize(c->squared);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t pos = windows[i].position;
        const int32_t sum = cas::split16BoxSum(c->scanCorners, pos, middle);
        // The detector's squared integral is as wide as the packing; the tracker's
        // has its own row width.
        const int32_t eq = shift == 9 ? pos : (pos >> 8) * c->squared.cols + (pos & 255);
        const int64_t squares = cas::squaredBoxSum(c->squaredCorners, sqElem, eq);
        windows[i].factor = windowFactor(n, sum, squares);
    }
}

}  // namespace

extern "C" int32_t CAS_EvalPointStage(const PointStage* stage, const int32_t* offsets, int32_t factor,
                                      const uint8_t* base) {
    int32_t score;
    evalStage<false>(*stage, offsets, nullptr, factor, base, &score);
    return score;
}

extern "C" int32_t CAS_EvalPointStagePacked(const PointStage* stage, const uint32_t* offsets, int32_t factor,
                                            const uint8_t* base) {
    int32_t score;
    evalStage<false>(*stage, offsets, nullptr, factor, base, &score);
    return score;
}

extern "C" void CAS_NormalizeScanWindows(const PointCascade* c, int32_t scaleIndex, ScanWindow* windows,
                                         int32_t count) {
    normalize(c, scaleIndex, windows, count, 9);
}

extern "C" void CAS_NormalizeScanWindows256(const PointCascade* c, int32_t scaleIndex, ScanWindow* windows,
                                            int32_t count) {
    normalize(c, scaleIndex, windows, count, 8);
}

extern "C" int32_t CAS_RunPointCascadeFrom(const PointCascade* c, const ScanWindow* window, int32_t orientation,
                                           int32_t* score, int32_t first, int32_t end) {
    if (!validOrientation(orientation)) {
        *score = 0;
        return 0;
    }
    const ImageHeader* plane = c->set1[0];
    const int32_t x = window->position & 511;
    const int32_t y = window->position >> 9;
    const uint8_t* base = plane->data + static_cast<intptr_t>(y) * plane->pitch + x;
    // The stored stages bound the range: nothing past the stage array is read.
    if (end > c->stageCount) end = c->stageCount;
    int32_t sum;
    const int32_t result = runStages<false>(c, base, orientation, window->factor, first, end, &sum);
    *score = cas::meanMargin(sum, end - first);
    return result;
}

extern "C" void CAS_RunPointCascadePairFrom(const PointCascade* c, const ScanWindow* a, const ScanWindow* b,
                                            int32_t orientation, int32_t first, int32_t end, int32_t* results,
                                            int32_t* scores) {
    if (!validOrientation(orientation)) {
        results[0] = results[1] = scores[0] = scores[1] = 0;
        return;
    }
    const ImageHeader* plane = c->set1[0];
    const uint8_t* baseA = plane->data + static_cast<intptr_t>(a->position >> 9) * plane->pitch + (a->position & 511);
    const uint8_t* baseB = plane->data + static_cast<intptr_t>(b->position >> 9) * plane->pitch + (b->position & 511);
    if (end > c->stageCount) end = c->stageCount;
    int32_t sumA, sumB;
    runStagesPair(c, baseA, baseB, orientation, a->factor, b->factor, first, end, &results[0], &sumA, &results[1],
                  &sumB);
    scores[0] = cas::meanMargin(sumA, end - first);
    scores[1] = cas::meanMargin(sumB, end - first);
}

extern "C" int32_t CAS_RunPointCascadePackedFrom(const PointCascade* c, const ScanWindow* window,
                                                 int32_t orientation, int32_t* score, int32_t first) {
    if (!validOrientation(orientation)) {
        *score = 0;
        return 0;
    }
    const ImageHeader* plane = c->set1[0];
    const int32_t x = window->position & 255;
    const int32_t y = window->position >> 8;
    const uint8_t* base = plane->data + static_cast<intptr_t>(y) * plane->pitch + x;
    int32_t sum;
    const int32_t result = runStages<true>(c, base, orientation, window->factor, first, c->stageCount, &sum);
    *score = cas::meanMargin(sum, c->stageCount);
    return result;
}

extern "C" int32_t CAS_RunPointCascade(const PointCascade* c, int32_t x, int32_t y, int32_t orientation,
                                       int32_t* score) {
    if (!validOrientation(orientation)) {
        *score = 0;
        return 0;
    }
    const int32_t e = x + y * c->first.cols;
    const int32_t sum = cas::split16BoxSum(c->firstCorners, e, (c->windowHeight >> 1) * c->first.cols);
    const int64_t squares =
        cas::squaredBoxSum(c->squaredCorners, cas::squaredElemSize(c->squared), x + y * c->squared.cols);
    const int64_t v = static_cast<int64_t>(c->areas[c->scaleCount - 1]) * squares - static_cast<int64_t>(sum) * sum;
    if (v <= 0) {
        *score = 0;
        return 0;
    }
    // Every 18 x 18 window of 8-bit samples has v below 2^31, where the table root
    // is taken; a larger term takes the exact root instead of a truncated one.
    const int32_t factor = cas::varianceFactor(v);

    const ImageHeader* plane = c->set2[0];
    const uint8_t* base = plane->data + static_cast<intptr_t>(y) * plane->pitch + x;
    int32_t marginSum = 0;
    int32_t result = CAS_PASSED;
    for (int32_t k = 0; k < c->stageCount; ++k) {
        const PointStage& st = c->stages[k];
        int32_t s;
        const bool full = evalStage<true>(st, reinterpret_cast<const uint32_t*>(st.offsets2[orientation - 1]),
                                          cas::packedLimits(st), factor, base, &s);
        const int32_t m = wrapSub(s, st.threshold);
        if (!full || m <= 0) {
            result = -k;
            break;
        }
        marginSum = wrapAdd(marginSum, m >> 10);
    }
    *score = cas::meanMargin(marginSum, c->stageCount);
    return result;
}
