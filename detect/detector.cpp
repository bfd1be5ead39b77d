// Detector lifecycle, the detection entry, the working size and the export.
#include <algorithm>
#include <cmath>

#include "detect/detector_internal.h"

#ifdef VPL_DETECT_HAVE_MODELS
#include "models/models.h"
#endif

namespace vpl_detect {
namespace {


// Builds and tears down a face detector and runs one detection on a picture. Creation allocates
// the engine, a face list and one arena of images and window lists for a fixed working bound, then
// loads the cascades and binds the scan cascades to those images, so the images have to exist
// first and stay where they are. A detection reduces the picture to luma within that bound, plans
// the scales and leaves the search to FDT_DetectPyramid. The faces come back in working
// coordinates, are clamped there, scaled to the picture and copied to the caller. The engine holds
// the working state of the current picture, so one detector can serve only one call at a time.
const VersionRecord kVersion = {3, 0, 10721, 59, "Veltrix_FaceDetection_3.0.10721.59",
                                "11/19/2013", "Copyright (c) Veltrix. All rights reserved."};

// Most windows any grid of a level can list for this working bound: coarse levels
// (scale 1.8 and above) at every pixel, finer ones every 1.5 pixels, over the whole
// level (levels at scale 1 and above are no larger than the bound).
int64_t GridBound(int32_t boundW, int32_t boundH) {
    // The step is in 1/1024 pixel. With 60 pixels of travel and step 1536, 60 * 1024 / 1536 + 1 =
    // 41 positions, the + 1 being the position at offset 0. A level smaller than the window has
    // none.
    auto count = [](int32_t lw, int32_t lh, int32_t step) -> int64_t {
        if (lw < kWindow || lh < kWindow) return 0;
        int64_t cols = static_cast<int64_t>(lw - kWindow) * 1024 / step + 1;
        int64_t rows = static_cast<int64_t>(lh - kWindow) * 1024 / step + 1;
        return cols * rows;
    };
    // Small bounds: the enlarged, padded level of a tiny picture is at most 37 a side.
    int32_t fineW = std::max(boundW, 37);
    int32_t fineH = std::max(boundH, 37);
    int32_t coarseW = static_cast<int32_t>(boundW / 1.8) + 1;
    int32_t coarseH = static_cast<int32_t>(boundH / 1.8) + 1;
    return std::max(count(fineW, fineH, 1536), count(coarseW, coarseH, 1024));
}

// Arena carvings start on 8 bytes so that headers with pointers stay aligned on 64-bit hosts.
void Align8(ScratchArena* arena) {
    // With 13 bytes used, 13 & 7 is 5 and 3 filler bytes are taken; an aligned arena is left
    // alone.
    if (arena->used & 7) VIS_ArenaAlloc(8 - (arena->used & 7), arena);
}

// Also serves a half-built engine: creation zeroes the record first, so a model or store that was
// never made is null here and is skipped. The record itself stays allocated for the caller to
// free.
void ReleaseEngine(MemHandle mem, DetectorEngine* e) {
    if (e == nullptr) return;
    VIS_Free(&e->view.faces, mem);
    VIS_Free(&e->view.orientations, mem);
    VIS_Free(&e->chainBits, mem);
    VIS_ArenaDestroy(&e->arena);
    if (e->store != nullptr) VIS_ReleaseBlockStore(&e->store, mem);
    // Mirrors borrow from their parents: they go first.
    for (int k : {2, 4, 1, 3, 0}) {
        if (e->verifyModel[k] != nullptr) CAS_ReleaseRectCascade(&e->verifyModel[k], 0, mem, 0, nullptr);
        if (e->scanModel[k] != nullptr) CAS_ReleasePointCascade(&e->scanModel[k], 0, mem, 0, nullptr);
        e->verifyModel[k] = nullptr;
        e->scanModel[k] = nullptr;
    }
}

// On failure the models loaded so far stay in the engine, and the caller's cleanup releases them.
// A mirror takes its parent from the same array, so each parent needs a lower index than its
// mirror: 1 before 2, and 3 before 4.
bool LoadModels(MemHandle mem, DetectorEngine* e, const ModelSet& m) {
    // The loaders keep pointers into the streams: the tables must outlive the detector.
    static const int kParent[5] = {-1, -1, 1, -1, 3};
    for (int k = 0; k < 5; ++k) {
        if (m.rect[k] == nullptr || m.rectSize[k] == 0) return false;
        RectCascade* parent = kParent[k] >= 0 ? e->verifyModel[kParent[k]] : nullptr;
        e->verifyModel[k] = CAS_LoadRectCascade(mem, parent, m.rect[k], 5);
        if (e->verifyModel[k] == nullptr) return false;
    }
    for (int k = 0; k < 5; ++k) {
        if (m.point[k] == nullptr || m.pointSize[k] == 0) return false;
        PointCascade* parent = kParent[k] >= 0 ? e->scanModel[kParent[k]] : nullptr;
        e->scanModel[k] = CAS_LoadPointCascade(mem, parent, m.point[k], 5);
        if (e->scanModel[k] == nullptr) return false;
    }
    return true;
}

}  // namespace

// Factor from working size to picture size, never below 1, so small pictures are not enlarged
// here. With sizeUnit 16 the bound is 320, and a 640 x 480 picture gives 2.0.
float WorkingScale(int32_t w, int32_t h, int32_t sizeUnit) {
    int32_t bound = 20 * std::max(sizeUnit, 2);
    if (w <= bound && h <= bound) return 1.0f;
    return static_cast<float>(std::max(w, h)) / static_cast<float>(bound);
}

// Finds the largest power of 1.2 below m / 20 by stepping past it and going back once. For 320 x
// 240, m is 239 and the limit 11.95: the loop stops after 14 steps at about 12.84, so top is about
// 10.70, k is 14 and, k being even, seed is 0. When m is 20 or less the loop does not run and top
// is 1 / 1.2, about 0.83.
PyramidPlan PlanPyramid(int32_t workW, int32_t workH) {
    PyramidPlan p;
    double s = 1.0;
    int32_t k = 0;
    const double m = std::min(workW - 1, workH - 1);
    while (s < m / 20.0) {
        s = s * 1.2;
        ++k;
    }
    s = s / 1.2;
    p.top = s;
    p.k = k;
    p.seed = (k & 1) ? s : 0.0;
    return p;
}

// Lies three steps of 1.2 below the top when k is odd and two when it is even. A top of 10.70 with
// k = 14 gives about 7.43; a top of 8.92 with k = 13 gives about 5.16.
double ThresholdScale(const PyramidPlan& plan) {
    if (plan.seed > 0) return plan.seed / 1.2 / 1.2 / 1.2;
    return plan.top / 1.2 / 1.2;
}

// The side comes from the width alone; the height only places the centre. Edges are inclusive:
// left 10, right 29, top 10, bottom 39 at factor 1 have centre (20, 25) and half side 10, giving
// 10, 15, 30, 35.
FaceRect FDT_SquareAroundCentre(FaceRect r, float factor) {
    int32_t cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
    int32_t h = static_cast<int32_t>(static_cast<float>((r.right - r.left + 1) >> 1) * factor + 0.5f);
    return FaceRect{cx - h, cy - h, cx + h, cy + h};
}

// Writes every list entry to the view, even those past exportLimit, which is why the view arrays
// are allocated with the same slack as the face list; only the count is capped.
void FDT_ExportFaces(DetectorFaceList* faces, DetectorEngine* e) {
    DetectResult& v = e->view;
    for (int32_t i = 0; i < faces->count; ++i) {
        if (faces->valid[i] == 1) faces->valid[i] = 2;
        FaceRect r = faces->rects[i];
        // Clamping uses the working size, so it has to happen before FDT_RescaleFaces. It also
        // precedes the squaring, whose side therefore follows the clamped width.
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, e->workW - 1);
        r.bottom = std::min(r.bottom, e->workH - 1);
        int32_t code = OrientationFromPoseCode(faces->poses[i]);
        if (IsBaseOrientation(code)) r = FDT_SquareAroundCentre(r, 1.0f);
        v.faces[i] = r;
        v.orientations[i] = code;
    }
    v.count = std::min(faces->count, e->exportLimit);
}

