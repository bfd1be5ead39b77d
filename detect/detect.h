// Still-picture face detector.
#pragma once

#include <cstdint>

#include "api/porcelane.h"
#include "platform/platform.h"

extern "C" {

// Detector output: the caller owns both arrays, with room for maxFaces entries each.
struct DetectResult {
    FaceRect* faces;
    int32_t count;
    int32_t* orientations;
};

typedef void (*FaceFoundCallback)(DetectResult* faces, int32_t user);

struct FaceDetector;

int32_t FDT_CreateDetector(MemHandle mem, FaceDetector** out, int32_t orientationMode,
                           int32_t sizeUnit, int32_t maxFaces);
int32_t FDT_DestroyDetector(MemHandle mem, FaceDetector* detector);
int32_t FDT_DetectFaces(MemHandle mem, FaceDetector* detector, ImageBuffer* image,
                        DetectResult* result, FaceFoundCallback found, int32_t user);
const VersionRecord* FDT_GetVersion(void);

}  // extern "C"
