// Hits of the scan: the per-orientation hit stores, the pairing of hits into confirmed
// candidates, and the rectangle tests that association and re-detection share.
#include <algorithm>

#include "track/search.h"

namespace ftk {

namespace {

constexpr int32_t kMerged = -1;

int32_t storeLimit(const TrackerState* st) { return 2 * st->capacity; }

}  // namespace

// ---- Hit stores: 2 x capacity FaceCandidates per orientation.

FaceCandidate* endHitsOf(TrackerState* st, int32_t o) { return reinterpret_cast<FaceCandidate*>(st->endHits[o - 1]); }
FaceCandidate* orientationHitsOf(TrackerState* st, int32_t o) {
    return reinterpret_cast<FaceCandidate*>(st->orientationHits[o - 1]);
}

void clearEndHits(TrackerState* st) { std::fill(st->endHitCounts, st->endHitCounts + 4, 0); }
void clearOrientationHits(TrackerState* st) { std::fill(st->orientationHitCounts, st->orientationHitCounts + 4, 0); }

bool replayEndHits(MemHandle mem, FaceTable* table, TrackerState* st, int32_t o, TrackResult* result) {
    VIS_ClearSequence(st->hitList);
    const FaceCandidate* hits = endHitsOf(st, o);
    bool all = true;
    for (int32_t i = 0; i < st->endHitCounts[o - 1]; ++i) {
        if (!listPush(st->hitList, hits[i], mem)) {
            all = false;
            continue;
        }
        groupScanHit(mem, st->hitList, st->confirmedList, st->spareList, st, table, result, nullptr, 0);
    }
    return all;
}

void saveEndHits(TrackerState* st, int32_t o) {
    FaceCandidate* out = endHitsOf(st, o);
    int32_t n = 0;
    for (int32_t i = 0; i < listSize(st->hitList) && n < storeLimit(st); ++i) {
        const FaceCandidate* c = listAt(st->hitList, i);
        if (c->height == kMerged) continue;
        out[n] = *c;
        out[n].height = 0;
        out[n].count = 1;
        ++n;
    }
    st->endHitCounts[o - 1] = n;
}

bool restoreOrientationHits(MemHandle mem, const FaceTable* table, TrackerState* st, int32_t o) {
    if (table->count > 0) {
        clearOrientationHits(st);
        return true;
    }
    VIS_ClearSequence(st->hitList);
    const FaceCandidate* hits = orientationHitsOf(st, o);
    bool all = true;
    for (int32_t i = 0; i < st->orientationHitCounts[o - 1]; ++i) all = listPush(st->hitList, hits[i], mem) && all;
    return all;
}

void saveOrientationHits(const FaceTable* table, TrackerState* st, int32_t o) {
    if (table->count > 0) {
        clearOrientationHits(st);
        return;
    }
    FaceCandidate* out = orientationHitsOf(st, o);
    int32_t n = 0;
    for (int32_t i = 0; i < listSize(st->hitList) && n < storeLimit(st); ++i) {
        const FaceCandidate* c = listAt(st->hitList, i);
        if (c->height != kMerged) out[n++] = *c;
    }
    st->orientationHitCounts[o - 1] = n;
}

// ---- Grouping

namespace {

// Pairs the newest hit with the latest earlier hit of the same face: 1 with the merged
// candidate in *m (its score and pose still E's), else 0.
int32_t pairNewest(Sequence* hits, TrackerState* st, FaceCandidate* m, FaceCandidate** eOut, FaceCandidate** nOut) {
    const int32_t count = listSize(hits);
    FaceCandidate* n = listAt(hits, count - 1);
    if (count == 1) {
        n->height = st->groupCounter++;
        return 0;
    }
    FaceCandidate* e = nullptr;
    for (int32_t i = count - 2; i >= 0; --i) {
        FaceCandidate* c = listAt(hits, i);
        if (FDT_IsSameFace(c, n, nullptr) != 0) {
            e = c;
            n->height = c->height;
            break;
        }
    }
    if (n->height == 0) {
        n->height = st->groupCounter++;
        return 0;
    }
    if (n->height == kMerged) return 0;
    *m = *e;
    e->height = kMerged;
    n->height = kMerged;
    m->count = 2;
    m->x = (e->x + n->x + 1) >> 1;
    m->y = (e->y + n->y + 1) >> 1;
    m->width = (e->width + n->width + 1) >> 1;
    m->height = m->width;
    *eOut = e;
    *nOut = n;
    return 1;
}

}  // namespace

void blankMask(TrackerState* st, const FaceCandidate& m) {
    int32_t X = 0, Y = 0, S = 0;
    frameToWorking(m.x + (m.width >> 1), m.y + (m.width >> 1), m.width, st, &X, &Y, &S);
    const int32_t f = (S * 307) >> 11;
    int32_t left = (X - (S >> 1) - f) >> 1;
    int32_t top = (Y - (S >> 1) - f) >> 1;
    int32_t side = (S + 2 * f) >> 1;
    left = std::max(left, 0);
    top = std::max(top, 0);
    ImageHeader* mask = st->halfMask;
    side = std::min(side, mask->height - top);
    side = std::min(side, mask->width - left);
    if (side <= 0) return;
    // side - 1 rows of side bytes.
    for (int32_t y = top; y < top + side - 1; ++y) {
        uint8_t* row = mask->data + static_cast<intptr_t>(y) * mask->pitch + left;
        std::fill(row, row + side, uint8_t{0});
    }
}

int32_t groupScanHit(MemHandle mem, Sequence* hits, Sequence* confirmed, Sequence* spare, TrackerState* st,
                     FaceTable* table, TrackResult* result, TrackFoundCallback found, int32_t user) {
    FaceCandidate m;
    FaceCandidate* e = nullptr;
    FaceCandidate* n = nullptr;
    if (pairNewest(hits, st, &m, &e, &n) == 0) return 0;
    if (e->pose != n->pose) {
        if (e->pose == 0 && e->score + 30 > n->score) {
            m.pose = 0;
        } else if (n->pose == 0 && n->score + 30 > e->score) {
            m.pose = 0;
        } else if (e->score < n->score) {
            m.pose = n->pose;
        }
    }
    m.score = std::max(e->score, n->score);
    blankMask(st, m);
    if (!listPush(confirmed, m, mem)) return 0;
    return associateDuringScan(table, st, confirmed, spare, mem, result, found, user);
}

int32_t groupRedetectHit(MemHandle, Sequence* hits, TrackerState* st, FaceCandidate* out) {
    FaceCandidate m;
    FaceCandidate* e = nullptr;
    FaceCandidate* n = nullptr;
    if (pairNewest(hits, st, &m, &e, &n) == 0) return 0;
    m.score = std::max(e->score, n->score);
    *out = m;
    return 1;
}

void keepUnmergedHits(MemHandle mem, Sequence* hits, Sequence* spare) {
    VIS_ClearSequence(spare);
    for (int32_t i = 0; i < listSize(hits); ++i) {
        FaceCandidate* c = listAt(hits, i);
        if (c->height == kMerged) continue;
        c->height = c->width;
        listPush(spare, *c, mem);
    }
    VIS_ClearSequence(hits);
    for (int32_t i = 0; i < listSize(spare); ++i) listPush(hits, *listAt(spare, i), mem);
}

// ---- Rectangle tests

int32_t rectRelation(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2, int32_t b2) {
    const int32_t a1 = (r1 - l1 + 1) * (b1 - t1 + 1);
    const int32_t a2 = (r2 - l2 + 1) * (b2 - t2 + 1);
    const int32_t small = std::min(a1, a2);
    const int32_t ratio = small > 0 ? std::max(a1, a2) / small : 0;
    int32_t area = 0;
    const int32_t t = std::max(t1, t2);
    const int32_t b = std::min(b1, b2);
    if (t < b) {
        const int32_t l = std::max(l1, l2);
        const int32_t r = std::min(r1, r2);
        area = l < r ? (b - t + 1) * (r - l + 1) : 0;
    }
    return (ratio > 4 ? 1 : 0) + ((a1 < 2 * area || a2 < 2 * area) ? 2 : 0);
}

int32_t isNewFaceClear(const FaceCandidate* c, FaceTable* table, const TrackerState*) {
    const int32_t x = c->x, y = c->y, w = c->width, h = c->height;
    for (int32_t i = 0; i < table->count; ++i) {
        FaceRect& f = table->rect[i];
        const int32_t lo = std::max(x, f.left), hi = std::min(f.right, x + w - 1);
        if (lo >= hi) continue;
        const int32_t vlo = std::max(y, f.top), vhi = std::min(f.bottom, y + h - 1);
        if (vlo >= vhi) continue;
        const int32_t o = 2 * (vhi - vlo + 1) * (hi - lo + 1);
        const int32_t area = (f.right - f.left + 1) * (f.bottom - f.top + 1);
        if (w * h < o || area < o) {
            if (table->colourFrames[i] != 0) f = {x, y, x + w - 1, y + h - 1};
            return 0;
        }
    }
    return 1;
}

}  // namespace ftk
