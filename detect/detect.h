// Still-picture face detector.
#pragma once

#include <cstdint>

#include "platform/picture.h"
#include "platform/platform.h"
#include "vision/vision.h"

extern "C" {

// Detector output: the caller owns both arrays, with room for maxFaces entries each.
struct DetectResult {
    FaceRect* faces;
    int32_t count;
    int32_t* orientations;
};

// Candidate face of the detector's and the tracker's scans (28 bytes): (x, y) is the
// top-left corner; count is the number of raw hits behind it.
struct FaceCandidate {
    int32_t score;
    int32_t pose;  // PoseCode: orientation x 16 + pose
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t count;
};

typedef void (*FaceFoundCallback)(DetectResult* faces, int32_t user);

struct FaceDetector;

// Status codes of the detector.
enum {
    FDT_OK = 0,
    FDT_ERR_MODEL = 1,
    FDT_ERR_INVALID = 2,
    FDT_ERR_NO_MEMORY = 4
};

int32_t FDT_CreateDetector(MemHandle mem, FaceDetector** out, int32_t orientationMode,
                           int32_t sizeUnit, int32_t maxFaces);
int32_t FDT_DestroyDetector(MemHandle mem, FaceDetector* detector);
int32_t FDT_DetectFaces(MemHandle mem, FaceDetector* detector, ImageBuffer* image,
                        DetectResult* result, FaceFoundCallback found, int32_t user);
const VersionRecord* FDT_GetVersion(void);
// Order in which new faces are admitted while the face list has room: 0 highest score
// first (the default), 1 nearest the picture's centre first, 2 widest first; other
// orders become 0. FDT_ERR_INVALID for a null handle.
int32_t FDT_SetNewFacePriority(FaceDetector* detector, int32_t order);

// Similarity of two FaceCandidates (a SimilarityPredicate; user is not read): 1 when
// the centres, taken as (x + width/2, y + width/2), differ by at most a quarter of the
// larger width on both axes and the larger width is below 1.5 times the smaller.
int32_t FDT_IsSameFace(const void* a, const void* b, void* user);

// Twelve integral-image addresses of a 2 x 3 cell grid over the upper middle of a
// window of side n, turned with the orientation (1 to 4; others as 4). Element size
// 4 for a signed 32-bit integral, else 2.
void FDT_BuildPrefilterOffsets(uint8_t* points[12], int32_t n, const ImageHeader* integral,
                               int32_t orientation);

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DetectResult) == 12, "DetectResult layout");
#endif
static_assert(sizeof(FaceCandidate) == 28, "FaceCandidate layout");
