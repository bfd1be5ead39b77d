// The eye locator of a face region: a boosted cascade of look-up-table box features over an
// upright luma patch of the face, normal and mirrored windows, grouped per face half.
#pragma once

#include <cstdint>

#include "platform/picture.h"
#include "redeye/pool.h"
#include "redeye/search.h"

extern "C" {

struct LocatorWeak {
    uint8_t source;
    uint8_t kind;
    uint8_t x;
    uint8_t y;
    uint8_t w;
    uint8_t h;
    int32_t binCount;
    int32_t lowerBound;
    int32_t binWidth;
    int32_t* lookup;
};

struct LocatorStage {
    int32_t weakCount;
    int32_t threshold;
    LocatorWeak* weak;
};

struct LocatorCascade {
    int32_t stageCount;
    LocatorStage* stages;
};

// Nine integral offsets of one feature at one window scale.
struct ScaledEyeFeature {
    int32_t slot[9];
};

enum { RDE_LOCATOR_WEAK = 170, RDE_LOCATOR_WINDOW = 20 };

int32_t RDE_LocateEyesOnPlane(StackPool* pool, const uint8_t* luma, int32_t width, int32_t height, int32_t pitch,
                              const SearchRegion* region, FaceRect* boxes, int32_t maxBoxes);
int32_t RDE_SampleFacePatch(const uint8_t* luma, int32_t width, int32_t height, int32_t pitch, int32_t left,
                            int32_t top, int32_t right, int32_t bottom, uint8_t* patch, int32_t cols, int32_t rows,
                            int32_t patchPitch, int32_t step, int32_t orientation);
void RDE_IntegralWithSquares(const uint8_t* bytes, int32_t width, int32_t height, int32_t* sum, int32_t* squares);
LocatorCascade* RDE_BuildEyeLocatorCascade(StackPool* pool);
void RDE_FreeLocatorCascade(StackPool* pool, LocatorCascade* cascade);
int32_t RDE_ScaleEyeFeatures(const LocatorCascade* cascade, int32_t patchWidth, int32_t scale, int32_t mirrored,
                             ScaledEyeFeature* table);
int32_t RDE_ScanEyeWindows(StackPool* pool, const LocatorCascade* cascade, const int32_t* sum, const int32_t* squares,
                           int32_t W, int32_t H, FaceRect* boxes, int32_t maxBoxes);
int32_t RDE_ClassifyEyeWindow(StackPool* pool, const LocatorCascade* cascade, const int32_t* sum,
                              const int32_t* squares, int32_t W, int32_t H, int32_t x, int32_t y, int32_t x2,
                              int32_t y2, const ScaledEyeFeature* normal, const ScaledEyeFeature* mirrored,
                              int32_t recordStride);
int32_t RDE_EyeFeatureValue(const RecipTables* recip, const int32_t* windowBase, int32_t kind, int32_t widthQ8,
                            int32_t heightQ8, const int32_t* offsets);
int32_t RDE_WindowDeviation(const int32_t* sum, const int32_t* squares, int32_t W, int32_t x, int32_t y, int32_t x2,
                            int32_t y2, int32_t* out);

}  // extern "C"

namespace rde {

// One feature's integral offsets at window scale s (Q10): 0, -2 or -3 as the table scaler.
int32_t scaleEyeFeature(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t s, int32_t patchWidth,
                        bool mirrored, ScaledEyeFeature* out);
// The value a weak classifier bins: the feature value per window deviation d (times 256),
// negated for a mirrored kind 0 or 4 by the caller.
int32_t perDeviation(const RecipTables& recip, int32_t value, int32_t d);
// The Q15 reciprocal 32768 / j, computed past the table's end.
inline int32_t recipQ15(const RecipTables& t, int32_t j) { return j < 1024 ? t.q15[j] : 32768 / j; }
// Window scales the scan visits for a W x H patch, largest first (Q10); returns the count.
int32_t eyeWindowScales(int32_t W, int32_t H, int32_t* scales, int32_t capacity);
// The scale ladder of a square window of `window` pixels: from the largest scale that
// still fits, down by the Q10 ratio `stepQ10` while the scale stays at least 1024.
int32_t windowScaleLadder(int32_t W, int32_t H, int32_t window, int32_t stepQ10, int32_t* scales,
                          int32_t capacity);
// The variance x 65536 of a window of `area` pixels from its sum and sum of squares (both
// wrapped to 32 bits), with the mean x 256 in *mean; negative where rounding makes it so.
int64_t windowVariance(uint32_t sum, uint32_t squares, uint64_t area, uint64_t* mean);
// The form a cascade run in both forms chose: 1 normal, 2 mirrored, 0 neither. Where both
// forms pass every stage the larger total wins (the mirrored form on a tie) unless both are
// negative; a single surviving form needs a positive total.
int32_t pickCascadeForm(bool alive, bool aliveMirrored, int64_t total, int64_t totalMirrored);
// Stage sizes and thresholds the cascade builder fixes.
extern const int32_t kLocatorStageSizes[4];
extern const int32_t kLocatorThresholds[4];

}  // namespace rde
