// Engine lifecycle, parameter storage, results and version.
#include "api/engine.h"

namespace vpl {

namespace {

const VersionRecord kProductVersion = {
    1, 0, 10721, 53, "Veltrix_Porcelane_1.0.10721.53", "07/08/2014",
    "Veltrix Porcelane face-retouching library. All rights reserved."};

// Allocates a zero-filled block; null when refused.
template <typename T>
T* allocZeroed(MemHandle mem, uint32_t size = sizeof(T)) {
    // The size defaults to one `T`; the red-eye buffer is the exception, with `T` as a single byte
    // and the byte count passed in.
    void* block = MemAlloc(mem, size);
    if (block != nullptr) MemSet(block, 0, size);
    return static_cast<T*>(block);
}

// Takes apart a partly or fully built engine, each component only when it exists.
void releaseParts(const Services& calls, RetouchEngine* e) {
    MemHandle mem = e->mem;
    if (e->faces != nullptr) MemFree(mem, e->faces);
    if (e->reshaper != nullptr) calls.frsUninit(e->reshaper);
    if (e->soften != nullptr) calls.vgmUnInit(e->soften);
    if (e->redEyeMem != nullptr) {
        if (e->redEyeMem->buffer != nullptr) MemFree(mem, e->redEyeMem->buffer);
        MemFree(mem, e->redEyeMem);
    }
    // Either pointer alone is enough to call the destroy, since the face array is released by the
    // same call as the tracker.
    if (e->tracker != nullptr || e->trackResult.faces != nullptr) {
        calls.ftkDestroy(mem, &e->tracker, &e->trackResult.faces);
        e->tracker = nullptr;
    }
    if (e->params != nullptr) MemFree(mem, e->params);
    if (e->result != nullptr) MemFree(mem, e->result);
    // The handle goes last because every pointer above is read through it.
    MemFree(mem, e);
}

}  // namespace

// Builds the parts in sequence and stops at the first failure, undoing what exists. No tracker is
// made here; `faceDetect` creates it on the first preview frame.
int32_t initEngine(const Services& calls, MemHandle mem, RetouchEngine** out) {
    if (out == nullptr) return VPL_ERR_INVALID_ARG;
    auto* e = allocZeroed<RetouchEngine>(mem);
    if (e == nullptr) {
        *out = nullptr;
        return VPL_ERR_NO_MEMORY;
    }
    e->mem = mem;

    int32_t status = VPL_OK;
    if (calls.frsInit(mem, &e->reshaper) != 0) {
        // Clearing the pointer after a failed start keeps `releaseParts` from shutting down a
        // component that never started.
        e->reshaper = nullptr;
        status = VPL_ERR_START_OR_CANCEL;
    } else if (calls.vgmInit(mem, VPL_MODE_STILL, &e->soften) != 0) {
        e->soften = nullptr;
        // The `||` chain stops at the first refused block, so the later members keep their null
        // from the zero fill. The work record must come before its buffer, whose address is stored
        // in it.
        status = VPL_ERR_START_OR_CANCEL;
    } else if ((e->redEyeMem = allocZeroed<RedEyeWorkMem>(mem)) == nullptr ||
               (e->redEyeMem->buffer = allocZeroed<uint8_t>(mem, kRedEyeBufferBytes)) == nullptr ||
               (e->params = allocZeroed<RetouchParams>(mem)) == nullptr ||
               (e->faces = allocZeroed<FaceWorkBlock>(mem)) == nullptr ||
               (e->result = allocZeroed<RetouchResult>(mem)) == nullptr) {
        status = VPL_ERR_NO_MEMORY;
    }
    if (status != VPL_OK) {
        releaseParts(calls, e);
        *out = nullptr;
        return status;
    }
    e->redEyeMem->count = 1;
    e->redEyeMem->size = kRedEyeBufferBytes;
    // Must match the mode given to `vgmInit` above: `softenSkin` compares it to decide whether a
    // preview call needs a restart.
    e->softenMode = VPL_MODE_STILL;
    *out = e;
    return VPL_OK;
}

// Nulling the caller's pointer makes a second call with it return `VPL_ERR_INVALID_ARG`; other
// copies of the handle are left dangling.
int32_t uninitEngine(const Services& calls, RetouchEngine** engine) {
    if (engine == nullptr || *engine == nullptr) return VPL_ERR_INVALID_ARG;
    releaseParts(calls, *engine);
    *engine = nullptr;
    return VPL_OK;
}

}  // namespace vpl

extern "C" int32_t VPL_Init(MemHandle mem, RetouchEngine** out) {
    return vpl::initEngine(vpl::linkedServices(), mem, out);
}

extern "C" int32_t VPL_Uninit(RetouchEngine** engine) {
    return vpl::uninitEngine(vpl::linkedServices(), engine);
}

// Every check runs before the copy, so a refused record leaves the stored one unchanged.
// Rectangles are checked later, in `process`, where the picture size is known.
extern "C" int32_t VPL_SetParam(RetouchEngine* engine, const RetouchParams* params) {
    if (engine == nullptr || params == nullptr) return VPL_ERR_INVALID_ARG;
    if (params->faceCount <= 0) return VPL_ERR_NO_FACE;
    // Bounds the loop below to the ten-entry array: a count of 0 gives `VPL_ERR_NO_FACE`, 11 gives
    // `VPL_ERR_INVALID_ARG`.
    if (params->faceCount > vpl::kMaxFaces) return VPL_ERR_INVALID_ARG;
    for (int32_t i = 0; i < params->faceCount; ++i) {
        const int32_t code = params->orientation[i];
        if (code < 1 || code > 4) return VPL_ERR_BAD_ORIENTATION;
    }
    MemCpy(engine->params, params, sizeof(RetouchParams));
    return VPL_OK;
}

// Before the first `VPL_SetParam` this yields all zeros, including a face count of 0, which
// `process` answers with `VPL_ERR_NO_FACE`.
extern "C" int32_t VPL_GetParam(RetouchEngine* engine, RetouchParams* params) {
    if (engine == nullptr || params == nullptr) return VPL_ERR_INVALID_ARG;
    MemCpy(params, engine->params, sizeof(RetouchParams));
    return VPL_OK;
}

extern "C" int32_t VPL_GetResult(RetouchEngine* engine, RetouchResult* result) {
    if (engine == nullptr || result == nullptr) return VPL_ERR_INVALID_ARG;
    MemCpy(result, engine->result, sizeof(RetouchResult));
    return VPL_OK;
}

extern "C" void VPL_GetVersion(VersionRecord* version) {
    // The text members are copied as pointers to string literals, so the caller must not free
    // them.
    if (version != nullptr) MemCpy(version, &vpl::kProductVersion, sizeof(VersionRecord));
}

// The library writes no log; the switch is accepted and has no effect.
extern "C" void VPL_EnableLog(int32_t) {}
