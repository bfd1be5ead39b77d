// Interim detector: creates and destroys a handle and finds no faces, so the public
// interface builds and runs end to end before the real detector lands.
#include "detect/detect.h"

struct FaceDetector {
    int32_t maxFaces;
};

static const VersionRecord kDetectorVersion = {0, 0, 0, 0, "0.0.0.0", "", ""};

extern "C" int32_t FDT_CreateDetector(MemHandle mem, FaceDetector** out, int32_t, int32_t,
                                      int32_t maxFaces) {
    if (out == nullptr || maxFaces < 1) return 2;
    auto* detector = static_cast<FaceDetector*>(MemAlloc(mem, sizeof(FaceDetector)));
    if (detector == nullptr) return 4;
    detector->maxFaces = maxFaces;
    *out = detector;
    return 0;
}

extern "C" int32_t FDT_DestroyDetector(MemHandle mem, FaceDetector* detector) {
    if (detector != nullptr) MemFree(mem, detector);
    return 0;
}

extern "C" int32_t FDT_DetectFaces(MemHandle, FaceDetector* detector, ImageBuffer* image,
                                   DetectResult* result, FaceFoundCallback, int32_t) {
    if (detector == nullptr || image == nullptr || result == nullptr) return 2;
    image->width &= ~1;
    image->height &= ~1;
    result->count = 0;
    return 0;
}

extern "C" const VersionRecord* FDT_GetVersion(void) { return &kDetectorVersion; }
