// Per-step errors of the locator's first pass on one face (see stages.cpp).
#pragma once

#include <cstdint>

#include "landmarks/landmarks.h"

constexpr int kFramings = 13;
constexpr double kFramingShift[kFramings] = {0.0, 0.0, 0.0, 0.0, 0.0, -0.1, 0.1, -0.1, 0.1, 0.0, 0.1, 0.2, 0.2};
constexpr double kFramingWidth[kFramings] = {0.4, 0.5, 0.6, 0.7, 0.8, 0.6, 0.6, 0.8, 0.8, 1.0, 1.0, 1.0, 0.8};

constexpr int kNoseFramings = 7;
constexpr double kNoseShift[kNoseFramings] = {0.0, 0.0, 0.0, 0.0, 0.0, -0.1, 0.1};
constexpr double kNoseWidth[kNoseFramings] = {0.6, 0.8, 1.0, 1.2, 1.4, 1.0, 1.0};

struct MouthBreakdown {
    double noseFull, noseWeak;                        // nose count > 0, < 0
    double accepted, rejected, pushed;               // mouth box taken (and moved below the nose), or replaced
    double acceptedIn, rejectedIn, weakIn;           // corner error on those faces
    double boxCentre, boxDx, boxDy, boxWidth;        // found box against the mouth (width: share of corner distance)
    double centre, centreDx, centreDy;               // first-pass mouth centre (point 18)
    double cornersAtCentre;                          // corners searched around the annotated mouth centre
    double cornersAtCentreTrueEyes;                  // the same with annotated eye centres
    double cornersAtCentreX, cornersAtCentreY;       // only the centre's x (or y) annotated, the other found
    double framedCentre;                             // first-pass mouth centre from a perfectly framed 0.7 box
    double cornersNoNoseRule;                        // found box, nose count made weak (no overlap test, no push)
    double framedRealNose[kFramings];                // perfectly framed mouth box, the nose finder's count
    double lengthRatio;                              // second-box length L against 1.2 x the annotated one
    double cornersDx, cornersDy;                     // corner error split: too far in, too low
};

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
    // Where the mouth corners' error comes from, with the nose and mouth finders' own counts.
    // Shares are 0 or 1 per face; "...In" fields are the corner error counted for the faces of
    // one case only (divide by the case's share).
    MouthBreakdown mouth;
};

// px, py: the 68 annotated points in picture pixels. False when the face cannot be cropped.
bool measureStages(const uint8_t* luma, int32_t width, int32_t height, const FaceRect& face, const double* px,
                   const double* py, StageErrors* out);
