// The detection driver's records and stages: search regions, the verifier set, the region
// search, the eye locator, missing-eye recovery, the partner stage and the list operations.
#pragma once

#include <cstdint>

#include "platform/picture.h"
#include "redeye/detection.h"
#include "redeye/pool.h"
#include "redeye/redeye.h"
#include "redeye/sampling.h"
#include "redeye/verifier.h"

extern "C" {

// A part of the picture to search, 17 words.
struct SearchRegion {
    int32_t widthAtScale;
    int32_t heightAtScale;
    int32_t score;
    int32_t scale;
    int32_t meanLuma;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t kind;  // 1 face, 0 tile, -1 removed
    int32_t eyesInside;
    int32_t eye1X;
    int32_t eye1Y;
    int32_t eye2X;
    int32_t eye2Y;
    int32_t pose;
    int32_t orientation;
};
static_assert(sizeof(SearchRegion) == 68, "a search region is 17 words");

enum {
    RDE_MAX_REGIONS = 35,
    RDE_FACE_REGION_SCORE = 49152000,
    RDE_REGION_CANDIDATES = 200
};

// The eye models handed to the missing-eye search: bit 0 model A, bit 1 model B, bit 2 model C.
struct VerifierSet {
    int32_t flags;
    LutCascade* modelA;
    LutCascade* modelB;
    LutCascade* modelC;
};

int32_t RDE_MergeDuplicateEyes(RedEyeResult* results, int32_t count);
int32_t RDE_FilterByEyePositions(const SearchRegion* regions, int32_t regionCount, RedEyeResult* results,
                                 int32_t count);
// Face regions of the caller's faces (at most RDE_MAX_REGIONS); returns their number.
int32_t RDE_BuildFaceRegions(const RedEyeFace* faces, int32_t faceCount, int32_t width, int32_t height,
                             SearchRegion* regions);
// Searches one region for red pupils and appends the verified ones; returns the new count.
int32_t RDE_SearchRegionCandidates(StackPool* pool, const RedEyeImage* image, int32_t mode,
                                   CandidateSettings* settings, const LutCascade* modelA, const LutCascade* modelB,
                                   SearchRegion region, RedEyeResult* results, int32_t count, int32_t maxResults,
                                   int32_t eyeBox);
// The indices of the results whose centre lies strictly inside the region; 0 or -2.
int32_t RDE_ListResultsInRegion(const SearchRegion* region, const RedEyeResult* results, int32_t count,
                                int32_t* indices, int32_t* countOut);
// At most two eye boxes of a face region, its left half first; the number written.
int32_t RDE_LocateEyesInFace(StackPool* pool, const RedEyeImage* image, SearchRegion region, int32_t request,
                             FaceRect* boxes, int32_t maxBoxes);
int32_t RDE_RecoverMissingEyes(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image,
                               SearchRegion* regions, int32_t regionCount, RedEyeResult* results, int32_t* count,
                               int32_t maxResults);
// Regions of detection modes 1 to 3 in the free slots: face-finder faces (mode 3), then
// prior-weighted tiles; returns the number of slots filled.
int32_t RDE_ProposeRegions(StackPool* pool, const RedEyeImage* image, int32_t mode, SearchRegion* regions,
                           int32_t room);
// Face regions of the face finder's faces; count in: slots, out: regions written.
int32_t RDE_AddFaceFinderRegions(StackPool* pool, const RedEyeImage* image, SearchRegion* regions, int32_t* count);
int32_t RDE_PairAndCompleteEyes(StackPool* pool, const LutCascade* modelA, RedEyeProgressFn progress, int32_t user,
                                const RedEyeImage* image, RedEyeResult* results, int32_t count, int32_t maxResults,
                                int32_t* removed);

}  // extern "C"

namespace rde {

// The eye models through one door: without compiled-in verifier tables every model is absent
// and every eye is accepted.
LutCascade* buildModelA(StackPool* pool);
LutCascade* buildModelB(StackPool* pool);
LutCascade* buildModelC(StackPool* pool);
void freeModel(StackPool* pool, LutCascade* model);
// A face region's scale, size at scale and aligned box from its (widened) box.
void placeFaceRegion(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height,
                     SearchRegion* region);
// The copy of a face region that searches one of its located eye boxes.
SearchRegion eyeBoxRegion(const SearchRegion& region, const FaceRect& eye);
int32_t verifyA(StackPool* pool, const LutCascade* model, const RedEyeImage* image, const RedEyeResult* eye);
int32_t verifyB(StackPool* pool, const LutCascade* model, const RedEyeImage* image, const RedEyeResult* eye);

}  // namespace rde
