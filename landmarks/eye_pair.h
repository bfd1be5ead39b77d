// Eye-pair locator: two upper-face windows scanned with the upright eye cascade, with a
// dark-band clustering fallback.
#pragma once

#include <cstdint>

#include "landmarks/upright_cascade.h"
#include "models/models.h"
#include "platform/picture.h"

extern "C" {

#define LOC_EYE_MAX_FACES 15
#define LOC_EYE_PATCH 68
#define LOC_EYE_PROBE_BYTES 306176u
#define LOC_NOT_LUMA 3

typedef struct EyePair {
    int32_t box[2][4];  // {x, y, width, height} in image pixels
    int32_t count;
} EyePair;

typedef struct EyePairHandle {
    MemHandle mem;
    UprightRectCascade* cascade;
    EyePair* results;
    int32_t* found;
} EyePairHandle;

typedef struct FaceSet {
    const FaceRect* faces;
    const int32_t* orientations;
    int32_t count;
} FaceSet;

typedef struct EyePairResult {
    EyePair* pairs;
    int32_t* found;
    int32_t count;
    int32_t bothEyes;
} EyePairResult;

typedef struct PointXY {
    int32_t x;
    int32_t y;
} PointXY;

int32_t LOC_CreateEyePairLocator(MemHandle mem, EyePairHandle** handle);
// As LOC_CreateEyePairLocator with the given stored eye model.
int32_t LOC_CreateEyePairLocatorWith(MemHandle mem, EyePairHandle** handle, const ModelTable* eyeModel);
int32_t LOC_DestroyEyePairLocator(EyePairHandle* handle);
int32_t LOC_LocateEyes(EyePairHandle* handle, const ImageBuffer* image, const FaceSet* faces, EyePairResult* result);
int32_t LOC_LocateEyePair(EyePairHandle* handle, const ImageBuffer* image, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, int32_t orientation, EyePair* out);
// The two upper-face windows of a face: their origins and their common size (orientations
// outside 1 to 4 get both origins at the face's corner).
void LOC_EyeWindows(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t orientation, PointXY origin[2],
                    int32_t* width, int32_t* height);
// The box in the picture of a cascade group found in window 0 or 1 (sampled mirrored) of
// size w x h at origin, for orientations 1 to 4.
void LOC_MapEyeGroup(const UprightGroup* group, int32_t window, PointXY origin, int32_t w, int32_t h,
                     int32_t orientation, int32_t box[4]);
int32_t LOC_FindEyesInBand(const ImageBuffer* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           int32_t orientation, PointXY* first, PointXY* second, MemHandle mem);
int32_t LOC_CropRotateLuma(const ImageBuffer* image, ImageHeader* dst, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t mirror, int32_t orientation);
void LOC_EyeBandResponse(const ImageHeader* src, ImageHeader* dst, MemHandle mem, int32_t bandFlag, int32_t a,
                         int32_t b);
// Weighted two-means with a bound on its rounds; the first centre is the one that started left.
void LOC_ClusterTwoMeans(const ImageHeader* image, PointXY* first, PointXY* second);

#define LOC_TWO_MEANS_MAX_ROUNDS 64

}  // extern "C"
