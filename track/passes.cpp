// The full-detection passes: the candidate lists of the frame, the multi-scale scan, the
// re-detection of every known face and the end of the frame.
#include <algorithm>
#include <initializer_list>

#include "track/kernels.h"
#include "track/search.h"

namespace ftk {
namespace {

}  // namespace

double fullStartScale(int32_t width, int32_t height, int32_t window) {
    const int32_t m = std::min(width, height);
    double s = 1.0;
    while (s < static_cast<double>(m - 1) / window) s *= 1.2;
    return s / 1.2;
}

double regionStartScale(const TrackerState* st) {
    if (st->newFaces != 0 && st->sizeUnit > 15) return 1.728;
    const bool pairs = st->runPosePair12 != 0 || st->runPosePair34 != 0;
    if (((st->searchMode == kWideCrop || st->searchMode == kCentreCrop) && st->enhanceLevel == 0) ||
        (st->searchMode == kQuadrant && pairs)) {
        return 1.2;
    }
    return 1.728;
}

namespace {

void releaseLists(TrackerState* st, BlockStore** child, MemHandle mem) {
    for (Sequence** s : {&st->hitList, &st->confirmedList, &st->spareList, &st->knownFaceBoxes}) {
        if (*s != nullptr) VIS_ClearSequence(*s);
        *s = nullptr;
    }
    VIS_ReleaseBlockStore(child, mem);
}

int32_t detectionPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero, TrackResult* result,
                      BlockStore* store, TrackFoundCallback found, int32_t foundUser, TrackAbortCallback abort,
                      int32_t abortUser, bool whole) {
    const double start = whole ? fullStartScale(st->workLuma->width, st->workLuma->height, poseZero->windowWidth)
                               : regionStartScale(st);
    st->nothingNew = 1;
    BlockStore* child = VIS_CreateChildBlockStore(store, mem);
    int32_t code = FTK_OK;
    if (child != nullptr) st->hitList = VIS_CreateSequence(0, 56, 28, child, mem);
    if (st->hitList != nullptr) {
        MemSet(table->state, 0, static_cast<uint32_t>(st->capacity) * sizeof(int32_t));
        st->spareList = VIS_CreateSequence(0, 56, 28, child, mem);
        st->confirmedList = st->spareList != nullptr ? VIS_CreateSequence(0, 56, 28, child, mem) : nullptr;
        st->knownFaceBoxes = st->confirmedList != nullptr ? VIS_CreateSequence(0, 56, 28, child, mem) : nullptr;
    }
    if (st->knownFaceBoxes == nullptr) {
        releaseLists(st, &child, mem);
        return FTK_ERR_NO_MEMORY;
    }
    st->groupCounter = 1;
    if (whole) clearEndHits(st);
    const Box4 stored = st->centreRegion;
    if (whole || st->runPosePair12 != 0 || st->runPosePair34 != 0) {
        st->centreRegion = {0, 0, st->workLuma->width - 1, st->workLuma->height - 1};
    }
    scanScales(st, start, mem, 1, table, result, found, foundUser);
    st->centreRegion = stored;

    VIS_ClearSequence(st->confirmedList);
    if (patchCropMember(static_cast<uint32_t>(st->format)) == nullptr) {
        releaseLists(st, &child, mem);
        return FTK_ERR_INVALID_ARG;
    }
    for (int32_t i = 0; i < table->count; ++i) {
        const FaceRect r = table->rect[i];
        const int32_t before = table->state[i];
        PointCascade* cascade = cascadeOfPose(st, poseZero, table->pose[i]);
        const bool inWorking = table->state[i] != 0 && table->hits[i] > 0 && table->confirmed[i] != 0 &&
                               table->modelSlot[i] < 1;
        int32_t cx = centreOf(r.left, r.right), cy = centreOf(r.top, r.bottom), size = r.right - r.left + 1;
        if (!inWorking) {
            redetectFace(mem, cascade, table, st, i, cx, cy, size, 0);
            if (table->state[i] != before) st->nothingNew = 0;
            if (abort != nullptr && abort(0, abortUser) != 0) {
                st->stopRequested = 1;
                break;
            }
            continue;
        }
        frameToWorking(cx, cy, size, st, &cx, &cy, &size);
        if (redetectFace(mem, cascade, table, st, i, cx, cy, size, 1) == 0) {
            table->state[i] = 0;
            table->colourFrames[i] = table->confirmed[i] = table->hits[i] = 0;
            if (table->modelSlot[i] >= 1) table->slotInUse[table->modelSlot[i] - 1] = 0;
            table->modelSlot[i] = 0;
            table->faceEnhance[i] = 0;
        }
    }

    if (st->nothingNew == 1) {
        if (table->count > 0) trackMissedFaces(table, st);
    } else {
        const bool wasEmpty = table->count == 0;
        int32_t o = st->orientation;
        if (wasEmpty) {
            int32_t best = 0;
            o = 1;
            for (int32_t k = 1; k <= 4; ++k) {
                const FaceCandidate* hits = endHitsOf(st, k);
                for (int32_t j = 0; j < st->endHitCounts[k - 1]; ++j) {
                    if (hits[j].score > best) {
                        best = hits[j].score;
                        o = k;
                    }
                }
            }
        }
        replayEndHits(mem, table, st, o, result);  // a hit it cannot push is lost, as in the scan
        keepUnmergedHits(mem, st->hitList, st->spareList);
        associateDetections(mem, st->hitList, st->spareList, table, st);
        saveEndHits(st, o);
        if (wasEmpty && table->count > 0) st->orientation = o;
        if (found == nullptr && st->newFacePriority != 0) admitCandidates(st->confirmedList, table, st);
    }
    releaseLists(st, &child, mem);
    return code;
}

}  // namespace

int32_t fullDetectionPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero,
                          TrackResult* result, BlockStore* store, TrackFoundCallback found, int32_t foundUser,
                          TrackAbortCallback abort, int32_t abortUser) {
    return detectionPass(mem, table, st, poseZero, result, store, found, foundUser, abort, abortUser, true);
}

int32_t regionDetectionPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero,
                            TrackResult* result, BlockStore* store, TrackFoundCallback found, int32_t foundUser,
                            TrackAbortCallback abort, int32_t abortUser) {
    return detectionPass(mem, table, st, poseZero, result, store, found, foundUser, abort, abortUser, false);
}

}  // namespace ftk
