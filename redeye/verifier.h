// Eye verifier cascades: boosted look-up-table cascades over box features of a luma and a
// Cr patch sampled around a candidate eye, built on the pool from the compiled-in models.
#pragma once

#include <cstdint>

#include "redeye/pool.h"
#include "redeye/redeye.h"

extern "C" {

struct EyeWeakClassifier {
    uint8_t source;  // 0 luma patch, 2 Cr patch
    uint8_t kind;    // 0 left minus right, 1 top minus bottom, 4 diagonal quarters
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
    int32_t binCount;  // 16
    int32_t lowerBound;  // Q8 units of the window's deviation
    int32_t binWidth;
    int32_t* votes;
};

struct EyeCascadeStage {
    int32_t weakCount;
    int32_t threshold;
    EyeWeakClassifier* weak;
};

struct LutCascade {
    int32_t stageCount;
    EyeCascadeStage* stages;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(EyeWeakClassifier) == 24, "weak classifier record");
static_assert(sizeof(EyeCascadeStage) == 12, "stage record");
static_assert(sizeof(LutCascade) == 8, "cascade header");
#endif

// Models A (4 stages), B and C (3 stages each) on the pool; null when a block does not fit,
// and then nothing stays taken.
LutCascade* RDE_BuildVerifierA(StackPool* pool);
LutCascade* RDE_BuildVerifierB(StackPool* pool);
LutCascade* RDE_BuildVerifierC(StackPool* pool);
void RDE_FreeLutCascade(StackPool* pool, LutCascade* cascade);
// 1 when the model accepts the eye at its centre and radius (picture pixels), else 0.
int32_t RDE_VerifyWithModelA(StackPool* pool, const LutCascade* model, const RedEyeImage* image,
                             const RedEyeResult* eye);
int32_t RDE_VerifyWithModelB(StackPool* pool, const LutCascade* model, const RedEyeImage* image,
                             const RedEyeResult* eye);
int32_t RDE_RunLutCascade(const LutCascade* model, const int32_t* lumaIntegral, const int32_t* crIntegral,
                          int32_t stride, int32_t x0, int32_t y0, int32_t scaleQ8, int32_t normY, int32_t normC,
                          int32_t* score);
int32_t RDE_RunLutCascadeWithFloors(const LutCascade* model, const int32_t* lumaIntegral, const int32_t* crIntegral,
                                    int32_t stride, int32_t x0, int32_t y0, int32_t scaleQ8, int32_t normY,
                                    int32_t normC, int32_t* score);
// Box feature of an inclusive integral image, position and size in Q8 patch pixels; Q16.
int32_t RDE_LutFeatureValue(const int32_t* integral, int32_t stride, int32_t kind, int32_t x, int32_t y, int32_t w,
                            int32_t h);
int32_t RDE_FiveBoxTest(StackPool* pool, const int32_t* lumaIntegral, const int32_t* crIntegral, int32_t width,
                        int32_t height);

}  // extern "C"

namespace rde {

// The stage structure each builder fixes.
struct VerifierShape {
    int32_t stages;
    int32_t weakPerStage[4];
    int32_t thresholds[4];
};
extern const VerifierShape kVerifierShapeA;
extern const VerifierShape kVerifierShapeB;
extern const VerifierShape kVerifierShapeC;
extern const int32_t kModelAFloors[4];

// A cascade of the given shape from stored tables (features, bins, votes), on the pool.
LutCascade* buildVerifier(StackPool* pool, const VerifierShape& shape, const uint8_t* features, const int16_t* bins,
                          const int16_t* votes);

// One window of a verification scan, as the cascade sees it.
struct VerifierWindow {
    const int32_t* lumaIntegral;
    const int32_t* crIntegral;
    int32_t stride;
    int32_t x0, y0;
    int32_t scaleQ8;
    int32_t normY, normC;
    int32_t pass, side;
};

// The verification scan: patch geometry, six orientations, window sides and gates. visit
// decides each gated window; a true answer ends the scan with acceptance. modelA selects the
// model-A radius, Cr gate and five-box shortcut (when fiveBox is set).
bool scanVerifierWindows(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye, bool modelA,
                         bool fiveBox, bool (*visit)(void* context, const VerifierWindow& window), void* context);

}  // namespace rde
