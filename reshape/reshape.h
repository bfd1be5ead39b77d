// Face reshaper: slims faces and enlarges eyes by radial warps, in place.
#pragma once

#include <cstdint>

#include "api/porcelane.h"
#include "platform/platform.h"

extern "C" {

// Reshaper status codes.
enum {
    FRS_OK = 0,
    FRS_ERR_INVALID_ARG = 2,
    FRS_ERR_NO_MEMORY = 4,
    FRS_ERR_CANCELLED = 6
};

// Reshape modes kept by FRS_SetLevels.
enum { FRS_MODE_BOTH = 0, FRS_MODE_SLIM = 1, FRS_MODE_EYES = 2 };

struct ReshapeEngine;

// Faces to reshape. Rectangles use right and bottom as exclusive bounds. A face whose
// orientation code is not 1 to 4 is passed over. keyPoints, when set, holds 4 or 16
// points per face (keyPointCount in all); the retouch pipeline passes none.
struct ReshapeFaces {
    const FaceRect* faces;
    const int32_t* orientations;
    int32_t count;
    const int32_t* keyPoints;
    int32_t keyPointCount;
};

// Creates an engine in mode FRS_MODE_BOTH with both levels 30. 2 for a null address,
// 4 when memory runs out (nothing left allocated, *out not written).
int32_t FRS_Init(MemHandle mem, ReshapeEngine** out);
// Releases the engine; 2 for a null engine. The caller's pointer is not cleared.
int32_t FRS_Uninit(ReshapeEngine* engine);
// Stores the levels for the next FRS_Process: below 0 becomes 30, above 100 becomes 100.
// 2 (nothing stored) for a null engine or when both levels are 0.
int32_t FRS_SetLevels(ReshapeEngine* engine, int32_t slimLevel, int32_t eyeLevel);
// Reshapes every listed face of the picture in place. 0 when every face with an
// orientation 1 to 4 was reshaped; 2 for bad arguments or a face that cannot be
// reshaped, 4 out of memory, 6 cancelled by the callback.
int32_t FRS_Process(ReshapeEngine* engine, ImageBuffer* image, const ReshapeFaces* faces,
                    ImageBuffer* work, ProgressCallback progress, int32_t user);
// Copies the reshaper's version record into version; null is ignored.
void FRS_GetVersion(VersionRecord* version);

}  // extern "C"
