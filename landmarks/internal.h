// Private interfaces of the landmark locator, shared by its units.
#pragma once

#include <cstdint>

#include "landmarks/landmarks.h"
#include "models/models.h"
#include "vision/vision.h"

namespace loc {

// Bits per pixel the locator gives an accepted format (16, 24 or 8); 0 for a format the
// entry refuses.
int32_t bitsPerPixel(uint32_t format);

// The stored models one call works with: the compiled-in tables, or others for tests.
struct LocatorModels {
    const ModelTable* eye;
    const ModelTable* nose;
    const ModelTable* mouth;
};
LocatorModels compiledModels();

// LOC_LocateLandmarks with the given models.
int32_t locateLandmarks(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                        ProgressCallback progress, int32_t user, const LocatorModels& models);

// Region, crop size (turned for orientations 2 and 3) and Q16 step of the contour pass.
struct ContourGeometry {
    FaceRect region;
    int32_t orientation;
    int32_t cropWidth;
    int32_t cropHeight;
    int32_t stepQ16;
};
bool contourGeometry(const FaceRect& face, int32_t orientation, int32_t width, int32_t height, ContourGeometry* out);
// A picture point moved into the contour crop (Q16 step, turned upright, kept inside the
// crop), and a crop point moved back to the picture (clamped to width x height).
LandmarkPoint intoContourCrop(const ContourGeometry& geometry, LandmarkPoint point);
LandmarkPoint fromContourCrop(const ContourGeometry& geometry, LandmarkPoint point, int32_t width, int32_t height);

// Eye centres (points 0 and 7) on an upright grey crop with the eye-pair locator: 0, 2 or 4.
int32_t locateEyeCentres(MemHandle mem, const ImageHeader* crop, const ModelTable* eyeModel, LandmarkSet* set);

int32_t locateFirstPass(MemHandle mem, const ModelSet* models, const ModelTable* eyeModel, const uint8_t* pixels,
                        int32_t width, int32_t height, int32_t bits, int32_t pitch, uint32_t format,
                        const FaceRect* face, int32_t orientation, LandmarkSet* set, ProgressCallback progress,
                        int32_t user, int32_t endPercent);

// LOC_FindMouthCorners; a non-null centre replaces the first pass's mouth centre (point 18)
// before the corners are searched around it, for measuring the corner search on its own.
void findMouthCorners(MemHandle mem, const ImageHeader* crop, LandmarkSet* set, int32_t mouthCount, int32_t noseCount,
                      FaceRect mouthBox, const LandmarkPoint* centre);

// Writes the points of the mode, in its output order, to out as x, y pairs.
void writeModePoints(int32_t mode, const LandmarkSet& set, int32_t* out);

}  // namespace loc

extern "C" {

int32_t LOC_LocateFirstPass(MemHandle mem, const ModelSet* models, const uint8_t* pixels, int32_t width,
                            int32_t height, int32_t bitsPerPixel, int32_t pitch, uint32_t format,
                            const FaceRect* face, int32_t orientation, LandmarkSet* set,
                            ProgressCallback progress, int32_t user, int32_t endPercent);

// Bilinear Q16 resample of an inclusive region into a crop in the source's own layout,
// turned upright by the orientation (1 to 4). Always 0.
int32_t LOC_CropResizeRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourcePitch, int32_t sourceHeight,
                             uint8_t* crop, int32_t cropWidth, int32_t cropPitch, int32_t cropHeight, int32_t left,
                             int32_t top, int32_t right, int32_t bottom, uint32_t format, int32_t stepQ16,
                             int32_t orientation);

// Chin and jaw points 12, 13, 14 on the second-pass crop: 0, 4 or 6.
int32_t LOC_RefineContour(MemHandle mem, const uint8_t* crop, int32_t width, int32_t height, int32_t bits,
                          uint32_t format, const FaceRect* rect, LandmarkSet* set, ProgressCallback progress,
                          int32_t user, int32_t endPercent);

// Packed 4:2:2 (Y0 U Y1 V) to 24-bit B, G, R; the library itself does not call it.
void LOC_ConvertYuyvToBgr24(const uint8_t* source, uint8_t* destination, int32_t pixelCount);

}  // extern "C"
