// Face reshaper: slims faces and enlarges eyes by radial fixed-point warps, in place.
#pragma once

#include <cstdint>

#include "platform/picture.h"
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

// Faces to reshape (20 bytes with 4-byte pointers). Rectangles are in image pixels; a face
// whose orientation code is not 1 to 4 is passed over. keyPoints, when set, holds
// keyPointCount {x, y} pairs, keyPointCount / count per face: 4 (outer left eye corner,
// outer right eye corner, left and right mouth corner) or 16 (points 0, 7, 8 and 10 are
// taken). The retouch pipeline passes none, and the key points are then located.
struct ReshapeFaces {
    const FaceRect* faces;
    const int32_t* orientations;
    int32_t count;
    const int32_t* keyPoints;
    int32_t keyPointCount;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ReshapeFaces) == 20, "ReshapeFaces is 20 bytes");
#endif

// Creates an engine in mode FRS_MODE_BOTH with both levels 30. 2 for a null address,
// 4 when memory runs out (nothing left allocated, *out not written).
int32_t FRS_Init(MemHandle mem, ReshapeEngine** out);
// Releases the engine; 2 for a null engine. The caller's pointer is not cleared.
int32_t FRS_Uninit(ReshapeEngine* engine);
// Stores the levels for the next FRS_Process: below 0 becomes 30, above 100 becomes 100.
// 2 (nothing stored) for a null engine or when both levels are 0.
int32_t FRS_SetLevels(ReshapeEngine* engine, int32_t slimLevel, int32_t eyeLevel);
// Reshapes every listed face in place with the stored levels (in work, after a copy of
// image into it, when work is given). 0 when every face with an orientation 1 to 4 was
// reshaped; 2 for bad arguments or a face that cannot be reshaped, 4 out of memory, 6
// cancelled by the callback, or the landmark locator's code. A failing face ends the call.
int32_t FRS_Process(ReshapeEngine* engine, ImageBuffer* image, const ReshapeFaces* faces,
                    ImageBuffer* work, ProgressCallback progress, int32_t user);
// Copies the reshaper's version record into version; null is ignored.
void FRS_GetVersion(VersionRecord* version);

// Effects that FRS_Process applies to a face.
enum { FRS_EFFECT_SLIM = 1, FRS_EFFECT_EYES = 2 };

// The effects the last FRS_Process call applied to its face `face`, as FRS_EFFECT_ bits:
// SLIM when the face region was slimmed, EYES when at least one eye was enlarged (an eye of
// 8 pixels or less is left as it is). A call that fails keeps the bits of the faces done
// before the failing one. 0 for a null engine, a face outside the last call's list, and a
// face beyond the first 100 (the engine keeps no more, as with its key points).
int32_t FRS_GetAppliedEffects(const ReshapeEngine* engine, int32_t face);

}  // extern "C"
