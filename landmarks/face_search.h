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

// Eye patches for a Haar eye cascade: the dark-band clustering of the eye band gives two
// centres, each eye's region around its centre is resized to 50 pixels wide (the left one
// mirrored). The patches live in *patchArena, which the caller destroys. Returns the patch
// scale (crop pixels per patch pixel), 0 when no band or memory could be had.
double LOC_PrepareEyePatches(MemHandle mem, const ImageHeader* crop, ScratchArena** patchArena,
                             ImageHeader** leftPatch, ImageHeader** rightPatch, int32_t leftRegion[4],
                             int32_t rightRegion[4], int32_t heightExcess);
// Eye centres on an upright crop with a Haar eye cascade (detector mode 1); the eyes keep
// the caller's values when no patches can be made. Not among the compiled-in models.
void LOC_FindEyesByCascade(MemHandle mem, HaarCascade* eyeCascade, int32_t heightExcess, const ImageHeader* crop,
                           LandmarkPoint* leftEye, LandmarkPoint* rightEye);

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
