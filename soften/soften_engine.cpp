// The VGM_ calls: the handle, its stored level, model and faces, and the checks at the
// boundary.
#include "soften/soften.h"

#include "platform/platform.h"
#include "soften/soften_filter.h"
#include "soften/soften_layout.h"

struct SoftenEngine {
    MemHandle mem;
    int32_t mode;
    int32_t level;
    int32_t model;
    // Copy of the last face list: rectangles and angles, faceCapacity entries allocated.
    FaceRect* faces;
    int32_t* angles;
    int32_t faceCount;
    int32_t faceCapacity;
    // Set when the last face list could not be stored: softening is refused until the
    // next successful ResetFacesInImage, so stale faces are never softened.
    int32_t facesLost;
    // Working memory kept between calls, grown when a larger face needs more.
    void* scratch;
    uint64_t scratchBytes;
};

namespace {

// Upper bound of one face list: keeps the copy's size inside 32 bits with a wide margin.
constexpr int32_t kMaxFaces = 4096;

const char kVersionText[] = "Glowmere_1.0.0.1";
const char kDateText[] = "12/31/2026";
const char kLegalText[] = "Skin-softening library. All rights reserved.";

constexpr VersionRecord kVersion = {1, 0, 0, 1, kVersionText, kDateText, kLegalText};

bool knownModel(int32_t model) { return model == VGM_MODEL_STILL || model == VGM_MODEL_PREVIEW; }

void releaseFaces(SoftenEngine* e) {
    MemFree(e->mem, e->faces);
    MemFree(e->mem, e->angles);
    e->faces = nullptr;
    e->angles = nullptr;
    e->faceCount = 0;
    e->faceCapacity = 0;
}

bool ensureScratch(SoftenEngine* e, uint64_t bytes) {
    if (bytes <= e->scratchBytes) return true;
    // The memory service takes 32-bit sizes.
    if (bytes > 0xFFFFFFFFu) return false;
    MemFree(e->mem, e->scratch);
    e->scratch = nullptr;
    e->scratchBytes = 0;
    void* block = MemAlloc(e->mem, static_cast<uint32_t>(bytes));
    if (block == nullptr) return false;
    e->scratch = block;
    e->scratchBytes = bytes;
    return true;
}

}  // namespace

