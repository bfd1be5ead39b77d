// Retouch engine internals: the handle layout, the calls the engine makes on the other
// components, and the entry points behind the exported functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/porcelane.h"
#include "detect/detect.h"
#include "redeye/redeye.h"
#include "reshape/reshape.h"
#include "soften/soften.h"
#include "track/track.h"

// Faces of the stored parameters as VPL_Process checked them; the pipeline reads them here.
struct FaceWorkBlock {
    FaceRect face[10];
    int32_t orientation[10];
};

// The handle, opaque to the host. The first ten fields are the engine's documented 48-byte
// layout; the last three remember the frame the tracker was made for, so that a frame of
// another geometry gets a tracker of its own instead of being read with the old one.
struct RetouchEngine {
    MemHandle mem;
    RetouchParams* params;
    FaceWorkBlock* faces;
    RetouchResult* result;
    ReshapeEngine* reshaper;
    SoftenHandle soften;
    TrackerHandle* tracker;
    TrackResult trackResult;
    RedEyeWorkMem* redEyeMem;
    int32_t softenMode;
    int32_t trackWidth;
    int32_t trackHeight;
    uint32_t trackFormat;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(RetouchEngine, softenMode) == 44, "the first ten fields take 48 bytes");
#endif

namespace vpl {

constexpr int32_t kMaxFaces = 10;
constexpr int32_t kRedEyeBufferBytes = 768000;
constexpr int32_t kSoftenModelStill = VGM_MODEL_STILL;
constexpr int32_t kSoftenModelPreview = VGM_MODEL_PREVIEW;

// Every call the engine makes on another component goes through this table, so that the
// pipeline's order of calls and its handling of each result can be checked on its own.
struct Services {
    int32_t (*frsInit)(MemHandle, ReshapeEngine**);
    int32_t (*frsUninit)(ReshapeEngine*);
    int32_t (*frsSetLevels)(ReshapeEngine*, int32_t, int32_t);
    int32_t (*frsProcess)(ReshapeEngine*, ImageBuffer*, const ReshapeFaces*, ImageBuffer*,
                          ProgressCallback, int32_t);
    int32_t (*frsAppliedEffects)(const ReshapeEngine*, int32_t);

    int32_t (*rdeDetectEyes)(const RedEyeImage*, const RedEyeParams*, RedEyeWorkMem*, RedEyeResult*, int32_t,
                             RedEyeProgressFn, int32_t, RedEyeFace*, int32_t, int32_t);
    int32_t (*rdeCorrectEyes)(const RedEyeImage*, int32_t, RedEyeWorkMem*, RedEyeResult*, int32_t, int32_t);

    int32_t (*vgmInit)(MemHandle, int32_t, SoftenHandle*);
    int32_t (*vgmUnInit)(SoftenHandle);
    int32_t (*vgmResetFaces)(SoftenHandle, const SoftenImage*, const SoftenFaces*);
    int32_t (*vgmSetLevel)(SoftenHandle, int32_t);
    int32_t (*vgmSetModel)(SoftenHandle, int32_t);
    int32_t (*vgmSkinSoften)(SoftenHandle, const SoftenImage*, SoftenImage*, int32_t, int32_t);

    int32_t (*fdtCreate)(MemHandle, FaceDetector**, int32_t, int32_t, int32_t);
    int32_t (*fdtDestroy)(MemHandle, FaceDetector*);
    int32_t (*fdtDetect)(MemHandle, FaceDetector*, ImageBuffer*, DetectResult*, FaceFoundCallback, int32_t);

    int32_t (*ftkCreate)(MemHandle, const ImageBuffer*, TrackResult*, TrackerHandle**, int32_t, int32_t,
                         int32_t);
    int32_t (*ftkSetRedetectInterval)(TrackerHandle*, int32_t);
    int32_t (*ftkTrack)(MemHandle, TrackerHandle*, const ImageBuffer*, TrackResult*, int32_t,
                        TrackFoundCallback, int32_t, TrackAbortCallback, int32_t);
    int32_t (*ftkDestroy)(MemHandle, TrackerHandle**, FaceRect**);
};

// The components this library is built with.
const Services& linkedServices();

int32_t initEngine(const Services& calls, MemHandle mem, RetouchEngine** out);
int32_t uninitEngine(const Services& calls, RetouchEngine** engine);
int32_t faceDetect(const Services& calls, RetouchEngine* engine, ImageBuffer* image, int32_t mode,
                   DetectedFaces* faces);
int32_t process(const Services& calls, RetouchEngine* engine, ImageBuffer* source,
                ImageBuffer* destination, int32_t mode, ProgressCallback progress);
int32_t PIP_RunRetouch(const Services& calls, RetouchEngine* engine, ImageBuffer* work, FaceRect* faces,
                   int32_t* orientations, int32_t count, int32_t mode, ProgressCallback progress);

}  // namespace vpl
