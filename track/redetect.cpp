// Local re-detection of a known face in a 41 x 41 patch cut around it, and the tracking
// pass that re-detects every face, follows the others by colour and drops the lost.
#include <algorithm>

#include "track/kernels.h"
#include "track/search.h"

namespace ftk {

const Trial RedetectTrials[5] = {{20, 1.2f, 1024}, {22, 1.44f, 1024}, {18, 1.0f, 1536}, {24, 1.0f, 1024},
                                 {16, 1.0f, 1024}};

namespace {

constexpr int32_t kPatchCentre = kPatchSide >> 1;
constexpr int32_t kFirstTrialStages = 10;

int32_t sumMod16(const ImageHeader* integral, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Box of columns x0..x1 and rows y0..y1 (inclusive) of a 16-bit wrap-around integral.
    auto at = [integral](int32_t x, int32_t y) {
        return static_cast<int32_t>(
            reinterpret_cast<const uint16_t*>(integral->data + static_cast<intptr_t>(y) * integral->pitch)[x]);
    };
    return (at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0)) & 0xFFFF;
}

}  // namespace

float redetectCropFactor(int32_t d, int32_t trial) {
    return std::max(static_cast<float>(d) / static_cast<float>(RedetectTrials[trial].width), 1.0f);
}

void redetectRange(int32_t trial, int32_t k, int32_t* start, int32_t* end) {
    const int32_t W = static_cast<int32_t>(20.0f * RedetectTrials[trial].factor);
    const int32_t R = (W >> k) + (W >> 1);
    *start = std::max(kPatchCentre - R + 1, 0);
    *end = std::min(kPatchCentre + R, kPatchSide - kWindowSide);
}

PointCascade* cascadeOfPose(TrackerState* st, PointCascade* poseZero, int32_t pose) {
    if (pose == 0) return poseZero;
    if (pose >= 1 && pose <= 4) return st->poseCascades[poseSlot(pose)];
    return st->poseCascades[poseSlot(5)];
}

int32_t isDarkWindow(const TrackerState* st, int32_t x, int32_t y, int32_t s) {
    if (st->enhancedFrame != 0) return 1;
    if (s == 0) return 0;
    const int32_t m = y + ((s - 1) >> 1);
    const int32_t x0 = x + 1, x1 = x + s - 2;
    const int32_t sum =
        sumMod16(st->patchIntegral, x0, y + 1, x1, m - 1) + sumMod16(st->patchIntegral, x0, m, x1, y + s - 2);
    return sum < 65 * (s - 2) * (s - 2) ? 1 : 0;
}

