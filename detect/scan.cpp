// Window grid, level scans with quick passes, carried windows and recorded candidates.
#include <algorithm>

#include "detect/detector_internal.h"

namespace vpl_detect {
namespace {

inline int32_t PosX(int32_t p) { return p & ((1 << kPackShift) - 1); }
inline int32_t PosY(int32_t p) { return p >> kPackShift; }
inline int32_t Pack(int32_t x, int32_t y) { return (y << kPackShift) + x; }

bool InKnownFace(const FaceCandidate* known, int32_t n, int32_t p, int32_t side) {
    const int32_t cx = PosX(p) + (side >> 1), cy = PosY(p) + (side >> 1);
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
    const int32_t x = PosX(p), y = PosY(p), s = e->levelQ10;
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

// Survivors and carried windows are written behind the lists up to the block's end.
inline ScanWindow* BlockEnd(DetectorEngine* e) { return e->windowLists[0] + e->windowCapacity; }

// Stage end of the quick pass of scan model k: one stage short of the model's scan end
// when the model has no more stages than the pass.
inline int32_t QuickStages(const DetectorEngine* e, int32_t k, int32_t want) {
    return std::min(want, e->scanStageEnd[k] - 1);
}

Status RunRest(MemHandle mem, PointCascade* model, ScanWindow* w, const ScanWindow* next,
               int32_t first, Sequence* hits, int32_t k, DetectorEngine* e, int32_t* result);

}  // namespace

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
            out[n].position = Pack(X, Y);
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
    const int32_t x = PosX(w->position), y = PosY(w->position);
    // Neighbours whose window would leave the scanned part of the level are not run:
    // their box planes and integrals hold nothing of this level there.
    const bool rightInside = x + 1 <= e->scanW - kWindow;
    const bool belowInside = y + 1 <= e->levelH - kWindow;
    const int32_t end = e->scanStageEnd[k];
    if (!(next != nullptr && next->position == w->position + 1) && rightInside) {
        ScanWindow nb = {w->position + 1, w->factor};
        int32_t s = 0;
        if (CAS_RunPointCascadeFrom(model, &nb, o, &s, 0, end) == CAS_PASSED) {
            FaceCandidate n = c;
            n.score = s;
            return MapWindow(e, nb.position, &n) ? ListPush(hits, n, mem) : Status::kOk;
        }
    }
    if (!belowInside) return Status::kOk;
    ScanWindow nb = {w->position + (1 << kPackShift), w->factor};
    int32_t s = 0;
    if (CAS_RunPointCascadeFrom(model, &nb, o, &s, 0, end) == CAS_PASSED) {
        FaceCandidate n = c;
        n.score = s;
        if (MapWindow(e, nb.position, &n)) return ListPush(hits, n, mem);
    }
    return Status::kOk;
}

namespace {

Status RunRest(MemHandle mem, PointCascade* model, ScanWindow* w, const ScanWindow* next,
               int32_t first, Sequence* hits, int32_t k, DetectorEngine* e, int32_t* result) {
    int32_t score = 0;
    *result = CAS_RunPointCascadeFrom(model, w, e->orientation, &score, first, e->scanStageEnd[k]);
    if (*result != CAS_PASSED) return Status::kOk;
    return FDT_RecordCandidate(mem, w, next, model, hits, score, k, e->orientation, e);
}

// Quick pass of stages 0 .. quick - 1 over list[0..count): survivors go to out (up to
// outEnd); returns their number. skipFlat: flat windows are passed over too (carry levels).
template <bool SkipFlat, bool AnyKnown>
int32_t QuickPassOf(PointCascade* model, int32_t quick, const ScanWindow* list, int32_t count,
                    ScanWindow* out, const ScanWindow* outEnd, const KnownFaces& known, int32_t skip,
                    int32_t o) {
    int32_t n = 0;
    // The last window tried. Before the first try its result counts as a pass, which
    // passes nothing over, as no window tried yet does.
    int32_t lastPos = 0, lastResult = CAS_PASSED;
    for (int32_t i = 0; i < count; ++i) {
        const ScanWindow& w = list[i];
        if (SkipFlat && w.factor == 0) continue;
        if (AnyKnown && known.contains(w.position)) continue;
        if (lastResult < 1 && w.position - lastPos < skip) continue;
        int32_t score = 0;
        const int32_t r = CAS_RunPointCascadeFrom(model, &w, o, &score, 0, quick);
        lastPos = w.position;
        lastResult = r;
        if (r == CAS_PASSED && out + n < outEnd) out[n++] = w;
    }
    return n;
}

int32_t QuickPass(PointCascade* model, int32_t quick, const ScanWindow* list, int32_t count,
                  ScanWindow* out, const ScanWindow* outEnd, const KnownFaces& known, int32_t skip,
                  bool skipFlat, int32_t o) {
    const bool anyKnown = known.n > 0;
    if (skipFlat) {
        return anyKnown ? QuickPassOf<true, true>(model, quick, list, count, out, outEnd, known, skip, o)
                        : QuickPassOf<true, false>(model, quick, list, count, out, outEnd, known, skip, o);
    }
    return anyKnown ? QuickPassOf<false, true>(model, quick, list, count, out, outEnd, known, skip, o)
                    : QuickPassOf<false, false>(model, quick, list, count, out, outEnd, known, skip, o);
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
    ScanWindow* survivors = list + count;
    int32_t n = QuickPass(model, quick, list, count, survivors, BlockEnd(e), known, skip, false, o);
    for (int32_t j = 0; j < n; ++j) {
        int32_t result;
        if (Status st = RunRest(mem, model, &survivors[j], j + 1 < n ? &survivors[j + 1] : nullptr,
                                quick, hits, k, e, &result);
            Failed(st))
            return st;
    }
    return Status::kOk;
}

Status FDT_RunScanModelCarry(MemHandle mem, DetectorFaceList* faces, PointCascade* model,
                             ScanWindow* list, int32_t o, int32_t count, Sequence* hits,
                             DetectorEngine* e, int32_t skip, int32_t k, LevelKind kind) {
    if (count == 0) return Status::kOk;
    const int32_t pair = (o - 1) * 5 + k;
    int32_t before = 0;
    for (int32_t i = 0; i < pair; ++i) before += e->carried[i];
    ScanWindow* carriedList = list + count + before;
    ScanWindow* const end = BlockEnd(e);
    if (carriedList > end) carriedList = end;
    if (Status st = FDT_CollectKnownFaces(mem, faces, e->known, e); Failed(st)) return st;
    KnownFaces known(mem, e->known);
    if (known.failed(e->known)) return Status::kNoMemory;
    const int32_t quick = QuickStages(e, k, kCarryQuickStages);
    if (kind == kLevelCarry) {
        ScanWindow* write = carriedList + e->carried[pair];
        int32_t n = QuickPass(model, quick, list, count, write, end, known, skip, true, o);
        int32_t carried = 0;
        for (int32_t j = 0; j < n; ++j) {
            ScanWindow w = write[j];
            int32_t result;
            if (Status st = RunRest(mem, model, &w, j + 1 < n ? &write[j + 1] : nullptr, quick, hits,
                                    k, e, &result);
                Failed(st))
                return st;
            if (result == CAS_PASSED || result <= -kCarryFromStage) {
                const int32_t x = CarryCoordinate(PosX(w.position));
                const int32_t y = CarryCoordinate(PosY(w.position));
                // A window carried past the packable columns has no place on the next level.
                if (x > kMaxScanCols - kWindow) continue;
                write[carried].position = Pack(x, y);
                write[carried].factor = w.factor;
                ++carried;
            }
        }
        e->carried[pair] += carried;
        return Status::kOk;
    }
    const int32_t n = e->carried[pair];
    for (int32_t j = 0; j < n && carriedList + j < end; ++j) {
        ScanWindow& w = carriedList[j];
        // Windows carried beyond this level's scanned part are passed over.
        if (PosX(w.position) > e->scanW - kWindow || PosY(w.position) > e->levelH - kWindow) continue;
        if (known.contains(w.position)) continue;
        int32_t result;
        // Re-checked from the stage after the carry level's quick pass, with its factors.
        if (Status st = RunRest(mem, model, &w, j + 1 < n ? &carriedList[j + 1] : nullptr, quick, hits,
                                k, e, &result);
            Failed(st))
            return st;
    }
    return Status::kOk;
}

namespace {

bool LevelRanges(const DetectorEngine* e, int32_t* lastRow, int32_t* lastCol) {
    if (e->levelH - kWindow < 0 || e->scanW - kWindow < 0) return false;
    *lastRow = (e->levelH - kWindow) * 1024;
    *lastCol = (e->scanW - kWindow) * 1024;
    return true;
}

void SetScaleOne(DetectorEngine* e) {
    for (int k = 0; k < 5; ++k) CAS_SetPointWindowScale(e->scanModel[k], 1.0);
}

int32_t ListCapacity(const DetectorEngine* e) { return e->listCapacity; }

}  // namespace

Status FDT_ScanLevelFull(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces) {
    const int32_t o = e->orientation;
    const int32_t step = GridStepQ10(e->levelQ10);
    int32_t lastRow, lastCol;
    if (!LevelRanges(e, &lastRow, &lastCol)) return Status::kOk;
    for (int k = 0; k < 5; ++k) e->carried[(o - 1) * 5 + k] = 0;
    e->gridCount[o - 1] = 0;
    SetScaleOne(e);
    ScanWindow* list = e->windowLists[o - 1];
    FDT_BuildWindowGrid(e, list, ListCapacity(e), &e->gridCount[o - 1], 0, lastRow, step, 0, lastCol);
    const int32_t count = e->gridCount[o - 1];
    CAS_NormalizeScanWindows(e->scanModel[0], e->scanModel[0]->scaleCount - 1, list, count);
    const int32_t skip = (step >> 10) + 1;
    for (int k = 0; k < 5; ++k) {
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
        for (int i = 0; i < 20; ++i) e->carried[i] = 0;
        e->gridCount[0] = 0;
        FDT_BuildWindowGrid(e, e->windowLists[0], ListCapacity(e), &e->gridCount[0], 0, lastRow,
                            step, 0, lastCol);
        CAS_NormalizeScanWindows(e->scanModel[0], e->scanModel[0]->scaleCount - 1,
                                 e->windowLists[0], e->gridCount[0]);
    }
    const int32_t skip = (step >> 10) + 1;
    for (int k = 0; k < 5; ++k)
        if (Status st = FDT_RunScanModelCarry(mem, faces, e->scanModel[k], e->windowLists[0], o,
                                              e->gridCount[0], e->hits, e, skip, k, kind);
            Failed(st))
            return st;
    return FDT_GroupCandidates(mem, e->hits, e->grouped[o - 1], e, 1);
}

}  // namespace vpl_detect