// Works in 1/1024 units and drops the fraction: scale 1.5 becomes 1536, and 101 maps to (1536 *
// 101) >> 10 = 151. It changes the view in place, so a second call on the same faces would scale
// them twice.
void FDT_RescaleFaces(DetectResult* view, float workScale) {
    const int32_t a = static_cast<int32_t>(workScale * 1024.0f);
    for (int32_t i = 0; i < view->count; ++i) {
        FaceRect& r = view->faces[i];
        r.left = (a * r.left) >> 10;
        r.top = (a * r.top) >> 10;
        r.right = (a * r.right) >> 10;
        r.bottom = (a * r.bottom) >> 10;
    }
}

// Writes *out only as the last step, so a failed call leaves the caller's handle untouched.
// Failures after the engine is allocated go through fail, which undoes whatever exists by then.
int32_t FDT_CreateDetectorWithModels(MemHandle mem, FaceDetector** out, int32_t mode,
                                     int32_t sizeUnit, int32_t maxFaces, const ModelSet& models) {
    if (out == nullptr || maxFaces < 1) return FDT_ERR_INVALID;
    if (sizeUnit < 2) sizeUnit = 2;
    // Beyond this unit the working buffers alone exceed what the heap can hand out (and
    // window positions their packing).
    if (20 * static_cast<int64_t>(sizeUnit) >= kMaxLevelSide) return FDT_ERR_NO_MEMORY;
    auto* e = static_cast<DetectorEngine*>(VIS_Alloc(sizeof(DetectorEngine), mem));
    if (e == nullptr) return FDT_ERR_NO_MEMORY;
    // The zeroing is what lets fail run at any later point, since ReleaseEngine tells built
    // members from missing ones by null.
    MemSet(e, 0, sizeof(DetectorEngine));
    DetectorFaceList* faces = nullptr;
    auto fail = [&](int32_t code) {
        // The engine's contents go before the engine record, because ReleaseEngine reads them
        // through e.
        ReleaseEngine(mem, e);
        VIS_Free(&faces, mem);
        VIS_Free(&e, mem);
        return code;
    };
    e->sizeUnit = sizeUnit;
    e->maxFaces = maxFaces;
    const uint32_t cap = static_cast<uint32_t>(maxFaces) + kFaceListSlack;
    e->view.faces = static_cast<FaceRect*>(VIS_Alloc(cap * sizeof(FaceRect), mem));
    e->view.orientations = static_cast<int32_t*>(VIS_Alloc(cap * 4u, mem));
    if (e->view.faces == nullptr || e->view.orientations == nullptr) return fail(FDT_ERR_NO_MEMORY);
    // The list header and its four arrays share one block, so a single free releases them all. The
    // sizes summed here have to match the pointers set below: valid, verified, rects, then poses,
    // each of cap entries.
    const uint32_t listBytes = sizeof(DetectorFaceList) + cap * (4u + 4u + sizeof(FaceRect) + 4u);
    faces = static_cast<DetectorFaceList*>(VIS_Alloc(listBytes, mem));
    if (faces == nullptr) return fail(FDT_ERR_NO_MEMORY);
    MemSet(faces, 0, listBytes);
    auto* p = reinterpret_cast<uint8_t*>(faces + 1);
    faces->valid = reinterpret_cast<int32_t*>(p);
    faces->verified = faces->valid + cap;
    faces->rects = reinterpret_cast<FaceRect*>(faces->verified + cap);
    faces->poses = reinterpret_cast<int32_t*>(faces->rects + cap);

    e->orientationMode = IsKnownMode(mode) ? mode : kModeFirstThree;
    const int32_t bound = 20 * sizeUnit;
    e->boundW = e->boundH = bound;
    // The window block: one grid area of the largest grid (the orientations' grids of a
    // full level are scanned one after the other, and a carry level's four share one),
    // and a carry area of as many entries for the windows carried to the next level.
    const int64_t perList = GridBound(bound, bound);
    const int64_t windowEntries = 2 * perList;
    e->listCapacity = static_cast<int32_t>(perList);
    e->carryCapacity = static_cast<int32_t>(perList);
    const int32_t A = VIS_AlignUp(bound, 4);
    const int32_t maskW = (bound + 1) / 2, maskH = (bound + 1) / 2;
    const int64_t rows = bound + 3;
    const int64_t kHead = sizeof(ImageHeader);
    // This sum mirrors the carvings below, headers included. A new or larger carving needs its
    // bytes added here, or the arena runs short. It is kept in 64 bits so that the limit is tested
    // before the narrowing to int32_t.
    int64_t bytes = 0;
    bytes += kHead + static_cast<int64_t>(VIS_AlignUp(maskW, 4)) * maskH;
    bytes += kHead + 52 * 50;
    bytes += 8 * windowEntries;
    bytes += 4 * kHead + 4 * static_cast<int64_t>(bound) * A;
    bytes += kHead + static_cast<int64_t>(A) * bound;
    bytes += 2 * (kHead + 51 * 52 * 4);
    bytes += kHead + rows * kIntegralCols * 4;
    bytes += kHead + rows * kIntegralCols * 2;
    bytes += 128;  // 8-byte alignment of each carving
    if (bytes > 0x40000000) return fail(FDT_ERR_NO_MEMORY);
    e->arena = VIS_ArenaCreate(static_cast<int32_t>(bytes), mem);
    if (e->arena == nullptr) return fail(FDT_ERR_NO_MEMORY);
    Align8(e->arena);
    e->skinMask = VIS_CreateImage(VIS_SetPair(maskW, maskH), VIS_DEPTH_8U, 1, e->arena);
    Align8(e->arena);
    e->crop = VIS_CreateImage(VIS_SetPair(kCropSide, kCropSide), VIS_DEPTH_8U, 1, e->arena);
    Align8(e->arena);
    auto* windows = static_cast<ScanWindow*>(
        VIS_ArenaAlloc(static_cast<int32_t>(8 * windowEntries), e->arena));
    Align8(e->arena);
    int32_t planesOk = VIS_CreateBoxPlaneSet(&e->planes, VIS_SetPair(bound, bound), e->arena);
    Align8(e->arena);
    e->luma = VIS_CreateImage(VIS_SetPair(bound, bound), VIS_DEPTH_8U, 1, e->arena);
    Align8(e->arena);
    e->cropSum = VIS_CreateImage(VIS_SetPair(kCropSide + 1, kCropSide + 1), VIS_DEPTH_32S, 1, e->arena);
    Align8(e->arena);
    e->cropSquared = VIS_CreateImage(VIS_SetPair(kCropSide + 1, kCropSide + 1), VIS_DEPTH_32S, 1, e->arena);
    Align8(e->arena);
    e->squaredIntegral = VIS_CreateImage(VIS_SetPair(kIntegralCols, static_cast<int32_t>(rows)),
                                         VIS_DEPTH_32S, 1, e->arena);
    Align8(e->arena);
    e->integral16 = VIS_CreateImage(VIS_SetPair(kIntegralCols, static_cast<int32_t>(rows)),
                                    VIS_DEPTH_16S, 1, e->arena);
    // One test after the last carving covers them all, as the arena is released as a whole.
    if (e->skinMask == nullptr || e->crop == nullptr || windows == nullptr || !planesOk ||
        e->luma == nullptr || e->cropSum == nullptr || e->cropSquared == nullptr || e->squaredIntegral == nullptr ||
        e->integral16 == nullptr)
        return fail(FDT_ERR_NO_MEMORY);
    // One bit per grid entry, rounded up to whole 32-bit words: 33 entries take 2 words.
    e->chainBits = static_cast<uint32_t*>(VIS_Alloc(static_cast<uint32_t>((perList + 31) / 32) * 4u, mem));
    if (e->chainBits == nullptr) return fail(FDT_ERR_NO_MEMORY);
    e->chainCount = 0;
    e->fullGridList = nullptr;
    e->fullGridCount = -1;
    e->rebuildGridEachPass = false;
    // All orientations start at the same address, so building one orientation's grid overwrites
    // another's. Only the carry area, perList entries further on, is apart from it.
    for (ScanWindow*& list : e->windowLists) list = windows;
    e->carryArea = windows + perList;
    e->plane0Base = e->planes.plane[0]->data;
    e->bandCount = 1;
    e->activeBand = e->integralBand = -1;

    if (!LoadModels(mem, e, models)) {
        return fail(FDT_ERR_MODEL);
    }
    e->exportLimit = maxFaces;
    e->admissionOrder = kAdmitHighestScore;
    // The verification cascades are bound when a face first needs one (FDT_VerifyNewFaces):
    // binding every feature at every scale and orientation is a large part of creating a
    // detector, and a picture without faces never verifies.
    for (int k = 0; k < 5; ++k)
        CAS_BindPointCascade(e->scanModel[k], e->cropSum, e->squaredIntegral, e->integral16, &e->planes);
    // The frontal model stores stages beyond those the scans run; the pose models run
    // all of theirs.
    for (int k = 0; k < kScanModels; ++k) e->scanStageEnd[k] = e->scanModel[k]->stageCount;
    // The minimum keeps the end within a frontal model that has fewer stages than the limit.
    e->scanStageEnd[0] = std::min(e->scanStageEnd[0], kFrontalScanStages);

    // The handle comes last, so nothing after it can fail. Its view points into the engine record,
    // which therefore must not move while the handle is in use.
    auto* d = static_cast<FaceDetector*>(VIS_Alloc(sizeof(FaceDetector), mem));
    if (d == nullptr) return fail(FDT_ERR_NO_MEMORY);
    d->engine = e;
    d->faces = faces;
    d->view = &e->view;
    *out = d;
    return FDT_OK;
}

}  // namespace vpl_detect

