// Window grid, level scans with quick passes, carried windows and recorded candidates.
#include <algorithm>
#include <cstdint>

#include "detect/detector_internal.h"

namespace vpl_detect {
namespace {

// Positions in the detector's window lists are level coordinates, y << kListShift | x
// (ListPosition); the cascade reads the band-relative y << kPackShift | x.
inline int32_t CascadePosition(const DetectorEngine* e, int32_t p) {
    return (ListY(p) << kPackShift) + ListX(p) - e->bandX0;
}
inline ScanWindow ForCascade(const DetectorEngine* e, const ScanWindow& w) {
    return ScanWindow{CascadePosition(e, w.position), w.factor};
}
inline int32_t CascadePositionOf(int32_t listPosition, int32_t x0) {
    return (ListY(listPosition) << kPackShift) + ListX(listPosition) - x0;
}
inline int32_t ListPositionOf(int32_t cascadePosition, int32_t x0) {
    return ListPosition((cascadePosition & (kIntegralColumns - 1)) + x0, cascadePosition >> kPackShift);
}

bool InKnownFace(const FaceCandidate* known, int32_t n, int32_t p, int32_t side) {
    const int32_t cx = ListX(p) + (side >> 1), cy = ListY(p) + (side >> 1);
    for (int32_t i = 0; i < n; ++i) {
        const FaceCandidate& k = known[i];
        if (k.x < cx && cx < k.x + k.width && k.y < cy && cy < k.y + k.height) return true;
    }
    return false;
}

// Known faces of the level as an array for the scan's inner loop; failed() when the
// copy could not be made.
struct KnownFaces {
    FaceCandidate* items = nullptr;
    int32_t n = 0;
    MemHandle mem = nullptr;
    KnownFaces(MemHandle m, const Sequence* list) : mem(m) {
        items = ListToArray(list, m);
        n = items ? ListSize(list) : 0;
    }
    bool failed(const Sequence* list) const { return items == nullptr && ListSize(list) > 0; }
    ~KnownFaces() { VIS_Free(&items, mem); }
    bool contains(int32_t p) const { return n > 0 && InKnownFace(items, n, p, kWindow); }
};

// The window's square in working-image pixels; false when it is too small to keep.
bool MapWindow(const DetectorEngine* e, int32_t p, FaceCandidate* c) {
    const int32_t x = ListX(p), y = ListY(p), s = e->levelQ10;
    const int32_t side0 = (kWindow * s + 512) >> 10;
    if (!IsPaddedLevel(e)) {
        c->x = (x * s + 512) >> 10;
        c->y = (y * s + 512) >> 10;
        c->width = c->height = side0;
        return true;
    }
    int32_t px = ((x - kPad) * s + 512) >> 10, py = ((y - kPad) * s + 512) >> 10;
    int32_t right = std::min(px + side0, e->workW - 1), bottom = std::min(py + side0, e->workH - 1);
    px = std::max(px, 0);
    py = std::max(py, 0);
    int32_t side = std::min(right - px, bottom - py);
    if (side < kWindow) return false;
    c->x = px;
    c->y = py;
    c->width = c->height = side;
    return true;
}

// Stage end of the quick pass of scan model k: one stage short of the model's scan end
// when the model has no more stages than the pass.
inline int32_t QuickStages(const DetectorEngine* e, int32_t k, int32_t want) {
    return std::min(want, e->scanStageEnd[k] - 1);
}

// ---- column bands
//
// The scan integrals hold kIntegralColumns columns. A level at most kMaxScanCols wide is
// one band; a wider one is scanned in bands of kMaxScanCols columns that start every
// kBandStride columns. A window belongs to the band its first column falls in; the band
// holds it and its right neighbour. The box planes span the whole level; the integrals
// hold one band at a time, and the cascade reads the planes through plane 0's header,
// which a band moves to its first column while it is scanned.
constexpr int32_t kBandStride = kMaxScanCols - kWindow;

int32_t BandCount(int32_t levelW) {
    if (levelW <= kMaxScanCols) return 1;
    return (levelW - kWindow) / kBandStride + 1;
}

int32_t BandOf(const DetectorEngine* e, int32_t x) {
    return std::min(x / kBandStride, e->bandCount - 1);
}

// First column of band b and its width.
void BandGeometry(const DetectorEngine* e, int32_t b, int32_t* x0, int32_t* width) {
    *x0 = e->bandCount == 1 ? 0 : b * kBandStride;
    *width = std::min(e->levelW - *x0, kMaxScanCols);
}

// Integrals of band b (with squared sums when asked), unless they are built already.
void BuildBandIntegrals(DetectorEngine* e, int32_t b, bool squared) {
    if (e->integralBand == b && (e->integralSquared || !squared)) return;
    int32_t x0, width;
    BandGeometry(e, b, &x0, &width);
    VIS_BuildIntegral16Acc64(e->plane0Base + x0, e->planes.plane[0]->pitch,
                             reinterpret_cast<int16_t*>(e->integral16->data), e->integral16->pitch,
                             squared ? reinterpret_cast<int32_t*>(e->squaredIntegral->data) : nullptr,
                             e->squaredIntegral->pitch, static_cast<uint32_t>(width),
                             static_cast<uint32_t>(e->levelH));
    e->integralBand = b;
    e->integralSquared = squared;
}

// The cascade reads band b: plane 0's header starts at the band's first column.
void EnterBand(DetectorEngine* e, int32_t b) {
    int32_t x0, width;
    BandGeometry(e, b, &x0, &width);
    e->activeBand = b;
    e->bandX0 = x0;
    e->scanW = width;
    e->planes.plane[0]->data = e->plane0Base + x0;
}

// Restores plane 0's header when a scan leaves its bands.
struct BandScope {
    DetectorEngine* e;
    ~BandScope() {
        e->planes.plane[0]->data = e->plane0Base;
        e->bandX0 = 0;
        e->activeBand = -1;
    }
};

// Runs the band of list position p.
inline void EnterBandOf(DetectorEngine* e, int32_t p) {
    const int32_t b = BandOf(e, ListX(p));
    if (b != e->activeBand) EnterBand(e, b);
}

// The rest of a model run for the window whose turn comes next, when it was run beside
// the one before (RunRest).
struct HeldRest {
    bool held = false;
    int32_t position = 0;
    int32_t result = 0;
    int32_t score = 0;
};

Status RunRest(MemHandle mem, PointCascade* model, const ScanWindow& w, const ScanWindow* next,
               const ScanWindow* pairWith, int32_t first, Sequence* hits, int32_t k, DetectorEngine* e,
               HeldRest* heldRest, int32_t* result);

}  // namespace

void PrepareLevelBands(DetectorEngine* e, LevelKind kind) {
    // A new level: its lists and their chain are still to be built.
    e->chainCount = 0;
    e->fullGridList = nullptr;
    e->fullGridCount = -1;
    e->bandCount = BandCount(e->levelW);
    e->integralBand = -1;
    e->activeBand = -1;
    e->bandX0 = 0;
    e->scanW = std::min(e->levelW, kMaxScanCols);
    if (e->scanW < 4 || e->levelH < 1) return;
    // Re-check levels reuse the factors of their carry level: no squared sums.
    const bool squared = kind != kLevelRecheck;
    for (int32_t b = 0; b < e->bandCount; ++b) {
        int32_t x0, width;
        BandGeometry(e, b, &x0, &width);
        BuildBandIntegrals(e, b, squared);
        for (int32_t k = 1; k <= 3; ++k) {
            ImageHeader plane = *e->planes.plane[k];
            plane.data += x0;
            VIS_BuildBoxMeanPlane(&plane, e->integral16, width, e->levelH, k, 0, 0);
        }
    }
}

bool IsPaddedLevel(const DetectorEngine* e) {
    return static_cast<int32_t>(e->workW / e->levelScale) <= 24 ||
           static_cast<int32_t>(e->workH / e->levelScale) <= 24;
}

int32_t CarryCoordinate(int32_t v) { return ((v * 78643 + 32768) >> 16) + 2; }

void FDT_BuildWindowGrid(DetectorEngine* e, ScanWindow* out, int32_t capacity, int32_t* count,
                         int32_t firstRow, int32_t lastRow, int32_t step, int32_t firstCol,
                         int32_t lastCol) {
    const ImageHeader* mask = e->skinMask;
    const bool padded = IsPaddedLevel(e);
    const int32_t s = e->levelQ10;
    const int32_t colOffset = (10 * s) >> 11;
    int32_t n = 0;
    for (int32_t y = firstRow; y <= lastRow && n < capacity; y += step) {
        const int32_t Y = (y + 512) >> 10;
        int32_t maskRow;
        if (padded) {
            if (Y + 10 <= 5) continue;
            if (Y + 10 >= e->levelH - 6) break;
            maskRow = ((Y + 4) * s) >> 11;
        } else {
            maskRow = ((Y + 10) * s) >> 11;
        }
        if (maskRow < 0 || maskRow >= mask->height) continue;
        const uint8_t* row = mask->data + maskRow * mask->pitch;
        for (int32_t x = firstCol; x <= lastCol; x += step) {
            const int32_t X = (x + 512) >> 10;
            int32_t maskCol;
            if (padded) {
                if (X + 10 <= 5) continue;
                if (X + 10 >= e->levelW - 6) break;
                maskCol = (((X - 6) * s) >> 11) + colOffset;
            } else {
                maskCol = ((X * s) >> 11) + colOffset;
            }
            if (maskCol < 0 || maskCol >= mask->width || row[maskCol] != 1) continue;
            if (n == capacity) break;
            out[n].position = ListPosition(X, Y);
            out[n].factor = 0;
            ++n;
        }
    }
    *count = n;
}

Status FDT_CollectKnownFaces(MemHandle mem, DetectorFaceList* faces, Sequence* known,
                             DetectorEngine* e) {
    const int32_t g = static_cast<int32_t>(1024.0f / e->levelScaleF);
    const int32_t off = IsPaddedLevel(e) ? kPad : 0;
    VIS_ClearSequence(known);
    for (int32_t i = 0; i < faces->count; ++i) {
        if (!faces->valid[i]) continue;
        const FaceRect& r = faces->rects[i];
        FaceCandidate c = {};
        c.x = ((g * r.left) >> 10) + off;
        c.y = ((g * r.top) >> 10) + off;
        c.width = (g * (r.right - r.left + 1)) >> 10;
        c.height = (g * (r.bottom - r.top + 1)) >> 10;
        if (Status st = ListPush(known, c, mem); Failed(st)) return st;
    }
    return Status::kOk;
}

Status FDT_RecordCandidate(MemHandle mem, const ScanWindow* w, const ScanWindow* next,
                           PointCascade* model, Sequence* hits, int32_t score, int32_t k,
                           int32_t o, DetectorEngine* e) {
    FaceCandidate c;
    c.score = score;
    c.pose = MakePoseCode(o, k);
    c.count = 1;
    if (!MapWindow(e, w->position, &c)) return Status::kOk;
    if (Status st = ListPush(hits, c, mem); Failed(st)) return st;
    const int32_t x = ListX(w->position), y = ListY(w->position);
    // Neighbours whose window would leave the band are not run: its integrals and the
    // planes the cascade reads end there.
    const bool rightInside = x - e->bandX0 + 1 <= e->scanW - kWindow;
    const bool belowInside = y + 1 <= e->levelH - kWindow;
    const int32_t end = e->scanStageEnd[k];
    if (!(next != nullptr && next->position == w->position + 1) && rightInside) {
        const ScanWindow nb = {w->position + 1, w->factor};
        const ScanWindow run = ForCascade(e, nb);
        int32_t s = 0;
        if (CAS_RunPointCascadeFrom(model, &run, o, &s, 0, end) == CAS_PASSED) {
            FaceCandidate n = c;
            n.score = s;
            return MapWindow(e, nb.position, &n) ? ListPush(hits, n, mem) : Status::kOk;
        }
    }
    if (!belowInside) return Status::kOk;
    const ScanWindow nb = {ListPosition(x, y + 1), w->factor};
    const ScanWindow run = ForCascade(e, nb);
    int32_t s = 0;
    if (CAS_RunPointCascadeFrom(model, &run, o, &s, 0, end) == CAS_PASSED) {
        FaceCandidate n = c;
        n.score = s;
        if (MapWindow(e, nb.position, &n)) return ListPush(hits, n, mem);
    }
    return Status::kOk;
}

namespace {

// Runs stages first .. the scan end of model k on w and records it when it passes.
// pairWith, when not null, is the window whose rest runs next: if it lies in w's band
// both are run together and its result is held for its turn.
Status RunRest(MemHandle mem, PointCascade* model, const ScanWindow& w, const ScanWindow* next,
               const ScanWindow* pairWith, int32_t first, Sequence* hits, int32_t k, DetectorEngine* e,
               HeldRest* heldRest, int32_t* result) {
    int32_t score = 0;
    EnterBandOf(e, w.position);
    if (heldRest->held && heldRest->position == w.position) {
        heldRest->held = false;
        *result = heldRest->result;
        score = heldRest->score;
    } else if (pairWith != nullptr && BandOf(e, ListX(pairWith->position)) == e->activeBand) {
        const ScanWindow run[2] = {ForCascade(e, w), ForCascade(e, *pairWith)};
        int32_t results[2], scores[2];
        CAS_RunPointCascadePairFrom(model, &run[0], &run[1], e->orientation, first, e->scanStageEnd[k], results,
                                    scores);
        *result = results[0];
        score = scores[0];
        *heldRest = HeldRest{true, pairWith->position, results[1], scores[1]};
    } else {
        const ScanWindow run = ForCascade(e, w);
        *result = CAS_RunPointCascadeFrom(model, &run, e->orientation, &score, first, e->scanStageEnd[k]);
    }
    if (*result != CAS_PASSED) return Status::kOk;
    return FDT_RecordCandidate(mem, &w, next, model, hits, score, k, e->orientation, e);
}

// The quick pass runs ahead of its walk. Nearly every window fails the quick pass, so the
// windows the walk will try are foreseen by assuming that each one tried fails; those of a
// span of one band are run together, stage by stage, each stage on the survivors of the
// one before (CAS_KeepPointStagePasses keeps exactly the windows the window runner passes).
// The walk then steps from foreseen window to foreseen window while each fails, which is
// what the neighbour-skip rule would do. After a window that passes, the walk goes window
// by window, running alone any window that was not foreseen, until a foreseen window
// fails again: from there the foresight holds once more.
struct QuickSpan {
    static constexpr int32_t kSpan = 256;
    int32_t end = 0;                 // list index after the span
    int32_t n = 0;                   // foreseen windows
    int32_t index[kSpan];            // their list indices, ascending
    int32_t result[kSpan];           // and their quick-pass results (CAS_PASSED or 0)
    int32_t passCount = 0;           // foreseen windows that pass the quick pass
    int32_t passSlots[kSpan];        // their slots (indices into index[]), ascending
};

// The chain's walk state just before list entry i equals the walk state (lastPos,
// lastResult): then the chain foresees from i exactly what the span's own foresight would.
// Before its first tried window the chain has failed nothing; after one it has failed
// the last tried window.
bool ChainHoldsAt(const DetectorEngine* e, const ScanWindow* list, int32_t i, int32_t lastPos,
                  int32_t lastResult) {
    const uint32_t* bits = e->chainBits;
    int32_t word = (i - 1) >> 5;
    uint32_t w = i > 0 ? bits[word] & (0xFFFFFFFFu >> (31 - ((i - 1) & 31))) : 0u;
    while (w == 0 && word > 0) w = bits[--word];
    if (w == 0) return lastResult >= 1;
    const int32_t prev = (word << 5) + 31 - __builtin_clz(w);
    return lastResult < 1 && list[prev].position == lastPos;
}

// Foresees and runs the span of list[from..) for the walk state (lastPos, lastResult).
// With useChain the level's chain foresees it (ChainHoldsAt must hold at from).
template <bool SkipFlat, bool AnyKnown>
void RunQuickSpan(DetectorEngine* e, PointCascade* model, int32_t quick, const ScanWindow* list, int32_t from,
                  int32_t count, const KnownFaces& known, int32_t skip, int32_t o, int32_t lastPos,
                  int32_t lastResult, bool useChain, QuickSpan* span) {
    const int32_t band = BandOf(e, ListX(list[from].position));
    // The band's windows lie together in the list, their columns below the next band's.
    const int32_t bandEndX = band + 1 < e->bandCount ? (band + 1) * kBandStride : INT32_MAX;
    const int32_t last = std::min(count, from + QuickSpan::kSpan);
    int32_t end = from;
    ScanWindow run[QuickSpan::kSpan];
    int32_t n = 0;
    if (!AnyKnown && useChain) {
        // The band's windows come first: the span ends where the next band's begin.
        end = static_cast<int32_t>(std::partition_point(list + from, list + last, [bandEndX](const ScanWindow& w) {
                                       return ListX(w.position) < bandEndX;
                                   }) - list);
        for (int32_t word = from >> 5; word <= (end - 1) >> 5; ++word) {
            uint32_t w = e->chainBits[word];
            if (word == from >> 5) w &= 0xFFFFFFFFu << (from & 31);
            if (word == (end - 1) >> 5) w &= 0xFFFFFFFFu >> (31 - ((end - 1) & 31));
            while (w != 0) {
                const int32_t at = (word << 5) + __builtin_ctz(w);
                w &= w - 1;
                span->index[n] = at;
                run[n++] = list[at];
            }
        }
    } else {
        // Without branches on the windows' content: each window is written at the next
        // slot and counted only when the walk would try it.
        uint32_t lastFailed = lastResult < 1 ? 1u : 0u;
        for (; end < last; ++end) {
            const ScanWindow& w = list[end];
            if (ListX(w.position) >= bandEndX) break;
            if (AnyKnown && known.contains(w.position)) continue;
            const uint32_t gap = static_cast<uint32_t>(w.position - lastPos);
            const uint32_t flat = SkipFlat ? static_cast<uint32_t>(w.factor == 0) : 0u;
            const uint32_t passedOver = lastFailed & static_cast<uint32_t>(gap < static_cast<uint32_t>(skip));
            const uint32_t tried = (flat | passedOver) ^ 1u;
            span->index[n] = end;
            run[n] = w;
            // lastPos moves to a tried window: all ones or all zeros select it.
            const uint32_t select = 0u - tried;
            lastPos = static_cast<int32_t>((static_cast<uint32_t>(w.position) & select) |
                                           (static_cast<uint32_t>(lastPos) & ~select));
            lastFailed |= tried;
            n += static_cast<int32_t>(tried);
        }
    }
    span->end = end;
    span->n = n;
    if (band != e->activeBand) EnterBand(e, band);
    for (int32_t j = 0; j < n; ++j) run[j].position = CascadePosition(e, run[j].position);
    // Each stage runs on the survivors of the one before; they keep their slots.
    int32_t* alive = span->passSlots;
    for (int32_t j = 0; j < n; ++j) {
        span->result[j] = 0;
        alive[j] = j;
    }
    int32_t live = n;
    // As in the window runner, no stage past the stored ones is run (and a window that
    // meets no stage passes).
    const int32_t quickEnd = std::min(quick, model->stageCount);
    if (live > 0) live = CAS_KeepPointStagesPasses(model, 0, quickEnd, o, run, alive, live);
    span->passCount = live;
    for (int32_t j = 0; j < live; ++j) span->result[alive[j]] = CAS_PASSED;
}

// Quick pass of stages 0 .. quick - 1 over list[0..count). Each survivor is handed to
// survive(window, next survivor or null) in list order as soon as the next survivor is
// known, so no survivor list is kept. SkipFlat: flat windows are passed over too.
template <bool SkipFlat, bool AnyKnown, typename Survive>
Status QuickPassOf(DetectorEngine* e, PointCascade* model, int32_t quick, const ScanWindow* list,
                   int32_t count, const KnownFaces& known, int32_t skip, int32_t o, Survive&& survive) {
    // The last window tried. Before the first try its result counts as a pass, which
    // passes nothing over, as no window tried yet does.
    int32_t lastPos = 0, lastResult = CAS_PASSED;
    ScanWindow pending = {0, 0};
    bool havePending = false;
    auto passed = [&](const ScanWindow& w) -> Status {
        if (havePending) {
            if (Status st = survive(pending, &w); Failed(st)) return st;
        }
        pending = w;
        havePending = true;
        return Status::kOk;
    };
    QuickSpan span;
    const bool chainFits = !AnyKnown && !e->foreseeEachPass && e->chainCount == count && e->chainSkip == skip &&
                           e->chainSkipsFlat == SkipFlat;
    for (int32_t i = 0; i < count;) {
        const bool useChain = chainFits && ChainHoldsAt(e, list, i, lastPos, lastResult);
        RunQuickSpan<SkipFlat, AnyKnown>(e, model, quick, list, i, count, known, skip, o, lastPos, lastResult,
                                         useChain, &span);
        int32_t j = 0, q = 0;
        bool foreseen = true;  // the walk's state is the foresight's
        while (true) {
            if (foreseen) {
                // Foreseen windows fail up to the next foreseen pass: the walk takes the
                // state of the last window before it, or of the span's last window.
                while (q < span.passCount && span.passSlots[q] < j) ++q;
                if (q == span.passCount) {
                    if (j < span.n) {
                        lastPos = list[span.index[span.n - 1]].position;
                        lastResult = span.result[span.n - 1];
                    }
                    break;
                }
                j = span.passSlots[q] + 1;
                const int32_t at = span.index[j - 1];
                lastPos = list[at].position;
                lastResult = CAS_PASSED;
                if (Status st = passed(list[at]); Failed(st)) return st;
                i = at + 1;
                foreseen = false;
                continue;
            }
            if (i == span.end) break;
            const ScanWindow& w = list[i++];
            if (SkipFlat && w.factor == 0) continue;
            if (AnyKnown && known.contains(w.position)) continue;
            // A window just after one that failed is passed over (never across a row or a band).
            const int32_t gap = w.position - lastPos;
            if (lastResult < 1 && gap >= 0 && gap < skip) continue;
            while (j < span.n && span.index[j] < i - 1) ++j;
            const bool inSpan = j < span.n && span.index[j] == i - 1;
            int32_t r;
            if (inSpan) {
                r = span.result[j++];
            } else {
                int32_t score = 0;
                EnterBandOf(e, w.position);
                const ScanWindow run = ForCascade(e, w);
                r = CAS_RunPointCascadeFrom(model, &run, o, &score, 0, quick);
            }
            lastPos = w.position;
            lastResult = r;
            if (r == CAS_PASSED) {
                if (Status st = passed(w); Failed(st)) return st;
            } else if (inSpan) {
                foreseen = true;
            }
        }
        i = span.end;
    }
    return havePending ? survive(pending, nullptr) : Status::kOk;
}

template <typename Survive>
Status QuickPass(DetectorEngine* e, PointCascade* model, int32_t quick, const ScanWindow* list,
                 int32_t count, const KnownFaces& known, int32_t skip, bool skipFlat, int32_t o,
                 Survive&& survive) {
    const bool anyKnown = known.n > 0;
    if (skipFlat) {
        return anyKnown ? QuickPassOf<true, true>(e, model, quick, list, count, known, skip, o, survive)
                        : QuickPassOf<true, false>(e, model, quick, list, count, known, skip, o, survive);
    }
    return anyKnown ? QuickPassOf<false, true>(e, model, quick, list, count, known, skip, o, survive)
                    : QuickPassOf<false, false>(e, model, quick, list, count, known, skip, o, survive);
}

}  // namespace

Status FDT_RunScanModel(MemHandle mem, DetectorFaceList* faces, PointCascade* model,
                        ScanWindow* list, int32_t o, int32_t count, Sequence* hits,
                        DetectorEngine* e, int32_t skip, int32_t k) {
    if (count == 0) return Status::kOk;
    const int32_t quick = QuickStages(e, k, kFullQuickStages);
    if (Status st = FDT_CollectKnownFaces(mem, faces, e->known, e); Failed(st)) return st;
    KnownFaces known(mem, e->known);
    if (known.failed(e->known)) return Status::kNoMemory;
    BandScope scope{e};
    HeldRest held;
    // Each survivor's rest runs before the next survivor's (survive's next): they pair.
    return QuickPass(e, model, quick, list, count, known, skip, false, o,
                     [&](const ScanWindow& w, const ScanWindow* next) {
                         int32_t result;
                         return RunRest(mem, model, w, next, next, quick, hits, k, e, &held, &result);
                     });
}

Status FDT_RunScanModelCarry(MemHandle mem, DetectorFaceList* faces, PointCascade* model,
                             ScanWindow* list, int32_t o, int32_t count, Sequence* hits,
                             DetectorEngine* e, int32_t skip, int32_t k, LevelKind kind) {
    if (count == 0) return Status::kOk;
    // The carried lists of the 20 (orientation, model) pairs lie back to back in the
    // carry area: this pair's begins after those of every pair before it.
    const int32_t pair = (o - 1) * kScanModels + k;
    int32_t before = 0;
    for (int32_t i = 0; i < pair; ++i) before += e->carried[i];
    ScanWindow* const carriedList = e->carryArea + std::min(before, e->carryCapacity);
    ScanWindow* const end = e->carryArea + e->carryCapacity;
    if (Status st = FDT_CollectKnownFaces(mem, faces, e->known, e); Failed(st)) return st;
    KnownFaces known(mem, e->known);
    if (known.failed(e->known)) return Status::kNoMemory;
    BandScope scope{e};
    const int32_t quick = QuickStages(e, k, kCarryQuickStages);
    if (kind == kLevelCarry) {
        ScanWindow* write = carriedList + e->carried[pair];
        int32_t carried = 0;
        // The next level, the re-check level these windows are carried to.
        const double next = e->levelScale * kPyramidStep;
        const int32_t lastX = static_cast<int32_t>(e->workW / next) - kWindow;
        const int32_t lastY = static_cast<int32_t>(e->workH / next) - kWindow;
        HeldRest held;
        const Status st = QuickPass(
            e, model, quick, list, count, known, skip, true, o,
            [&](const ScanWindow& w, const ScanWindow* next) {
                int32_t result;
                if (Status s = RunRest(mem, model, w, next, next, quick, hits, k, e, &held, &result); Failed(s))
                    return s;
                if (result != CAS_PASSED && result > -kCarryFromStage) return Status::kOk;
                // Carried onto the next level; beyond the carry area's end a window is
                // simply not re-checked (the next carry level scans it again).
                if (write >= end) return Status::kOk;
                const int32_t x = CarryCoordinate(ListX(w.position));
                const int32_t y = CarryCoordinate(ListY(w.position));
                // A window that would lie outside the next level is never run there.
                if (x > lastX || y > lastY) return Status::kOk;
                write->position = ListPosition(x, y);
                write->factor = w.factor;
                ++write;
                ++carried;
                return Status::kOk;
            });
        e->carried[pair] += carried;
        return st;
    }
    const int32_t n = e->carried[pair];
    const int32_t stored = std::min<int32_t>(n, static_cast<int32_t>(end - carriedList));
    // Windows carried beyond this level are passed over, and so are those in known faces.
    auto rechecked = [&](int32_t j) {
        const ScanWindow& w = carriedList[j];
        return ListX(w.position) <= e->levelW - kWindow && ListY(w.position) <= e->levelH - kWindow &&
               !known.contains(w.position);
    };
    HeldRest held;
    int32_t j = 0;
    while (j < stored && !rechecked(j)) ++j;
    while (j < stored) {
        int32_t after = j + 1;
        while (after < stored && !rechecked(after)) ++after;
        const ScanWindow& w = carriedList[j];
        int32_t result;
        // Re-checked from the stage after the carry level's quick pass, with its factors.
        const ScanWindow* next = j + 1 < stored ? &carriedList[j + 1] : nullptr;
        const ScanWindow* pairWith = after < stored ? &carriedList[after] : nullptr;
        if (Status st = RunRest(mem, model, w, next, pairWith, quick, hits, k, e, &held, &result); Failed(st))
            return st;
        j = after;
    }
    return Status::kOk;
}

namespace {

bool LevelRanges(const DetectorEngine* e, int32_t* lastRow, int32_t* lastCol) {
    if (e->levelH - kWindow < 0 || e->levelW - kWindow < 0 || e->scanW - kWindow < 0) return false;
    *lastRow = (e->levelH - kWindow) * 1024;
    *lastCol = (e->levelW - kWindow) * 1024;
    return true;
}

void SetScaleOne(DetectorEngine* e) {
    for (int k = 0; k < kScanModels; ++k) CAS_SetPointWindowScale(e->scanModel[k], 1.0);
}

// The level's grid into list, band after band, with each band's windows normalised on
// that band's integrals; returns the count.
int32_t BuildLevelGrid(DetectorEngine* e, ScanWindow* list, int32_t step, int32_t lastRow,
                       int32_t lastCol) {
    int32_t total = 0;
    for (int32_t b = 0; b < e->bandCount; ++b) {
        int32_t x0, width;
        BandGeometry(e, b, &x0, &width);
        // Grid columns x (Q10) whose window column (x + 512) >> 10 starts in the band.
        int32_t first = 0, last = lastCol;
        if (b > 0) first = ((x0 * 1024 - 512 + step - 1) / step) * step;
        if (b + 1 < e->bandCount) last = std::min(lastCol, (x0 + kBandStride) * 1024 - 513);
        int32_t n = 0;
        FDT_BuildWindowGrid(e, list + total, e->listCapacity - total, &n, 0, lastRow, step, first, last);
        BuildBandIntegrals(e, b, true);
        for (int32_t i = total; i < total + n; ++i) list[i].position = CascadePositionOf(list[i].position, x0);
        CAS_NormalizeScanWindows(e->scanModel[0], e->scanModel[0]->scaleCount - 1, list + total, n);
        for (int32_t i = total; i < total + n; ++i) list[i].position = ListPositionOf(list[i].position, x0);
        total += n;
    }
    return total;
}

// The level's chain: the windows of list[0..count) the quick pass's walk tries when
// every window it tries fails, from the walk's first state (nothing failed yet).
void BuildQuickChain(DetectorEngine* e, const ScanWindow* list, int32_t count, int32_t skip, bool skipFlat) {
    uint32_t* bits = e->chainBits;
    for (int32_t i = 0; i < (count + 31) >> 5; ++i) bits[i] = 0;
    bool failed = false;
    int32_t lastPos = 0;
    for (int32_t i = 0; i < count; ++i) {
        const ScanWindow& w = list[i];
        if (skipFlat && w.factor == 0) continue;
        const uint32_t gap = static_cast<uint32_t>(w.position - lastPos);
        if (failed && gap < static_cast<uint32_t>(skip)) continue;
        bits[i >> 5] |= 1u << (i & 31);
        lastPos = w.position;
        failed = true;
    }
    e->chainCount = count;
    e->chainSkip = skip;
    e->chainSkipsFlat = skipFlat;
}

}  // namespace

Status FDT_ScanLevelFull(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces) {
    const int32_t o = e->orientation;
    const int32_t step = GridStepQ10(e->levelQ10);
    int32_t lastRow, lastCol;
    if (!LevelRanges(e, &lastRow, &lastCol)) return Status::kOk;
    for (int k = 0; k < kScanModels; ++k) e->carried[(o - 1) * kScanModels + k] = 0;
    e->gridCount[o - 1] = 0;
    SetScaleOne(e);
    ScanWindow* list = e->windowLists[o - 1];
    // Every orientation scans the same grid: the level's first pass builds it, the others
    // find it in their list as it was left (the passes only read it).
    if (e->fullGridCount < 0 || e->fullGridList != list || e->rebuildGridEachPass) {
        e->fullGridCount = BuildLevelGrid(e, list, step, lastRow, lastCol);
        e->fullGridList = list;
    }
    e->gridCount[o - 1] = e->fullGridCount;
    const int32_t count = e->gridCount[o - 1];
    const int32_t skip = (step >> 10) + 1;
    BuildQuickChain(e, list, count, skip, false);
    for (int k = 0; k < kScanModels; ++k) {
        Sequence* hits = k == 0 ? e->hits : e->poseHits[k - 1];
        if (Status st = FDT_RunScanModel(mem, faces, e->scanModel[k], list, o, count, hits, e, skip, k);
            Failed(st))
            return st;
        if (Status st = FDT_GroupCandidates(mem, hits, e->grouped[o - 1], e, 1); Failed(st)) return st;
    }
    return Status::kOk;
}

Status FDT_ScanLevelCarry(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces, LevelKind kind) {
    const int32_t o = e->orientation;
    const int32_t step = GridStepQ10(e->levelQ10);
    // A carry level builds its grid once for the orientations of a narrowing search that
    // has found nothing yet (they share it), and for every pass otherwise; a re-check
    // level works on the lists its carry level left.
    const bool rebuild = kind == kLevelCarry &&
                         (o == 1 || e->found != kNotFound || !SearchesUntilFound(e->orientationMode));
    if (rebuild) {
        int32_t lastRow, lastCol;
        if (!LevelRanges(e, &lastRow, &lastCol)) return Status::kOk;
        SetScaleOne(e);
        for (int32_t& c : e->carried) c = 0;
        e->gridCount[0] = 0;
        e->gridCount[0] = BuildLevelGrid(e, e->windowLists[0], step, lastRow, lastCol);
    }
    const int32_t skip = (step >> 10) + 1;
    if (rebuild) BuildQuickChain(e, e->windowLists[0], e->gridCount[0], skip, true);
    for (int k = 0; k < kScanModels; ++k)
        if (Status st = FDT_RunScanModelCarry(mem, faces, e->scanModel[k], e->windowLists[0], o,
                                              e->gridCount[0], e->hits, e, skip, k, kind);
            Failed(st))
            return st;
    return FDT_GroupCandidates(mem, e->hits, e->grouped[o - 1], e, 1);
}

}  // namespace vpl_detect
