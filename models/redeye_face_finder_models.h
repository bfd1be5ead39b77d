// Compiled-in tables of the red-eye search's own face finder: a frontal and a half-profile
// cascade of 24 x 24 windows on luma and Cr, in one stored format.
#pragma once

#include <cstdint>

// One weak classifier, 44 bytes: the feature box in the 24 x 24 window, the bin rule
// k = (value x gain + offset) >> 15 and the scores of the 16 bins.
struct FaceWeakClassifier {
    uint8_t plane;  // 0 luma, 2 Cr
    uint8_t kind;   // 0 left minus right, 1 upper minus lower, 4 diagonal quadrants
    uint8_t x;
    uint8_t y;
    uint8_t w;
    uint8_t h;
    uint16_t gain;
    int32_t offset;
    int16_t scores[16];
};
static_assert(sizeof(FaceWeakClassifier) == 44, "a face weak classifier is 44 bytes");

enum { FACE_FINDER_WEAK_COUNT = 170, FACE_FINDER_STAGES = 4, FACE_FINDER_KINDS = 6 };

// Per stage the counts of luma kind 0, 1, 4 and Cr kind 0, 1, 4 classifiers, then every
// classifier, stage 1 first and within a stage in the order of its counts.
struct FaceFinderModel {
    int32_t counts[FACE_FINDER_STAGES][FACE_FINDER_KINDS];
    FaceWeakClassifier weak[FACE_FINDER_WEAK_COUNT];
};
static_assert(sizeof(FaceFinderModel) == 7576, "a face finder table is 7,576 bytes");

extern const FaceFinderModel kFaceFinderFrontal;
extern const FaceFinderModel kFaceFinderProfile;