using namespace vpl_detect;

extern "C" int32_t FDT_CreateDetector(MemHandle mem, FaceDetector** out, int32_t mode,
                                      int32_t sizeUnit, int32_t maxFaces) {
    // Without built-in models the set stays all null, and creation ends with FDT_ERR_MODEL once
    // the buffers have been made.
    ModelSet m = {};
#ifdef VPL_DETECT_HAVE_MODELS
    const ModelTable* rect[5] = {&RectModelFrontal, &RectModelPose1, &RectModelPose2,
                                 &RectModelPose3, &RectModelPose4};
    const ModelTable* point[5] = {&PointModelFrontal, &PointModelPose1, &PointModelPose2,
                                  &PointModelPose3, &PointModelPose4};
    // The order of both tables has to agree with the parent indices in LoadModels: each mirror
    // directly follows the model it is derived from.
    for (int k = 0; k < 5; ++k) {
        m.rect[k] = rect[k]->data;
        m.rectSize[k] = rect[k]->size;
        m.point[k] = point[k]->data;
        m.pointSize[k] = point[k]->size;
    }
#endif
    return FDT_CreateDetectorWithModels(mem, out, mode, sizeUnit, maxFaces, m);
}

// A null handle counts as success. The engine and list pointers are copied out first, so the
// handle can be freed last.
extern "C" int32_t FDT_DestroyDetector(MemHandle mem, FaceDetector* d) {
    if (d == nullptr) return 0;
    DetectorEngine* e = d->engine;
    DetectorFaceList* faces = d->faces;
    ReleaseEngine(mem, e);
    VIS_Free(&e, mem);
    VIS_Free(&faces, mem);
    VIS_Free(&d, mem);
    return 0;
}