extern "C" {

int32_t VGM_Init(MemHandle mem, int32_t mode, SoftenHandle* out) {
    if (out == nullptr) return VGM_ERR_INVALID_ARG;
    if (mode != VGM_MODE_STILL && mode != VGM_MODE_PREVIEW) return VGM_ERR_INVALID_ARG;
    auto* e = static_cast<SoftenEngine*>(MemAlloc(mem, sizeof(SoftenEngine)));
    if (e == nullptr) return VGM_ERR_NO_MEMORY;
    MemSet(e, 0, sizeof(SoftenEngine));
    e->mem = mem;
    e->mode = mode;
    e->level = VGM_LEVEL_DEFAULT;
    e->model = mode == VGM_MODE_PREVIEW ? VGM_MODEL_PREVIEW : VGM_MODEL_STILL;
    *out = e;
    return VGM_OK;
}

int32_t VGM_UnInit(SoftenHandle handle) {
    if (handle == nullptr) return VGM_ERR_INVALID_ARG;
    MemHandle mem = handle->mem;
    releaseFaces(handle);
    MemFree(mem, handle->scratch);
    MemFree(mem, handle);
    return VGM_OK;
}

int32_t VGM_ResetFacesInImage(SoftenHandle handle, const SoftenImage* image, const SoftenFaces* faces) {
    if (handle == nullptr || image == nullptr || faces == nullptr) return VGM_ERR_INVALID_ARG;
    if (image->width <= 0 || image->height <= 0) return VGM_ERR_INVALID_ARG;
    const int32_t count = faces->count;
    if (count < 0 || count > kMaxFaces) return VGM_ERR_INVALID_ARG;
    if (count > 0 && (faces->faces == nullptr || faces->angles == nullptr)) return VGM_ERR_INVALID_ARG;
    if (count > handle->faceCapacity) {
        releaseFaces(handle);
        auto* rects = static_cast<FaceRect*>(MemAlloc(handle->mem, static_cast<uint32_t>(count * sizeof(FaceRect))));
        auto* angles = static_cast<int32_t*>(MemAlloc(handle->mem, static_cast<uint32_t>(count * sizeof(int32_t))));
        if (rects == nullptr || angles == nullptr) {
            MemFree(handle->mem, rects);
            MemFree(handle->mem, angles);
            handle->facesLost = 1;
            return VGM_ERR_NO_MEMORY;
        }
        handle->faces = rects;
        handle->angles = angles;
        handle->faceCapacity = count;
    }
    if (count > 0) {
        MemCpy(handle->faces, faces->faces, static_cast<uint32_t>(count * sizeof(FaceRect)));
        MemCpy(handle->angles, faces->angles, static_cast<uint32_t>(count * sizeof(int32_t)));
    }
    handle->faceCount = count;
    handle->facesLost = 0;
    return VGM_OK;
}

int32_t VGM_SetSoftenLevel(SoftenHandle handle, int32_t level) {
    if (handle == nullptr) return VGM_ERR_INVALID_ARG;
    if (level < VGM_LEVEL_MIN) level = VGM_LEVEL_MIN;
    if (level > VGM_LEVEL_MAX) level = VGM_LEVEL_MAX;
    handle->level = level;
    return VGM_OK;
}

int32_t VGM_SetSoftenModel(SoftenHandle handle, int32_t model) {
    if (handle == nullptr || !knownModel(model)) return VGM_ERR_INVALID_ARG;
    handle->model = model;
    return VGM_OK;
}

int32_t VGM_SkinSoften(SoftenHandle handle, const SoftenImage* source, SoftenImage* destination,
                       int32_t reserved1, int32_t reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (handle == nullptr || source == nullptr || destination == nullptr) return VGM_ERR_INVALID_ARG;
    vgm::Layout src;
    vgm::Layout dst;
    int32_t status = vgm::describePicture(source, &src);
    if (status != VGM_OK) return status;
    status = vgm::describePicture(destination, &dst);
    if (status != VGM_OK) return status;
    if (src.width != dst.width || src.height != dst.height || src.format != dst.format) return VGM_ERR_INVALID_ARG;
    if (vgm::planesCollide(src, dst)) return VGM_ERR_INVALID_ARG;
    if (handle->facesLost) return VGM_ERR_NO_FACES;

    // Every face must be softened for the call to succeed: a face that cannot be (too small
    // or outside the picture) refuses the whole call before any pixel is touched, so that
    // 0 always means every face given was softened.
    if (handle->level <= 0 || handle->faceCount <= 0) return VGM_ERR_NOTHING;
    // Size the working memory for the largest face before touching any pixel, so that a
    // refused block leaves the destination as it was.
    uint64_t need = 0;
    for (int32_t i = 0; i < handle->faceCount; ++i) {
        vgm::FaceJob job;
        if (!vgm::prepareFace(handle->faces[i], handle->angles[i], dst.width, dst.height, &job)) {
            return VGM_ERR_NOTHING;
        }
        const uint64_t bytes = vgm::softenScratchBytes(dst, job, handle->model);
        if (bytes > need) need = bytes;
    }
    if (!ensureScratch(handle, need)) return VGM_ERR_NO_MEMORY;

    if (!vgm::samePlanes(src, dst)) vgm::copyPicture(src, dst);
    for (int32_t i = 0; i < handle->faceCount; ++i) {
        vgm::FaceJob job;
        vgm::prepareFace(handle->faces[i], handle->angles[i], dst.width, dst.height, &job);
        vgm::softenFace(dst, job, handle->level, handle->model, handle->scratch);
    }
    return VGM_OK;
}

const VersionRecord* VGM_GetGlowmereVersion(void) { return &kVersion; }

}  // extern "C"
