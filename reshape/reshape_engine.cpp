// Reshaper handle: creation, levels, version, and the image routines of the reshaper.
#include "reshape/reshape_internal.h"

namespace vpl_reshape {
namespace {

// Builds and tears down the reshaper's engine, keeps its mode and levels, and provides the plane
// arithmetic with which the face loop views and copies pictures. The exported calls are thin
// layers over the internal create and destroy pair, and settings stay in the engine between calls.
// Two levels select the mode, while the view and copy routines choose their plane offsets and
// sizes by pixel format.
constexpr int32_t kDefaultLevel = 30;
constexpr int32_t kMaxLevel = 100;

// The four numbers and the text form state the same version, so they must change together.
const VersionRecord kReshapeVersion = {
    1, 2, 0, 3, "1.2.0.3", "04/08/2013",
    "Veltrix face reshaper. All rights reserved."};

// A negative level selects the default and 0 is kept, since it switches an effect off: -1 gives
// 30, 0 gives 0, 150 gives 100.
int32_t clampLevel(int32_t level) {
    if (level < 0) return kDefaultLevel;
    if (level > kMaxLevel) return kMaxLevel;
    return level;
}

template <typename T>
T* allocZeroed(MemHandle mem, uint32_t bytes) {
    void* block = MemAlloc(mem, bytes);
    if (block != nullptr) MemSet(block, 0, bytes);
    return static_cast<T*>(block);
}

}  // namespace

// On failure *out is left unwritten. Each allocation is tried only if the one before succeeded, so
// a null cacheBlock at the end stands for a failure at any step after the first.
int32_t FRS_CreateEngine(MemHandle mem, ReshapeEngine** out) {
    if (out == nullptr) return FRS_ERR_INVALID_ARG;
    // Zero filling matters beyond the record: the destroy path tests these pointers after a
    // partial build, and the applied-effects count starts at 0.
    EngineBlock* block = allocZeroed<EngineBlock>(mem, sizeof(EngineBlock));
    if (block == nullptr) return FRS_ERR_NO_MEMORY;
    ReshapeEngine* engine = &block->engine;
    engine->mem = mem;
    engine->warp = allocZeroed<WarpContext>(mem, sizeof(WarpContext));
    if (engine->warp != nullptr) {
        engine->regions = allocZeroed<WarpRegionList>(mem, sizeof(WarpRegionList));
    }
    if (engine->regions != nullptr) {
        // Three rectangles: the face region, then the left and right eye.
        engine->regions->rects = allocZeroed<FaceRect>(mem, 3 * sizeof(FaceRect));
    }
    uint8_t* cacheBlock = nullptr;
    if (engine->regions != nullptr && engine->regions->rects != nullptr) {
        cacheBlock = allocZeroed<uint8_t>(mem, kCacheFaces * kCacheBytesPerFace);
    }
    if (cacheBlock == nullptr) {
        FRS_DestroyEngine(&engine);
        return FRS_ERR_NO_MEMORY;
    }
    engine->cache.count = 0;
    engine->cache.rects = reinterpret_cast<FaceRect*>(cacheBlock);
    // One block holds three arrays for 100 faces: rectangles at byte 0, orientations at 1600, key
    // points at 2000, ending at 5200. Only the block's start may be freed.
    engine->cache.orientations =
        reinterpret_cast<int32_t*>(cacheBlock + kCacheFaces * sizeof(FaceRect));
    engine->cache.points = reinterpret_cast<KeyPoints*>(
        cacheBlock + kCacheFaces * (sizeof(FaceRect) + sizeof(int32_t)));
    *out = engine;
    return FRS_OK;
}

// Clears the caller's pointer, so a second call through the same pointer does nothing and returns
// FRS_OK.
int32_t FRS_DestroyEngine(ReshapeEngine** engine) {
    if (engine == nullptr || *engine == nullptr) return FRS_OK;
    ReshapeEngine* e = *engine;
    // The handle is read out first because it is still needed to free the record that contains it.
    const MemHandle mem = e->mem;
    MemFree(mem, e->warp);
    if (e->regions != nullptr) {
        MemFree(mem, e->regions->rects);
        MemFree(mem, e->regions);
    }
    MemFree(mem, e->cache.rects);  // the cache block starts with the rectangles
    // The engine is the first member of its EngineBlock, so this also releases the applied
    // effects.
    MemFree(mem, e);
    *engine = nullptr;
    return FRS_OK;
}

int32_t engineMode(const ReshapeEngine* engine) { return engine->mode; }
int32_t engineSlimLevel(const ReshapeEngine* engine) { return engine->slimLevel; }
int32_t engineEyeLevel(const ReshapeEngine* engine) { return engine->eyeLevel; }

int32_t byteStep(uint32_t format) {
    switch (format) {
    case VPL_PIX_I420:
    case VPL_PIX_I422:
    case VPL_PIX_NV12:
    case VPL_PIX_NV21:
        return 1;
    case VPL_PIX_BGR24:
    case VPL_PIX_RGB24:
        return 3;
    default:
        return 2;
    }
}

void FRS_CopyRows(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                  int32_t sourcePitch, int32_t rowBytes, int32_t rows) {
    // A negative count would become a huge unsigned length in the copy below.
    if (rowBytes <= 0) return;
    for (int32_t r = 0; r < rows; ++r) {
        MemCpy(destination + static_cast<ptrdiff_t>(r) * destinationPitch,
               source + static_cast<ptrdiff_t>(r) * sourcePitch, static_cast<uint32_t>(rowBytes));
    }
}

// Sets only pitches and the planes the format uses; the caller supplies the view's size and
// format. No pixels are copied, so writes through the view land in the image.
void FRS_MakeSubImage(ImageBuffer* view, const ImageBuffer* image, int32_t x, int32_t y,
                      int32_t step) {
    for (int p = 0; p < 4; ++p) view->pitch[p] = image->pitch[p];
    uint8_t* const* plane = image->plane;
    const ptrdiff_t luma = x + static_cast<ptrdiff_t>(y) * image->pitch[0];
    switch (image->format) {
    case VPL_PIX_I420:
    case VPL_PIX_YV12:
        view->plane[0] = plane[0] + luma;
        for (int p = 1; p < 3; ++p) {
            // Chroma is halved both ways: x = 10, y = 6 with a chroma pitch of 32 gives 5 + 3 * 32
            // = 101.
            view->plane[p] = plane[p] + (x >> 1) + static_cast<ptrdiff_t>(y / 2) * image->pitch[p];
        }
        break;
    case VPL_PIX_I422:
        view->plane[0] = plane[0] + luma;
        for (int p = 1; p < 3; ++p) {
            view->plane[p] = plane[p] + (x >> 1) + static_cast<ptrdiff_t>(y) * image->pitch[p];
        }
        break;
    case VPL_PIX_NV16:
        view->plane[0] = plane[0] + luma;
        // Chroma bytes are interleaved in pairs, so the offset is rounded down to a pair's first
        // byte: x = 11 gives 10. Rows are not halved in this format.
        view->plane[1] = plane[1] + (x & ~1) + static_cast<ptrdiff_t>(y) * image->pitch[1];
        break;
    case VPL_PIX_NV12:
    case VPL_PIX_NV21:
        view->plane[0] = plane[0] + luma;
        view->plane[1] = plane[1] + (x & ~1) + static_cast<ptrdiff_t>(y >> 1) * image->pitch[1];
        break;
    default:
        // Packed pixels scale x by the byte step: step 3, x = 10, y = 2 and pitch 960 give 30 +
        // 1920 = 1950.
        view->plane[0] = plane[0] + static_cast<ptrdiff_t>(step) * x +
                         static_cast<ptrdiff_t>(y) * image->pitch[0];
        break;
    }
}

void FRS_CopyImage(ImageBuffer* destination, const ImageBuffer* source, int32_t width,
                   int32_t height, int32_t step) {
    auto copyPlane = [&](int p, int32_t rowBytes, int32_t rows) {
        // Images may share a plane, which then already holds the right samples.
        if (destination->plane[p] == source->plane[p]) return;
        FRS_CopyRows(destination->plane[p], destination->pitch[p], source->plane[p],
                     source->pitch[p], rowBytes, rows);
    };
    switch (source->format) {
    case VPL_PIX_I420:
    case VPL_PIX_YV12:
        copyPlane(0, width, height);
        copyPlane(1, width >> 1, height / 2);
        copyPlane(2, width >> 1, height / 2);
        break;
    case VPL_PIX_I422:
        copyPlane(0, width, height);
        copyPlane(1, width >> 1, height);
        copyPlane(2, width >> 1, height);
        break;
    case VPL_PIX_NV16:
        copyPlane(0, width, height);
        copyPlane(1, width, height);
        break;
    case VPL_PIX_NV12:
    case VPL_PIX_NV21:
        copyPlane(0, width, height);
        // Half as many chroma pairs at two bytes each make a row as wide as luma; only the row
        // count is halved.
        copyPlane(1, width, height >> 1);
        break;
    default:
        copyPlane(0, step * width, height);
        break;
    }
}

}  // namespace vpl_reshape