extern "C" const VersionRecord* FDT_GetVersion(void) { return &kVersion; }

// Returns the status of the search, and faces found before a failure are still delivered with it.
// The result arrays need room for maxFaces entries. A picture more than seven times as long as it
// is wide returns FDT_OK without writing to result: 1400 x 200 is searched, 1402 x 200 is not.
extern "C" int32_t FDT_DetectFaces(MemHandle mem, FaceDetector* d, ImageBuffer* image,
                                   DetectResult* result, FaceFoundCallback found, int32_t user) {
    if (d == nullptr || image == nullptr || result == nullptr) return FDT_ERR_INVALID;
    DetectorEngine* e = d->engine;
    DetectorFaceList* faces = d->faces;
    if (e == nullptr || faces == nullptr || d->view == nullptr) return FDT_ERR_INVALID;
    if (image->width <= 0 || image->height <= 0) return FDT_ERR_INVALID;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(image->format, vpl::kDetect);
    if (layout == nullptr) return FDT_ERR_INVALID;
    // Clearing the low bit rounds down to even, so 641 becomes 640 and 1 becomes 0.
    const int32_t w = image->width & ~1, h = image->height & ~1;
    // The detector reads the picture through its own record; the caller's record gets the
    // even sizes the detection works on, as callers of this entry expect (the public
    // layer restores the host's values).
    image->width = w;
    image->height = h;
    ImageBuffer picture = *image;
    if (w < 2 || h < 2) {
        // Nothing to read: no plane is checked or touched.
        if (static_cast<int64_t>(h) * 7 < w || static_cast<int64_t>(w) * 7 < h) return FDT_OK;
        // Only a 1 x 1 picture, now 0 x 0, gets here; with one side 0 and the other at least 2,
        // the ratio test above has already returned.
        result->count = 0;
        return FDT_OK;
    }
    if (!vpl::pictureHoldsLayout(picture, *layout)) return FDT_ERR_INVALID;
    if (static_cast<int64_t>(h) * 7 < w || static_cast<int64_t>(w) * 7 < h) return FDT_OK;

    const float f = WorkingScale(w, h, e->sizeUnit);
    e->workScale = f;
    e->levelScaleF = f;
    e->orientation = 1;
    e->found = kNotFound;
    e->inputWidth = w;
    e->inputHeight = h;
    // Rounds to nearest, then down to even, and keeps the result within the bound the buffers were
    // sized for. A 1000 x 144 picture with bound 320 has f = 3.125 and becomes 320 x 46.
    int32_t ww = static_cast<int32_t>(static_cast<float>(w) / f + 0.5f) & ~1;
    int32_t wh = static_cast<int32_t>(static_cast<float>(h) / f + 0.5f) & ~1;
    e->workW = std::min(std::max(ww, 2), e->boundW & ~1);
    e->workH = std::min(std::max(wh, 2), e->boundH & ~1);
    // Only the header shrinks to half the working size; the pitch and the allocation stay those of
    // the full bound.
    e->skinMask->width = e->workW / 2;
    e->skinMask->height = e->workH / 2;
    PyramidPlan plan = PlanPyramid(e->workW, e->workH);
    e->pyramidTop = plan.top;
    e->thresholdSeed = plan.seed;
    // The walk starts at the largest scale of the plan.
    e->levelScale = plan.top;
    e->lowestScale = 0.9999999999999998;
    e->widestFace = 0;
    e->labelCounter = 1;

    BlockStore* store = VIS_CreateBlockStore(0, mem);
    if (store == nullptr) return FDT_ERR_NO_MEMORY;
    const uint32_t m = static_cast<uint32_t>(e->maxFaces);
    MemSet(faces->valid, 0, m * 4u);
    MemSet(faces->verified, 0, m * 4u);
    MemSet(faces->poses, 0, m * 4u);
    MemSet(faces->rects, 0, m * sizeof(FaceRect));
    faces->count = 0;
    e->pixelFormat = picture.format;
    // This points to a local copy, so it is valid only during this call and is set back to null
    // before the return.
    e->image = &picture;
    if (e->orientationMode == 9) e->orientation = 1;

    // Working luma and skin mask.
    ImageHeader* mask = e->skinMask;
    // Fills whole rows, padding included, using the height set above, and has to come before
    // ScalePictureToLuma is given the mask.
    MemSet(mask->data, 1, static_cast<uint32_t>(mask->height * mask->pitch));
    MaskPlane mp{mask->data, mask->pitch, mask->width, mask->height};
    ScalePictureToLuma(picture, *layout, e->luma->data, e->luma->pitch, e->workW, e->workH, mp,
                       ResampleStepQ16(f));

    int32_t code = FDT_DetectPyramid(mem, d, store, found, user);
    // After a failed search the list is compacted here, so that the export below works on a
    // compacted list in that case too.
    if (code != FDT_OK) FDT_CompactFaceList(faces, e);
    FDT_ExportFaces(faces, e);
    // Has to follow the export, which fills the view and sets the count this loop runs to.
    FDT_RescaleFaces(&e->view, e->workScale);
    e->image = nullptr;

    int32_t n = std::min(e->view.count, e->maxFaces);
    result->count = n;
    for (int32_t i = 0; i < n; ++i) {
        result->orientations[i] = e->view.orientations[i];
        result->faces[i] = e->view.faces[i];
    }
    return code;
}
