// Whole web photos with every annotated frontal face: the measuring split of
// photos/caltech-webfaces (train::isMeasuringPhoto), whose face crops no table is trained on.
#pragma once

#include <string>
#include <vector>

#include "tools/evaluate/data.h"

namespace evaluate {

struct PhotoFace {
    int index = 0;                      // face index of the source annotation
    Pt leftEye, rightEye, nose, mouth;  // in the photo's pixels
    bool cropHeldOut = false;  // its training crop was held out by the old face split too
};

struct Photo {
    std::string file;
    porcelane::RgbImage picture;
    std::vector<PhotoFace> faces;
};

// Reads the photos of the measuring split in listed order with `threads` readers; with
// `trainingSide` the other photos instead (their crops are training faces: for choosing
// settings without touching the measuring split, not for figures).
bool loadMeasuringPhotos(const std::string& root, int threads, std::vector<Photo>* out, std::string* error,
                         bool trainingSide = false);

// The library's working size: pictures are scaled so that neither side exceeds 600
// pixels (sides first rounded down to even numbers); the factor is at least 1.
double workingScale(int width, int height);

// Eye distance of a face at the working size of its photo.
double workingEyeDistance(const Photo& p, const PhotoFace& f);

// Eye-distance bands at the working size: [edge k, edge k + 1), the last open.
constexpr int kEyeBandCount = 6;
extern const double kEyeBandEdges[kEyeBandCount];  // 0, 8, 12, 16, 24, 40
int eyeBandOf(double eyeDistance);
// Faces of at least this eye distance at the working size are the headline band.
constexpr double kLargeEyeDistance = 12.0;
// The public face record holds this many faces.
constexpr int kRecordFaces = 10;

}  // namespace evaluate