using namespace vpl_reshape;

extern "C" int32_t FRS_Init(MemHandle mem, ReshapeEngine** out) {
    const int32_t status = FRS_CreateEngine(mem, out);
    if (status != FRS_OK) return status;
    (*out)->mode = FRS_MODE_BOTH;
    (*out)->slimLevel = kDefaultLevel;
    (*out)->eyeLevel = kDefaultLevel;
    return FRS_OK;
}

// Takes the pointer by value, so the caller's copy is not cleared and must not be used again.
// Unlike the internal destroy, null is an error here.
extern "C" int32_t FRS_Uninit(ReshapeEngine* engine) {
    if (engine == nullptr) return FRS_ERR_INVALID_ARG;
    ReshapeEngine* local = engine;
    FRS_DestroyEngine(&local);
    return FRS_OK;
}

extern "C" int32_t FRS_SetLevels(ReshapeEngine* engine, int32_t slimLevel, int32_t eyeLevel) {
    if (engine == nullptr) return FRS_ERR_INVALID_ARG;
    const int32_t slim = clampLevel(slimLevel);
    const int32_t eyes = clampLevel(eyeLevel);
    // Rejected before anything is stored, so the previous mode and levels stay in force.
    if (slim == 0 && eyes == 0) return FRS_ERR_INVALID_ARG;
    // The mode follows from which clamped levels are nonzero: (-1, 0) becomes (30, 0) and selects
    // slimming alone.
    if (slim != 0 && eyes != 0) {
        engine->mode = FRS_MODE_BOTH;
        engine->slimLevel = slim;
        engine->eyeLevel = eyes;
    } else if (slim != 0) {
        engine->mode = FRS_MODE_SLIM;
        engine->slimLevel = slim;
        engine->eyeLevel = 0;
    } else {
        engine->mode = FRS_MODE_EYES;
        engine->slimLevel = 0;
        engine->eyeLevel = eyes;
    }
    return FRS_OK;
}

extern "C" void FRS_GetVersion(VersionRecord* version) {
    if (version != nullptr) MemCpy(version, &kReshapeVersion, sizeof(VersionRecord));
}

extern "C" int32_t FRS_GetAppliedEffects(const ReshapeEngine* engine, int32_t face) {
    if (engine == nullptr) return 0;
    const AppliedEffects* applied = appliedEffects(engine);
    // At most kCacheFaces faces are recorded, so index 100 and above gives 0 even if that face was
    // processed. The same 0 means no effect was applied.
    if (face < 0 || face >= applied->count) return 0;
    return applied->face[face];
}
