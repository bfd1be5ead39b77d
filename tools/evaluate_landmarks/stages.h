// Per-step errors of the locator's first pass on one face (see stages.cpp).
#pragma once

#include <cstdint>

#include "landmarks/landmarks.h"

constexpr int kFramings = 9;
constexpr double kFramingShift[kFramings] = {0.0, 0.0, 0.0, 0.0, 0.0, -0.1, 0.1, -0.1, 0.1};
constexpr double kFramingWidth[kFramings] = {0.4, 0.5, 0.6, 0.7, 0.8, 0.6, 0.6, 0.8, 0.8};

constexpr int kNoseFramings = 7;
constexpr double kNoseShift[kNoseFramings] = {0.0, 0.0, 0.0, 0.0, 0.0, -0.1, 0.1};
constexpr double kNoseWidth[kNoseFramings] = {0.6, 0.8, 1.0, 1.2, 1.4, 1.0, 1.0};

struct StageErrors {
    double eyeCentre, eyeCentreDx, eyeCentreDy, eyeCentreRight;
    double eyeCorners, eyeCornersDx;
    double eyeCornersTrueEyes, eyeCornersTrueEyesDx, defaultCornersTrueEyes;
    double noseCentre, noseWidth, noseDx, noseDy;
    double mouthCentre, mouthCorners, mouthCornersTrueEyes;
    double mouthCornersIdeal, mouthCornersIdealDx, mouthCornersIdealDy, mouthCornersDx, mouthCornersDy;
    double mouthCentreDx, mouthCentreDy;
    double eyeCentreOver10, mouthCornersOver10, mouthCornersIdealOver10;
    double framed[kFramings], noseFramed[kNoseFramings];
    double cropEyeDistance;
};

// px, py: the 68 annotated points in picture pixels. False when the face cannot be cropped.
bool measureStages(const uint8_t* luma, int32_t width, int32_t height, const FaceRect& face, const double* px,
                   const double* py, StageErrors* out);
