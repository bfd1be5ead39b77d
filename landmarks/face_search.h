// Entries that find the face themselves: a detection image with a longer side of 160 and a
// half-size skin mask, the face Haar cascade, then the first pass over the found face.
#pragma once

#include <cstdint>

#include "landmarks/first_pass.h"

extern "C" {

// LOC_LocateLandmarks with the face found by the face cascade; the request's rectangle is
// overwritten with the found face (the whole picture when none is found). Formats 0x201,
// 0x204 (24 bits), 0x101, 0x105, 0x401, 0x402 (16 bits).
int32_t LOC_LocateLandmarksWithSearch(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                                      ProgressCallback progress, int32_t user);
// Four key points of bare 16-bit (0x101) or 24-bit (0x201) pixels, rows rounded up to 4 bytes.
int32_t LOC_LocateKeyPoints(MemHandle mem, const ModelSet* models, const uint8_t* pixels, int32_t width,
                            int32_t height, int32_t bits, FaceRect* face, FaceKeyPoints* points);
int32_t LOC_LocateWithFaceSearch(MemHandle mem, const ModelSet* models, const uint8_t* pixels, int32_t width,
                                 int32_t height, int32_t bits, int32_t pitch, uint32_t format, FaceRect* face,
                                 LandmarkSet* set, ProgressCallback progress, int32_t user, int32_t endPercent);
float LOC_DetectionScale(int32_t width, int32_t height);
void LOC_PrepareDetectionImage(const ImageHeader* source, uint32_t format, float scale, ImageHeader* mask,
                               ImageHeader* grey);
// 0 face found, 1 none, 4 the face cascade could not be loaded.
int32_t LOC_FindFaceByHaar(MemHandle mem, const ModelSet* models, const ImageHeader* grey, const ImageHeader* mask,
                           FaceRect* face, ProgressCallback progress, int32_t user, int32_t endPercent);

}  // extern "C"

namespace loc {
// LOC_LocateWithFaceSearch with the eye model given (tests pass fixtures).
int32_t locateWithFaceSearch(MemHandle mem, const ModelSet* models, const ModelTable* eyeModel, const uint8_t* pixels,
                             int32_t width, int32_t height, int32_t bits, int32_t pitch, uint32_t format,
                             FaceRect* face, LandmarkSet* set, ProgressCallback progress, int32_t user,
                             int32_t endPercent);
// LOC_LocateLandmarksWithSearch with the given models.
int32_t locateLandmarksWithSearch(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                                  ProgressCallback progress, int32_t user, const LocatorModels& models,
                                  const ModelTable* faceModel);
}  // namespace loc
