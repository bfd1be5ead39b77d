/* Face-retouching library: public C interface.
 *
 * Records are sequences of 32-bit words and pointers without padding; sizes given
 * in the comments hold for 4-byte pointers (the ARMv7 target). */
#ifndef VPL_API_PORCELANE_H
#define VPL_API_PORCELANE_H

#include <stdint.h>

#include "platform/picture.h"
#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VPL_EXPORT __attribute__((visibility("default")))
#else
#define VPL_EXPORT
#endif

/* Status codes. */
enum {
    VPL_OK = 0,
    VPL_ERR_INVALID_ARG = -2001,
    VPL_ERR_NO_MEMORY = -201,
    VPL_ERR_START_OR_CANCEL = -2002,
    VPL_ERR_NO_FACE = -901,
    VPL_ERR_BAD_ORIENTATION = -902
};

/* Engine codes of the detector and the tracker, passed on by VPL_FaceDetect. */
enum {
    VPL_ENGINE_MODEL_LOAD = 1,
    VPL_ENGINE_INVALID_ARG = 2,
    VPL_ENGINE_NO_MEMORY = 4,
    VPL_ENGINE_TRACKING_OFF = 5,
    VPL_ENGINE_CANCELLED = 6
};

/* Retouch modes. */
enum { VPL_MODE_STILL = 0, VPL_MODE_PREVIEW = 0x10000 };

/* Faces found by VPL_FaceDetect (204 bytes); the layout of RetouchParams words 31 to 81. */
typedef struct DetectedFaces {
    FaceRect face[10];
    int32_t count;
    int32_t orientation[10];
} DetectedFaces;

/* Retouch parameters (328 bytes). */
typedef struct RetouchParams {
    int32_t redEye;            /* word 0: red-eye removal on when non-zero */
    int32_t slimLevel[10];     /* words 1 to 10 */
    int32_t eyeLevel[10];      /* words 11 to 20 */
    int32_t softenLevel[10];   /* words 21 to 30 */
    FaceRect face[10];         /* words 31 to 70 */
    int32_t faceCount;         /* word 71 */
    int32_t orientation[10];   /* words 72 to 81 */
} RetouchParams;

/* Result flags (124 bytes), each 0 or 1. */
typedef struct RetouchResult {
    int32_t redEyeDone;
    int32_t slimmed[10];
    int32_t eyesEnlarged[10];
    int32_t softened[10];
} RetouchResult;

typedef struct RetouchEngine RetouchEngine;

VPL_EXPORT int32_t VPL_Init(MemHandle mem, RetouchEngine** out);
VPL_EXPORT int32_t VPL_Uninit(RetouchEngine** engine);
VPL_EXPORT int32_t VPL_FaceDetect(RetouchEngine* engine, ImageBuffer* image, int32_t mode,
                                  DetectedFaces* faces);
VPL_EXPORT int32_t VPL_SetParam(RetouchEngine* engine, const RetouchParams* params);
VPL_EXPORT int32_t VPL_GetParam(RetouchEngine* engine, RetouchParams* params);
VPL_EXPORT int32_t VPL_Process(RetouchEngine* engine, ImageBuffer* source, ImageBuffer* destination,
                               int32_t mode, ProgressCallback progress);
VPL_EXPORT int32_t VPL_GetResult(RetouchEngine* engine, RetouchResult* result);
VPL_EXPORT void VPL_GetVersion(VersionRecord* version);
VPL_EXPORT void VPL_EnableLog(int32_t enable);

#if UINTPTR_MAX == 0xFFFFFFFFu && !defined(__cplusplus)
_Static_assert(sizeof(ImageBuffer) == 44, "ImageBuffer is 44 bytes");
_Static_assert(sizeof(DetectedFaces) == 204, "DetectedFaces is 204 bytes");
_Static_assert(sizeof(RetouchParams) == 328, "RetouchParams is 328 bytes");
_Static_assert(sizeof(RetouchResult) == 124, "RetouchResult is 124 bytes");
_Static_assert(sizeof(VersionRecord) == 28, "VersionRecord is 28 bytes");
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(ImageBuffer) == 44, "ImageBuffer is 44 bytes");
static_assert(sizeof(DetectedFaces) == 204, "DetectedFaces is 204 bytes");
static_assert(sizeof(RetouchParams) == 328, "RetouchParams is 328 bytes");
static_assert(sizeof(RetouchResult) == 124, "RetouchResult is 124 bytes");
static_assert(sizeof(VersionRecord) == 28, "VersionRecord is 28 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif
