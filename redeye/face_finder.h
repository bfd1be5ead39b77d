// The red-eye search's own face finder (detection mode 3): a frontal and a half-profile
// boosted cascade of 24 x 24 windows on luma and Cr, their window classification, the
// skin-screened window scans with suppression and grouping, and the scan plan over the
// whole picture and three tiles.
#pragma once

#include <cstdint>

#include "models/redeye_face_finder_models.h"
#include "platform/picture.h"
#include "redeye/pool.h"
#include "redeye/redeye.h"
#include "redeye/sampling.h"

extern "C" {

// One stage of a face cascade: its size, the six per-kind counts of the table, its
// threshold and its first classifier in the compiled-in table (used in place).
struct FaceCascadeStage {
    int32_t weakCount;
    int32_t kindCounts[FACE_FINDER_KINDS];
    int32_t threshold;
    const FaceWeakClassifier* weak;
};

struct FaceCascade {
    int32_t stageCount;
    FaceCascadeStage* stages;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(FaceCascadeStage) == 36, "face cascade stage record");
static_assert(sizeof(FaceCascade) == 8, "face cascade header");
#endif

// A feature at one window scale: the integral offset of its first corner relative to the
// window's top-left pixel and its two steps; a nine-word slot of which three are read.
struct ScaledFaceFeature {
    int32_t slot[9];
};

// A face box in patch (or, once mapped, picture) pixels: inclusive bounds and the pose
// (0 frontal, -40 half-profile normal form, +40 mirrored form; -1 marks a removed box).
struct DetectionBox {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
    int32_t pose;
};
static_assert(sizeof(DetectionBox) == 20, "a detection box is five words");

// One scan level: downscale factor and the picture area it covers (inclusive).
struct ScanLevel {
    int32_t factor;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// What one plane of one stage evaluation needs and the running stage sums.
struct FaceEvalState {
    const RecipTables* recip;
    const int32_t* base;  // integral at the window's top-left pixel
    int32_t counts[3];    // kind 0, 1, 4 classifiers of this plane in this stage
    int32_t deviation;
    int32_t widthQ8;   // Q8 size of one model unit across
    int32_t heightQ8;  // and down
    int32_t sum;       // normal form
    int32_t sumMirrored;
};

enum {
    RDE_FACE_WINDOW = 24,
    RDE_FACE_FRONTAL = 1,
    RDE_FACE_PROFILE = 2,
    RDE_FACE_STORE_MIN = 100,
    RDE_FACE_POSE_NORMAL = -40,
    RDE_FACE_POSE_MIRRORED = 40
};

FaceCascade* RDE_BuildFaceCascade(StackPool* pool, int32_t kind);
FaceCascade* RDE_BuildFrontalFaceCascade(StackPool* pool);
FaceCascade* RDE_BuildProfileFaceCascade(StackPool* pool);
void RDE_FreeFaceCascade(StackPool* pool, FaceCascade* cascade);
int32_t RDE_ScaleFaceFeatures(const FaceCascade* cascade, int32_t patchWidth, int32_t scale, int32_t mirrored,
                              ScaledFaceFeature* table);
// stats: luma mean, luma deviation, Cr mean, Cr deviation, all times 256. 0 passes, -1 not.
int32_t RDE_FaceWindowStats(const int32_t* lumaSum, const int32_t* lumaSquares, const int32_t* crSum,
                            const int32_t* crSquares, int32_t patchWidth, int32_t patchHeight, int32_t x, int32_t y,
                            int32_t x2, int32_t y2, int32_t stats[4]);
void RDE_FaceStageSum(const FaceWeakClassifier* firstWeak, const ScaledFaceFeature* slots, FaceEvalState* state);
void RDE_ProfileStageSums(const FaceWeakClassifier* firstWeak, const ScaledFaceFeature* normalSlots,
                          const ScaledFaceFeature* mirroredSlots, FaceEvalState* state);
int32_t RDE_ClassifyFrontalWindow(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                                  const int32_t* lumaSquares, const int32_t* crSum, const int32_t* crSquares,
                                  int32_t W, int32_t H, int32_t x, int32_t y, int32_t x2, int32_t y2,
                                  const ScaledFaceFeature* table, int32_t slotStride, int32_t* rejectingStage);
int32_t RDE_ClassifyProfileWindow(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                                  const int32_t* lumaSquares, const int32_t* crSum, const int32_t* crSquares,
                                  int32_t W, int32_t H, int32_t x, int32_t y, int32_t x2, int32_t y2,
                                  const ScaledFaceFeature* normalTable, const ScaledFaceFeature* mirroredTable,
                                  int32_t slotStride, int32_t* stagesEvaluated);

void RDE_Integral16(const uint8_t* bytes, int32_t width, int32_t height, uint16_t* sum16);
int32_t RDE_SkinCentreRatio(const uint16_t* skinIntegral, int32_t W, const DetectionBox* box);
int32_t RDE_BoxOverlapArea(const DetectionBox* a, const DetectionBox* b);
int32_t RDE_SuppressOverlaps(const uint16_t* skinIntegral, int32_t W, int32_t H, DetectionBox* boxes, int32_t count);
int32_t RDE_SuppressAndCompact(const uint16_t* skinIntegral, int32_t W, int32_t H, DetectionBox* boxes,
                               int32_t* countInOut);
int32_t RDE_GroupProfileBoxes(StackPool* pool, DetectionBox* boxes, int32_t* flags, int32_t count);
int32_t RDE_GroupAndCompactProfileBoxes(StackPool* pool, DetectionBox* boxes, int32_t* countInOut);
int32_t RDE_ScanFrontalFaces(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                             const int32_t* lumaSquares, const int32_t* crSum, const int32_t* crSquares,
                             const uint16_t* skinIntegral, int32_t W, int32_t H, int32_t maxSide, int32_t minSide,
                             DetectionBox* out, int32_t capacity, uint8_t* mapScratch);
int32_t RDE_ScanProfileFaces(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                             const int32_t* lumaSquares, const int32_t* crSum, const int32_t* crSquares,
                             const uint16_t* skinIntegral, int32_t W, int32_t H, int32_t maxSide, int32_t minSide,
                             DetectionBox* out, int32_t capacity, uint8_t* mapScratch);

int32_t RDE_SkinMask(const PlanarPatch* patch, uint8_t* mask, int32_t* countOut);
// rect: left, top, right, bottom of the area the tiles are laid over.
int32_t RDE_FaceScanTiles(const RedEyeImage* image, int32_t* factorOut, int32_t rectOut[4], int32_t* tileWidthOut,
                          int32_t* tileHeightOut, int32_t* overlapXOut, int32_t* overlapYOut);
ScanLevel* RDE_PlanFaceScan(StackPool* pool, const RedEyeImage* image, int32_t* countOut);
int32_t RDE_FindFaces(StackPool* pool, const RedEyeImage* image, const FaceCascade* frontal,
                      const FaceCascade* profile, DetectionBox* boxes, int32_t maxFrontal, int32_t maxProfile);

}  // extern "C"

namespace rde {

// Stage sizes and the thresholds the two builders fix.
extern const int32_t kFaceStageSizes[4];
extern const int32_t kFrontalFaceThresholds[4];
extern const int32_t kProfileFaceThresholds[4];
// One feature's slot at window scale s (Q10): 0, -2 (a half size rounds to 0) or -3.
int32_t scaleFaceFeature(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t s, int32_t patchWidth,
                         bool mirrored, ScaledFaceFeature* out);
// The unnormalised value of one feature (256 times the mean difference) at a window base.
int32_t faceFeatureValue(const RecipTables& recip, const int32_t* base, int32_t kind, int32_t w, int32_t h,
                         int32_t widthQ8, int32_t heightQ8, const ScaledFaceFeature& slot);
// The value per window deviation d (times 256) and its bin.
int32_t faceNormalise(const RecipTables& recip, int32_t value, int32_t d);
int32_t faceBin(int32_t n, uint16_t gain, int32_t offset);
// The scans' skin screen of a win x win window at (x, y): at least 410/1024 of it skin and
// at least centreShare/1024 of its skin in the centre (276 frontal, 268 half-profile).
bool faceSkinScreen(const uint16_t* skinIntegral, int32_t W, int32_t x, int32_t y, int32_t win, int32_t centreShare);
uint16_t faceSkinSum(const uint16_t* skinIntegral, int32_t W, int32_t x, int32_t y, int32_t x2, int32_t y2);
// Window scales a scan visits for a W x H patch, largest first (Q10); returns the count.
int32_t faceWindowScales(int32_t W, int32_t H, int32_t* scales, int32_t capacity);

}  // namespace rde