int32_t redetectFace(MemHandle mem, PointCascade* cascade, FaceTable* table, TrackerState* st, int32_t a,
                     int32_t cx, int32_t cy, int32_t d, int32_t inWorking) {
    int32_t result = 0;
    const int32_t stages = cascade->stageCount;
    const PatchCropCallback crop = inWorking != 0 ? cropFacePatchBilinear : patchCropMember(static_cast<uint32_t>(st->format));
    if (crop == nullptr) return 0;
    VIS_ClearSequence(st->confirmedList);
    st->groupCounter = 1;
    const int32_t k = inWorking != 0 ? 2 : 1;
    const int32_t trials = inWorking != 0 ? 3 : 5;
    ImageHeader* patch = st->patchPlanes.plane[0];
    const ImageHeader* src = inWorking != 0 ? st->workLuma : st->frameImage;
    const int32_t FW = st->frameImage->width;
    const int32_t FH = st->frameImage->height;
    CAS_SetPointWindowScale(cascade, 1.0);
    for (int32_t t = 0; t < trials && result == 0; ++t) {
        const Trial& tr = RedetectTrials[t];
        const float f = redetectCropFactor(d, t);
        const int32_t fq = static_cast<int32_t>(f * 1024.0f);
        for (int32_t y = 0; y < kPatchSide; ++y) {
            std::fill(patch->data + static_cast<intptr_t>(y) * patch->pitch,
                      patch->data + static_cast<intptr_t>(y) * patch->pitch + kPatchSide, uint8_t{0});
        }
        crop(patch->data, patch->pitch, src->data, src->pitch, src->width, src->height, kPatchSide, kPatchSide, f,
             cx, cy);
        if (table->faceEnhance[a] != 0 && st->enhanceLevel == 0) {
            enhanceDark(patch, patch, st->stretchTable, table->faceEnhance[a]);
        }
        VIS_BuildIntegral16(patch->data, patch->pitch, reinterpret_cast<int16_t*>(st->patchIntegral->data),
                            st->patchIntegral->pitch, reinterpret_cast<int32_t*>(st->levelSqIntegral->data),
                            st->levelSqIntegral->pitch, kPatchSide, kPatchSide);
        for (int32_t b = 1; b <= 3; ++b) {
            VIS_BuildBoxMeanPlane(st->patchPlanes.plane[b], st->patchIntegral, kPatchSide, kPatchSide, b, 0, 0);
        }
        int32_t start = 0, end = 0;
        redetectRange(t, k, &start, &end);
        cascade->stageCount = t == 0 && inWorking == 0 ? std::min(kFirstTrialStages, stages) : stages;
        bool stop = false;
        for (int32_t yq = start << 10; yq < end << 10 && !stop; yq += tr.step) {
            const int32_t y = (yq + 512) >> 10;
            for (int32_t xq = start << 10; xq < end << 10 && !stop; xq += tr.step) {
                const int32_t x = (xq + 512) >> 10;
                int32_t score = 0;
                if (CAS_RunPointCascade(cascade, x, y, st->orientation, &score) < 1) continue;
                const FaceCandidate hit = {score, 0, x, y, kWindowSide, 0, 1};
                if (!listPush(st->confirmedList, hit, mem)) {
                    stop = true;
                    t = trials;
                    break;
                }
                FaceCandidate P;
                if (groupRedetectHit(mem, st->confirmedList, st, &P) == 0) continue;
                const int32_t X = cx + (((P.x - kPatchCentre) * fq + 512) >> 10);
                const int32_t Y = cy + (((P.y - kPatchCentre) * fq + 512) >> 10);
                int32_t Z = (P.width * fq + 512) >> 10;
                const int32_t half = (P.width * fq + 512) >> 11;
                int32_t mx = X + half, my = Y + half;
                if (inWorking != 0) workingToFrame(mx, my, Z, st, &mx, &my, &Z);
                const Box4 B = {mx - (Z >> 1), my - (Z >> 1), mx + (Z >> 1), my + (Z >> 1)};
                bool veto = false;
                for (int32_t j = 0; j < table->count && !veto; ++j) {
                    if (j == a || table->state[j] == 0) continue;
                    const FaceRect& o = table->rect[j];
                    veto = rectRelation(B.left, B.top, B.right, B.bottom, o.left, o.top, o.right, o.bottom) == 2;
                }
                if (veto) continue;
                const int32_t v = isDarkWindow(st, x, y, kWindowSide);
                if (inWorking == 0) {
                    const FaceRect& r = table->rect[a];
                    table->colourFrames[a] = 0;
                    table->state[a] = 1;
                    table->hits[a] += 1;
                    if (table->hits[a] == 2) table->sizeVel[a] = table->velX[a] = table->velY[a] = 0;
                    shiftMotion(table, a, centreOf(r.left, r.right), centreOf(r.top, r.bottom), r.right - r.left + 1);
                    table->faceFlags[a] = (table->faceFlags[a] & 1) == v ? v : v + 2;
                } else {
                    table->faceFlags[a] = v;
                }
                table->rect[a] = {std::max(B.left, 0), std::max(B.top, 0), std::min(B.right, FW - 1),
                                  std::min(B.bottom, FH - 1)};
                if (st->enhanceLevel != 0) table->faceEnhance[a] = st->enhanceLevel;
                result = 1;
                stop = true;
            }
        }
    }
    if (listSize(st->confirmedList) > 0) VIS_ClearSequence(st->confirmedList);
    cascade->stageCount = stages;
    return result;
}

int32_t trackingPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero, TrackResult*,
                     BlockStore* store, TrackFoundCallback, int32_t, TrackAbortCallback abort, int32_t abortUser) {
    int32_t result = FTK_OK;
    MemSet(table->state, 0, static_cast<uint32_t>(st->capacity) * sizeof(int32_t));
    BlockStore* child = VIS_CreateChildBlockStore(store, mem);
    st->confirmedList = child != nullptr ? VIS_CreateSequence(0, 56, 28, child, mem) : nullptr;
    if (st->confirmedList == nullptr) {
        result = FTK_ERR_NO_MEMORY;
    } else {
        if (st->redetectPolicy != 0) {
            const int32_t n = table->count;
            int32_t m = n, s = 0;
            if (!(n < 4 || st->redetectPolicy == 2)) {
                m = 3;
                s = st->redetectStart;
            }
            if (patchCropMember(static_cast<uint32_t>(st->format)) == nullptr) {
                result = FTK_ERR_INVALID_ARG;
            } else {
                int32_t last = s - 1;
                for (int32_t t = s; t < s + m; ++t) {
                    const int32_t j = t % n;
                    const FaceRect& r = table->rect[j];
                    redetectFace(mem, cascadeOfPose(st, poseZero, table->pose[j]), table, st, j,
                                 centreOf(r.left, r.right), centreOf(r.top, r.bottom), r.right - r.left + 1, 0);
                    last = j;
                    if (abort != nullptr && abort(0, abortUser) != 0) {
                        st->stopRequested = 1;
                        break;
                    }
                }
                st->redetectStart = last + 1;
            }
        }
        if (result == FTK_OK) {
            for (int32_t j = 0; j < table->count; ++j) {
                if (table->state[j] != 0) continue;
                const int32_t limit = table->confirmed[j] != 0 ? kColourLimit : 536870911;
                if (!followByColour(table, st, j, limit, true)) loseFace(table, j);
            }
            compactFaceTable(table, st);
        }
    }
    if (st->confirmedList != nullptr) VIS_ClearSequence(st->confirmedList);
    st->confirmedList = nullptr;
    VIS_ReleaseBlockStore(&child, mem);
    return result;
}

}  // namespace ftk
