// The pyramid walk of one detection: level images, integrals, orientation passes,
// carry and re-check levels, the fallback grouping and the final merge.
#include <algorithm>
#include <cmath>

#include "detect/detector_internal.h"

namespace vpl_detect {
namespace {

constexpr int32_t kCandidateSize = sizeof(FaceCandidate);

Sequence* NewList(BlockStore* store, MemHandle mem) {
    return VIS_CreateSequence(0, 56, kCandidateSize, store, mem);
}

int32_t ValidFaces(const DetectorFaceList* faces) {
    int32_t n = 0;
    for (int32_t i = 0; i < faces->count; ++i) n += faces->valid[i] != 0;
    return n;
}

// Level image, padding, integrals and box-mean planes of the level at scale s.
void PrepareLevel(DetectorEngine* e, double s, LevelKind kind) {
    e->levelScale = s;
    e->levelScaleF = static_cast<float>(s);
    e->levelQ10 = static_cast<int32_t>(s * 1024.0);
    ImageHeader* plane0 = e->planes.plane[0];
    int32_t lw = static_cast<int32_t>(e->workW / s);
    int32_t lh = static_cast<int32_t>(e->workH / s);
    const bool padded = lw <= 24 || lh <= 24;
    // Levels never outgrow the planes (only the enlarged level of a tiny picture on a
    // small working bound could).
    const int32_t room = padded ? 2 * kPad : 0;
    lw = std::max(std::min(lw, plane0->width - room), 1);
    lh = std::max(std::min(lh, plane0->height - room), 1);
    // The source size is the working image's own: nothing outside it reaches a level.
    FDT_ResizeGray(plane0->data, plane0->pitch, lw, lh, e->luma->data, e->luma->pitch, e->workW,
                   e->workH, ResampleStepQ16(e->levelScaleF));
    if (padded) {
        FDT_PadLevel(plane0->data, plane0->pitch, lw, lh);
        lw += 2 * kPad;
        lh += 2 * kPad;
    }
    e->levelW = lw;
    e->levelH = lh;
    PrepareLevelBands(e, kind);
}

// Windows carried on by a range of (orientation, model) pairs.
int32_t CarriedBy(const DetectorEngine* e, int32_t firstPair, int32_t pairs) {
    int32_t n = 0;
    for (int32_t i = firstPair; i < firstPair + pairs; ++i) n += e->carried[i];
    return n;
}

// One step down the pyramid. A step that ends at or below the threshold scale u
// alternates the kind of the low levels; a re-check level with nothing carried by the
// pairs looked at is skipped (one more step, and the level after it carries again).
void StepDown(DetectorEngine* e, double* s, double u, int32_t firstPair, int32_t pairs) {
    *s = *s * kPyramidStep;
    if (*s <= u) e->lowLevel = Alternate(e->lowLevel);
    if (e->lowLevel == LowLevel::kRecheck && CarriedBy(e, firstPair, pairs) == 0) {
        e->lowLevel = LowLevel::kCarry;
        *s = *s * kPyramidStep;
    }
}

LevelKind KindOfLevel(const DetectorEngine* e, double s, double u) {
    if (s > u) return kLevelFull;
    return e->lowLevel == LowLevel::kRecheck ? kLevelRecheck : kLevelCarry;
}

// The last full level is the one a single step takes to the threshold scale.
bool IsLastFullLevel(double s, double u) { return std::fabs(u * 1.2 - s) < 2.220446049250313e-16; }

// After an orientation pass of the last full level: whether the kind of the first low
// level alternates once more. It does in the single-orientation modes, after the last
// orientation of a narrowing mode, and whenever the pass left grouped candidates; the
// step to the threshold scale alternates it again, so the low levels start with a carry
// level unless an odd number of these passes came first.
bool PassAlternatesLowLevel(const DetectorEngine* e, int32_t o) {
    const int32_t mode = e->orientationMode;
    return (mode >= kModeUpright && mode <= kModeKept) || (mode == kModeAllFour && o == 4) ||
           (mode == kModeFirstThree && o == 3) || ListSize(e->grouped[o - 1]) != 0;
}

}  // namespace

void FDT_UpdateMinScale(DetectorEngine* e, DetectorFaceList* faces) {
    for (int32_t i = 0; i < faces->count; ++i) {
        const int32_t w = faces->rects[i].right - faces->rects[i].left + 1;
        if (w <= e->widestFace) continue;
        e->widestFace = w;
        const float x = static_cast<float>(w * 0.4 * 0.05);
        if (e->lowestScale < x) e->lowestScale = x;
    }
}

int32_t FDT_NextOrientation(DetectorEngine* e, int32_t pass) {
    // Returning kLastPass makes the pass that follows the level's last one.
    constexpr int32_t kLastPass = 4;
    const int32_t mode = e->orientationMode;
    if (SearchesUntilFound(mode)) {
        if (e->found != kNotFound) return kLastPass;
        e->orientation = pass + 1;
        return pass;
    }
    if (mode >= kModeUpright && mode <= kModeTopRight) {
        e->orientation = FixedOrientation(mode);
        return kLastPass;
    }
    return pass;
}

Status FDT_FallbackGrouping(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces,
                            BlockStore* store, FaceFoundCallback found, int32_t user) {
    // The hits split by orientation; each part is offered under its own orientation.
    Sequence* fallback[3] = {nullptr, nullptr, nullptr};
    for (auto& l : fallback) {
        l = NewList(store, mem);
        if (l == nullptr) return Status::kNoMemory;
    }
    struct Clear {
        Sequence** lists;
        ~Clear() {
            for (int i = 0; i < 3; ++i) VIS_ClearSequence(lists[i]);
        }
    } clear{fallback};
    const int32_t n = ListSize(e->hits);
    for (int32_t i = 0; i < n; ++i) {
        const FaceCandidate* c = ListAt(e->hits, i);
        // Orientations 1 and 2 each to their own list, 3 and 4 together to the third.
        const int32_t o = std::min(std::max(OrientationOfPoseCode(c->pose), 1), 3);
        Sequence* to = fallback[o - 1];
        if (Status st = ListPush(to, *c, mem); Failed(st)) return st;
    }
    VIS_ClearSequence(e->hits);
    // Lists 1 and 2 hold orientations 1 and 2; list 3 holds 3 and 4, offered under
    // each in turn (grouping sets the other orientation's hits aside).
    for (int32_t o = 1; o <= 4; ++o) {
        Sequence* list = fallback[o <= 3 ? o - 1 : 2];
        e->orientation = o;
        if (Status st = FDT_GroupCandidates(mem, list, e->grouped[o - 1], e, 1); Failed(st)) return st;
        if (Status st = FDT_UpdateFaceList(faces, e, e->grouped[o - 1], e->setAside, mem, &e->view,
                                           found, user);
            Failed(st))
            return st;
        if (ValidFaces(faces) > 0) {
            e->found = kFoundByFallback;
            VIS_ClearSequence(e->setAside);
            return CopyList(list, e->setAside, mem);
        }
        if (o != 3) {
            if (Status st = CopyList(list, e->hits, mem); Failed(st)) return st;
        }
    }
    e->orientation = 1;
    return Status::kOk;
}

namespace {

// The orientation passes of one level: a scan per searched orientation, each offering its
// grouped candidates to the face list and verifying the new faces. validSum adds up the
// face list's valid flags after every pass, for the whole walk.
Status ScanLevel(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces, LevelKind kind,
                 bool lastFull, int32_t* validSum, FaceFoundCallback found, int32_t user) {
    const int32_t passes = PassesPerLevel(e->orientationMode);
    for (int32_t i = 0; i < passes; ++i) {
        i = FDT_NextOrientation(e, i);
        const int32_t o = e->orientation;
        if (kind == kLevelFull) {
            if (Status st = FDT_ScanLevelFull(mem, e, faces); Failed(st)) return st;
            if (lastFull && PassAlternatesLowLevel(e, o)) e->lowLevel = Alternate(e->lowLevel);
        } else {
            if (Status st = FDT_ScanLevelCarry(mem, e, faces, kind); Failed(st)) return st;
        }
        if (Status st = FDT_UpdateFaceList(faces, e, e->grouped[o - 1], e->setAside, mem, &e->view,
                                           found, user);
            Failed(st))
            return st;
        if (Status st = FDT_VerifyNewFaces(mem, faces, e); Failed(st)) return st;
        for (int32_t j = 0; j < faces->count; ++j) *validSum += faces->valid[j];
        // The first face found narrows the search to its orientation from here on.
        if (SearchesUntilFound(e->orientationMode) && faces->count > 0 && *validSum != 0 &&
            e->found == kNotFound) {
            e->found = kFoundInWalk;
            break;
        }
    }
    return Status::kOk;
}

// After the walk, with a face found (or in a single-orientation mode): the hits of the
// orientation are grouped once more and offered to the face list; the single hits stay
// in the hit list for the final merge.
Status RegroupOrientation(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces,
                          FaceFoundCallback found, int32_t user) {
    const int32_t o = e->orientation;
    VIS_ClearSequence(e->known);
    const int32_t n = ListSize(e->hits);
    for (int32_t i = 0; i < n; ++i) {
        const FaceCandidate* c = ListAt(e->hits, i);
        if (InOrientationBand(c->pose, o)) {
            if (Status st = ListPush(e->known, *c, mem); Failed(st)) return st;
        }
    }
    if (Status st = FDT_GroupCandidates(mem, e->known, e->grouped[o - 1], e, 1); Failed(st)) return st;
    VIS_ClearSequence(e->hits);
    if (Status st = CopyList(e->known, e->hits, mem); Failed(st)) return st;
    return FDT_UpdateFaceList(faces, e, e->grouped[o - 1], e->setAside, mem, &e->view, found, user);
}

Status WalkPyramid(MemHandle mem, FaceDetector* d, BlockStore* store, FaceFoundCallback found,
                   int32_t user) {
    DetectorEngine* e = d->engine;
    DetectorFaceList* faces = d->faces;
    const int32_t mode = e->orientationMode;
    e->lowLevel = LowLevel::kCarry;
    for (int32_t& c : e->carried) c = 0;
    for (int32_t& c : e->gridCount) c = 0;
    const double u = ThresholdScale(PyramidPlan{e->pyramidTop, 0, e->thresholdSeed});
    e->thresholdScale = u;
    double s = e->pyramidTop;
    int32_t validSum = 0;
    do {
        FDT_UpdateMinScale(e, faces);
        const LevelKind kind = KindOfLevel(e, s, u);
        PrepareLevel(e, s, kind);
        if (e->levelObserver != nullptr)
            e->levelObserver(e->levelObserverContext, s, kind, e->levelW, e->levelH);
        if (Status st = ScanLevel(mem, e, faces, kind, IsLastFullLevel(s, u), &validSum, found, user);
            Failed(st))
            return st;
        if (e->found == kNotFound) {
            // Every mode ends its passes at or beyond its last orientation, so each
            // level steps once; the next level starts again from orientation 1.
            if (SearchesUntilFound(mode) && e->orientation >= PassesPerLevel(mode)) e->orientation = 1;
            StepDown(e, &s, u, 0, kOrientations * kScanModels);
        } else {
            // Only the found orientation's windows decide on the next re-check level.
            StepDown(e, &s, u, (e->orientation - 1) * kScanModels, kScanModels);
        }
    } while (s >= e->lowestScale);

    if (!SearchesUntilFound(mode) || e->found != kNotFound) {
        if (Status st = RegroupOrientation(mem, e, faces, found, user); Failed(st)) return st;
    } else {
        if (Status st = FDT_FallbackGrouping(mem, e, faces, store, found, user); Failed(st)) return st;
    }
    if (Status st = FDT_VerifyNewFaces(mem, faces, e); Failed(st)) return st;
    if (e->found == kFoundByFallback) {
        if (Status st = CopyList(e->setAside, e->hits, mem); Failed(st)) return st;
    }
    return FDT_MergeFinalFaces(mem, e->hits, e->setAside, faces, e);
}

}  // namespace

int32_t FDT_DetectPyramid(MemHandle mem, FaceDetector* d, BlockStore* store,
                          FaceFoundCallback found, int32_t user) {
    DetectorEngine* e = d->engine;
    const int32_t mode = e->orientationMode;
    if (IsFixedMode(mode)) e->orientation = FixedOrientation(mode);
    e->store = store;
    Sequence** lists[] = {&e->hits,       &e->known,       &e->setAside,    &e->grouped[0],
                          &e->grouped[1], &e->grouped[2],  &e->grouped[3],  &e->poseHits[0],
                          &e->poseHits[1], &e->poseHits[2], &e->poseHits[3], &e->verifyHits};
    for (Sequence** l : lists) *l = nullptr;
    Status result = Status::kOk;
    for (Sequence** l : lists) {
        *l = l == &e->verifyHits ? VIS_CreateSequence(0, 56, sizeof(VerifyHit), store, mem)
                                 : NewList(store, mem);
        if (*l == nullptr) {
            result = Status::kNoMemory;
            break;
        }
    }
    if (!Failed(result)) result = WalkPyramid(mem, d, store, found, user);
    for (Sequence** l : lists)
        if (*l != nullptr) VIS_ClearSequence(*l);
    for (Sequence** l : lists) *l = nullptr;
    VIS_ReleaseBlockStore(&e->store, mem);
    return StatusCode(result);
}

}  // namespace vpl_detect
