// The first pass of the locator on the upright gray crop: crop, eye corners and derived
// points, nose, mouth and mouth corners.
#pragma once

#include <cstdint>

#include "landmarks/haar_cascade.h"
#include "landmarks/internal.h"

extern "C" {

ImageHeader* LOC_CropFaceToGray(MemHandle mem, const ImageHeader* image, const FaceRect* face, int32_t orientation,
                                uint32_t format, int32_t* heightMinusWidth, float* scale);

// Eye corners and derived points (crop pixels).
extern const int32_t LOC_LogTable[256];
void LOC_DerivePoints(MemHandle mem, LandmarkSet* set, const ImageHeader* crop);
// Eyebrow and lip points from the refined corners and the mouth corners (D: three twentieths
// of the eye-to-mouth distance), then points 0 to 11 clamped to width x height.
void LOC_DeriveFromCorners(LandmarkSet* set, int32_t D, int32_t width, int32_t height);
void LOC_RefineEyeCorners(MemHandle mem, LandmarkSet* set, const ImageHeader* crop);
// Writes the corners to first[0] and first[3]; 0 when done, non-zero when its working memory
// could not be had (nothing written).
int32_t LOC_FindEyeCorners(MemHandle mem, const ImageHeader* sample, LandmarkPoint* first, int32_t eye);
void LOC_LogStretch(ImageHeader* source, ImageHeader* destination, ScratchArena* arena, double clip);
void LOC_GrowDarkRegion(MemHandle mem, int32_t seedX, int32_t seedY, ImageHeader* mask);
void LOC_LocateCornerInBand(const ImageHeader* map, const FaceRect* band, LandmarkPoint* result);
void LOC_FindMinMax(const ImageHeader* map, const FaceRect* rect, double* minimum, double* maximum,
                    LandmarkPoint* maxAt, LandmarkPoint* minAt);
void LOC_MaskStrongResponse(ImageHeader* map, ImageHeader* mask, ScratchArena* arena);
// The source column (or row) that VIS_Resize's nearest-neighbour rule reads for sample index
// i of a sampleSize-long resample of sourceSize pixels: i x sourceSize / sampleSize to the
// nearest, exact halves down, corner-aligned. A position found on a resampled map goes back
// to the pixel it was read from.
int32_t LOC_NearestSourceIndex(int32_t i, int32_t sourceSize, int32_t sampleSize);
// Copies the window from (x0, y0); columns and rows beyond the source repeat its last ones.
void LOC_CopyGrayWindow(const ImageHeader* source, ImageHeader* window, int32_t x0, int32_t y0);

// Nose, mouth and the shared band operations.
int32_t LOC_LocateFeatures(MemHandle mem, const ModelSet* models, const ImageHeader* crop, const ImageHeader* source,
                           LandmarkSet* set, int32_t heightExcess, ProgressCallback progress, int32_t user,
                           int32_t endPercent);
double LOC_CutNoseRegion(MemHandle mem, const ImageHeader* crop, const LandmarkSet* set, int32_t origin[2],
                         ImageHeader** region);
int32_t LOC_FindNose(MemHandle mem, HaarCascade* nose, const ImageHeader* crop, const ImageHeader* source,
                     LandmarkSet* set);
double LOC_CutMouthRegion(MemHandle mem, const ImageHeader* crop, const LandmarkSet* set, int32_t origin[2],
                          ImageHeader** region, int32_t heightExcess);
int32_t LOC_FindMouth(MemHandle mem, HaarCascade* mouth, const ImageHeader* crop, LandmarkSet* set,
                      int32_t heightExcess, int32_t noseCount, FaceRect* mouthBox);
int32_t LOC_CheckMouthBox(const FaceRect* box, int32_t noseCount, const LandmarkSet* set, const ImageHeader* crop);
void LOC_DarkBandResponse(const ImageHeader* source, const ImageHeader* integral, ImageHeader* destination,
                          ScratchArena* arena, int32_t bandFlag, int32_t rx, int32_t ry);
void LOC_PercentileThreshold(const ImageHeader* source, ImageHeader* destination, ScratchArena* arena,
                             double fraction);
void LOC_FindMouthCorners(MemHandle mem, const ImageHeader* crop, LandmarkSet* set, int32_t mouthCount,
                          int32_t noseCount, FaceRect mouthBox);

}  // extern "C"
